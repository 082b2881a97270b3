// COLLADA import: a .dae document into a CModel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"
#include "model/texture_path.h"  // ResolveTexturePath, which texture names are looked up by

namespace tess {

// Fills a new, empty model from the document at path. False when the document cannot be
// read as XML, or when its node tree would make a bone its own ancestor, nest deeper than
// kMaxBoneDepth or explode a tree walk; the model is then left empty. Everything else that
// is missing or unsupported is skipped and reported to diag as a warning.
bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag = nullptr);
// The same with a stage callback ("reading", "geometries", ...) for progress displays.
bool LoadCollada(CModel& model, std::u16string_view path, std::u16string_view extension,
                 Diagnostics* diag, const std::function<void(const char* stage)>& onStage);
// The same from a document in memory; path gives the model id and the folder that texture
// names are resolved against.
bool ReadCollada(CModel& model, std::string_view document, std::u16string_view path,
                 std::u16string_view extension, Diagnostics* diag = nullptr);

// The model id of a document path: without the extension when its last four units equal
// extension exactly, and without any folder.
std::u16string ColladaModelId(std::u16string_view path, std::u16string_view extension);

}  // namespace tess
