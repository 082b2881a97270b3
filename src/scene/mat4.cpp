/*
 * Does the matrix work for scene transforms in double precision, with floats only at the way in
 * and out. Points are column vectors: translation sits in column 3, and a * b applies b first. The
 * functions that build a matrix set only the elements they need, and so rely on a new Mat4 being
 * the identity. Degenerate input mostly gives the identity or a zero vector instead of a division
 * by zero, so callers who must know have to ask, as with the ok flag of Inverse.
 */
#include "scene/mat4.h"

#include <cmath>

namespace tess::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The negated test also catches a NaN length. Callers rely on the zero vector to recognise a
// missing direction.
Vec3 Normalized(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0)) return {};
  return {v.x / length, v.y / length, v.z / length};
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// The element order is the same on both sides, here and in ToFloats, so nothing is transposed.
Mat4 Mat4::FromFloats(const float* m16) {
  Mat4 r;
  for (size_t i = 0; i < 16; ++i) r.m[i] = m16[i];
  return r;
}

void Mat4::ToFloats(float* m16) const {
  for (size_t i = 0; i < 16; ++i) m16[i] = static_cast<float>(m[i]);
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

// Computes the adjugate, the transposed matrix of cofactors, and divides it by the determinant. It
// handles any 4x4 matrix, not just rigid or affine ones.
Mat4 Inverse(const Mat4& a, bool* ok) {
  const auto& m = a.m;
  double inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands the determinant from four cofactors already at hand instead of computing it afresh.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Relative to the matrix's own scale, so that tiny but regular transforms still invert.
  double scale = 0;
  for (double v : m) scale = std::fmax(scale, std::fabs(v));
  // A 4x4 determinant grows with the fourth power of its elements, hence the four factors:
  // multiplying the matrix by 10 raises both sides by 10000. A scaling by 0.01 has a determinant
  // of 1e-6 against a bound of 1e-14 and inverts. fmax passes over NaN elements, so the finite
  // test on det has to catch them.
  const bool invertible = std::isfinite(det) && scale > 0 && std::fabs(det) > 1e-300 &&
                          std::fabs(det) > 1e-14 * scale * scale * scale * scale;
  if (ok) *ok = invertible;
  // Without ok, a caller cannot tell this result from the inverse of a real identity.
  if (!invertible) return Mat4::Identity();
  Mat4 r;
  for (size_t i = 0; i < 16; ++i) r.m[i] = inv[i] / det;
  return r;
}

// Blends element by element, so the middle of two rotations is in general no rotation: halfway
// between 0 and 180 degrees about Z, the X and Y axes shrink to nothing. t is not clamped, and
// values outside 0 to 1 extrapolate.
Mat4 Lerp(const Mat4& a, const Mat4& b, double t) {
  Mat4 r;
  for (size_t i = 0; i < 16; ++i) r.m[i] = a.m[i] + (b.m[i] - a.m[i]) * t;
  return r;
}

bool IsFinite(const Mat4& a) {
  for (double v : a.m)
    if (!std::isfinite(v)) return false;
  return true;
}

Mat4 Translation(double x, double y, double z) {
  Mat4 r;
  r(0, 3) = x;
  r(1, 3) = y;
  r(2, 3) = z;
  return r;
}

Mat4 Scaling(double x, double y, double z) {
  Mat4 r;
  r(0, 0) = x;
  r(1, 1) = y;
  r(2, 2) = z;
  return r;
}

Mat4 Rotation(double x, double y, double z, double degrees) {
  const Vec3 a = Normalized({x, y, z});
  // With a zero axis the formula below would leave the cosine on the diagonal, which is a scaling.
  if (a.x == 0 && a.y == 0 && a.z == 0) return Mat4::Identity();
  const double radians = degrees * kPi / 180.0;
  const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
  Mat4 r;
  // For 90 degrees about Z, c is 0 and s is 1, so r(1, 0) is 1 and the X axis turns onto Y.
  r(0, 0) = t * a.x * a.x + c;
  r(0, 1) = t * a.x * a.y - s * a.z;
  r(0, 2) = t * a.x * a.z + s * a.y;
  r(1, 0) = t * a.x * a.y + s * a.z;
  r(1, 1) = t * a.y * a.y + c;
  r(1, 2) = t * a.y * a.z - s * a.x;
  r(2, 0) = t * a.x * a.z - s * a.y;
  r(2, 1) = t * a.y * a.z + s * a.x;
  r(2, 2) = t * a.z * a.z + c;
  return r;
}

Mat4 FromQuaternion(double x, double y, double z, double w) {
  const double n = std::sqrt(x * x + y * y + z * z + w * w);
  // The formula below holds only for unit quaternions: (0, 0, 2, 2) taken as it stands would give
  // r(0, 0) = -7, where the normalised one gives 0. A zero or non-finite length has no direction
  // to normalise.
  if (!(n > 0) || !std::isfinite(n)) return Mat4::Identity();
  x /= n;
  y /= n;
  z /= n;
  w /= n;
  Mat4 r;
  r(0, 0) = 1 - 2 * (y * y + z * z);
  r(0, 1) = 2 * (x * y - z * w);
  r(0, 2) = 2 * (x * z + y * w);
  r(1, 0) = 2 * (x * y + z * w);
  r(1, 1) = 1 - 2 * (x * x + z * z);
  r(1, 2) = 2 * (y * z - x * w);
  r(2, 0) = 2 * (x * z - y * w);
  r(2, 1) = 2 * (y * z + x * w);
  r(2, 2) = 1 - 2 * (x * x + y * y);
  return r;
}

// Gives the placement of the viewer, not a view matrix: the columns are its axes and position, and
// its -Z axis points at the target. For a view matrix, take the inverse. up must not be parallel
// to the line of sight, since the cross product and with it the X and Y axes would be zero.
Mat4 LookAt(const Vec3& eye, const Vec3& target, const Vec3& up) {
  const Vec3 z = Normalized({eye.x - target.x, eye.y - target.y, eye.z - target.z});
  const Vec3 x = Normalized(Cross(up, z));
  // Needs no normalising, as z and x are unit vectors at right angles.
  const Vec3 y = Cross(z, x);
  Mat4 r;
  r(0, 0) = x.x;
  r(1, 0) = x.y;
  r(2, 0) = x.z;
  r(0, 1) = y.x;
  r(1, 1) = y.y;
  r(2, 1) = y.z;
  r(0, 2) = z.x;
  r(1, 2) = z.y;
  r(2, 2) = z.z;
  r(0, 3) = eye.x;
  r(1, 3) = eye.y;
  r(2, 3) = eye.z;
  return r;
}

Mat4 Skew(double degrees, const Vec3& rotation, const Vec3& translation) {
  const Vec3 t = Normalized(translation);
  Vec3 a = Normalized(rotation);
  const double along = Dot(a, t);
  // Takes out the part of a that lies along t, so that the shear slides without stretching. If
  // nothing is left, because the two are parallel or one is zero, the loop below adds nothing and
  // the result is the identity.
  a = Normalized({a.x - along * t.x, a.y - along * t.y, a.z - along * t.z});
  // At 45 degrees the tangent is 1, so a point one unit out along a moves one unit along t.
  const double s = std::tan(degrees * kPi / 180.0);
  if (!std::isfinite(s)) return Mat4::Identity();
  Mat4 r;
  const double tv[3] = {t.x, t.y, t.z};
  const double av[3] = {a.x, a.y, a.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) += s * tv[i] * av[j];
  return r;
}

// Takes w as 1 and ignores the fourth row, so it suits affine matrices and not projections.
Vec3 TransformPoint(const Mat4& a, const Vec3& p) {
  return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3),
          a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3),
          a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3)};
}

