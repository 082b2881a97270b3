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
  kPaletteOverflow,      // a mesh's weights name bones past the 255-entry bone palette
  kBoneIndexOutOfRange,  // an influence names no bone of the model
  kCornerOutOfRange,     // a corner's index lies outside its array; its triangle is not drawn
  kNonFiniteMatrix,      // a bind shape, joint, inverse bind or pose matrix is not finite
  kDuplicateBoneId,      // two bones share an id, so tracks and files reach only the first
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
