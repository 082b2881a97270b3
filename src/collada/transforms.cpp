// Node transform elements and their composition.
#include "collada/transforms.h"
#include "collada/import_context.h"

#include <cstring>

#include "collada/numbers.h"

namespace tess::collada {

namespace {

// Reads a node's transform elements into typed steps and multiplies them into one matrix.
// ReadSteps runs ReadStep over the children, which matches names against one table and pads the
// values to that kind's full count; StepMatrix relies on this padding when it indexes them, and
// Compose multiplies the results in document order.
struct StepKind {
  const char* name;
  TransformStep::Kind kind;
  size_t values;
};

// The counts must cover the indexes StepMatrix uses, so a new kind needs a row here and a case
// there.
constexpr StepKind kKinds[] = {
    {"matrix", TransformStep::Kind::kMatrix, 16}, {"translate", TransformStep::Kind::kTranslate, 3},
    {"rotate", TransformStep::Kind::kRotate, 4},  {"scale", TransformStep::Kind::kScale, 3},
    {"lookat", TransformStep::Kind::kLookAt, 9},  {"skew", TransformStep::Kind::kSkew, 7},
};

}  // namespace

size_t StepValueCount(TransformStep::Kind kind) {
  for (const StepKind& k : kKinds)
    if (k.kind == kind) return k.values;
  return 0;
}

std::optional<TransformStep> ReadStep(const pugi::xml_node& element, bool decimalComma) {
  for (const StepKind& k : kKinds) {
    if (std::strcmp(element.name(), k.name) != 0) continue;
    TransformStep step;
    step.kind = k.kind;
    step.sid = element.attribute("sid").value();
    std::vector<float> values;
    ReadFloats(element.child_value(), k.values, values, decimalComma);
    // Defaults go in before the numbers read: a scale of "2" becomes 2 1 1, a translate of "5"
    // becomes 5 0 0.
    step.values.assign(k.values, 0.0);
    // A short list leaves the rest 0; a short scale keeps 1 where it says nothing, and a
    // matrix without any value is the identity, so that an empty element changes nothing.
    if (k.kind == TransformStep::Kind::kScale) step.values.assign(3, 1.0);
    // Steps of 5 hit the diagonal: 0, 5, 10 and 15.
    if (k.kind == TransformStep::Kind::kMatrix && values.empty())
      for (size_t i = 0; i < 16; i += 5) step.values[i] = 1.0;
    for (size_t i = 0; i < values.size(); ++i) step.values[i] = values[i];
    return step;
  }
  return std::nullopt;
}

// Children that are not transforms give nullopt and are passed over.
std::vector<TransformStep> ReadSteps(const pugi::xml_node& node, bool decimalComma) {
  std::vector<TransformStep> steps;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (std::optional<TransformStep> step = ReadStep(child, decimalComma))
      steps.push_back(std::move(*step));
  return steps;
}

scene::Mat4 StepMatrix(const TransformStep& step) {
  const std::vector<double>& v = step.values;
  switch (step.kind) {
    case TransformStep::Kind::kMatrix: {
      scene::Mat4 m;
      for (size_t i = 0; i < 16; ++i) m.m[i] = v[i];
      return m;
    }
    case TransformStep::Kind::kTranslate:
      return scene::Translation(v[0], v[1], v[2]);
    case TransformStep::Kind::kRotate:
      return scene::Rotation(v[0], v[1], v[2], v[3]);
    case TransformStep::Kind::kScale:
      return scene::Scaling(v[0], v[1], v[2]);
    case TransformStep::Kind::kLookAt:
      return scene::LookAt({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]});
    case TransformStep::Kind::kSkew:
      return scene::Skew(v[0], {v[1], v[2], v[3]}, {v[4], v[5], v[6]});
  }
  return scene::Mat4::Identity();
}

// Steps T, R, S give T * R * S, so reordering them changes the result. An empty list returns the
// default Mat4.
scene::Mat4 Compose(const std::vector<TransformStep>& steps) {
  scene::Mat4 m;
  for (const TransformStep& step : steps) m = m * StepMatrix(step);
  return m;
}

}  // namespace tess::collada
