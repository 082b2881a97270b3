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
    // Newton converges quadratically: after a step of 1e-5 what is left is about 1e-10, far
    // below what the file's floats hold.
    if (change < 1e-5) break;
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

// How uneven a pose's scales may be and still be written as even: the part left out moves a
// point within the model's size by at most about this fraction of it.
constexpr double kEvenScale = 5e-6;

// The rotation of a quaternion (x, y, z, w).
void MatrixOf(const double q[4], M3 m) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  const double k = n > 0 && std::isfinite(n) ? 1 / n : 0;
  const double x = q[0] * k, y = q[1] * k, z = q[2] * k, w = k > 0 ? q[3] * k : 1;
  m[0][0] = 1 - 2 * (y * y + z * z);
  m[0][1] = 2 * (x * y - z * w);
  m[0][2] = 2 * (x * z + y * w);
  m[1][0] = 2 * (x * y + z * w);
  m[1][1] = 1 - 2 * (x * x + z * z);
  m[1][2] = 2 * (y * z - x * w);
  m[2][0] = 2 * (x * z - y * w);
  m[2][1] = 2 * (y * z + x * w);
  m[2][2] = 1 - 2 * (x * x + y * y);
}

void Multiply(const M3 a, const M3 b, M3 out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Eigenvalues (left on the diagonal of a) and eigenvectors (the columns of w) of a symmetric
// matrix by cyclic Jacobi rotations, starting from w = I. Off-diagonal entries below 1e-6 of
// the largest diagonal one are left, as the poses are floats: rounding would otherwise turn
// the axes anywhere (and neighbouring keys with them) for a millionth of the size.
void Jacobi(M3 a, M3 w) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w[i][j] = i == j ? 1.0 : 0.0;
  const double largest = std::max({std::fabs(a[0][0]), std::fabs(a[1][1]), std::fabs(a[2][2])});
  const double negligible = 1e-6 * largest;
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::max({std::fabs(a[0][1]), std::fabs(a[0][2]), std::fabs(a[1][2])});
    if (!(off > negligible)) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (!(std::fabs(a[p][q]) > negligible)) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // a <- J^T a J, w <- w J with J the rotation in the (p, q) plane.
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double wkp = w[k][p], wkq = w[k][q];
          w[k][p] = c * wkp - s * wkq;
          w[k][q] = s * wkp + c * wkq;
        }
      }
    }
  }
}

}  // namespace

