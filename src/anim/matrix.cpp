/*
 * Builds, combines and inverts row-major float matrices for row vectors, with the small vector
 * helpers this needs. No function keeps state, so calls may come in any order. The view and
 * projection builders rest on Normalize, Cross, Dot and SinCos at the end. Only Normalize guards
 * its division; elsewhere a zero divisor passes on as infinities or NaNs.
 */
#include "anim/matrix.h"

#include <cmath>
#include <cstring>

namespace tess {

Matrix4 MatrixIdentity() {
  Matrix4 r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

Matrix4 MatrixFromFloats(const float* m16) {
  Matrix4 r;
  std::memcpy(r.m, m16, sizeof r.m);
  return r;
}

Matrix4 MatrixTranspose(const Matrix4& m) {
  Matrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r(row, col) = m(col, row);
  return r;
}

// Order matters: scaling by 2 times a translation by x = 1 sends the origin to x = 1, while the
// reverse order sends it to x = 2.
Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      float s = a(row, 0) * b(0, col);
      s += a(row, 1) * b(1, col);
      s += a(row, 2) * b(2, col);
      s += a(row, 3) * b(3, col);
      r(row, col) = s;
    }
  }
  return r;
}

Matrix4 MatrixInverse(const Matrix4& m, float* determinant) {
  const float* a = m.m;
  // 2 x 2 determinants of the lower two rows (s) and of the upper two rows (t), shared by
  // the sixteen 3 x 3 minors of the cofactor expansion.
  const float s0 = a[8] * a[13] - a[9] * a[12];
  const float s1 = a[8] * a[14] - a[10] * a[12];
  const float s2 = a[8] * a[15] - a[11] * a[12];
  const float s3 = a[9] * a[14] - a[10] * a[13];
  const float s4 = a[9] * a[15] - a[11] * a[13];
  const float s5 = a[10] * a[15] - a[11] * a[14];
  const float t0 = a[0] * a[5] - a[1] * a[4];
  const float t1 = a[0] * a[6] - a[2] * a[4];
  const float t2 = a[0] * a[7] - a[3] * a[4];
  const float t3 = a[1] * a[6] - a[2] * a[5];
  const float t4 = a[1] * a[7] - a[3] * a[5];
  const float t5 = a[2] * a[7] - a[3] * a[6];

  // Cofactors C(r, c).
  const float c00 = a[5] * s5 - a[6] * s4 + a[7] * s3;
  const float c01 = -(a[4] * s5 - a[6] * s2 + a[7] * s1);
  const float c02 = a[4] * s4 - a[5] * s2 + a[7] * s0;
  const float c03 = -(a[4] * s3 - a[5] * s1 + a[6] * s0);
  const float c10 = -(a[1] * s5 - a[2] * s4 + a[3] * s3);
  const float c11 = a[0] * s5 - a[2] * s2 + a[3] * s1;
  const float c12 = -(a[0] * s4 - a[1] * s2 + a[3] * s0);
  const float c13 = a[0] * s3 - a[1] * s1 + a[2] * s0;
  const float c20 = a[13] * t5 - a[14] * t4 + a[15] * t3;
  const float c21 = -(a[12] * t5 - a[14] * t2 + a[15] * t1);
  const float c22 = a[12] * t4 - a[13] * t2 + a[15] * t0;
  const float c23 = -(a[12] * t3 - a[13] * t1 + a[14] * t0);
  const float c30 = -(a[9] * t5 - a[10] * t4 + a[11] * t3);
  const float c31 = a[8] * t5 - a[10] * t2 + a[11] * t1;
  const float c32 = -(a[8] * t4 - a[9] * t2 + a[11] * t0);
  const float c33 = a[8] * t3 - a[9] * t1 + a[10] * t0;

  // Expansion along row 0 reuses the first four cofactors. For a scaling by 2, 4 and 5, c00 is 20
  // and det 40, so element (0, 0) of the inverse is 20 / 40 = 0.5.
  const float det = a[0] * c00 + a[1] * c01 + a[2] * c02 + a[3] * c03;
  // Stored before the division, so a caller can test it for zero and discard the result.
  if (determinant) *determinant = det;
  const float k = 1.0f / det;
  // The adjugate: the transposed cofactor matrix.
  Matrix4 r = {{c00 * k, c10 * k, c20 * k, c30 * k,  //
                c01 * k, c11 * k, c21 * k, c31 * k,  //
                c02 * k, c12 * k, c22 * k, c32 * k,  //
                c03 * k, c13 * k, c23 * k, c33 * k}};
  return r;
}

