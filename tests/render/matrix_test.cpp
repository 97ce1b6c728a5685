/*
 * Checks 4 by 4 fixed-point matrices: the builders, the product and the prepared form used to
 * transform points and normals. Translation stands in column 3 and points are columns, so in
 * MatMul(c, a, b) the transform b acts first. Rotation and product elements are compared exactly,
 * since the order and rounding of the multiplications are part of what is checked.
 * PrepareTransform has to run before TransformPoint or TransformNormals.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/matrix.h"

namespace {

Matrix Identity() {
  Matrix m;
  MatIdentity(m);
  return m;
}

// Besides the nine rotation elements, checks that there is no translation and that the bottom row
// is 0, 0, 0, 1.
void ExpectLinear(const Matrix& m, const Fixed (&expected)[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m.m[r][c], expected[r][c]) << "m" << r << c;
  for (int r = 0; r < 3; ++r) EXPECT_EQ(m.m[r][3], 0);
  EXPECT_EQ(m.m[3][0], 0);
  EXPECT_EQ(m.m[3][1], 0);
  EXPECT_EQ(m.m[3][2], 0);
  EXPECT_EQ(m.m[3][3], kFixedOne);
}

TEST(MatrixTest, Builders) {
  Matrix m;
  MatScale(m, 2, 3, 4);
  const Matrix& s = m;
  EXPECT_EQ(s.m[0][0], 2);
  EXPECT_EQ(s.m[1][1], 3);
  EXPECT_EQ(s.m[2][2], 4);
  EXPECT_EQ(s.m[3][3], kFixedOne);
  EXPECT_EQ(s.m[0][1], 0);
  // The matrix still holds the scale, so this also shows that MatTranslate writes the diagonal
  // afresh: element (0, 0) goes from 2 raw units to 1.0.
  MatTranslate(m, 5, -6, 7);
  EXPECT_EQ(m.m[0][3], 5);
  EXPECT_EQ(m.m[1][3], -6);
  EXPECT_EQ(m.m[2][3], 7);
  EXPECT_EQ(m.m[0][0], kFixedOne);
  EXPECT_EQ(m.m[2][2], kFixedOne);
  Matrix copy;
  MatCopy(copy, m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(copy.m[i / 4][i % 4], m.m[i / 4][i % 4]);
}

// Values from the element formulas evaluated independently; the angles are chosen so that
// another FixMul nesting of the three-factor terms would change low bits.
TEST(MatrixTest, RotationElementsAreBitExact) {
  Matrix m;
  MatRotation(m, 0, 0, 0);
  ExpectLinear(m, {{kFixedOne, 0, 0}, {0, kFixedOne, 0}, {0, 0, kFixedOne}});
  MatRotation(m, 0x4000, 0, 0);
  ExpectLinear(m, {{kFixedOne, 0, 0}, {0, 0, -kFixedOne}, {0, kFixedOne, 0}});

  MatRotation(m, 0x1234, 0x3456, 0x5678);
  ExpectLinear(m, {{-32831, -1530, -56696}, {50340, -30968, -28314}, {-26132, -57737, 16689}});
  MatRotation(m, 0x0AB5, 0xE123, 0x7F31);
  ExpectLinear(m, {{-47373, -12639, 43485}, {1255, -63273, -17024}, {45267, -11472, 45979}});

  MatViewRotation(m, 0x1234, 0x3456, 0x5678);
  ExpectLinear(m, {{13437, -50340, 39750}, {29995, -30968, -49357}, {56696, 28314, 16689}});
  MatViewRotation(m, 0x0AB5, 0xE123, 0x7F31);
  ExpectLinear(m, {{-47838, -1255, -44778}, {-10751, -63273, 13261}, {-43485, 17024, 45979}});
}

TEST(MatrixTest, ViewRotationUndoesRotationAndLooksAlongTheDirection) {
  const Angle angles[][3] = {{0x1234, 0x3456, 0x5678}, {0x0AB5, 0xE123, 0x7F31}, {0x4000, 0x100, 0}, {0, 0, 0x9000}};
  for (const auto& a : angles) {
    Matrix rotation, view;
    MatRotation(rotation, a[0], a[1], a[2]);
    MatViewRotation(view, -a[0], -a[1], -a[2]);
    // The inverse of a rotation is its transpose. The two builders round different products, so
    // elements may differ by up to 3 raw units.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(view.m[r][c] - rotation.m[c][r]), 3) << r << c;
    // Bank turns the view about its own line of sight, so row 2 stays equal to the direction for
    // each bank, with no tolerance.
    for (const Angle bank : {0, 0x1111, 0x8000, a[2]}) {
      Vec3 d;
      DirectionFromAngles(d, a[0], a[1]);
      MatViewRotation(view, a[0], a[1], bank);
      EXPECT_EQ(view.m[2][0], d.x);
      EXPECT_EQ(view.m[2][1], d.y);
      EXPECT_EQ(view.m[2][2], d.z);
    }
  }
  Vec3 d;
  DirectionFromAngles(d, 0, 0);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.z, kFixedOne);
  // At a quarter turn the cosine is 0, so the second angle no longer matters.
  for (const Angle h : {0, 0x1234, 0x8000, 0xC001}) {
    DirectionFromAngles(d, 0x4000, h);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, kFixedOne);
    EXPECT_EQ(d.z, 0);
  }
}

TEST(MatrixTest, ProductFloorsEachTermAndWraps) {
  Matrix scale, translate, c;
  MatScale(scale, 2 * kFixedOne, 2 * kFixedOne, 2 * kFixedOne);
  MatTranslate(translate, kFixedOne, 0, 0);
  MatMul(c, scale, translate);
  // The translation of 1 is doubled by the scale; the other order would leave it at 1.
  EXPECT_EQ(c.m[0][3], 2 * kFixedOne);
  EXPECT_EQ(c.m[0][0], 2 * kFixedOne);
  EXPECT_EQ(c.m[3][3], kFixedOne);

  Matrix m;
  MatRotation(m, 0x1234, 0x3456, 0x5678);
  m.m[0][3] = -12345;
  m.m[2][3] = 0x7FFF0000;
  MatMul(c, Identity(), m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.m[i / 4][i % 4], m.m[i / 4][i % 4]);

  // Each term is floored on its own: three times 1 * 0.5 units gives 0, not 1.
  Matrix a{}, b{};
  a.m[0][0] = a.m[0][1] = a.m[0][2] = 1;
  b.m[0][0] = b.m[1][0] = b.m[2][0] = 0x8000;
  MatMul(c, a, b);
  EXPECT_EQ(c.m[0][0], 0);
  // Each -0.5 is rounded down to -1 before adding, giving -2; rounding the sum would give -1.
  a.m[0][0] = a.m[0][1] = -1;
  a.m[0][2] = 0;
  MatMul(c, a, b);
  EXPECT_EQ(c.m[0][0], -2);
  // The sum wraps modulo 2^32.
  a = {};
  b = {};
  a.m[1][0] = a.m[1][1] = 0x7FFF0000;
  b.m[0][2] = b.m[1][2] = kFixedOne;
  MatMul(c, a, b);
  EXPECT_EQ(c.m[1][2], static_cast<Fixed>(0xFFFE0000u));
}

TEST(MatrixTest, PreparedTransform) {
  PreparedTransform t;
  PrepareTransform(t, Identity());
  const Vec3 points[] = {{0, 0, 0}, {1, -1, 65536}, {123456, -654321, 99999}, {-0x10000, 0x7FFF, -0x7000000}};
  for (const Vec3& p : points) {
    const Vec3 r = TransformPoint(t, p);
    EXPECT_EQ(r.x, p.x);
    EXPECT_EQ(r.y, p.y);
    EXPECT_EQ(r.z, p.z);
  }

  Matrix m;
  MatRotation(m, 0x1234, 0x3456, 0x5678);
  m.m[0][3] = 0x12345;
  m.m[1][3] = -0x23456;
  m.m[2][3] = 0x7000;
  PrepareTransform(t, m);
  // The last column is the translation less FixMul of the row's first two elements. In row 0,
  // 0x12345 is 74565 and FixMul(-32831, -1530) is 766, which leaves 73799.
  const Fixed prepared[3][4] = {{-32831, -1530, -56696, 73799},
                                {50340, -30968, -28314, -120682},
                                {-26132, -57737, 16689, 5650}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[r][c], prepared[r][c]) << r << c;

  // The single shift of the 64-bit sum differs from flooring a plain dot product in low bits.
  struct Case {
    Vec3 in, out;
  };
  const Case cases[] = {
      {{0x10000, 0x20000, -0x30000}, {208762, -71124, -163001}},
      {{123456, -654321, 99999}, {-58516, 216346, 581364}},
      {{-0x7FFF0000, 0x10000, 5}, {1075846408, -1649666220, 856238180}},
  };
  // The result still contains the full translation: for the first point, row 0 is -32831 - 3060 +
  // 170088 + 74565 = 208762. TransformPoint thus relies on the adjustment made by
  // PrepareTransform, and the two must change together.
  for (const Case& c : cases) {
    const Vec3 r = TransformPoint(t, c.in);
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.z, c.out.z);
  }

  Vec3 normals[3] = {cases[0].in, cases[1].in, cases[2].in};
  LitNormal lit[4];
  for (LitNormal& l : lit) l = {7, 7, 7, {1, 2, 3, 4}};
  TransformNormals(t, 3, normals, lit);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(lit[n].x, cases[n].out.x);
    EXPECT_EQ(lit[n].y, cases[n].out.y);
    EXPECT_EQ(lit[n].z, cases[n].out.z);
    EXPECT_EQ(lit[n].colour[0], 1);  // lighting's part is left alone
    EXPECT_EQ(lit[n].colour[3], 4);
  }
  EXPECT_EQ(lit[3].x, 7);  // nothing beyond the count
  // With a count of zero neither array is touched, so null pointers are allowed.
  TransformNormals(t, 0, nullptr, nullptr);
}

}  // namespace
