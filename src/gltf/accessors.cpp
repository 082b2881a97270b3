/*
 * Turns glTF accessors into flat arrays of float, double or uint32_t. The public readers share
 * Read, which checks the accessor's type, charges the output to a byte budget, takes the bytes
 * from provided data, a buffer view or zeros, and lastly lays sparse substitutions over them.
 * Locate and ViewBytes check ranges before Decode touches the bytes, and a failed check leaves as
 * a thrown Refusal. The budget and the cache of decoded views change even in const reads, so one
 * instance must not be read from several threads at once. Data for Provide has to arrive before
 * its accessor is read.
 */
#include "gltf/accessors.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <type_traits>

#include "gltf/compression.h"

namespace tess::gltf {
namespace {

// Counts end up in the model's records, whose counts are ints of up to 16 floats.
constexpr size_t kMaxElements = INT_MAX / 16;

// Words for Read's message, so the default has to fit after "is": "is of no known type, not 3
// values an element".
const char* TypeName(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR:
      return "SCALAR";
    case TINYGLTF_TYPE_VEC2:
      return "VEC2";
    case TINYGLTF_TYPE_VEC3:
      return "VEC3";
    case TINYGLTF_TYPE_VEC4:
      return "VEC4";
    case TINYGLTF_TYPE_MAT2:
      return "MAT2";
    case TINYGLTF_TYPE_MAT3:
      return "MAT3";
    case TINYGLTF_TYPE_MAT4:
      return "MAT4";
    default:
      return "of no known type";
  }
}

bool Unsigned(int componentType) {
  return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
         componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
         componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Floats ignore the normalized flag. Normalized integers are divided by their type's maximum, so
// uint8_t 255 gives 1.0; int8_t -128 gives about -1.008, which the clamp brings back to -1.
template <class T, class C>
T Convert(C c, bool normalized) {
  if constexpr (std::is_floating_point_v<C>) {
    return static_cast<T>(c);
  } else {
    if (!normalized) return static_cast<T>(c);
    const double v = static_cast<double>(c) / static_cast<double>(std::numeric_limits<C>::max());
    return static_cast<T>(std::max(v, -1.0));
  }
}

template <class T, class C>
void DecodeAs(const unsigned char* p, size_t stride, size_t count, int components, bool normalized,
              T* out) {
  for (size_t i = 0; i < count; ++i, p += stride) {
    for (int k = 0; k < components; ++k) {
      C c;
      // Copied bytewise because a file offset need not be aligned for C.
      std::memcpy(&c, p + sizeof(C) * static_cast<size_t>(k), sizeof(C));
      *out++ = Convert<T, C>(c, normalized);
    }
  }
}

// Picks the C++ type for a component type. The default case stands for FLOAT alone, so callers
// must have ruled out unknown types first; Read does so through ComponentSize and Unsigned.
template <class T>
void Decode(int componentType, const unsigned char* p, size_t stride, size_t count, int components,
            bool normalized, T* out) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
      return DecodeAs<T, int8_t>(p, stride, count, components, normalized, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return DecodeAs<T, uint8_t>(p, stride, count, components, normalized, out);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      return DecodeAs<T, int16_t>(p, stride, count, components, normalized, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return DecodeAs<T, uint16_t>(p, stride, count, components, normalized, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      return DecodeAs<T, uint32_t>(p, stride, count, components, normalized, out);
    default:
      return DecodeAs<T, float>(p, stride, count, components, normalized, out);
  }
}

}  // namespace

// The 0 for an unknown type can match no real component count, so Read refuses it. VEC4 and MAT2
// both give 4 and are therefore interchangeable to a caller asking for 4 values.
int Accessors::Components(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR:
      return 1;
    case TINYGLTF_TYPE_VEC2:
      return 2;
    case TINYGLTF_TYPE_VEC3:
      return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
      return 4;
    case TINYGLTF_TYPE_MAT3:
      return 9;
    case TINYGLTF_TYPE_MAT4:
      return 16;
    default:
      return 0;
  }
}

const tinygltf::Accessor& Accessors::Get(int index, const std::string& what) const {
  if (index < 0 || static_cast<size_t>(index) >= doc_.accessors.size())
    throw Refusal{what + ": accessor " + std::to_string(index) + " does not exist"};
  return doc_.accessors[static_cast<size_t>(index)];
}

// Comparing before subtracting keeps the unsigned budget from wrapping. A refused charge leaves it
// unchanged.
void Accessors::Spend(size_t bytes, const std::string& what) const {
  if (bytes > budget_)
    throw Refusal{what + ": the file's data is read or decoded more often than its size allows"};
  budget_ -= bytes;
}

// Replaces earlier bytes for the same index. The size is not checked here but in Read, where the
// accessor's count and element size are at hand.
void Accessors::Provide(int index, std::vector<unsigned char> bytes) {
  provided_[index] = std::move(bytes);
}

const unsigned char* Accessors::ViewBytes(int viewIndex, size_t* size,
                                          const std::string& what) const {
  if (viewIndex < 0 || static_cast<size_t>(viewIndex) >= doc_.bufferViews.size())
    throw Refusal{what + ": buffer view " + std::to_string(viewIndex) + " does not exist"};
  const tinygltf::BufferView& view = doc_.bufferViews[static_cast<size_t>(viewIndex)];
  const std::string name = "buffer view " + std::to_string(viewIndex);
  // Compressed views are handled before view.buffer is looked at, because meshopt files may point
  // it at a placeholder buffer without data; the compressed bytes are named by the extension
  // itself.
  auto meshopt = view.extensions.find(kMeshopt);
  if (meshopt != view.extensions.end()) {
    auto cached = decodedViews_.find(viewIndex);
    if (cached == decodedViews_.end()) {
      // Charged before decoding and only on the first use; later reads of this view come from the
      // cache.
      Spend(view.byteLength, what + ": " + name);
      std::vector<unsigned char> decoded;
      const std::string problem = DecodeMeshopt(doc_, view, meshopt->second, decoded);
      if (!problem.empty())
        throw Refusal{what + ": " + name + " (" + kMeshopt + ") cannot be read: " + problem};
      // Map nodes do not move when others are added, so a pointer returned for one view stays
      // valid while another is decoded. Read relies on this when it holds the sparse index and
      // value pointers together.
      cached = decodedViews_.emplace(viewIndex, std::move(decoded)).first;
    }
    *size = cached->second.size();
    return cached->second.data();
  }
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= doc_.buffers.size())
    throw Refusal{what + ": " + name + " names buffer " + std::to_string(view.buffer) +
                  ", which does not exist"};
  const tinygltf::Buffer& buffer = doc_.buffers[static_cast<size_t>(view.buffer)];
  const std::vector<unsigned char>& data = buffer.data;
  if (data.empty() && buffer.uri.empty()) {
    // A buffer without uri whose data some extension was to give. When the file requires one
    // that is not read, that is why the geometry cannot be read; else (glTF allows it, and
    // validators accept it) the view reads as zeros, as an accessor without a view does.
    if (!unreadRequired_.empty())
      throw Refusal{what + ": " + name + " reads buffer " + std::to_string(view.buffer) +
                    ", which has no data (the file requires " + unreadRequired_ +
                    ", which is not read)"};
    // Zero-filled views share the cache with decoded ones, so each is charged and warned about
    // once.
    auto zeros = decodedViews_.find(viewIndex);
    if (zeros == decodedViews_.end()) {
      Spend(view.byteLength, what + ": " + name);
      if (warn_)
        warn_(name + " reads buffer " + std::to_string(view.buffer) +
              ", which has no data (no uri); it reads as zeros");
      zeros = decodedViews_.emplace(viewIndex, std::vector<unsigned char>(view.byteLength)).first;
    }
    *size = zeros->second.size();
    return zeros->second.data();
  }
  // Written as a subtraction because offset plus length could overflow. With 100 bytes of data,
  // offset 90 and length 20, 20 exceeds the remaining 10 and the view is refused.
  if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
    throw Refusal{what + ": " + name + " (bytes " + std::to_string(view.byteOffset) + " + " +
                  std::to_string(view.byteLength) + ") lies outside its buffer of " +
                  std::to_string(data.size()) + " bytes"};
  *size = view.byteLength;
  return data.data() + view.byteOffset;
}

