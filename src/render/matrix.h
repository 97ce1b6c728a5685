// Vectors and 4x4 matrices: row-major, column vectors, translation in column 3. The builders
// use exactly the FixMul nesting they show; the nesting decides the low bits.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "render/vertex.h"

struct Vec3 {
  Fixed x, y, z;
};
static_assert(sizeof(Vec3) == 12);

// m[r][c]; rows 0..2 hold the linear part and the translation, row 3 is (0, 0, 0, 1.0).
struct Matrix {
  Fixed m[4][4];
};

// Rows 0..2 of a matrix with each translation t_i replaced by t_i - FixMul(m_i0, m_i1), so
// that a point costs one shared and two multiplications per row.
struct PreparedTransform {
  Fixed m[3][4];
};

void MatCopy(Matrix& dest, const Matrix& src);
void MatIdentity(Matrix& dest);
void MatScale(Matrix& dest, Fixed sx, Fixed sy, Fixed sz);
void MatTranslate(Matrix& dest, Fixed tx, Fixed ty, Fixed tz);
// Ry(-heading) * Rx(pitch) * Rz(bank).
void MatRotation(Matrix& dest, Angle pitch, Angle heading, Angle bank);
// Rz(bank) * Rx(pitch) * Ry(-heading); with negated angles the inverse of MatRotation.
void MatViewRotation(Matrix& dest, Angle pitch, Angle heading, Angle bank);
// dest = a * b; dest must be neither a nor b.
void MatMul(Matrix& dest, const Matrix& a, const Matrix& b);
// (FixMul(cos pitch, sin heading), sin pitch, FixMul(cos pitch, cos heading)).
void DirectionFromAngles(Vec3& dest, Angle pitch, Angle heading);
void PrepareTransform(PreparedTransform& dest, const Matrix& m);

// One row of the prepared transform: ((m0 + y) * (x + m1) + p + z * m2) >> 16, plus t', where
// p = -(x * y). The two sums wrap in 32 bits; the products and the total are 64-bit.
inline Fixed PreparedRow(const Fixed* row, Fixed x, Fixed y, Fixed z, int64_t p) {
  const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(row[0]) + static_cast<uint32_t>(y));
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(row[1]));
  const uint64_t s = static_cast<uint64_t>(static_cast<int64_t>(a) * b) + static_cast<uint64_t>(p) +
                     static_cast<uint64_t>(static_cast<int64_t>(z) * row[2]);
  const uint32_t shifted = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(s) >> 16));
  return static_cast<Fixed>(shifted + static_cast<uint32_t>(row[3]));
}

inline int64_t PreparedShared(Fixed x, Fixed y) {
  return static_cast<int64_t>(0 - static_cast<uint64_t>(static_cast<int64_t>(x) * y));
}

inline Vec3 TransformPoint(const PreparedTransform& t, const Vec3& v) {
  const int64_t p = PreparedShared(v.x, v.y);
  return {PreparedRow(t.m[0], v.x, v.y, v.z, p), PreparedRow(t.m[1], v.x, v.y, v.z, p),
          PreparedRow(t.m[2], v.x, v.y, v.z, p)};
}

// Rotates count normals with t into the first three words of each LitNormal; the colour is left
// for lighting.
void TransformNormals(const PreparedTransform& t, uint32_t count, const Vec3* src, LitNormal* dest);
