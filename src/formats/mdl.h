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

// Reads a file into a new, empty model. False when the file cannot be opened or when the
// content is refused (bone cycles, over-deep or exploding bone trees, counts the file cannot
// hold); the model is then left empty.
bool LoadMdl(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
bool ReadMdl(CModel& model, std::string_view data, Diagnostics* diag = nullptr);

// path with ".mdl" appended unless it already ends with ".mdl" (exact comparison).
std::u16string MdlPath(std::u16string_view path);

}  // namespace tess
