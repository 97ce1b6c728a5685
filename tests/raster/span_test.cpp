/*
 * Runs FillTriangle on TriangleSetup values written by hand, so what it draws depends on the row
 * and pixel loops and not on triangle setup. Band gives a zeroed one-row setup, to which the tests
 * add the texels, mask, start values and steps that their mode reads before they compare the
 * fixture's image. The setup holds a plain pointer to the texels, so the Atlas has to live until
 * FillTriangle returns. In the SetupAttribute lists the first value is left and the fifth is
 * perPixel.
 */
#include <gtest/gtest.h>

#include "raster_fixture.h"
#include "render/raster.h"
#include "scene/mesh.h"

using namespace raster_testing;

namespace {

// One row of a triangle with vertical edges: the span loops and their start values alone.
TriangleSetup Band(int32_t row, Fixed left, Fixed right, uint32_t mode) {
  TriangleSetup s;
  // Zero slopes keep both edges vertical, and attributes that a test does not set contribute
  // nothing.
  std::memset(&s, 0, sizeof s);
  s.mode = mode;
  s.firstRow = row;
  s.lastRow = row;
  // With a switch row inside the band the left side would jump to secondX, which is 0 here.
  s.switchRow = NoSwitchRow;
  s.chainSide = ChainSide::Left;
  s.leftX = left;
  s.rightX = right;
  s.colour[0] = 10;
  s.colour[1] = 20;
  s.colour[2] = 30;
  return s;
}

// A texture of 64 texels in an atlas 256 texels wide: texel (x, y) has bytes x, y, x + y, alpha.
struct Atlas {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024);
  explicit Atlas(uint8_t alpha = 255) {
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 256; ++x) {
        uint8_t* t = &bytes[4 * (256 * y + x)];
        t[0] = static_cast<uint8_t>(x);
        t[1] = static_cast<uint8_t>(y);
        t[2] = static_cast<uint8_t>(x + y);
        t[3] = alpha;
      }
  }
  Rgb At(uint32_t x, uint32_t y) const {
    const uint8_t* t = &bytes[4 * (256 * y + x)];
    return {t[0], t[1], t[2]};
  }
};

class SpanTest : public RasterTest {};

TEST_F(SpanTest, SpanEndsAreTakenByFloorAndClippedToTheWindow) {
  struct Case {
    double left, right;
    int32_t first, end;
  };
  const Case cases[] = {
      {-3.5, 10.2, 0, 10}, {5.9, 6.1, 5, 6}, {5.1, 5.9, 0, 0}, {60.0, 100.0, 60, 64},
      {-10.0, -2.0, 0, 0}, {7.0, 7.0, 0, 0}, {12.0, 3.0, 0, 0}, {0.0, 64.0, 0, 64},
  };
  for (const Case& c : cases) {
    Fill(0);
    TriangleSetup s = Band(5, Fx(c.left), Fx(c.right), 0);
    FillTriangle(s);
    EXPECT_EQ(Touched(5), Range(c.first, c.end)) << c.left << " .. " << c.right;
    EXPECT_EQ(TouchedRows().size(), c.end > c.first ? 1u : 0u);
    if (c.end > c.first) {
      EXPECT_EQ(At(c.first, 5), (Rgb{10, 20, 30}));
    }
  }
}

TEST_F(SpanTest, FlatSpansOfEveryLengthParity) {
  for (int32_t n = 1; n <= 6; ++n) {
    Fill(0);
    TriangleSetup s = Band(3, Fx(20), Fx(20 + n), 0);
    FillTriangle(s);
    EXPECT_EQ(Touched(3), Range(20, 20 + n));
  }
}

TEST_F(SpanTest, SpanStartsFromValuesAtZeroOnlyWhenTheEdgeIsLeftOfTheWindow) {
  for (const double left : {-3.5, 2.5}) {
    Fill(0);
    TriangleSetup s = Band(1, Fx(left), Fx(10.2), PolyGouraud);
    for (SetupAttribute& c : s.channel) {
      c.left = Fx(10);
      c.atZero = Fx(100);
      c.perPixel = Fx(1);
    }
    FillTriangle(s);
    const uint8_t first = left < 0 ? 100 : 10;
    const int32_t x0 = left < 0 ? 0 : 2;
    // No correction for the distance from the edge to the first pixel.
    EXPECT_EQ(At(x0, 1), (Rgb{first, first, first})) << left;
    EXPECT_EQ(At(x0 + 1, 1)[0], first + 1) << left;
  }
}