const unsigned char* Accessors::Locate(int viewIndex, size_t byteOffset, size_t count,
                                       size_t elementSize, size_t* stride,
                                       const std::string& what) const {
  size_t length = 0;
  // ViewBytes also refuses a bad view index, so it has to run before the view is looked up below.
  const unsigned char* data = ViewBytes(viewIndex, &length, what);
  const tinygltf::BufferView& view = doc_.bufferViews[static_cast<size_t>(viewIndex)];
  // A stride of 0 on entry asks for the view's own, or for tight packing if it has none; a
  // caller's nonzero stride is kept.
  if (*stride == 0) *stride = view.byteStride != 0 ? view.byteStride : elementSize;
  if (*stride < elementSize)
    throw Refusal{what + ": buffer view " + std::to_string(viewIndex) + " has a stride of " +
                  std::to_string(*stride) + " bytes for elements of " +
                  std::to_string(elementSize)};
  // The last element needs only its own bytes, not a whole stride. For 100 bytes, offset 4,
  // elements of 12 and stride 16, (100 - 4 - 12) / 16 is 5, so six elements fit and the last ends
  // at byte 96. The earlier tests keep the subtractions from wrapping, and the stride check above
  // rules out division by 0.
  if (count > 0 && (byteOffset > length || elementSize > length - byteOffset ||
                    count - 1 > (length - byteOffset - elementSize) / *stride))
    throw Refusal{what + ": " + std::to_string(count) + " elements at byte " +
                  std::to_string(byteOffset) + " run past the end of buffer view " +
                  std::to_string(viewIndex) + " (" + std::to_string(length) + " bytes)"};
  return data + byteOffset;
}

