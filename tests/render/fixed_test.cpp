/*
 * Checks 16.16 fixed-point arithmetic in raw units, where 0x10000 is 1.0. The operations differ at
 * the edges: a product rounds down and wraps to 32 bits, a quotient rounds toward zero and clamps,
 * and sums of 64-bit wide values carry from the low word into the high one and wrap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "render/fixed.h"

namespace {

// The 64-bit product is shifted right by 16: 32767 squared is 0x3FFF0001, and as 16.16 only its
// lowest 16 bits remain above the point.
TEST(FixedTest, FixMulFloorsAndWraps) {
  struct Case {
    Fixed a, b, product;
  };
  const Case cases[] = {
      {-1, 1, -1},                        // floor of -1/65536
      {1, 1, 0},
      {0x10000, 0x10000, 0x10000},
      {0x18000, -0x18000, -0x24000},      // 1.5 * -1.5
      {-3, 0x8000, -2},                   // -1.5 units floors to -2
      {3, 0x8000, 1},
      {0x7FFF0000, 0x7FFF0000, 0x00010000},  // 32767^2 wraps: only the low 32 bits are kept
      {INT32_MIN, INT32_MIN, 0},          // 2^62 >> 16 = 2^46, low word 0
  };
  for (const Case& c : cases) EXPECT_EQ(FixMul(c.a, c.b), c.product) << c.a << " * " << c.b;
  for (const Fixed x : {0, 1, -1, 12345, -98765, INT32_MAX, INT32_MIN}) EXPECT_EQ(FixMul(0x10000, x), x);
}

// -1 / 3 is -21845.33 raw units and gives -21845, where rounding down would give -21846. A zero
// divisor yields the limit with the sign of a, or 0 for 0 / 0.
TEST(FixedTest, FixDivTruncatesTowardZeroAndClamps) {
  struct Case {
    Fixed a, b, quotient;
  };
  const Case cases[] = {
      {-0x10000, 0x30000, -21845},
      {0x10000, 0x30000, 21845},
      {0x10000, 0x20000, 0x8000},
      {0x10000, 13107, 327685},           // the reciprocal of about 0.2
      {-7, 0x20000, -3},                  // -3.5 truncates to -3, not -4
      {0x7FFFFFFF, 1, INT32_MAX},         // quotients beyond 32 bits clamp
      {INT32_MIN, 1, INT32_MIN},
      {INT32_MIN, -1, INT32_MAX},
      {0x10000, 0, INT32_MAX},            // no trap on a zero divisor
      {-0x10000, 0, INT32_MIN},
      {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FixDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
}

TEST(FixedTest, SineTableMatchesItsFormula) {
  for (uint32_t i = 0; i < kSineEntries; ++i)
    EXPECT_EQ(SineTable[i], static_cast<Fixed>(std::lround(std::sin(2 * M_PI * i / 1024.0) * 65536))) << i;
  EXPECT_EQ(SineTable[1], 402);
  EXPECT_EQ(SineTable[2], 804);
  EXPECT_EQ(SineTable[256], 65536);
  EXPECT_EQ(SineTable[768], -65536);
}

// A full turn is 0x10000 and a table step is 0x40, so the low six bits interpolate: 0x20 is
// halfway through the first step, 402 / 2 = 201.
TEST(FixedTest, SineLookupInterpolatesAndWraps) {
  struct Case {
    Angle angle;
    Fixed sine;
  };
  const Case cases[] = {
      {0, 0},          {0x4000, 65536}, {0x8000, 0},     {0xC000, -65536},
      {0x10000, 0},    {-0x4000, -65536},                 // only the low 16 bits count
      {0x3FE0, 65535},                                    // halfway 65535..65536, floored
      {0xFFE0, -201},                                     // halfway -402..0 through the table's wrap
      {0x1234, 28314}, {0x1001, 25085},
      {0x40, 402},     {0x20, 201},
  };
  for (const Case& c : cases) EXPECT_EQ(FixSin(c.angle), c.sine) << std::hex << c.angle;
  EXPECT_EQ(FixCos(0), 65536);
  EXPECT_EQ(FixCos(0x1234), 59103);
  EXPECT_EQ(FixCos(0x4000), 0);
  // The step of 0x111 is no multiple of 0x40, so the angles fall at varying points between table
  // entries.
  for (Angle a = 0; a < 0x10000; a += 0x111) EXPECT_EQ(FixCos(a), FixSin(a + 0x4000));
}

TEST(FixedTest, WideValuesSplitIntoHighAndLowWords) {
  // 0.1 * 65536 is 6553.6, so the high word is 6553 and the low word is 0.6 of 2^32.
  const WideFixed tenth = MakeWide(6553, 0x9999999A);
  EXPECT_EQ(WideHigh(tenth), 6553);
  EXPECT_EQ(WideLow(tenth), 0x9999999Au);
  const WideFixed minusOne = MakeWide(-0x10000, 0);
  EXPECT_LT(minusOne, 0);
  EXPECT_EQ(WideHigh(WideAdd(minusOne, MakeWide(0, 0xFFFFFFFF))), -0x10000);
  EXPECT_EQ(WideHigh(WideAdd(MakeWide(0, 0xFFFFFFFF), MakeWide(0, 1))), 1);  // the carry reaches the high word
  EXPECT_EQ(WideHigh(WideAdd(MakeWide(INT32_MAX, 0xFFFFFFFF), MakeWide(0, 1))), INT32_MIN);  // wraps, no UB
}

}  // namespace
