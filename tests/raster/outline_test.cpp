/*
 * Checks how triangle sides are darkened into a 64 by 64 image filled with 200. Most tests build a
 * setup holding a single side and pass it straight to DrawSilhouetteEdges, while the last goes
 * through DrawPolygon to check which sides are chosen. A steep side shares its darkness between
 * two neighbouring columns, a shallow one between two neighbouring rows, and the expected bytes
 * follow from the fraction of the crossing point.
 */
#include <gtest/gtest.h>

#include "raster_fixture.h"
#include "render/draw_polygon.h"
#include "render/outline.h"
#include "scene/mesh.h"

using namespace raster_testing;

namespace {

// floor(p * f / 255), the darkening of one byte.
constexpr uint8_t Dark(uint32_t p, uint32_t f) { return static_cast<uint8_t>(p * f / 255); }

class OutlineTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    Bind(64, 64, 200);
  }
  // A setup with only the side A-B outlined, from a to b with the slope given.
  TriangleSetup Side(Point a, Point b, Fixed slope, int32_t firstRow, int32_t lastRow) {
    TriangleSetup s;
    // Clearing leaves the other edge pointers null, so the side A-B is the one that can be
    // outlined.
    std::memset(&s, 0, sizeof s);
    s.mode = PolyOutline;
    s.chainSide = ChainSide::Left;
    s.a = {Fx(a.x), Fx(a.y)};
    s.b = {Fx(b.x), Fx(b.y)};
    s.firstRow = firstRow;
    s.lastRow = lastRow;
    s.outlineSwitchRow = NoSwitchRow;
    s.outlineRightX = Fx(a.x);
    s.outlineRightSlope = slope;
    s.edgeAB = &once_;
    return s;
  }
  // A count of 1 marks an edge as outlined. The setup keeps a pointer to it, so it has to outlive
  // Side().
  Edge once_{1};
};

TEST_F(OutlineTest, SteepSideOnAPixelBoundaryBlackensTheLeftPixelOnly) {
  TriangleSetup s = Side({20, 5}, {20, 25}, 0, 5, 25);
  DrawSilhouetteEdges(s);
  for (int32_t y = 5; y <= 25; ++y) {
    // At x = 20.0 the fraction is 0: column 19 is scaled by 0 and column 20 by 255, which leaves
    // it at 200.
    EXPECT_EQ(At(19, y), (Rgb{0, 0, 0})) << y;
    EXPECT_EQ(Touched(y, 200), std::vector<int32_t>{19}) << y;
  }
  EXPECT_EQ(TouchedRows(200), Range(5, 26));
}

TEST_F(OutlineTest, SteepSideSharesTheDarknessByItsFraction) {
  // x = 20.25 on row 0, then a quarter pixel further each row.
  TriangleSetup s = Side({20.25, 1}, {22, 8}, Fx(0.25), 1, 3);
  DrawSilhouetteEdges(s);
  // The left pixel is scaled by the fraction in 256ths and the right one by 255 minus that. A
  // fraction of 0.25 gives 64 and 191, so 200 becomes 50 and 149.
  EXPECT_EQ(At(19, 1)[0], Dark(200, 64));
  EXPECT_EQ(At(20, 1)[0], Dark(200, 191));
  EXPECT_EQ(At(19, 2)[0], Dark(200, 128));
  EXPECT_EQ(At(20, 2)[0], Dark(200, 127));
  EXPECT_EQ(At(20, 3)[0], Dark(200, 255 - 192));
}

TEST_F(OutlineTest, ShallowSideDarkensTheRowsAboveAndBelowItsHeight) {
  // dydx = FixDiv(1.0, 0x7FFFFFFF) = 2/65536: y stays at 50.5 in the top bits of its fraction.
  TriangleSetup s = Side({10, 50.5}, {20, 50.5}, 0x7FFFFFFF, 50, 50);
  DrawSilhouetteEdges(s);
  EXPECT_EQ(At(9, 50), (Rgb{Dark(200, 128), Dark(200, 128), Dark(200, 128)}));
  EXPECT_EQ(At(9, 51), (Rgb{Dark(200, 127), Dark(200, 127), Dark(200, 127)}));
  EXPECT_EQ(Touched(50, 200), Range(9, 21));
  EXPECT_EQ(Touched(51, 200), Range(9, 21));
  EXPECT_EQ(TouchedRows(200), (std::vector<int32_t>{50, 51}));
}

TEST_F(OutlineTest, ShallowSideWithAFractionalLeftEndStartsAtItsColumn) {
  // From x 10.5 at y 40.0 with a slope of 4: column 10 pairs with y at x = 11 (40.125).
  TriangleSetup s = Side({10.5, 40}, {18.5, 42}, Fx(4), 40, 42);
  DrawSilhouetteEdges(s);
  EXPECT_EQ(Touched(40, 200).front(), 10);
  // Column 10 takes the height at x = 11: 40 + 0.5 / 4 = 40.125, whose fraction is 0x20 in 256ths.
  // Row 40 is scaled by 0x20 and row 41 by the rest.
  EXPECT_EQ(At(10, 40)[0], Dark(200, 0x20));
  EXPECT_EQ(At(10, 41)[0], Dark(200, 255 - 0x20));
  // The left end is B for a negative slope.
  Fill(200);
  TriangleSetup mirrored = Side({18.5, 40}, {10.5, 42}, Fx(-4), 40, 42);
  DrawSilhouetteEdges(mirrored);
  EXPECT_EQ(Touched(42, 200).front(), 10);
  // Here x = 11 is half a pixel from B, so the height is 42 - 0.125 = 41.875 and the fraction
  // 0xE0.
  EXPECT_EQ(At(10, 41)[0], Dark(200, 0xE0));
}

