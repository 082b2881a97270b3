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

namespace {

// Determinant of the 3 x 3 minor of m without row skipRow and column skipCol.
float Minor(const Matrix4& m, int skipRow, int skipCol) {
  int rows[3], cols[3];
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != skipRow) rows[n++] = i;
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != skipCol) cols[n++] = i;
  auto e = [&](int r, int c) { return m(rows[r], cols[c]); };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

Matrix4 MatrixInverse(const Matrix4& m, float* determinant) {
  Matrix4 cofactor;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float minor = Minor(m, r, c);
      cofactor(r, c) = ((r + c) % 2 == 0) ? minor : -minor;
    }
  float det = 0.0f;
  for (int k = 0; k < 4; ++k) det += m(0, k) * cofactor(0, k);
  if (determinant) *determinant = det;
  const float scale = 1.0f / det;
  Matrix4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r(row, col) = cofactor(col, row) * scale;
  return r;
}

Matrix4 MatrixLerp(const Matrix4& a, const Matrix4& b, float t) {
  Matrix4 r;
  for (int i = 0; i < 16; ++i) r.m[i] = (b.m[i] - a.m[i]) * t + a.m[i];
  return r;
}

Matrix4 MatrixLookToLH(Vector3 eye, Vector3 direction, Vector3 up) {
  const Vector3 z = Normalize(direction);
  const Vector3 x = Normalize(Cross(up, z));
  const Vector3 y = Cross(z, x);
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