double LargestScale(const Mat4& a) {
  // The largest singular value of the 3x3 part: power iteration on its Gram matrix.
  double g[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Multiplies column i by column j. Only the upper 3x3 part is read, so translation has no
      // influence on the result.
      g[i][j] = 0;
      for (int k = 0; k < 3; ++k) g[i][j] += a(k, i) * a(k, j);
    }
  // The start has a share of each axis and no two alike, so an axis-aligned scaling is not missed:
  // for scales 2, 3 and 1 the Gram diagonal is 4, 9, 1 and the iteration settles on 9.
  double v[3] = {1, 0.7, 0.4}, lambda = 0;
  for (int iteration = 0; iteration < 64; ++iteration) {
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = g[i][0] * v[0] + g[i][1] * v[1] + g[i][2] * v[2];
    const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // A collapsed matrix gives 0, and a non-finite length is returned as it is, so callers such as
    // ParentUnit have to test for both.
    if (!(n > 0) || !std::isfinite(n)) return std::isfinite(n) ? 0 : n;
    for (int i = 0; i < 3; ++i) v[i] = w[i] / n;
    // v has unit length from the second round on, so the length of its image approaches the
    // largest eigenvalue.
    lambda = n;
  }
  // The eigenvalue of the Gram matrix is the square of the scale: 9 gives 3.
  return std::sqrt(lambda);
}

}  // namespace tess::scene
