// 4 x 4 single-precision matrices and 3-vectors.
//
// Storage is row-major: element (r, c) is m[4 * r + c]. Host matrices use row vectors:
// p' = p * M, translation in row 3, and in A * B the transform A applies first. The model
// records hold their matrices for column vectors (as a COLLADA <matrix> text reads); they are
// transposed once when the drawable model copies them. Matrices bound for a shader constant
// buffer are transposed on upload, so each 16-byte register holds one column of the host
// matrix.
#pragma once

namespace tess {

struct Matrix4 {
  float m[16];

  float& operator()(int r, int c) { return m[4 * r + c]; }
  float operator()(int r, int c) const { return m[4 * r + c]; }
};
static_assert(sizeof(Matrix4) == 64);

struct Vector3 {
  float x, y, z;
};

Matrix4 MatrixIdentity();
// The 16 floats as they stand, row after row.
Matrix4 MatrixFromFloats(const float* m16);
Matrix4 MatrixTranspose(const Matrix4& m);
// (r, c) = sum over k = 0, 1, 2, 3 of a(r, k) * b(k, c), summed in that order.
Matrix4 MatrixMultiply(const Matrix4& a, const Matrix4& b);
// The adjugate times 1 / det. No singularity test: a singular matrix gives infinities and
// NaNs. determinant may be null.
Matrix4 MatrixInverse(const Matrix4& m, float* determinant);
// Element by element (b - a) * t + a; interpolated rotations are not re-orthonormalised.
Matrix4 MatrixLerp(const Matrix4& a, const Matrix4& b, float t);
// Left-handed view matrix looking from eye along direction.
Matrix4 MatrixLookToLH(Vector3 eye, Vector3 direction, Vector3 up);
// Left-handed projection; aspect is width / height. Depth zNear maps to 0, zFar to w.
Matrix4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
Matrix4 MatrixTranslation(float x, float y, float z);
Matrix4 MatrixScaling(float x, float y, float z);

void SinCos(float angle, float* sine, float* cosine);
// v / |v|; the zero vector stays zero.
Vector3 Normalize(Vector3 v);
Vector3 Cross(Vector3 a, Vector3 b);
float Dot(Vector3 a, Vector3 b);

// Row vector (x, y, z, w) times m.
void TransformRow(const float in[4], const Matrix4& m, float out[4]);

}  // namespace tess
