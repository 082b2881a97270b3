// Compressed geometry: EXT_meshopt_compression (buffer views) and KHR_draco_mesh_compression
// (primitives), decoded with the libraries that define the formats. Every decoded size is
// checked against what the file declares before it is used, so a hostile file can make the
// import allocate no more than its declared (and budgeted) sizes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gltf/tinygltf_config.h"

namespace tess::gltf {

constexpr const char* kMeshopt = "EXT_meshopt_compression";
constexpr const char* kDraco = "KHR_draco_mesh_compression";

// Decodes the meshopt data (`ext`, the buffer view's extension object) of a buffer view into
// `out`, which gets the view's byteLength bytes. Returns "" or why the data cannot be decoded.
std::string DecodeMeshopt(const tinygltf::Model& doc, const tinygltf::BufferView& view,
                          const tinygltf::Value& ext, std::vector<unsigned char>& out);

// Decodes a primitive's Draco data (`bytes`, `size`: its buffer view) and gives, for each
// accessor that the extension object `ext` maps to a Draco attribute and for the indices
// accessor, its elements in the accessor's own component type, tightly packed. The decoded
// mesh must have as many points as each accessor declares, and three indices per face as the
// indices accessor declares. Returns "" or why not.
std::string DecodeDraco(const tinygltf::Model& doc, const tinygltf::Primitive& prim,
                        const tinygltf::Value& ext, const unsigned char* bytes, size_t size,
                        std::map<int, std::vector<unsigned char>>& out);

}  // namespace tess::gltf
