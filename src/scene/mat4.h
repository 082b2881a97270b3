// Double-precision 4x4 matrices for building models: composing node transforms, inverting
// rest poses and sampling animation curves without piling up single-precision error.
//
// The convention is the model records': column vectors (p' = M p, translation in elements
// 3, 7 and 11), stored row after row as a COLLADA <matrix> text writes them.
#pragma once

#include <array>
#include <cstddef>

namespace tess::scene {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

struct Mat4 {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4 Identity() { return Mat4(); }
  static Mat4 FromFloats(const float* m16);
  void ToFloats(float* m16) const;

  double operator()(int row, int column) const { return m[static_cast<size_t>(4 * row + column)]; }
  double& operator()(int row, int column) { return m[static_cast<size_t>(4 * row + column)]; }
};

Mat4 operator*(const Mat4& a, const Mat4& b);
// The general inverse; ok (when given) is false for a singular matrix, which yields identity.
Mat4 Inverse(const Mat4& a, bool* ok = nullptr);
Mat4 Lerp(const Mat4& a, const Mat4& b, double t);
bool IsFinite(const Mat4& a);

Mat4 Translation(double x, double y, double z);
Mat4 Scaling(double x, double y, double z);
// A rotation by `degrees` about the axis (x, y, z), right-handed; identity for a zero axis.
Mat4 Rotation(double x, double y, double z, double degrees);
// A rotation by the unit quaternion (x, y, z, w); normalised first.
Mat4 FromQuaternion(double x, double y, double z, double w);
// COLLADA <lookat>: the transform of a camera at eye looking at target with the given up,
// looking down its own -Z axis.
Mat4 LookAt(const Vec3& eye, const Vec3& target, const Vec3& up);
// COLLADA <skew> (RenderMan's): shears along `translation` in proportion to the distance
// along `rotation`, by `degrees`.
Mat4 Skew(double degrees, const Vec3& rotation, const Vec3& translation);

Vec3 TransformPoint(const Mat4& a, const Vec3& p);
// The largest factor by which the matrix stretches a vector (the largest singular value of
// its 3x3 part): how far a local difference travels in the parent's space.
double LargestScale(const Mat4& a);

}  // namespace tess::scene
