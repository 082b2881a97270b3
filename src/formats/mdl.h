// The model text format (.mdl): everything of a CModel but its animations.
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// Writes the model with modelId after [MODEL_ID]; ".mdl" is appended to path unless it ends
// with it exactly. The target is replaced only by a complete file. False when it cannot be
// written.
bool SaveMdl(const CModel& model, std::u16string_view modelId, std::u16string_view path,
             Diagnostics* diag = nullptr);
// The file's bytes, as SaveMdl writes them.
std::string WriteMdl(const CModel& model, std::u16string_view modelId);

// Reads a file into model, by the loaders' contract (model/diagnostics.h): on success the
// model is replaced by the file's; on failure it stays as it was and the result says why:
// kNotFound or kUnreadable for the file, kRefused for content that cannot be held (bone
// cycles, over-deep or exploding bone trees, counts the file cannot back), kOutOfMemory.
LoadResult LoadMdl(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
LoadResult ReadMdl(CModel& model, std::string_view data, Diagnostics* diag = nullptr);

// path with ".mdl" appended unless it already ends with ".mdl" (exact comparison).
std::u16string MdlPath(std::u16string_view path);

}  // namespace tess
