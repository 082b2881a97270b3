#include "gltf_write/trs.h"

#include <algorithm>
#include <cmath>

namespace tess::gltfw {

namespace {

using M3 = double[3][3];

double Det3(const M3 a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The orthogonal factor of the polar decomposition by the averaged Newton iteration
// R <- (R + R^-T) / 2, which converges for every non-singular matrix.
bool Polar(const M3 a, M3 r) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j];
  // Most poses are rotations already: A^T A = I needs no iteration.
  double off = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double d = a[0][i] * a[0][j] + a[1][i] * a[1][j] + a[2][i] * a[2][j];
      off = std::max(off, std::fabs(d - (i == j ? 1.0 : 0.0)));
    }
  if (off < 1e-14) return true;
  for (int iter = 0; iter < 60; ++iter) {
    const double det = Det3(r);
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) return false;
    // Inverse transpose = cofactor matrix / det.
    M3 cof;
    cof[0][0] = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    cof[0][1] = r[1][2] * r[2][0] - r[1][0] * r[2][2];
    cof[0][2] = r[1][0] * r[2][1] - r[1][1] * r[2][0];
    cof[1][0] = r[0][2] * r[2][1] - r[0][1] * r[2][2];
    cof[1][1] = r[0][0] * r[2][2] - r[0][2] * r[2][0];
    cof[1][2] = r[0][1] * r[2][0] - r[0][0] * r[2][1];
    cof[2][0] = r[0][1] * r[1][2] - r[0][2] * r[1][1];
    cof[2][1] = r[0][2] * r[1][0] - r[0][0] * r[1][2];
    cof[2][2] = r[0][0] * r[1][1] - r[0][1] * r[1][0];
    double change = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double next = 0.5 * (r[i][j] + cof[i][j] / det);
        change = std::max(change, std::fabs(next - r[i][j]));
        r[i][j] = next;
      }
    }
    if (change < 1e-15) break;
  }
  return true;
}

void QuaternionOf(const M3 m, double q[4]) {
  const double trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0) {
    const double s = 0.5 / std::sqrt(trace + 1.0);
    q[3] = 0.25 / s;
    q[0] = (m[2][1] - m[1][2]) * s;
    q[1] = (m[0][2] - m[2][0]) * s;
    q[2] = (m[1][0] - m[0][1]) * s;
  } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]);
    q[3] = (m[2][1] - m[1][2]) / s;
    q[0] = 0.25 * s;
    q[1] = (m[0][1] + m[1][0]) / s;
    q[2] = (m[0][2] + m[2][0]) / s;
  } else if (m[1][1] > m[2][2]) {
    const double s = 2.0 * std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]);
    q[3] = (m[0][2] - m[2][0]) / s;
    q[0] = (m[0][1] + m[1][0]) / s;
    q[1] = 0.25 * s;
    q[2] = (m[1][2] + m[2][1]) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]);
    q[3] = (m[1][0] - m[0][1]) / s;
    q[0] = (m[0][2] + m[2][0]) / s;
    q[1] = (m[1][2] + m[2][1]) / s;
    q[2] = 0.25 * s;
  }
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int i = 0; i < 4; ++i) q[i] = n > 0 ? q[i] / n : (i == 3 ? 1.0 : 0.0);
  if (q[3] < 0)
    for (int i = 0; i < 4; ++i) q[i] = -q[i];
}

}  // namespace

Trs Decompose(const scene::Mat4& m) {
  Trs out;
  for (int i = 0; i < 3; ++i) out.t[i] = m(i, 3);
  M3 a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m(i, j);
  const bool mirrored = Det3(a) < 0;
  if (mirrored)
    for (int i = 0; i < 3; ++i) a[i][0] = -a[i][0];
  M3 r;
  if (!Polar(a, r)) {
    // Singular: the scale is the column lengths, the rotation what is left of the columns
    // that have one (identity where none is usable).
    for (int j = 0; j < 3; ++j) {
      out.s[j] = std::sqrt(a[0][j] * a[0][j] + a[1][j] * a[1][j] + a[2][j] * a[2][j]);
    }
    if (mirrored) out.s[0] = -out.s[0];
    return out;
  }
  QuaternionOf(r, out.r);
  // Scale along the rotated axes: the diagonal of R^T A.
  for (int j = 0; j < 3; ++j) out.s[j] = r[0][j] * a[0][j] + r[1][j] * a[1][j] + r[2][j] * a[2][j];
  if (mirrored) out.s[0] = -out.s[0];
  return out;
}

scene::Mat4 Compose(const Trs& trs) {
  scene::Mat4 m = scene::FromQuaternion(trs.r[0], trs.r[1], trs.r[2], trs.r[3]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) *= trs.s[j];
    m(i, 3) = trs.t[i];
  }
  return m;
}

double Distance(const scene::Mat4& a, const scene::Mat4& b, double radius) {
  double column = 0;
  for (int j = 0; j < 3; ++j) {
    double sq = 0;
    for (int i = 0; i < 3; ++i) sq += (a(i, j) - b(i, j)) * (a(i, j) - b(i, j));
    column = std::max(column, std::sqrt(sq));
  }
  const double dt = std::hypot(a(0, 3) - b(0, 3), a(1, 3) - b(1, 3), a(2, 3) - b(2, 3));
  // Three columns can each add their difference for a point on a diagonal.
  return std::sqrt(3.0) * column * radius + dt;
}

Trs Interpolate(const Trs& a, const Trs& b, double w) {
  Trs out;
  for (int i = 0; i < 3; ++i) {
    out.t[i] = a.t[i] + (b.t[i] - a.t[i]) * w;
    out.s[i] = a.s[i] + (b.s[i] - a.s[i]) * w;
  }
  double d = 0;
  for (int i = 0; i < 4; ++i) d += a.r[i] * b.r[i];
  // glTF asks engines to slerp as written; the writer keeps neighbours on one hemisphere.
  double wa, wb;
  if (d > 0.9999995 || d < -0.9999995) {
    wa = 1 - w;
    wb = w;
  } else {
    const double angle = std::acos(std::clamp(d, -1.0, 1.0));
    const double s = std::sin(angle);
    wa = std::sin((1 - w) * angle) / s;
    wb = std::sin(w * angle) / s;
  }
  double n = 0;
  for (int i = 0; i < 4; ++i) {
    out.r[i] = wa * a.r[i] + wb * b.r[i];
    n += out.r[i] * out.r[i];
  }
  n = std::sqrt(n);
  for (int i = 0; i < 4; ++i) out.r[i] = n > 0 ? out.r[i] / n : (i == 3 ? 1.0 : 0.0);
  return out;
}

void SameHemisphere(const double previous[4], double q[4]) {
  double d = 0;
  for (int i = 0; i < 4; ++i) d += previous[i] * q[i];
  if (d < 0)
    for (int i = 0; i < 4; ++i) q[i] = -q[i];
}

}  // namespace tess::gltfw