Matrix4 MatrixLerp(const Matrix4& a, const Matrix4& b, float t) {
  Matrix4 r;
  // t is not clamped, so values outside 0 to 1 extrapolate. With finite input t = 0 gives a
  // exactly; t = 1 can miss b by rounding.
  for (int i = 0; i < 16; ++i) r.m[i] = (b.m[i] - a.m[i]) * t + a.m[i];
  return r;
}

Matrix4 MatrixLookToLH(Vector3 eye, Vector3 direction, Vector3 up) {
  const Vector3 z = Normalize(direction);
  // An up vector parallel to direction makes the cross product zero; x and y are then both zero
  // and the view matrix is singular.
  const Vector3 x = Normalize(Cross(up, z));
  // Already of unit length, because z and x are perpendicular unit vectors.
  const Vector3 y = Cross(z, x);
  // The axes stand in the columns, and row 3 moves eye to the origin. With eye (0, 0, -5) looking
  // along +z, the world origin lands at z = 5.
  Matrix4 r = {{x.x, y.x, z.x, 0.0f,  //
                x.y, y.y, z.y, 0.0f,  //
                x.z, y.z, z.z, 0.0f,  //
                -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}};
  return r;
}

Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  float s, c;
  SinCos(0.5f * fovY, &s, &c);
  const float yScale = c / s;
  const float xScale = yScale / aspect;
  // With zNear = 1 and zFar = 2 this is 2: z = 1 gives 1 * 2 - 2 = 0, and z = 2 gives 2 * 2 - 2 =
  // 2, which equals w. Equal planes divide by zero.
  const float fRange = zFar / (zFar - zNear);
  Matrix4 r = {{xScale, 0.0f, 0.0f, 0.0f,  //
                0.0f, yScale, 0.0f, 0.0f,  //
                0.0f, 0.0f, fRange, 1.0f,  //
                0.0f, 0.0f, -fRange * zNear, 0.0f}};
  return r;
}

Matrix4 MatrixTranslation(float x, float y, float z) {
  Matrix4 r = MatrixIdentity();
  r.m[12] = x;
  r.m[13] = y;
  r.m[14] = z;
  return r;
}

Matrix4 MatrixScaling(float x, float y, float z) {
  Matrix4 r = MatrixIdentity();
  r.m[0] = x;
  r.m[5] = y;
  r.m[10] = z;
  return r;
}

void SinCos(float angle, float* sine, float* cosine) {
  *sine = std::sin(angle);
  *cosine = std::cos(angle);
}

Vector3 Normalize(Vector3 v) {
  const float length = std::sqrt(Dot(v, v));
  // Also taken by vectors so short that their squares underflow to zero.
  if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {v.x / length, v.y / length, v.z / length};
}

Vector3 Cross(Vector3 a, Vector3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(Vector3 a, Vector3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

void TransformRow(const float in[4], const Matrix4& m, float out[4]) {
  // Collected locally and copied at the end, so in and out may be the same array.
  float r[4];
  for (int c = 0; c < 4; ++c) {
    float s = in[0] * m(0, c);
    s += in[1] * m(1, c);
    s += in[2] * m(2, c);
    s += in[3] * m(3, c);
    r[c] = s;
  }
  for (int c = 0; c < 4; ++c) out[c] = r[c];
}

}  // namespace tess
