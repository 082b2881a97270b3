// The one way from a read scene to a model.
#pragma once

#include "model/model.h"
#include "scene/scene.h"

namespace tess::scene {

// Finishes the scene the way every document needs, then fills model (which must be empty)
// from it: holds the scene pose of rebound joints in every animation (rebind.h), turns the
// scene Z up by its up axis, and bakes bind shapes that six decimals would spoil (place.h).
// This is the only code that fills a model's record arrays from an import.
void BuildModel(Scene&& scene, CModel& model);

}  // namespace tess::scene