// A channel keeps the low eight bits of its integer part: byte 0 reaches 256 at x 3 and reads 0,
// byte 2 falls to -1 at x 4 and reads 255. Byte 1 shows that the fraction is carried along, since
// 255.5 needs two steps of 0.25 to wrap.
TEST_F(SpanTest, GouraudChannelsWrapInsteadOfSaturating) {
  TriangleSetup s = Band(0, Fx(0), Fx(6), PolyGouraud);
  s.channel[0] = SetupAttribute{Fx(250), 0, 0, 0, Fx(2), 0, 0};
  s.channel[1] = SetupAttribute{Fx(255.5), 0, 0, 0, Fx(0.25), 0, 0};
  s.channel[2] = SetupAttribute{Fx(3), 0, 0, 0, Fx(-1), 0, 0};
  FillTriangle(s);
  const uint8_t c0[6] = {250, 252, 254, 0, 2, 4};
  const uint8_t c1[6] = {255, 255, 0, 0, 0, 0};
  const uint8_t c2[6] = {3, 2, 1, 0, 255, 254};
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(At(x, 0), (Rgb{c0[x], c1[x], c2[x]})) << "x " << x;
}

// Each coordinate is rounded down and masked on its own, but texel rows stay 256 texels apart even
// though the texture is 64 wide. At x 2, u is 2.5 and v is 64.0, which gives texel (2, 0).
TEST_F(SpanTest, TextureLoopReadsMaskedTexelsFromRowsOf256) {
  Atlas atlas;
  TriangleSetup s = Band(2, Fx(0), Fx(5), PolyTextured);
  s.texels = atlas.bytes.data();
  s.mask = 63;
  s.u = SetupAttribute{Fx(-0.5), 0, 0, 0, Fx(1.5), 0, 0};  // 255 AND 63 first, then 1, 2, 4, 5
  s.v = SetupAttribute{Fx(62.5), 0, 0, 0, Fx(0.75), 0, 0};  // 62, 63, 64 AND 63 = 0, 0, 1
  FillTriangle(s);
  EXPECT_EQ(At(0, 2), atlas.At(63, 62));
  EXPECT_EQ(At(1, 2), atlas.At(1, 63));
  EXPECT_EQ(At(2, 2), atlas.At(2, 0));
  EXPECT_EQ(At(3, 2), atlas.At(4, 0));
  EXPECT_EQ(At(4, 2), atlas.At(5, 1));
}

// Each byte becomes texel * channel / 255, rounded down: 7 * 128 / 255 is 3.5 and gives 3.
// Dividing by 255 lets full light leave the texel unchanged; with 256, 200 would drop to 199.
TEST_F(SpanTest, TexturedGouraudScalesTexelsByTheChannels) {
  Atlas atlas;
  struct Case {
    uint8_t channel;
    Rgb expected;  // for texel (200, 7, 207)
  };
  const Case cases[] = {{255, {200, 7, 207}}, {0, {0, 0, 0}}, {128, {100, 3, 103}}};
  for (const Case& c : cases) {
    TriangleSetup s = Band(4, Fx(0), Fx(1), PolyTextured | PolyGouraud | PolyMagnified);
    s.texels = atlas.bytes.data();
    s.mask = 255;
    s.u.left = Fx(200);
    s.v.left = Fx(7);
    for (SetupAttribute& ch : s.channel) ch.left = Fx(c.channel);
    FillTriangle(s);
    EXPECT_EQ(At(0, 4), c.expected) << int(c.channel);
  }
}

