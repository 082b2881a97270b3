// Node transform elements: reading them and composing them into a local transform.
#pragma once

#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "collada/import_context.h"
#include "scene/mat4.h"

namespace tess::collada {

// How many values a step of this kind holds.
size_t StepValueCount(TransformStep::Kind kind);
// The step an element stands for, or nothing when it is no transform element.
std::optional<TransformStep> ReadStep(const pugi::xml_node& element, bool decimalComma);
// Every transform element of a node, in document order.
std::vector<TransformStep> ReadSteps(const pugi::xml_node& node, bool decimalComma);
scene::Mat4 StepMatrix(const TransformStep& step);

}  // namespace tess::collada
