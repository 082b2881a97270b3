// The animation text format (.ani): one clip of one model.
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// Writes animation `index` of the model (the first by default) with the two ids; ".ani" is
// appended to path unless it ends with it exactly. False (and any existing file untouched)
// when the model has no such animation or the file cannot be written.
bool SaveAni(const CModel& model, std::u16string_view modelId, std::u16string_view animationId,
             std::u16string_view path, Diagnostics* diag = nullptr, int index = 0);
// The file's bytes for animation `index` of the model, as SaveAni writes the first.
std::string WriteAni(const CModel& model, std::u16string_view modelId,
                     std::u16string_view animationId, int index = 0);

// Appends the file's animation to the model, by the loaders' contract (model/diagnostics.h):
// on failure the model is unchanged and the result says why: kNotFound or kUnreadable for the
// file, kOtherModel when it names another model, kRefused for counts the file cannot back,
// kOutOfMemory.
LoadResult LoadAni(CModel& model, std::u16string_view path, Diagnostics* diag = nullptr);
LoadResult ReadAni(CModel& model, std::string_view data, Diagnostics* diag = nullptr);

std::u16string AniPath(std::u16string_view path);

}  // namespace tess
