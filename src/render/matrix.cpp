// Matrix builders and products.
#include "render/matrix.h"

#include <cstring>

namespace {

// Sums of FixMul terms wrap modulo 2^32.
inline Fixed Add(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline Fixed Sub(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Subtracting from unsigned zero makes INT32_MIN wrap to itself instead of overflowing.
inline Fixed Neg(Fixed a) { return static_cast<Fixed>(0u - static_cast<uint32_t>(a)); }

// Discards whatever dest held, so a builder writes only the entries of rows 0..2 that may be
// nonzero.
void ClearWithLastRow(Matrix& dest) {
  std::memset(&dest, 0, sizeof dest);
  dest.m[3][3] = kFixedOne;
}

}  // namespace

void MatCopy(Matrix& dest, const Matrix& src) { std::memcpy(&dest, &src, sizeof dest); }

void MatIdentity(Matrix& dest) { MatScale(dest, kFixedOne, kFixedOne, kFixedOne); }

void MatScale(Matrix& dest, Fixed sx, Fixed sy, Fixed sz) {
  ClearWithLastRow(dest);
  dest.m[0][0] = sx;
  dest.m[1][1] = sy;
  dest.m[2][2] = sz;
}

void MatTranslate(Matrix& dest, Fixed tx, Fixed ty, Fixed tz) {
  // Must come first: it clears the whole matrix, column 3 included.
  MatIdentity(dest);
  dest.m[0][3] = tx;
  dest.m[1][3] = ty;
  dest.m[2][3] = tz;
}

void MatRotation(Matrix& dest, Angle pitch, Angle heading, Angle bank) {
  const Fixed cX = FixCos(pitch), sX = FixSin(pitch);
  const Fixed cY = FixCos(heading), sY = FixSin(heading);
  const Fixed cZ = FixCos(bank), sZ = FixSin(bank);
  ClearWithLastRow(dest);
  const Fixed sYsX = FixMul(sY, sX);
  const Fixed cYsX = FixMul(cY, sX);
  dest.m[0][0] = Sub(FixMul(cY, cZ), FixMul(sYsX, sZ));
  dest.m[0][1] = Neg(Add(FixMul(cY, sZ), FixMul(sYsX, cZ)));
  // Neg stays outside because FixMul floors: with raw sY = cX = 1, Neg(FixMul(1, 1)) is 0 but
  // FixMul(-1, 1) is -1.
  dest.m[0][2] = Neg(FixMul(sY, cX));
  dest.m[1][0] = FixMul(cX, sZ);
  dest.m[1][1] = FixMul(cX, cZ);
  dest.m[1][2] = Neg(sX);
  dest.m[2][0] = Add(FixMul(sY, cZ), FixMul(cYsX, sZ));
  dest.m[2][1] = Sub(FixMul(cYsX, cZ), FixMul(sY, sZ));
  dest.m[2][2] = FixMul(cY, cX);
}

void MatViewRotation(Matrix& dest, Angle pitch, Angle heading, Angle bank) {
  const Fixed cX = FixCos(pitch), sX = FixSin(pitch);
  const Fixed cY = FixCos(heading), sY = FixSin(heading);
  const Fixed cZ = FixCos(bank), sZ = FixSin(bank);
  ClearWithLastRow(dest);
  // sX is paired with bank here but with heading in MatRotation, so with negated angles the result
  // is that matrix's transpose only up to the low bits.
  const Fixed sZsX = FixMul(sZ, sX);
  const Fixed cZsX = FixMul(cZ, sX);
  dest.m[0][0] = Add(FixMul(cZ, cY), FixMul(sZsX, sY));
  dest.m[0][1] = Neg(FixMul(sZ, cX));
  dest.m[0][2] = Sub(FixMul(sZsX, cY), FixMul(cZ, sY));
  dest.m[1][0] = Sub(FixMul(sZ, cY), FixMul(cZsX, sY));
  dest.m[1][1] = FixMul(cZ, cX);
  dest.m[1][2] = Neg(Add(FixMul(sZ, sY), FixMul(cZsX, cY)));
  dest.m[2][0] = FixMul(cX, sY);
  dest.m[2][1] = sX;
  dest.m[2][2] = FixMul(cX, cY);
}

void MatMul(Matrix& dest, const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Terms are floored before they are added: two raw products of 0x8000 sum to 0, not 1.
      uint32_t sum = 0;
      for (int k = 0; k < 4; ++k) {
        // Most matrices the scene multiplies are sparse.
        if (a.m[i][k] != 0 && b.m[k][j] != 0) sum += static_cast<uint32_t>(FixMul(a.m[i][k], b.m[k][j]));
      }
      // Stored while later entries still read a and b, hence the ban on dest aliasing either.
      dest.m[i][j] = static_cast<Fixed>(sum);
    }
  }
}

// Gives the same values as row 2 of MatViewRotation, which do not depend on bank.
void DirectionFromAngles(Vec3& dest, Angle pitch, Angle heading) {
  const Fixed cX = FixCos(pitch), sX = FixSin(pitch);
  const Fixed cY = FixCos(heading), sY = FixSin(heading);
  dest.x = FixMul(cX, sY);
  dest.y = sX;
  dest.z = FixMul(cX, cY);
}

void PrepareTransform(PreparedTransform& dest, const Matrix& m) {
  for (int i = 0; i < 3; ++i) {
    dest.m[i][0] = m.m[i][0];
    dest.m[i][1] = m.m[i][1];
    dest.m[i][2] = m.m[i][2];
    // PreparedRow's (m0 + y) * (x + m1) also yields m0 * m1, cancelled here. With m0 = 2.0, m1 =
    // 3.0, x = y = 1.0 and z = 0: 12.0 - 1.0 (p) - 6.0 = 5.0.
    dest.m[i][3] = Sub(m.m[i][3], FixMul(m.m[i][0], m.m[i][1]));
  }
}

void TransformNormals(const PreparedTransform& t, uint32_t count, const Vec3* src, LitNormal* dest) {
  for (uint32_t n = 0; n < count; ++n) {
    // This adds the translation too, so t must be prepared from a matrix without one for normals
    // to stay directions.
    const Vec3 r = TransformPoint(t, src[n]);
    dest[n].x = r.x;
    dest[n].y = r.y;
    dest[n].z = r.z;
  }
}