// Alpha 128 gives 255 * 128 / 255 = 128 from the texel and 100 * 127 / 255 = 49 from the pixel,
// each rounded down before they are added.
TEST_F(SpanTest, AlphaTextureSkipsCopiesOrBlends) {
  struct Case {
    uint8_t alpha;
    Rgb expected;  // texel (255, 255, 255) over the pixel (0, 100, 255)
  };
  const Case cases[] = {{0, {0, 100, 255}}, {255, {255, 255, 255}}, {128, {128, 128 + 49, 255}}};
  for (const Case& c : cases) {
    Atlas atlas(c.alpha);
    std::memset(atlas.bytes.data(), 255, 3);
    Set(0, 6, {0, 100, 255});
    // The channels are zero, so if light were applied in this mode the opaque texel would come out
    // black instead of 255.
    TriangleSetup s = Band(6, Fx(0), Fx(1), PolyTextured | PolyTextureAlpha | PolyGouraud);
    s.texels = atlas.bytes.data();
    s.mask = 63;
    FillTriangle(s);
    EXPECT_EQ(At(0, 6), c.expected) << int(c.alpha);
  }
}

// The lit and blended loops against the pixel-by-pixel definition, for spans of every length up
// to a few groups, at several starts and at the very end of the image, over texels of every kind
// of alpha (clear, opaque, between) and a background that differs in every byte. Only the span's
// own pixels may change.
TEST_F(SpanTest, LitAndBlendedSpansMatchTheirDefinitionPixelByPixel) {
  Atlas atlas;
  // i * 151 repeats every 256 bytes, which would make all atlas rows alike; adding i >> 9 sets
  // them apart, so a wrong v is noticed.
  for (size_t i = 0; i < atlas.bytes.size(); ++i) atlas.bytes[i] = static_cast<uint8_t>(i * 151 + (i >> 9));
  // Every fifth texel becomes clear or opaque in turn: texel 0 gets 0, texel 5 gets 255, texel 10
  // gets 0.
  for (size_t i = 3; i < atlas.bytes.size(); i += 4 * 5) atlas.bytes[i] = (i / 20) % 2 ? 255 : 0;
  const auto scale = [](uint32_t a, uint32_t b) { return static_cast<uint8_t>(a * b / 255); };
  // u moves by 1.625 and v by -0.8125 a pixel, so u passes 64 at the fourth pixel and v drops
  // below 0 at the fifth. Unsigned values let these sums wrap without signed overflow.
  const uint32_t du = 0x1A000, dv = 0xFFFF3000;  // both coordinates move, v backwards
  const uint32_t dc[3] = {0x30000, 0xFFFE8000, 0x7000};
  struct Start {
    int32_t x, row;
  };
  for (const bool alpha : {false, true}) {
    for (const Start start : {Start{0, 3}, Start{1, 9}, Start{5, 17}}) {
      for (int32_t n = 1; n <= 13; ++n) {
        for (const bool atEnd : {false, true}) {
          // At the end the span finishes on the last pixel of the last row, so one pixel too many
          // would be written past the image.
          const int32_t x0 = atEnd ? width_ - n : start.x, row = atEnd ? height_ - 1 : start.row;
          for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint8_t>(i * 13 + 7);
          const std::vector<uint8_t> before = image_;
          const uint32_t mode = PolyTextured | (alpha ? PolyTextureAlpha : PolyGouraud);
          TriangleSetup s = Band(row, Fx(x0), Fx(x0 + n), mode);
          s.texels = atlas.bytes.data();
          s.mask = 63;
          s.u = SetupAttribute{Fx(60.25), 0, 0, 0, static_cast<Fixed>(du), 0, 0};
          s.v = SetupAttribute{Fx(2.5), 0, 0, 0, static_cast<Fixed>(dv), 0, 0};
          for (int c = 0; c < 3; ++c)
            s.channel[c] = SetupAttribute{Fx(40 + 100 * c), 0, 0, 0, static_cast<Fixed>(dc[c]), 0, 0};
          FillTriangle(s);
          for (int32_t x = 0; x < width_; ++x)
            for (int32_t y = 0; y < height_; ++y) {
              const uint8_t* was = &before[3 * (static_cast<size_t>(y) * width_ + x)];
              Rgb expected = {was[0], was[1], was[2]};
              if (y == row && x >= x0 && x < x0 + n) {
                const uint32_t i = static_cast<uint32_t>(x - x0);
                const uint32_t u = (static_cast<uint32_t>(s.u.left) + i * du) >> 16 & 63;
                const uint32_t v = (static_cast<uint32_t>(s.v.left) + i * dv) >> 16 & 63;
                const uint8_t* t = &atlas.bytes[4 * (256 * v + u)];
                for (int c = 0; c < 3; ++c) {
                  const uint32_t light = (static_cast<uint32_t>(s.channel[c].left) + i * dc[c]) >> 16 & 0xFF;
                  // The two rounded parts are at most alpha and 255 - alpha, so their sum fits a
                  // byte.
                  expected[c] =
                      alpha ? static_cast<uint8_t>(scale(t[c], t[3]) + scale(was[c], 255 - t[3])) : scale(t[c], light);
                }
              }
              ASSERT_EQ(At(x, y), expected) << (alpha ? "alpha" : "lit") << " span of " << n << " from " << x0
                                            << " on row " << row << ", pixel " << x << ", " << y;
            }
        }
      }
    }
  }
}

