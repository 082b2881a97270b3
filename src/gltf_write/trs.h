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

// A local matrix as two nodes, outer . inner, which together hold any non-singular matrix,
// shear and blends of turns included: outer = T . (R.V) . diag(s) and inner = V^T, where R is
// the rotation of the polar decomposition and V holds the axes of its symmetric factor
// P = V . diag(s) . V^T. `v` is V as a quaternion, so the inner node turns by its conjugate.
struct SplitTrs {
  Trs outer;
  double v[4] = {0, 0, 0, 1};
  bool axesOpen = false;  // the scales are even: V is the previous key's, any would do
};

// `previousV` is the V of the key before: where P leaves its axes open (equal scales along
// them) they follow it, and otherwise they are ordered and signed as close to it as they go,
// so that neighbouring keys interpolate the short way.
SplitTrs DecomposeSplit(const scene::Mat4& m, const double previousV[4]);
scene::Mat4 ComposeSplit(const SplitTrs& split);
SplitTrs InterpolateSplit(const SplitTrs& a, const SplitTrs& b, double w);

// Flips q to the hemisphere of `previous` (q and -q are the same rotation), so that slerp
// between them takes the shorter arc.
void SameHemisphere(const double previous[4], double q[4]);

}  // namespace tess::gltfw
