// Small double-precision geometry for the sample generator. Matrices act on column vectors
// (p' = M * p, translation in elements 3, 7, 11), stored row after row as a COLLADA
// <matrix> text lists them.
#pragma once

#include <cmath>

namespace pavo {

// Plain value types and free functions for 3D vectors and 4x4 matrices, with angles in radians.
// Transforms come from Translate and the Rot functions and are chained with operator*, where the
// right-hand factor acts on a point first. Point and Direction then apply the result. Nothing here
// keeps state between calls.
constexpr double kPi = 3.14159265358979323846;

struct V3 {
  double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator*(V3 a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline double Dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 Cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(V3 a) {
  return std::sqrt(Dot(a, a));
}
inline V3 Normalized(V3 a) {
  double l = Length(a);
  // A length of 1e-12 or less has no usable direction and yields +Z, so finite input still gives a
  // unit vector.
  return l > 1e-12 ? a * (1.0 / l) : V3{0, 0, 1};
}

struct M4 {
  // Starts as the identity, so the builders below set only the entries that differ.
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double operator()(int r, int c) const { return m[4 * r + c]; }
  double& operator()(int r, int c) { return m[4 * r + c]; }
};

inline M4 operator*(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

inline M4 Translate(double x, double y, double z) {
  M4 r;
  r(0, 3) = x;
  r(1, 3) = y;
  r(2, 3) = z;
  return r;
}
inline M4 Translate(V3 v) {
  return Translate(v.x, v.y, v.z);
}
inline M4 RotX(double a) {
  M4 r;
  double c = std::cos(a), s = std::sin(a);
  r(1, 1) = c;
  r(1, 2) = -s;
  r(2, 1) = s;
  r(2, 2) = c;
  return r;
}
// Positive angles turn +Z toward +X: RotY(kPi / 2) takes (0, 0, 1) to about (1, 0, 0).
inline M4 RotY(double a) {
  M4 r;
  double c = std::cos(a), s = std::sin(a);
  r(0, 0) = c;
  r(0, 2) = s;
  r(2, 0) = -s;
  r(2, 2) = c;
  return r;
}
inline M4 RotZ(double a) {
  M4 r;
  double c = std::cos(a), s = std::sin(a);
  r(0, 0) = c;
  r(0, 1) = -s;
  r(1, 0) = s;
  r(1, 1) = c;
  return r;
}

// Takes w as 1 and ignores the bottom row, so there is no perspective divide.
inline V3 Point(const M4& m, V3 p) {
  return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
          m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
          m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)};
}
// Leaves out the translation column, since moving a frame does not change a direction.
inline V3 Direction(const M4& m, V3 d) {
  return {m(0, 0) * d.x + m(0, 1) * d.y + m(0, 2) * d.z,
          m(1, 0) * d.x + m(1, 1) * d.y + m(1, 2) * d.z,
          m(2, 0) * d.x + m(2, 1) * d.y + m(2, 2) * d.z};
}

// Inverse of a rotation followed by a translation (every bind transform here is rigid).
inline M4 RigidInverse(const M4& m) {
  M4 r;
  // The transpose undoes the 3x3 part only while its columns are orthonormal; scale or shear would
  // break this.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m(j, i);
  // Reads the transposed rotation already in r, so it must come second. A quarter turn about Z
  // with translation (1, 0, 0) gives (0, 1, 0) here.
  for (int i = 0; i < 3; ++i)
    r(i, 3) = -(r(i, 0) * m(0, 3) + r(i, 1) * m(1, 3) + r(i, 2) * m(2, 3));
  return r;
}

}  // namespace pavo
