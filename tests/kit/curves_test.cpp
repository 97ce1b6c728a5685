#include "kit/curves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kit::Curve;
using kit::Interp;
using kit::Key;

// Keys of every kind, far apart, with values in the ranges scenes use.
std::array<Curve, kit::kChannels> MixedCurves() {
  std::array<Curve, kit::kChannels> c;
  c[0] = Curve({{0, -3.5}, {2500, 12.25}, {4000, -40.0}, {6000, 0.5}});
  c[1] = Curve({{0, 0, Interp::Linear}, {3000, 7.0, Interp::Linear}, {5999, -7.0}});
  c[2] = Curve({{10, 1.0, Interp::Hold}, {1500, 2.0, Interp::Hold}, {1501, -1.0, Interp::Smooth}, {5000, 3.0}});
  c[3] = Curve({{0, 0, Interp::Smooth, 0.5, -0.5, 0.25}, {700, 1.25, Interp::Smooth, -0.3, 0.8, -0.6},
                {2900, -0.75, Interp::Smooth, 0.2, 0, 1}, {5800, 4.0}});
  c[4] = Curve({{0, 0.1}});
  c[6] = Curve({{0, 1.0, Interp::Smooth, 0, 0, 0}, {6000, 3.0}});
  return c;
}

// Every frame of the stepped output is within 1/65536 of the curve it was made from.
TEST(Curves, SteppedOutputFollowsEveryKindOfCurve) {
  const auto curves = MixedCurves();
  const std::array<double, kit::kChannels> rest{0, 0, 0, 0, 0, 0.75, 1, 1, 1};
  kit::KeyframesOut set;
  set.frameCount = 6200;
  set.tracks.push_back(kit::FitTrack(curves, rest));
  set.envelopes.push_back(kit::FitEnvelope(Curve({{0, 1.0, Interp::Hold}, {1212, 0.0, Interp::Linear}, {4000, 0.8}}), 0, 5, 0));
  double worst = 0;
  kit::StepWithProgram(set, [&](uint32_t f, const kit::SteppedFrame& s) {
    for (size_t c = 0; c < kit::kChannels; ++c) {
      const double want = curves[c].empty() ? rest[c] : kit::ToDouble(curves[c].At(f));
      worst = std::max(worst, std::fabs(s.tracks[0][c] - want * 65536));
      ASSERT_LE(std::fabs(s.tracks[0][c] - want * 65536), 1.0) << "frame " << f << " channel " << c;
    }
    ASSERT_EQ(s.envelopes[0], f < 1212 ? 65536 : f >= 4000 ? 52429 : s.envelopes[0]);
  });
  EXPECT_LT(worst, 1.0);
}

// Keys on exact values land on them: a hold shows the key's value exactly, the step happens on
// the key's own frame.
TEST(Curves, HoldKeysStepOnTheirFrame) {
  kit::KeyframesOut set;
  set.frameCount = 40;
  set.envelopes.push_back(kit::FitEnvelope(Curve({{0, 0.0, Interp::Hold}, {20, 1.0, Interp::Hold}, {30, 0.0}}), 0, 0, 0));
  std::array<Curve, kit::kChannels> none;
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0, 0, 0, 1, 1, 1}));
  kit::StepWithProgram(set, [&](uint32_t f, const kit::SteppedFrame& s) {
    EXPECT_EQ(s.envelopes[0], f >= 20 && f < 30 ? 0x10000 : 0) << f;
    EXPECT_EQ(s.tracks[0][6], 0x10000);
  });
  EXPECT_TRUE(set.tracks[0].segments.empty());
}

TEST(Curves, TwoKeysWithoutTcbAreAStraightLine) {
  const Curve c({{0, 0.0}, {100, 10.0}});
  for (int f = 0; f <= 100; f += 7) EXPECT_NEAR(kit::ToDouble(c.At(f)), f / 10.0, 1e-12);
}

}  // namespace

namespace {
// With evenly spaced keys and no tension, continuity or bias the smooth curve is the
// Catmull-Rom spline, which reproduces a parabola between its inner keys.
TEST(Curves, SmoothKeysWithoutTcbFollowAParabolaTheyLieOn) {
  const Curve c({{0, 0.0}, {10, 1.0}, {20, 4.0}, {30, 9.0}});
  EXPECT_NEAR(kit::ToDouble(c.At(15)), 2.25, 1e-12);
  EXPECT_NEAR(kit::ToDouble(c.At(12)), 1.44, 1e-12);
  EXPECT_DOUBLE_EQ(kit::ToDouble(c.At(20)), 4.0);
  EXPECT_DOUBLE_EQ(kit::ToDouble(c.At(45)), 9.0);  // after the last key the curve holds
}
}  // namespace
