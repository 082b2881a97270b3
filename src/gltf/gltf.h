// glTF 2.0 import: a .gltf (with its .bin files and images) or a .glb into a CModel, built as
// the COLLADA import builds one: nodes as bones, skins as skinning bones and weights, static
// meshes placed by their nodes, animations as pose-matrix tracks, Y up turned to Z up.
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// Fills a new, empty model from the file at path (.gltf or .glb, told apart by content).
// False, with the reason in diag and the model left empty, when the file cannot be read or
// holds what cannot be built safely: JSON or container errors, accessors outside their
// buffers, indices past their arrays, node cycles, buffer URIs that leave the file's folder.
// Content that is valid but not shown (morph targets, cameras, lights, points and lines) is
// skipped with a warning.
bool LoadGltf(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
// The same from the file's bytes; path gives the model id and the folder that external
// buffers are read from.
bool ReadGltf(CModel& model, std::string_view bytes, std::u16string_view path,
              Diagnostics* diag = nullptr);

// The model id of a file path: the file name without folder and without ".gltf", ".glb" or
// ".vrm" (a VRM avatar is a .glb).
std::u16string GltfModelId(std::u16string_view path);

// Writes every image the model carries in memory as a file beside the model file mdlPath,
// named after it ("out.mdl" -> "out_0.png", numbered by texture), and points its texture's
// textureName at that file, so that the written model opens with its textures. False, with
// the reason in diag, when a file cannot be written.
bool WriteEmbeddedImages(CModel& model, std::u16string_view mdlPath, Diagnostics* diag = nullptr);

}  // namespace tess
