// The rules every model keeps, checked in one place after a loader has built it: what the
// renderer, the animation player and the writers may rely on, and what they only tolerate.
// Each finding carries a rule code, so callers and tests match codes rather than wording.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"

namespace tess {

enum class ModelRule : std::uint8_t {
  // Warnings: the model draws, but not all of it as written.
  kPaletteOverflow,      // a mesh's weights name bones past the 255-bone palette
  kBoneIndexOutOfRange,  // an influence names no bone of the model
  kWeightRowsShort,      // fewer weight rows than vertices: the rest are drawn unskinned
  kArrayUnusable,        // a group names a float array that is missing or of the wrong width
  kVertexCountMismatch,  // a mesh's vertex count is not the number of its positions
  kCornerCount,          // a group's corners are no whole number of triangles
  kIndexCountMismatch,   // a group's normal/colour/texture indices are not one a corner
  kIndexOutOfRange,      // an index lies outside its array; its triangle is not drawn
  kNonFiniteMatrix,      // a bind shape, joint, inverse bind or pose matrix is not finite
  kDuplicateBoneId,      // two bones share an id, so tracks and files reach only the first
  kTrackTargetMissing,   // a track's target is no bone of the model
  kTrackKeysMismatch,    // a track has not one pose a key time
  kKeyTimesUnordered,    // a track's key times do not ascend
  // Errors: the model must not be used.
  kTreeUnbounded,  // the bone tree is deeper than kMaxBoneDepth, too large to walk, or a cycle
};

// The bone palette's size: a mesh draws with at most this many skinning bones.
constexpr int kPaletteBones = 255;

struct ModelFinding {
  ModelRule rule;
  bool error = false;
  std::string message;  // names the mesh, bone or animation it is about
};

// Checks the model against every rule. Findings are grouped by rule, in the order of the
// model's lists; at most kFindingsPerRule of each rule are spelled out, the rest summed up in
// one more finding of the same rule.
std::vector<ModelFinding> CheckModel(const CModel& model);
constexpr int kFindingsPerRule = 20;

bool HasErrors(const std::vector<ModelFinding>& findings);
// A short stable name of the rule, e.g. "palette-overflow", for messages and tools.
const char* RuleName(ModelRule rule);

}  // namespace tess
