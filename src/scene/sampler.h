// Turning a node's animation curves into a track of pose matrices.
//
// The pose evaluation blends two stored matrices element by element. That is exact for a
// curve that is itself such a blend (a baked matrix channel) and close for small steps, but
// a rotation of more than a few degrees between keys, or about two axes at once, shrinks and
// shears on the way. So a track gets the node's exact transform at every key time of its
// curves, and further samples wherever the blend would stray from the curve by more than
// the tolerance.
#pragma once

#include <functional>
#include <vector>

#include "scene/mat4.h"

namespace tess::scene {

struct TrackSampling {
  // The largest distance, in world units, that a drawn point may stray from the curve.
  double tolerance = 1e-4;
  // How far from the node's origin drawn points lie (the model's size), in world units.
  double reach = 1.0;
  // The largest stretch of the node's parent at rest, to take local distances to the world.
  double parentScale = 1.0;
  // Halvings of one interval between key times: at most 2^depth pieces.
  int maxDepth = 7;
};

// How far the blend of a and b would place points from where `exact` places them.
double BlendError(const Mat4& exact, const Mat4& blended, const TrackSampling& sampling);

// Samples local(t) at every time of keys (ascending, distinct) and between them where
// needed. Appends the times and the matrices (16 floats each, in the model records' order).
void SampleTrack(const std::function<Mat4(double)>& local, const std::vector<double>& keys,
                 const TrackSampling& sampling, std::vector<float>* times,
                 std::vector<float>* matrices);

}  // namespace tess::scene