TEST_F(OutlineTest, NeverTheLastColumnNorTheFirstRow) {
  struct Case {
    const char* what;
    Point a, b;
    Fixed slope;
    std::vector<int32_t> columns;  // touched in row 10 (or, for shallow sides, in row 1)
  };
  // A steep side is dropped whole when its pair of columns would include 63 or start left of 0:
  // 63.5 needs 62 and 63, 0.5 needs -1 and 0. Shallow sides are clipped instead and do reach
  // column 63, but one whose upper row is 0 draws nothing, not even in row 1.
  const Case cases[] = {
      {"steep at the last column", {63.5, 10}, {63.5, 12}, 0, {}},
      {"steep one column in", {62.5, 10}, {62.5, 12}, 0, {61, 62}},
      {"steep at column 0", {0.5, 10}, {0.5, 12}, 0, {}},
      {"shallow in row 0", {10, 0.5}, {20, 0.5}, 0x7FFFFFFF, {}},
      {"shallow beyond the right edge", {60, 1.5}, {90, 1.5}, 0x7FFFFFFF, Range(59, 64)},
      {"shallow from left of the window", {-30, 1.5}, {3, 1.5}, 0x7FFFFFFF, Range(0, 4)},
  };
  for (const Case& c : cases) {
    Fill(200);
    const bool steep = c.slope == 0;
    TriangleSetup s = Side(c.a, c.b, c.slope, steep ? 10 : 0, steep ? 12 : 1);
    DrawSilhouetteEdges(s);
    EXPECT_EQ(Touched(steep ? 10 : 1, 200), c.columns) << c.what;
    EXPECT_EQ(At(63, 10), (Rgb{200, 200, 200})) << c.what;
    EXPECT_TRUE(Touched(0, 200).empty()) << c.what;
  }
}

TEST_F(OutlineTest, ASideOfOneRowIsSkipped) {
  // The rule concerns steep sides; the shallow side at height 50.5 above is drawn although its
  // first and last rows are equal.
  TriangleSetup s = Side({20.5, 7}, {20.5, 7.01}, 0, 7, 7);
  DrawSilhouetteEdges(s);
  EXPECT_TRUE(TouchedRows(200).empty());
}

TEST_F(OutlineTest, DarkeningTwiceMultipliesTheFactors) {
  TriangleSetup s = Side({20.25, 3}, {20.25, 5}, 0, 3, 5);
  DrawSilhouetteEdges(s);
  DrawSilhouetteEdges(s);
  // Each pass rounds down by itself: 200 becomes 50 and then 12 on the left, 149 and then 111 on
  // the right.
  EXPECT_EQ(At(19, 4)[0], Dark(Dark(200, 64), 64));
  EXPECT_EQ(At(20, 4)[0], Dark(Dark(200, 191), 191));
}

// A filled triangle whose left side C-A lies at x = 20.0: only edges named once are outlined.
TEST_F(OutlineTest, OnlyEdgesNamedByOneKeptPolygonAreOutlined) {
  struct Case {
    uint32_t flags;
    uint32_t leftCount;
    bool outlined;
  };
  for (const Case c : {Case{PolyOutline, 1, true}, Case{PolyOutline, 2, false}, Case{0, 1, false}}) {
    Fill(200);
    ScreenVertex v[3] = {{Fx(20), Fx(5), Fx(2)}, {Fx(20), Fx(25), Fx(2)}, {Fx(40), Fx(15), Fx(2)}};
    LitNormal n[3]{};
    // Edge 0 joins points 0 and 1, the side at x = 20. The other sides stay without an outline,
    // one with a count of 2 and one with a null edge, which drawing has to accept.
    Edge edges[3] = {{c.leftCount}, {2}, {2}};
    Polygon p{};
    for (int k = 0; k < 3; ++k) {
      p.pointIndex[k] = k;
      p.normalIndex[k] = k;
      p.edge[k] = &edges[k];
    }
    p.edge[2] = nullptr;
    p.flags = c.flags;
    p.colour[0] = p.colour[1] = p.colour[2] = 100;
    DrawPolygon(p, v, n);
    EXPECT_EQ(At(19, 15), c.outlined ? (Rgb{0, 0, 0}) : (Rgb{200, 200, 200})) << c.leftCount;
    EXPECT_EQ(At(20, 15), (Rgb{100, 100, 100}));
    EXPECT_EQ(At(30, 15), (Rgb{100, 100, 100}));
  }
}

}  // namespace
