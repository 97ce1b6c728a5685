/*
 * Checks the values that SetupTriangle derives from one polygon and, where they show on screen,
 * the rows and pixels that DrawPolygon then fills. A test builds a Tri, changes the vertices,
 * normals or texture data it needs, and passes the same arrays to Setup for the numbers or to Draw
 * for the picture. Loops that draw fill the image with zero for each case, so that earlier drawing
 * does not count. Row and column ranges leave out their end.
 */
#include <gtest/gtest.h>

#include "raster_fixture.h"
#include "render/draw_polygon.h"
#include "render/raster.h"
#include "scene/mesh.h"

using namespace raster_testing;

namespace {

// One polygon with its own screen vertices, normals, texture coordinates and edges, in record order.
struct Tri {
  ScreenVertex vertex[3];
  LitNormal normal[3]{};
  TexCoord texCoord[3]{};
  Edge edge[3]{};
  Polygon polygon{};

  // The polygon points into this object's own texCoord and edge arrays, so a copied Tri would
  // still refer to the original's; build it in place.
  Tri(Point p0, Point p1, Point p2, uint32_t flags, double z = 2.0) {
    const Point p[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
      vertex[k] = ScreenVertex{Fx(p[k].x), Fx(p[k].y), Fx(z)};
      polygon.pointIndex[k] = k;
      polygon.normalIndex[k] = k;
      polygon.texCoord[k] = &texCoord[k];
      polygon.edge[k] = &edge[k];
      edge[k].visibleCount = 1;
    }
    polygon.flags = flags;
    polygon.colour[0] = 90;
    polygon.colour[1] = 91;
    polygon.colour[2] = 92;
  }
  void Colour(int k, uint8_t c0, uint8_t c1, uint8_t c2) {
    normal[k].colour[0] = c0;
    normal[k].colour[1] = c1;
    normal[k].colour[2] = c2;
  }
  bool Setup(TriangleSetup& s) const { return SetupTriangle(polygon, vertex, normal, s); }
  void Draw() const { DrawPolygon(polygon, vertex, normal); }
};

class SetupTest : public RasterTest {};

// The near limit lies above 1.2 and at or below 1.25, and one corner in front of it rejects the
// whole triangle. A side of the window rejects only when all three corners are past it: x 64.0 is
// beyond maxX by 1/65536, while 63.9 keeps the triangle.
TEST_F(SetupTest, RejectsNearOrWhollyOutsideTriangles) {
  // The window is 64 x 32; maxX = 64.0 - 1/65536.
  struct Case {
    const char* what;
    Point p0, p1, p2;
    double nearZ;  // depth of the first corner
    bool drawn;
  };
  const Case cases[] = {
      {"one corner at z 1.2", {10, 1}, {5, 20}, {30, 20}, 1.2, false},
      {"one corner at z 1.25", {10, 1}, {5, 20}, {30, 20}, 1.25, true},
      {"all left of the window", {-1, 1}, {-20, 20}, {-0.5, 20}, 2, false},
      {"one corner at x -5", {10, 1}, {-5, 20}, {30, 20}, 2, true},
      {"all right of the window", {64, 1}, {64, 20}, {80, 20}, 2, false},
      {"a corner on the last column", {63.9, 1}, {64, 20}, {80, 20}, 2, true},
      {"all above", {10, -10}, {5, -0.1}, {30, -0.1}, 2, false},
      {"all below", {10, 32}, {5, 40}, {30, 40}, 2, false},
  };
  for (const Case& c : cases) {
    Tri t(c.p0, c.p1, c.p2, 0);
    t.vertex[0].z = Fx(c.nearZ);
    TriangleSetup s;
    EXPECT_EQ(t.Setup(s), c.drawn) << c.what;
    Fill(0);
    t.Draw();
    EXPECT_EQ(TouchedRows().empty(), !c.drawn) << c.what;
  }
}

// Corner A is the one with the smallest y, and B and C follow against the record order: with A at
// record 1, B is record 0 and C is record 2.
TEST_F(SetupTest, TopCornerAndSidesFollowTheReversedRecordOrder) {
  struct Case {
    Point p[3];
    int a, b, c;  // record indices of the corners A, B, C
  };
  const Case cases[] = {
      {{{10, 0}, {0, 10}, {20, 12}}, 0, 2, 1},
      {{{20, 12}, {10, 0}, {0, 10}}, 1, 0, 2},
      {{{0, 10}, {20, 12}, {10, 0}}, 2, 1, 0},
      {{{20, 10}, {10, 10}, {15, 14}}, 1, 0, 2},  // a tie: the later record wins
      {{{10, 10}, {15, 14}, {20, 10}}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    Tri t(c.p[0], c.p[1], c.p[2], PolyOutline);
    TriangleSetup s;
    ASSERT_TRUE(t.Setup(s));
    EXPECT_EQ(s.a.y, t.vertex[c.a].y);
    EXPECT_EQ(s.a.x, t.vertex[c.a].x);
    EXPECT_EQ(s.b.x, t.vertex[c.b].x);
    EXPECT_EQ(s.c.x, t.vertex[c.c].x);
    // Edge k joins records k and k + 1.
    auto joining = [&](int i, int j) { return &t.edge[(j == (i + 1) % 3) ? i : j]; };
    EXPECT_EQ(s.edgeAB, joining(c.a, c.b));
    EXPECT_EQ(s.edgeBC, joining(c.b, c.c));
    EXPECT_EQ(s.edgeCA, joining(c.c, c.a));
  }
}

TEST_F(SetupTest, TwoTopCornersOnARowSwitchTheChainSideAtOnce) {
  Tri t({20, 10}, {10, 10}, {15, 14}, 0);
  TriangleSetup s;
  ASSERT_TRUE(t.Setup(s));
  // The tie makes record 1 corner A and record 0 corner B, on the same row. The right side
  // therefore has no A-B part to draw and begins on B-C at row 10.
  EXPECT_EQ(s.chainSide, ChainSide::Right);
  EXPECT_EQ(s.firstRow, 10);
  EXPECT_EQ(s.switchRow, 10);
  t.Draw();
  EXPECT_EQ(Touched(10), Range(10, 20));
  // Both sides reach x 15 at y 14, so that row's span is empty and row 13 is the last one touched.
  EXPECT_EQ(TouchedRows(), Range(10, 14));
}

TEST_F(SetupTest, MiddleCornerOnARowStartsTheSecondEdgeExactlyThere) {
  // A at y 10.5, C at 20.0 (middle, left), B at 30.25.
  Tri t({40, 10.5}, {2, 20}, {60, 30.25}, 0);
  TriangleSetup s;
  ASSERT_TRUE(t.Setup(s));
  EXPECT_EQ(s.chainSide, ChainSide::Left);
  // The first row is the y of A rounded up, 10.5 to 11, and the last is the y of B rounded down,
  // 30.25 to 30.
  EXPECT_EQ(s.firstRow, 11);
  EXPECT_EQ(s.switchRow, 20);
  EXPECT_EQ(s.lastRow, 30);
  EXPECT_EQ(s.secondX, Fx(2));
  EXPECT_EQ(s.secondSlope, FixDiv(Fx(58), Fx(10.25)));
  t.Draw();
  EXPECT_EQ(TouchedRows(), Range(11, 31));
  EXPECT_EQ(Touched(20).front(), 2);
}

TEST_F(SetupTest, TriangleBetweenTwoRowsDrawsNothing) {
  Tri t({20, 10.2}, {5, 10.8}, {30, 10.8}, 0);
  TriangleSetup s;
  ASSERT_TRUE(t.Setup(s));
  // Setup still succeeds here: rounding 10.2 up gives 11 and 10.8 down gives 10, and the row loop
  // has to accept this empty range.
  EXPECT_GT(s.firstRow, s.lastRow);
  t.Draw();
  EXPECT_TRUE(TouchedRows().empty());
}

TEST_F(SetupTest, MiddleCornerAboveTheWindowMakesTheSecondEdgeActiveFromRowZero) {
  // B (middle, right) at y -5; the right side is already on B-C at row 0.
  Tri t({30, -20}, {10, 20}, {50, -5}, 0);
  TriangleSetup s;
  ASSERT_TRUE(t.Setup(s));
  EXPECT_EQ(s.chainSide, ChainSide::Right);
  EXPECT_EQ(s.firstRow, 0);
  EXPECT_EQ(s.switchRow, 0);
  EXPECT_EQ(s.secondX, Fx(50) + FixMul(s.secondSlope, Fx(5)));
  t.Draw();
  // The left edge A-C has moved from 30 by -0.5 a row over 20 rows, to 20. B-C has slope -1.6, so
  // five rows below B it is at 50 - 8 = 42.
  EXPECT_EQ(Touched(0), Range(20, 42));
}

TEST_F(SetupTest, EdgeSlopesTruncateTowardZeroAndClampTo32Bits) {
  // A at (0, 0) is the top corner; the left slope is that of the edge to record corner 1 at
  // (dx, dy), in raw 16.16 units. Slopes past 32 bits clamp; the ones at the limits do not.
  struct Case {
    int32_t dx, dy;
    Fixed slope;
  };
  const Case cases[] = {
      {3 << 16, 2 << 16, 0x18000},
      {-(3 << 16), 2 << 16, -0x18000},
      {-1, 3 << 16, 0},  // truncated, not floored
      {1, 3 << 16, 0},
      {-7, 0x10003, -6},
      {0x3FFFFFFF, 0x8000, 0x7FFFFFFE},
      {0x40000000, 0x8000, 0x7FFFFFFF},
      {-0x40000000, 0x8000, INT32_MIN},
      {-0x7FFFFFFF, 0x8000, INT32_MIN},
      {0x7FFFFFFF, 0x800, 0x7FFFFFFF},
      {0x7FFF0000, 0x10000, 0x7FFF0000},
  };
  for (const Case& c : cases) {
    Tri t({0, 0}, {0, 0}, {5, 20}, 0);
    // Each dy is positive, so record 0 stays on top and record 1 becomes C, on the left side. For
    // -7 / 0x10003 the quotient is -6.9997 raw units, which truncates to -6; 0x40000000 over half
    // a row doubles to 2^31 and clamps to 2^31 - 1, while its negative just fits.
    t.vertex[1].x = c.dx;
    t.vertex[1].y = c.dy;
    TriangleSetup s;
    ASSERT_TRUE(t.Setup(s)) << c.dx << " / " << c.dy;
    EXPECT_EQ(s.leftSlope, c.slope) << c.dx << " / " << c.dy;
  }
}

TEST_F(SetupTest, PerPixelGradientsNeedAWidestRowOfAtLeastOneThirtySecond) {
  struct Case {
    double width;
    bool gradient;
  };
  for (const Case c : {Case{0.01, false}, Case{0.03, false}, Case{0.04, true}}) {
    // C is the middle corner, c.width left of the long edge A-B.
    Tri t({10, 0}, {10 - c.width, 10}, {10, 20}, PolyGouraud);
    // Only C is bright, so the whole colour change falls across the widest row, at y 10. The limit
    // is 0.03125: 0.03 is under it and leaves perPixel at 0, 0.04 is over it.
    t.Colour(0, 0, 0, 0);
    t.Colour(1, 200, 100, 50);
    t.Colour(2, 0, 0, 0);
    TriangleSetup s;
    ASSERT_TRUE(t.Setup(s));
    EXPECT_EQ(s.channel[0].perPixel != 0, c.gradient) << c.width;
    EXPECT_EQ(s.channel[2].perPixel != 0, c.gradient) << c.width;
  }
}

TEST_F(SetupTest, LeftOfTheWindowSpansStartFromTheValueAtXZero) {
  // Byte 0 is 60 + 5x over the whole triangle; at x = 0 it is 60, on the left edge 35.
  Tri t({-5, 0}, {-5, 30}, {25, 15}, PolyGouraud);
  t.Colour(0, 35, 7, 9);
  t.Colour(1, 35, 7, 9);
  t.Colour(2, 185, 7, 9);
  TriangleSetup s;
  ASSERT_TRUE(t.Setup(s));
  EXPECT_EQ(s.channel[0].atZero, Fx(60));
  EXPECT_EQ(s.channel[0].atZeroPerRow, 0);
  t.Draw();
  // On rows 5 and 25 the right side is at x 5, which makes x 4 the last pixel drawn there.
  for (int32_t y : {5, 15, 25}) {
    EXPECT_EQ(At(0, y), (Rgb{60, 7, 9})) << "row " << y;
    EXPECT_EQ(At(4, y)[0], 80) << "row " << y;
  }
}

TEST_F(SetupTest, TextureBaseShiftAndMask) {
  TexCacheCreate(8);
  struct Case {
    uint32_t texture;
    uint32_t flags;
    uint32_t mask;
    bool fromAtlas;
    double u;  // at A, for a texture coordinate of 3.0
  };
  const Case cases[] = {
      {0, PolyTextured, 63, true, 3},
      {0, PolyTextured | PolyMagnified, 255, false, 12},
      {1, PolyTextured | PolyMagnified, 127, false, 12},
      {2, PolyTextured | PolyMagnified, 255, true, 3},
  };
  for (const Case& c : cases) {
    Tri t({10, 0}, {5, 10}, {20, 12}, c.flags);
    t.polygon.texture = c.texture;
    // Record 0 is corner A and sits exactly on row 0, so u.left and v.left are its own coordinates
    // with no step toward the first row.
    t.texCoord[0] = TexCoord{Fx(3), Fx(-1), 0};
    TriangleSetup s;
    ASSERT_TRUE(t.Setup(s));
    EXPECT_EQ(s.mask, c.mask) << c.texture;
    const uint8_t* atlasTexels = Textures().atlas + kStandardDirectory[c.texture].offset;
    EXPECT_EQ(s.texels == atlasTexels, c.fromAtlas) << c.texture;
    EXPECT_EQ(s.u.left, Fx(c.u)) << c.texture;
    // u and v share one scale: 12 / 3 = 4 turns v from -1 into -4 for a magnified copy, and 3 / 3
    // leaves it alone.
    EXPECT_EQ(s.v.left, Fx(-1) * static_cast<int32_t>(c.u / 3)) << c.texture;
  }
}

// Each coordinate is (1 - n) / 2 times the texture size in use. Texture 1 magnified is 128 texels
// wide, so nx 0.5 gives 0.25 * 128 = 32; n = -1 gives the full size, one past the last texel.
TEST_F(SetupTest, EnvironmentMapCoordinatesSpanTheTextureOnce) {
  TexCacheCreate(8);
  struct Case {
    uint32_t texture;
    uint32_t flags;
    double nx, ny;
    double u, v;
  };
  const uint32_t env = PolyTextured | PolyEnvMap;
  const Case cases[] = {
      {0, env, 1.0, -1.0, 0, 64},
      {0, env | PolyMagnified, -1.0, 0.0, 256, 128},
      {1, env | PolyMagnified, 0.5, 1.0, 32, 0},
      {2, env | PolyMagnified, -1.0, 0.25, 256, 96},
  };
  for (const Case& c : cases) {
    Tri t({10, 0}, {5, 10}, {20, 12}, c.flags);
    t.polygon.texture = c.texture;
    t.normal[0].x = Fx(c.nx);
    t.normal[0].y = Fx(c.ny);
    TriangleSetup s;
    ASSERT_TRUE(t.Setup(s));
    EXPECT_EQ(s.u.left, Fx(c.u)) << c.texture << " " << c.nx;
    EXPECT_EQ(s.v.left, Fx(c.v)) << c.texture << " " << c.ny;
  }
}

TEST_F(SetupTest, TexturesThatCannotBeFoundAreDrawnInTheFlatColour) {
  struct Case {
    const char* what;
    uint32_t texture;
    bool loaded;
  };
  const Case cases[] = {
      {"number beyond the directory", 3, true},
      {"no texture file", 0, false},
  };
  for (const Case& c : cases) {
    // This case has to come last: nothing in the loop loads the textures again.
    if (!c.loaded) FreeTextures();
    Fill(0);
    // The corner colours are all zero, so the expected bytes can only be the polygon's own colour,
    // whatever shading the flags ask for.
    Tri t({10, 0}, {5, 10}, {20, 12}, PolyTextured | PolyGouraud | PolyMagnified | PolyEnvMap);
    t.polygon.texture = c.texture;
    t.Draw();
    EXPECT_EQ(At(10, 5), (Rgb{90, 91, 92})) << c.what;
  }
}

TEST_F(SetupTest, TexturedTriangleSamplesTheAtlas) {
  // Texture coordinates equal to the screen position: each pixel shows texel (x, y) of texture 2.
  Tri t({0, 0}, {0, 20}, {20, 20}, PolyTextured);
  t.polygon.texture = 2;
  t.texCoord[0] = TexCoord{0, 0, 0};
  t.texCoord[1] = TexCoord{0, Fx(20), 0};
  t.texCoord[2] = TexCoord{Fx(20), Fx(20), 0};
  t.Draw();
  EXPECT_EQ(At(3, 10), (Rgb{3, 64 + 10, 3 ^ (64 + 10)}));
  EXPECT_EQ(At(9, 19), (Rgb{9, 64 + 19, 9 ^ (64 + 19)}));
}

}  // namespace
