/*
 * Checks the conventions and numeric behaviour of the matrix and vector functions: a row vector
 * stands on the left, translation sits in the last row, and a product applies its left operand
 * first. The tests pass hand-picked inputs to these free functions and compare the results with
 * values worked out by hand or with an algebraic identity. They share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "anim/matrix.h"

namespace tess {
namespace {

// Element (r, c) holds 4r + c + 1, so (0, 3) is 4 and (3, 0) is 13; swapping rows and columns
// shows.
Matrix4 Sample() {
  return {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
}

// Rotation about Z for row vectors: (1, 0, 0) turns towards (0, 1, 0) for positive angles.
Matrix4 RotationZ(float angle) {
  float s, c;
  SinCos(angle, &s, &c);
  Matrix4 r = MatrixIdentity();
  r(0, 0) = c;
  r(0, 1) = s;
  r(1, 0) = -s;
  r(1, 1) = c;
  return r;
}

void ExpectMatrixNear(const Matrix4& got, const Matrix4& want, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tolerance) << "element " << i;
}

TEST(Matrix, ProductFollowsTheRowVectorConvention) {
  const Matrix4 m = Sample();
  ExpectMatrixNear(MatrixMultiply(MatrixIdentity(), m), m, 0);
  ExpectMatrixNear(MatrixMultiply(m, MatrixIdentity()), m, 0);

  // Translation comes first, so the mirror also acts on it: x becomes 1 * -1 = -1. In the other
  // order it would stay 1.
  const Matrix4 ts = MatrixMultiply(MatrixTranslation(1, 2, 3), MatrixScaling(-1, 1, 1));
  EXPECT_EQ(ts(3, 0), -1.0f);
  EXPECT_EQ(ts(3, 1), 2.0f);
  EXPECT_EQ(ts(3, 2), 3.0f);
  EXPECT_EQ(ts(3, 3), 1.0f);

  // A * B applies A first: rotating (1, 0, 0) by +90 degrees and then translating.
  const Matrix4 rt = MatrixMultiply(RotationZ(1.5707964f), MatrixTranslation(5, 0, 0));
  float p[4] = {1, 0, 0, 1}, out[4];
  TransformRow(p, rt, out);
  EXPECT_NEAR(out[0], 5.0f, 1e-6f);
  EXPECT_NEAR(out[1], 1.0f, 1e-6f);

  // Hand-computed product of two non-commuting matrices.
  const Matrix4 a = {{1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1}};
  const Matrix4 b = {{2, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1}};
  // Row 3 is 3 * (2, 0, 0, 0) + (0, 4, 0, 1) = (6, 4, 0, 1). Computing b * a would give (2, 4, 0,
  // 0) as the first row instead.
  const Matrix4 ab = {{4, 2, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 6, 4, 0, 1}};
  ExpectMatrixNear(MatrixMultiply(a, b), ab, 0);
  ExpectMatrixNear(MatrixTranspose(MatrixTranspose(m)), m, 0);
  EXPECT_EQ(MatrixTranspose(m)(0, 3), m(3, 0));
}

TEST(Matrix, InverseAndDeterminant) {
  struct Case {
    const char* name;
    Matrix4 m;
    float determinant;
  } cases[] = {
      {"rotation", RotationZ(0.7f), 1.0f},
      {"rotation and translation", MatrixMultiply(RotationZ(-2.1f), MatrixTranslation(3, -4, 5)),
       1.0f},
      {"scaling", MatrixScaling(2, 3, 4), 24.0f},
      {"general", {{2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 4, 0, 5, 6, 7, 1}}, 25.0f},
      {"dense", {{4, 7, 2, 3, 0, 5, 1, 6, 2, 8, 9, 1, 3, 1, 4, 7}}, 1794.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float det = 0;
    const Matrix4 inv = MatrixInverse(c.m, &det);
    // Floats near 1794 are about 0.00012 apart, so for the dense case this tolerance accepts only
    // the exact determinant.
    EXPECT_NEAR(det, c.determinant, 1e-5f);
    ExpectMatrixNear(MatrixMultiply(inv, c.m), MatrixIdentity(), 1e-5f);
    ExpectMatrixNear(MatrixMultiply(c.m, inv), MatrixIdentity(), 1e-5f);
  }

  // The starting 7 shows that the zero really is written. A singular matrix gets no fallback
  // inverse: its elements are infinite or NaN, so the determinant is what tells a caller.
  float det = 7;
  const Matrix4 zero{};
  const Matrix4 inv = MatrixInverse(zero, &det);
  EXPECT_EQ(det, 0.0f);
  for (float e : inv.m) EXPECT_FALSE(std::isfinite(e));
}

TEST(Matrix, LerpIsElementWise) {
  const Matrix4 a = RotationZ(1.5707964f), b = RotationZ(-1.5707964f);
  ExpectMatrixNear(MatrixLerp(a, b, 0), a, 0);
  ExpectMatrixNear(MatrixLerp(a, b, 1), b, 0);
  // Halfway between +90 and -90 degrees the rotation part collapses instead of becoming the
  // identity: no re-orthonormalisation.
  const Matrix4 half = MatrixLerp(a, b, 0.5f);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(half(r, c), 0.0f, 1e-6f) << r << "," << c;
  EXPECT_EQ(half(2, 2), 1.0f);
  EXPECT_EQ(half(3, 3), 1.0f);
}

TEST(Matrix, CameraMatrices) {
  // The second argument is a direction, not a target point, and need not have unit length: six
  // units along it the depth is 6, not 36.
  const Matrix4 view = MatrixLookToLH({0, -6, 0.2f}, {0, 6, 0}, {0, 0, 1});
  const float target[4] = {0, 0, 0.2f, 1};
  float v[4];
  TransformRow(target, view, v);
  EXPECT_NEAR(v[0], 0.0f, 1e-6f);
  EXPECT_NEAR(v[1], 0.0f, 1e-6f);
  EXPECT_NEAR(v[2], 6.0f, 1e-6f);
  EXPECT_EQ(v[3], 1.0f);
  // Z is up; the left-handed view sends world +x (the right of a right-handed viewer) to -x,
  // which the display window mirrors back.
  const float above[4] = {0, 0, 1.2f, 1}, right[4] = {1, 0, 0.2f, 1};
  TransformRow(above, view, v);
  EXPECT_NEAR(v[1], 1.0f, 1e-6f);
  TransformRow(right, view, v);
  EXPECT_NEAR(v[0], -1.0f, 1e-6f);

  const Matrix4 proj = MatrixPerspectiveFovLH(3.14159f / 2, 1, 1, 100);
  EXPECT_NEAR(proj(1, 1), 1.0f, 1e-5f);
  EXPECT_EQ(proj(0, 0), proj(1, 1));
  EXPECT_EQ(proj(2, 2), 100.0f / 99.0f);
  EXPECT_EQ(proj(3, 2), -(100.0f / 99.0f));
  EXPECT_EQ(proj(2, 3), 1.0f);
  // Depth is (z * 100/99 - 100/99) / z, which is 0 / 1 at the near plane and 100 / 100 at the far
  // one.
  const float nearPoint[4] = {0, 0, 1, 1}, farPoint[4] = {0, 0, 100, 1};
  TransformRow(nearPoint, proj, v);
  EXPECT_NEAR(v[2], 0.0f, 1e-6f);
  EXPECT_EQ(v[3], 1.0f);
  TransformRow(farPoint, proj, v);
  EXPECT_NEAR(v[2] / v[3], 1.0f, 1e-6f);
}

TEST(Matrix, VectorHelpers) {
  // A zero vector has no direction; it comes back as zero instead of NaN from 0 / 0.
  const Vector3 zero = Normalize({0, 0, 0});
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_EQ(zero.y, 0.0f);
  EXPECT_EQ(zero.z, 0.0f);
  const Vector3 n = Normalize({3, 0, 4});
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  const Vector3 z = Cross({1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(z.z, 1.0f);
  EXPECT_EQ(Dot({1, 2, 3}, {4, 5, 6}), 32.0f);
  const Matrix4 t = MatrixTranslation(1, 2, 3);
  EXPECT_EQ(t.m[12], 1.0f);
  EXPECT_EQ(t.m[14], 3.0f);
}

}  // namespace
}  // namespace tess