SplitTrs DecomposeSplit(const scene::Mat4& m, const double previousV[4]) {
  SplitTrs out;
  for (int i = 0; i < 4; ++i) out.v[i] = previousV[i];
  M3 a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = m(i, j);
  // A mirroring matrix is minus one that is not: its scales turn negative.
  const bool mirrored = Det3(a) < 0;
  if (mirrored)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = -a[i][j];
  M3 r;
  if (!Polar(a, r)) {
    out.outer = Decompose(m);
    out.v[0] = out.v[1] = out.v[2] = 0;
    out.v[3] = 1;
    return out;
  }
  // P = R^T A, symmetric but for rounding; taken in the previous key's axes.
  M3 p, vp, t, pp;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = r[0][i] * a[0][j] + r[1][i] * a[1][j] + r[2][i] * a[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) p[i][j] = p[j][i] = 0.5 * (p[i][j] + p[j][i]);
  MatrixOf(previousV, vp);
  Multiply(p, vp, t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      pp[i][j] = vp[0][i] * t[0][j] + vp[1][i] * t[1][j] + vp[2][i] * t[2][j];
  M3 w, before;
  std::copy(&pp[0][0], &pp[0][0] + 9, &before[0][0]);
  // Scales even beyond doubt (the spread of the eigenvalues is at most 6 times the largest
  // entry of P - mean I) need no eigenvectors: most keys are turns.
  const double mean = (pp[0][0] + pp[1][1] + pp[2][2]) / 3;
  double deviation = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      deviation = std::max(deviation, std::fabs(pp[i][j] - (i == j ? mean : 0.0)));
  if (6 * deviation <= kEvenScale * std::fabs(mean)) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) w[i][j] = i == j ? 1.0 : 0.0;
  } else {
    Jacobi(pp, w);
  }
  const double eigen[3] = {pp[0][0], pp[1][1], pp[2][2]};
  M3 ordered;
  double scale[3];
  const double close =
      1e-6 * std::max({std::fabs(eigen[0]), std::fabs(eigen[1]), std::fabs(eigen[2])});
  int equalPairs = 0, distinct = -1;
  const double spread =
      std::max({eigen[0], eigen[1], eigen[2]}) - std::min({eigen[0], eigen[1], eigen[2]});
  if (spread <=
      kEvenScale * std::max({std::fabs(eigen[0]), std::fabs(eigen[1]), std::fabs(eigen[2])})) {
    // Scales this even leave the axes to the previous key: chasing the axes of rounding or of
    // a small turn's slight shrink would swing both nodes for nothing glTF would show.
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) ordered[r][q] = r == q ? 1.0 : 0.0;
    for (int i = 0; i < 3; ++i) scale[i] = before[i][i];
    equalPairs = -1;
    out.axesOpen = true;
  }
  for (int i = 0; i < 3 && equalPairs >= 0; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    if (std::fabs(eigen[j] - eigen[k]) <= close) {
      ++equalPairs;
      distinct = i;
    }
  }
  if (equalPairs == 1) {
    // Two equal scales (a blend of two turns shrinks the plane of the turn evenly): only the
    // third axis u is fixed. Turn the previous axis nearest u onto it by the shortest turn,
    // which leaves the plane's axes as close to the previous ones as they can be.
    double u[3] = {w[0][distinct], w[1][distinct], w[2][distinct]};
    int j = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(u[i]) > std::fabs(u[j])) j = i;
    if (u[j] < 0)
      for (double& c : u) c = -c;
    // The rotation taking e_j to u: I + [c]x + [c]x^2 / (1 + e_j.u), c = e_j x u.
    double e[3] = {0, 0, 0};
    e[j] = 1;
    const double c[3] = {e[1] * u[2] - e[2] * u[1], e[2] * u[0] - e[0] * u[2],
                         e[0] * u[1] - e[1] * u[0]};
    const double k = 1 / (1 + u[j]);
    const M3 cross = {{0, -c[2], c[1]}, {c[2], 0, -c[0]}, {-c[1], c[0], 0}};
    M3 square;
    Multiply(cross, cross, square);
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q)
        ordered[r][q] = (r == q ? 1.0 : 0.0) + cross[r][q] + square[r][q] * k;
    const double plane = 0.5 * (eigen[(distinct + 1) % 3] + eigen[(distinct + 2) % 3]);
    for (int i = 0; i < 3; ++i) scale[i] = i == j ? eigen[distinct] : plane;
  } else if (equalPairs >= 0) {
    // Distinct scales fix the axes up to order and sign: the order whose axes keep the most
    // of their old direction. (All three equal: w is I, the previous axes.)
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                      {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    int best = 0;
    double bestScore = -1;
    for (int o = 0; o < 6; ++o) {
      double score = 0;
      for (int i = 0; i < 3; ++i) score += std::fabs(w[i][kOrders[o][i]]);
      if (score > bestScore + 1e-12) {
        bestScore = score;
        best = o;
      }
    }
    for (int i = 0; i < 3; ++i) {
      const int from = kOrders[best][i];
      const double sign = w[i][from] < 0 ? -1.0 : 1.0;
      for (int k = 0; k < 3; ++k) ordered[k][i] = sign * w[k][from];
      scale[i] = eigen[from];
    }
    if (Det3(ordered) < 0) {
      int weakest = 0;
      for (int i = 1; i < 3; ++i)
        if (std::fabs(ordered[i][i]) < std::fabs(ordered[weakest][weakest])) weakest = i;
      for (int k = 0; k < 3; ++k) ordered[k][weakest] = -ordered[k][weakest];
    }
  }
  M3 v, rv;
  Multiply(vp, ordered, v);
  Multiply(r, v, rv);
  for (int i = 0; i < 3; ++i) out.outer.t[i] = m(i, 3);
  QuaternionOf(rv, out.outer.r);
  for (int i = 0; i < 3; ++i) out.outer.s[i] = mirrored ? -scale[i] : scale[i];
  if (!out.axesOpen) QuaternionOf(v, out.v);
  SameHemisphere(previousV, out.v);
  return out;
}

scene::Mat4 ComposeSplit(const SplitTrs& split) {
  // R . diag(s) . V^T in 3 x 3, the translation as it stands.
  M3 r, v;
  MatrixOf(split.outer.r, r);
  MatrixOf(split.v, v);
  scene::Mat4 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += r[i][k] * split.outer.s[k] * v[j][k];
      m(i, j) = sum;
    }
    m(i, 3) = split.outer.t[i];
  }
  return m;
}

SplitTrs InterpolateSplit(const SplitTrs& a, const SplitTrs& b, double w) {
  SplitTrs out;
  out.outer = Interpolate(a.outer, b.outer, w);
  Trs va, vb;
  for (int i = 0; i < 4; ++i) {
    va.r[i] = a.v[i];
    vb.r[i] = b.v[i];
  }
  const Trs v = Interpolate(va, vb, w);
  for (int i = 0; i < 4; ++i) out.v[i] = v.r[i];
  return out;
}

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
  // Halfway, slerp is the normalised sum: no angle needed.
  double wa, wb;
  if (w == 0.5 || d > 0.9999995 || d < -0.9999995) {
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
