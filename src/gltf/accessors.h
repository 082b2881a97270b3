// Accessors: typed views into the file's buffers, read into plain arrays. Every range is
// checked against its buffer view and buffer before a byte is read, and every count against
// what the file can hold, so a hostile file cannot make the import read outside its data or
// allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gltf/tinygltf_config.h"

namespace tess::gltf {

// Bytes of one component of a glTF component type; 0 for anything glTF does not define.
size_t ComponentSize(int componentType);

// Thrown when the file must be refused as a whole; the load then fails with kRefused and the
// target model stays as it was.
struct Refusal {
  std::string reason;
};

class Accessors {
 public:
  // An accessor without a buffer view holds zeros; zeroLimit bounds how many elements such
  // an accessor may have, since no data in the file pays for them. budget bounds the bytes
  // all reads together may produce, since many references can name one accessor.
  Accessors(const tinygltf::Model& doc, size_t zeroLimit, size_t budget)
      : doc_(doc), zeroLimit_(zeroLimit), budget_(budget) {}

  // The accessor at index; refuses when there is none. what names the use, for messages.
  const tinygltf::Accessor& Get(int index, const std::string& what) const;
  // Components per element of its type (SCALAR 1 ... MAT4 16).
  static int Components(int type);

  // Reads every element as `components` values each, normalized integers scaled to their
  // range and other integers as they are, with sparse substitutions applied. Refuses when
  // the accessor's type does not have `components` values or its data lies outside the file.
  void ReadFloats(int index, int components, const std::string& what,
                  std::vector<float>& out) const;
  void ReadDoubles(int index, int components, const std::string& what,
                   std::vector<double>& out) const;
  // Scalar or vector unsigned integers as they are (indices, joints).
  void ReadUints(int index, int components, const std::string& what,
                 std::vector<uint32_t>& out) const;

  // The bytes of buffer view `view` (decoded first when it is compressed); refuses when they
  // lie outside their buffer.
  const unsigned char* ViewBytes(int view, size_t* size, const std::string& what) const;
  // Elements of accessor `index` that decoding gave (tightly packed, of the accessor's own
  // component type), read in place of its buffer view.
  void Provide(int index, std::vector<unsigned char> bytes);
  // Named when a buffer view reads a buffer without data: the required extensions not read,
  // which are then why the geometry cannot be read.
  void SetUnreadRequired(std::string names) { unreadRequired_ = std::move(names); }
  // Where warnings go (a buffer without data read as zeros).
  void SetWarn(std::function<void(std::string)> warn) { warn_ = std::move(warn); }

 private:
  template <class T>
  void Read(int index, int components, const std::string& what, bool integers,
            std::vector<T>& out) const;
  // The checked start of count elements of elementSize bytes, stride apart, at byteOffset in
  // buffer view `view`.
  const unsigned char* Locate(int view, size_t byteOffset, size_t count, size_t elementSize,
                              size_t* stride, const std::string& what) const;

  // Charges `bytes` to the budget; refuses when it is spent.
  void Spend(size_t bytes, const std::string& what) const;

  const tinygltf::Model& doc_;
  size_t zeroLimit_;
  mutable size_t budget_;
  mutable std::map<int, std::vector<unsigned char>> decodedViews_;
  std::map<int, std::vector<unsigned char>> provided_;
  std::string unreadRequired_;
  std::function<void(std::string)> warn_;
};

}  // namespace tess::gltf
