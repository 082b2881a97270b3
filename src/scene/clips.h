// Clips from other files: the animations of a model read from another document (a skeleton
// with its clips, as animation packs ship them, or any model on the same skeleton) carried
// onto the open model.
//
// - Joints match by name: a clip bone's name (or id) equal to a model bone's name (or id);
//   failing that, equal once each side's namespace (everything up to the last ':' or '|',
//   "mixamorig:Hips" -> "Hips", "Armature|Hips" -> "Hips") and then an armature prefix
//   (the name of a node above it followed by '_', "Armature_Hips" -> "Hips") are set
//   aside. A stripped name that two bones of one side share matches nothing.
// - A track whose bone has no match, and which moves its bone away from its rest, cannot be
//   placed: the file is refused naming those joints (kClipJointsUnplaced), and the model is
//   not changed. A track that only holds its bone at rest is left out.
// - A joint whose rest differs from the model's (another rest pose, unit or up axis) is
//   carried onto the model's rest: the clip's local transform relative to the clip joint's
//   rest, D = rest_clip^-1 * key, is applied on the model joint's rest, rest_model * D, with
//   the translation of D scaled by how long a unit of the joint's parent is in each (the
//   documents' metres per unit times the parent's rest scale). The up axis needs nothing
//   more: both models stand Z up, and D is taken in the joint's own rest frame.
// - Clips keep their names; an empty or placeholder name ("mixamo.com", "Take 001", an
//   importer's default) or one the model already has takes the file's name instead, then
//   "NAME 2", "NAME 3" ... (kClipRenamed).
#pragma once

#include <string>
#include <string_view>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess::scene {

// Appends every animation of `source` that moves something to `model`, retargeted by the
// rules above; `stem` is the source file's name without folder and extension, `file` the
// path messages name. Returns kOk with the number of clips added in *added, or kRefused
// (nothing changed) when a track cannot be placed or the source has no animation that moves
// anything. A bone the model has but does not skin with becomes a skinning bone when a clip
// moves it (appended to model.bones, with the inverse of its rest as inverse bind).
LoadResult MergeClips(CModel& model, const CModel& source, std::u16string_view stem,
                      const std::string& file, Diagnostics* diag, int* added = nullptr);

// Whether a clip name says nothing of the clip (exporters' defaults).
bool IsPlaceholderClipName(std::u16string_view name);

// The joint name without namespace ("mixamorig:Hips", "Armature|Hips" -> "Hips").
std::u16string WithoutNamespace(std::u16string_view name);

}  // namespace tess::scene
