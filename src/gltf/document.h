// Reading a glTF file into tinygltf's model, with the checks tinygltf leaves to its user: the
// .glb container's chunk lengths, the JSON's nesting, which files an external URI may name,
// and the byte ranges of images stored in buffers.
#pragma once

#include <string>
#include <string_view>

#include "gltf/tinygltf_config.h"
#include "model/diagnostics.h"

namespace tess::gltf {

// Deeper JSON than this is refused: tinygltf copies "extras" and "extensions" recursively.
constexpr int kMaxJsonDepth = 64;

// Why a URI of the file may not be read as a file beside it, or "" when it may: it must be a
// relative path inside the file's folder (no "..", not absolute), and never a network or
// other scheme. uri is percent-decoded already.
std::string UriProblem(std::string_view uri);

// Parses bytes (.glb when they start with its magic, else JSON). External buffers are read
// from dir. Images stored in the file keep their encoded bytes in Image::image (with as_is
// set); external images keep only their uri. kMalformed (or kUnsupported for a glTF version
// other than 2.x or a file of 4 GB or more) with an error in diag when the file cannot be
// read; tinygltf's warnings go to diag as warnings.
LoadCode ReadDocument(std::string_view bytes, const std::string& file, const std::string& dir,
                      tinygltf::Model& out, Diagnostics* diag);

}  // namespace tess::gltf
