// The rules every model keeps, checked in one place after a loader has built it: what the
// renderer, the animation player and the writers may rely on, and what they only tolerate.
// Each finding carries its rule's code (the check's lines of TESS_DIAG_CODES), so callers and
// tests match codes rather than wording. Only kTreeUnbounded makes a model unusable; the
// others are warnings about what is not drawn or played as written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/diagnostics.h"
#include "model/model.h"

namespace tess {

// The bone palette's size: a mesh draws with at most this many skinning bones.
constexpr int kPaletteBones = 255;

struct ModelFinding {
  DiagCode rule;
  bool error = false;
  std::string message;  // names the mesh, bone or animation it is about
};

// Checks the model against every rule. Findings are grouped by rule, in the order of the
// model's lists; at most kFindingsPerRule of each rule are spelled out, the rest summed up in
// one more finding of the same rule.
std::vector<ModelFinding> CheckModel(const CModel& model);
// The rules of one animation's tracks only, for a clip added to a model that was checked.
std::vector<ModelFinding> CheckAnimation(const CModel& model, int animation);
constexpr int kFindingsPerRule = 20;

bool HasErrors(const std::vector<ModelFinding>& findings);
// Findings as messages of file: errors as errors, the rest as warnings.
void Report(const std::vector<ModelFinding>& findings, Diagnostics* diag, const std::string& file);

}  // namespace tess
