// Node transforms as glTF holds them: translation, rotation (a unit quaternion) and scale,
// taken from the model's matrices and interpolated as glTF engines interpolate them.
#pragma once

#include "scene/mat4.h"

namespace tess::gltfw {

struct Trs {
  double t[3] = {0, 0, 0};
  double r[4] = {0, 0, 0, 1};  // x, y, z, w
  double s[3] = {1, 1, 1};
};

// The nearest T.R.S of a matrix (column vectors): the translation, the rotation of the polar
// decomposition of its 3x3 part and the scale along the rotated axes. A mirroring matrix gets
// a negative x scale. The bottom row is assumed to be 0 0 0 1.
Trs Decompose(const scene::Mat4& m);
scene::Mat4 Compose(const Trs& trs);

// How far two matrices move a point within `radius` of the origin apart (an upper bound):
// the largest column difference of the 3x3 parts times radius plus the translations' gap.
double Distance(const scene::Mat4& a, const scene::Mat4& b, double radius);

// glTF's LINEAR interpolation: translation and scale blended, rotation slerped.
Trs Interpolate(const Trs& a, const Trs& b, double w);

// Flips q to the hemisphere of `previous` (q and -q are the same rotation), so that slerp
// between them takes the shorter arc.
void SameHemisphere(const double previous[4], double q[4]);

}  // namespace tess::gltfw
