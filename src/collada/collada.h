// COLLADA import: a .dae document into a CModel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/file_kinds.h"
#include "model/model.h"
#include "model/texture_path.h"  // ResolveTexturePath, which texture names are looked up by

namespace tess {

// Reads the document at path into model, by the loaders' contract (model/diagnostics.h): on
// success the model is replaced by the document's; on any failure it stays as it was and the
// result says why: kNotFound or kUnreadable for the file, kMalformed when it is not XML,
// kRefused when its node tree would make a bone its own ancestor, nest deeper than
// kMaxBoneDepth or explode a tree walk, kOutOfMemory. Everything else that is missing or
// unsupported is skipped and reported to diag as a warning. The model id is ModelIdOf(path).
LoadResult LoadCollada(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
// The same with a stage callback ("reading", "geometries", ...) for progress displays.
LoadResult LoadCollada(CModel& model, std::u16string_view path, Diagnostics* diag,
                       const std::function<void(const char* stage)>& onStage);
// The same from a document in memory; path gives the model id and the folder that texture
// names are resolved against.
LoadResult ReadCollada(CModel& model, std::string_view document, std::u16string_view path,
                       Diagnostics* diag = nullptr);

}  // namespace tess