// secondX and second are the values on the switch row itself and are used there unstepped: the
// left side is at 5 on row 4 and at 6 on row 5. A triangle whose first row is the switch row goes
// straight to the second edge.
TEST_F(SpanTest, ChainSideTakesItsSecondEdgeAtTheSwitchRow) {
  struct Case {
    ChainSide side;
    int32_t firstRow;
  };
  for (const Case c : {Case{ChainSide::Left, 2}, Case{ChainSide::Left, 4}, Case{ChainSide::Right, 2}}) {
    Fill(0);
    TriangleSetup s;
    std::memset(&s, 0, sizeof s);
    s.mode = PolyGouraud;
    s.chainSide = c.side;
    s.firstRow = c.firstRow;
    s.switchRow = 4;
    s.lastRow = 5;
    s.leftX = Fx(10);
    s.rightX = Fx(20);
    s.secondX = c.side == ChainSide::Left ? Fx(5) : Fx(30);
    s.secondSlope = Fx(1);
    for (SetupAttribute& ch : s.channel) {
      ch.left = Fx(50);
      ch.leftPerRow = Fx(1);
      ch.second = Fx(200);
      ch.secondPerRow = Fx(10);
    }
    FillTriangle(s);
    if (c.side == ChainSide::Left) {
      if (c.firstRow == 2) {
        EXPECT_EQ(Touched(2), Range(10, 20));
        EXPECT_EQ(At(10, 3)[0], 51);
      }
      EXPECT_EQ(Touched(4), Range(5, 20));
      EXPECT_EQ(At(5, 4)[0], 200);
      EXPECT_EQ(Touched(5), Range(6, 20));
      EXPECT_EQ(At(6, 5)[0], 210);
    } else {
      EXPECT_EQ(Touched(3), Range(10, 20));
      EXPECT_EQ(Touched(4), Range(10, 30));
      EXPECT_EQ(Touched(5), Range(10, 31));
      EXPECT_EQ(At(10, 4)[0], 52) << "the left values keep their edge";
    }
    EXPECT_EQ(TouchedRows(), Range(c.firstRow, 6));
  }
}

TEST_F(SpanTest, ValuesAtZeroAdvanceByTheirOwnChangePerRow) {
  TriangleSetup s = Band(0, Fx(-4), Fx(8), PolyGouraud);
  s.lastRow = 2;
  // The edge is at -4, -1 and 2 on the three rows. The left values have to advance on the first
  // two rows as well, where atZero is drawn, or row 2 would not show 2.
  s.leftSlope = Fx(3);  // the edge enters the window on row 2
  for (SetupAttribute& ch : s.channel) {
    ch.left = Fx(0);
    ch.leftPerRow = Fx(1);
    ch.atZero = Fx(40);
    ch.atZeroPerRow = Fx(7);
  }
  FillTriangle(s);
  EXPECT_EQ(At(0, 0)[0], 40);
  EXPECT_EQ(At(0, 1)[0], 47);
  EXPECT_EQ(At(2, 2)[0], 2) << "back on the edge's own values";
  EXPECT_EQ(Touched(2), Range(2, 8));
}

}  // namespace
