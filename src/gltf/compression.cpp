/*
 * Turns compressed glTF geometry back into plain bytes that can be read like uncompressed data.
 * Both entry points check the sizes, offsets and ids a file declares before using them, and report
 * failure as a sentence, with an empty string meaning success. The meshopt path decodes one buffer
 * view in a single call and may then run a filter over the result in place. The Draco path decodes
 * a whole mesh, then copies each mapped attribute, and the triangle indices if the primitive has
 * them, into byte arrays keyed by accessor number. Output may be partly filled when a reason is
 * returned, so callers must look at the string first.
 */
#include "gltf/compression.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gltf/accessors.h"

namespace tess::gltf {
namespace {

// A non-negative integer member of an extension object, or `fallback` when absent; -1 when
// present but not a non-negative integer.
int64_t Integer(const tinygltf::Value& o, const char* name, int64_t fallback) {
  if (!o.Has(name)) return fallback;
  const tinygltf::Value& v = o.Get(name);
  if (!v.IsNumber()) return -1;
  const double d = v.GetNumberAsDouble();
  // The negated comparison also catches NaN. The range test must come before the cast, since
  // converting an out-of-range double to an integer is undefined. Below 9.0e15 a double still
  // holds every integer exactly, so the round trip only fails for fractions: 2.5 becomes 2 and is
  // refused.
  if (!(d >= 0) || d > 9.0e15 || d != static_cast<double>(static_cast<int64_t>(d))) return -1;
  return static_cast<int64_t>(d);
}

// The fallback stands only for an absent member. One of another type gives an empty string, so a
// numeric filter is refused instead of passing as NONE.
std::string String(const tinygltf::Value& o, const char* name, const char* fallback) {
  if (!o.Has(name)) return fallback;
  const tinygltf::Value& v = o.Get(name);
  return v.IsString() ? v.Get<std::string>() : std::string();
}

// One Draco attribute into `count` elements of `components` values of type T.
template <class T>
bool Fill(const draco::PointAttribute& att, size_t count, int components,
          std::vector<unsigned char>& out) {
  out.resize(count * static_cast<size_t>(components) * sizeof(T));
  // Room for the largest component count that the int8_t argument of ConvertValue can carry, 127.
  // An attribute wider than the accessor is converted whole, and only its first components are
  // copied out.
  T value[128];
  const int own = att.num_components();
  if (own <= 0 || own > 127) return false;
  for (size_t i = 0; i < count; ++i) {
    // Points may share one stored value, so a point number has to be mapped to a value index
    // before reading.
    const draco::AttributeValueIndex index =
        att.mapped_index(draco::PointIndex(static_cast<uint32_t>(i)));
    if (index.value() >= att.size() || !att.ConvertValue<T>(index, static_cast<int8_t>(own), value))
      return false;
    // An attribute narrower than the accessor is padded with zeros: 3 stored components read as 4
    // give x, y, z, 0.
    for (int k = own; k < components; ++k) value[k] = T(0);
    std::memcpy(out.data() + i * static_cast<size_t>(components) * sizeof(T), value,
                static_cast<size_t>(components) * sizeof(T));
  }
  return true;
}

// Picks the template instance for a component type known only at run time; a type without a case
// fails.
bool FillAs(int componentType, const draco::PointAttribute& att, size_t count, int components,
            std::vector<unsigned char>& out) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
      return Fill<int8_t>(att, count, components, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      return Fill<uint8_t>(att, count, components, out);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
      return Fill<int16_t>(att, count, components, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      return Fill<uint16_t>(att, count, components, out);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
      return Fill<uint32_t>(att, count, components, out);
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
      return Fill<float>(att, count, components, out);
    default:
      return false;
  }
}

}  // namespace

std::string DecodeMeshopt(const tinygltf::Model& doc, const tinygltf::BufferView& view,
                          const tinygltf::Value& ext, std::vector<unsigned char>& out) {
  if (!ext.IsObject()) return "its extension is not an object";
  const int64_t buffer = Integer(ext, "buffer", -1), offset = Integer(ext, "byteOffset", 0),
                length = Integer(ext, "byteLength", -1), stride = Integer(ext, "byteStride", -1),
                count = Integer(ext, "count", -1);
  const std::string mode = String(ext, "mode", ""), filter = String(ext, "filter", "NONE");
  // A missing required member arrives here as -1, just like a malformed one. Stride must also be
  // above zero because it is a divisor below.
  if (buffer < 0 || offset < 0 || length < 0 || stride <= 0 || count < 0)
    return "buffer, byteOffset, byteLength, byteStride or count is missing or not a count";
  if (static_cast<uint64_t>(buffer) >= doc.buffers.size())
    return "it names buffer " + std::to_string(buffer) + ", which does not exist";
  const std::vector<unsigned char>& data = doc.buffers[static_cast<size_t>(buffer)].data;
  // The first test keeps the subtraction from wrapping. With 100 bytes and offset 90, 10 remain,
  // so a length of 20 is refused.
  if (static_cast<uint64_t>(offset) > data.size() ||
      static_cast<uint64_t>(length) > data.size() - static_cast<uint64_t>(offset))
    return "its compressed bytes lie outside buffer " + std::to_string(buffer);
  // Dividing avoids the overflow that count times stride could have. A view of 100 bytes with
  // stride 12 holds 8 elements, so a count of 9 is refused. 256 is the largest vertex size
  // meshoptimizer decodes.
  if (stride > 256 ||
      static_cast<uint64_t>(count) > view.byteLength / static_cast<uint64_t>(stride))
    return std::to_string(count) + " elements of " + std::to_string(stride) +
           " bytes do not fit the buffer view's " + std::to_string(view.byteLength) + " bytes";
  const size_t n = static_cast<size_t>(count), size = static_cast<size_t>(stride);
  const unsigned char* src = data.data() + offset;
  const size_t srcSize = static_cast<size_t>(length);
  // The view may be longer than its elements; 8 elements of 12 bytes in a 100-byte view leave the
  // last 4 bytes zero.
  out.assign(view.byteLength, 0);
  int result = -1;
  if (mode == "ATTRIBUTES") {
    // meshoptimizer takes the stride and count rules as preconditions, not as errors it returns,
    // so they are tested before each call.
    if (size % 4 != 0) return "an ATTRIBUTES stride that is not a multiple of 4";
    result = meshopt_decodeVertexBuffer(out.data(), n, size, src, srcSize);
  } else if (mode == "TRIANGLES" || mode == "INDICES") {
    if (size != 2 && size != 4) return "an index stride other than 2 or 4";
    if (mode == "TRIANGLES") {
      if (n % 3 != 0) return "a TRIANGLES count that is not a multiple of 3";
      result = meshopt_decodeIndexBuffer(out.data(), n, size, src, srcSize);
    } else {
      result = meshopt_decodeIndexSequence(out.data(), n, size, src, srcSize);
    }
  } else {
    return "the mode '" + mode + "', which is not ATTRIBUTES, TRIANGLES or INDICES";
  }
  if (result != 0) return "the compressed data is damaged (" + std::to_string(result) + ")";
  // Filters rewrite the decoded elements in place, so they may run only after a successful decode.
  if (filter == "NONE") return {};
  if (mode != "ATTRIBUTES") return "a filter on indices";
  if (filter == "OCTAHEDRAL") {
    if (size != 4 && size != 8) return "an OCTAHEDRAL filter with a stride other than 4 or 8";
    meshopt_decodeFilterOct(out.data(), n, size);
  } else if (filter == "QUATERNION") {
    if (size != 8) return "a QUATERNION filter with a stride other than 8";
    meshopt_decodeFilterQuat(out.data(), n, size);
  } else if (filter == "EXPONENTIAL") {
    // Needs a stride that is a multiple of 4, which the ATTRIBUTES branch has already ensured.
    meshopt_decodeFilterExp(out.data(), n, size);
  } else {
    return "the filter '" + filter + "', which is not known";
  }
  return {};
}

std::string DecodeDraco(const tinygltf::Model& doc, const tinygltf::Primitive& prim,
                        const tinygltf::Value& ext, const unsigned char* bytes, size_t size,
                        std::map<int, std::vector<unsigned char>>& out) {
  if (!ext.IsObject() || !ext.Has("attributes") || !ext.Get("attributes").IsObject())
    return "its extension has no attributes object";
  draco::DecoderBuffer buffer;
  buffer.Init(reinterpret_cast<const char*>(bytes), size);
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
  if (!decoded.ok())
    return "the Draco data cannot be decoded: " + decoded.status().error_msg_string();
  // Owns the attributes that the loop below points into, so it has to live until the last copy.
  const std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
  if (!mesh) return "the Draco data holds no mesh";
  const size_t points = mesh->num_points();

  const tinygltf::Value& attributes = ext.Get("attributes");
  for (const std::string& name : attributes.Keys()) {
    auto it = prim.attributes.find(name);
    if (it == prim.attributes.end()) continue;  // the primitive does not use it
    const int64_t id = Integer(attributes, name.c_str(), -1);
    // Checked before narrowing to 32 bits, where 4294967296 would wrap to 0 and select a different
    // attribute.
    if (id < 0 || id > UINT32_MAX) return "the attribute id of " + name + " is not a number";
    const draco::PointAttribute* att = mesh->GetAttributeByUniqueId(static_cast<uint32_t>(id));
    if (!att) return "the Draco data has no attribute " + std::to_string(id) + " for " + name;
    const int index = it->second;
    if (index < 0 || static_cast<size_t>(index) >= doc.accessors.size())
      return name + " names accessor " + std::to_string(index) + ", which does not exist";
    const tinygltf::Accessor& a = doc.accessors[static_cast<size_t>(index)];
    if (a.count != points)
      return name + " (accessor " + std::to_string(index) + ") declares " +
             std::to_string(a.count) + " elements, but the Draco data has " +
             std::to_string(points) + " points";
    const int components = Accessors::Components(a.type);
    // The limit of 4 also keeps the padding and copying in Fill within its value array.
    if (components <= 0 || components > 4 || ComponentSize(a.componentType) == 0)
      return name + " (accessor " + std::to_string(index) + ") is of a type Draco does not hold";
    if (!FillAs(a.componentType, *att, points, components, out[index]))
      return name + ": its Draco values cannot be converted to the accessor's type";
  }

  if (prim.indices >= 0) {
    if (static_cast<size_t>(prim.indices) >= doc.accessors.size())
      return "the indices accessor " + std::to_string(prim.indices) + " does not exist";
    const tinygltf::Accessor& a = doc.accessors[static_cast<size_t>(prim.indices)];
    const size_t faces = mesh->num_faces();
    // The remainder matters because division rounds down: with 12 faces, a count of 37 also gives
    // 12, but leaves 1 over.
    if (a.count / 3 != faces || a.count % 3 != 0)
      return "the indices (accessor " + std::to_string(prim.indices) + ") declare " +
             std::to_string(a.count) + " elements, but the Draco data has " +
             std::to_string(faces) + " triangles";
    const size_t width = ComponentSize(a.componentType);
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT || width == 0 ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_SHORT)
      return "the indices are not unsigned integers";
    std::vector<unsigned char>& into = out[prim.indices];
    into.resize(a.count * width);
    // The largest index the component type can hold, such as 65535 for 2 bytes; a larger one would
    // be silently cut when written.
    const uint64_t limit = width == 4 ? UINT32_MAX : (uint64_t{1} << (8 * width)) - 1;
    for (size_t f = 0; f < faces; ++f) {
      const auto& face = mesh->face(draco::FaceIndex(static_cast<uint32_t>(f)));
      for (size_t k = 0; k < 3; ++k) {
        const uint64_t v = face[k].value();
        if (v > limit) return "an index does not fit the indices' component type";
        // Writes the low byte first, as glTF stores numbers, whatever the host's byte order. With
        // width 2, index 300 becomes 44 then 1; for corner 1 of face 2 they go to bytes 14 and 15.
        for (size_t b = 0; b < width; ++b)
          into[(3 * f + k) * width + b] = static_cast<unsigned char>(v >> (8 * b));
      }
    }
  }
  return {};
}

}  // namespace tess::gltf
