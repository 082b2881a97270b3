// glTF 2.0 import: a .gltf (with its .bin files and images) or a .glb into a CModel, built as
// the COLLADA import builds one: nodes as bones, skins as skinning bones and weights, static
// meshes placed by their nodes, animations as pose-matrix tracks, Y up turned to Z up.
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// Reads the file at path (.gltf or .glb, told apart by content) into model, by the loaders'
// contract (model/diagnostics.h): on success the model is replaced; on any failure it stays as
// it was and the result says why, with the reason in diag: kNotFound or kUnreadable for the
// file, kMalformed for JSON or container errors, kUnsupported for a glTF version other than
// 2.x, kRefused for what cannot be built safely (accessors outside their buffers, indices past
// their arrays, node cycles, buffer URIs that leave the file's folder), kOutOfMemory. Content
// that is valid but not shown (morph targets, cameras, lights, points and lines) is skipped
// with a warning. The model id is ModelIdOf(path).
LoadResult LoadGltf(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
// The same from the file's bytes; path gives the model id and the folder that external
// buffers are read from.
LoadResult ReadGltf(CModel& model, std::string_view bytes, std::u16string_view path,
                    Diagnostics* diag = nullptr);

// Writes every image the model carries in memory as a file beside the model file mdlPath,
// named after it ("out.mdl" -> "out_0.png", numbered by texture), and points its texture's
// textureName at that file, so that the written model opens with its textures. False, with
// the reason in diag, when a file cannot be written.
bool WriteEmbeddedImages(CModel& model, std::u16string_view mdlPath, Diagnostics* diag = nullptr);

}  // namespace tess