template <class T>
void Accessors::Read(int index, int components, const std::string& what, bool integers,
                     std::vector<T>& out) const {
  const tinygltf::Accessor& a = Get(index, what);
  const std::string where = what + " (accessor " + std::to_string(index) + ")";
  if (Components(a.type) != components)
    throw Refusal{where + " is " + TypeName(a.type) + ", not " + std::to_string(components) +
                  " values an element"};
  const size_t componentSize = ComponentSize(a.componentType);
  if (componentSize == 0)
    throw Refusal{where + " has component type " + std::to_string(a.componentType) +
                  ", which glTF does not have"};
  // glTF pads the columns of small-component matrices to 4 bytes, as in a MAT3 of bytes, while
  // DecodeAs reads an element's components back to back. Float columns need no padding.
  if (components > 4 && a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
    throw Refusal{where + ": matrices are read only as floats"};
  if (integers && (!Unsigned(a.componentType) || a.normalized))
    throw Refusal{where + " is not of unsigned integers"};
  // With at most 16 components an element, this bound keeps count times components within an int.
  if (a.count > kMaxElements)
    throw Refusal{where + " has " + std::to_string(a.count) + " elements, more than can be held"};
  const size_t count = a.count;
  const size_t elementSize = componentSize * static_cast<size_t>(components);
  const size_t bytes = count * static_cast<size_t>(components) * sizeof(T);
  // Charged at the output's size and before it is allocated, on every read even of the same
  // accessor: 1000 VEC3 elements cost 12000 bytes as floats and 24000 as doubles.
  Spend(bytes, where);
  out.clear();
  auto provided = provided_.find(index);
  if (provided != provided_.end()) {
    // Decode will step through these bytes without further checks, so the size must match exactly.
    if (provided->second.size() != count * elementSize)
      throw Refusal{where + ": its decoded data does not have " + std::to_string(count) +
                    " elements"};
    out.resize(count * static_cast<size_t>(components));
    Decode(a.componentType, provided->second.data(), elementSize, count, components, a.normalized,
           out.data());
  } else if (a.bufferView >= 0) {
    size_t stride = 0;
    const unsigned char* p = Locate(a.bufferView, a.byteOffset, count, elementSize, &stride, where);
    out.resize(count * static_cast<size_t>(components));
    Decode(a.componentType, p, stride, count, components, a.normalized, out.data());
  } else {
    // The limit applies to sparse accessors too, whose substitutions are then laid over the zeros.
    if (count > zeroLimit_)
      throw Refusal{where + " has no data and " + std::to_string(count) +
                    " elements, more than the file's size allows"};
    out.assign(count * static_cast<size_t>(components), T(0));
  }
  if (!a.sparse.isSparse) return;

  const int sparseCount = a.sparse.count;
  // Keeps the temporary index and value arrays no larger than the output already charged.
  if (sparseCount < 0 || static_cast<size_t>(sparseCount) > count)
    throw Refusal{where + ": " + std::to_string(sparseCount) + " sparse substitutions for " +
                  std::to_string(count) + " elements"};
  const int indexType = a.sparse.indices.componentType;
  const size_t indexSize = ComponentSize(indexType);
  // This also rules out an index size of 0 before Locate uses it as a stride.
  if (!Unsigned(indexType)) throw Refusal{where + ": sparse indices are not unsigned integers"};
  // Tested before the casts to size_t, which would turn -1 into the largest offset.
  if (a.sparse.indices.byteOffset < 0 || a.sparse.values.byteOffset < 0)
    throw Refusal{where + ": a sparse byte offset is negative"};
  const size_t n = static_cast<size_t>(sparseCount);
  // Being nonzero, these strides also stop Locate from taking the view's byteStride.
  size_t indexStride = indexSize, valueStride = elementSize;  // sparse data is tightly packed
  const unsigned char* ip =
      Locate(a.sparse.indices.bufferView, static_cast<size_t>(a.sparse.indices.byteOffset), n,
             indexSize, &indexStride, where + " sparse indices");
  const unsigned char* vp =
      Locate(a.sparse.values.bufferView, static_cast<size_t>(a.sparse.values.byteOffset), n,
             elementSize, &valueStride, where + " sparse values");
  std::vector<uint32_t> targets(n);
  Decode(indexType, ip, indexSize, n, 1, false, targets.data());
  std::vector<T> values(n * static_cast<size_t>(components));
  Decode(a.componentType, vp, elementSize, n, components, a.normalized, values.data());
  // With 3 components, substitution 2 aimed at element 5 copies values 6 to 8 over out 15 to 17.
  // If an index repeats, the later one wins. A refusal partway leaves out with the earlier
  // substitutions applied, so its contents mean nothing after a throw.
  for (size_t i = 0; i < n; ++i) {
    if (targets[i] >= count)
      throw Refusal{where + ": sparse index " + std::to_string(targets[i]) + " is past its " +
                    std::to_string(count) + " elements"};
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(i * components), components,
                out.begin() + static_cast<std::ptrdiff_t>(size_t{targets[i]} * components));
  }
}

void Accessors::ReadFloats(int index, int components, const std::string& what,
                           std::vector<float>& out) const {
  Read(index, components, what, false, out);
}
// Doubles hold every UNSIGNED_INT exactly, whereas ReadFloats rounds 16777217 to 16777216.
void Accessors::ReadDoubles(int index, int components, const std::string& what,
                            std::vector<double>& out) const {
  Read(index, components, what, false, out);
}
// Passing true makes Read refuse signed, float and normalized components, so values are only ever
// widened.
void Accessors::ReadUints(int index, int components, const std::string& what,
                          std::vector<uint32_t>& out) const {
  Read(index, components, what, true, out);
}

// Read tests for the 0 before it computes sizes or decodes, so a new component type needs a case
// here and in Decode.
size_t ComponentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return 4;
    default:
      return 0;  // INT and DOUBLE are tinygltf's, not glTF's
  }
}

}  // namespace tess::gltf
