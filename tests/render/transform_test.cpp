/*
 * Checks clip-window binding, projection, lighting and object submission against exact fixed-point
 * results. The fixture binds a 320 x 200 image before each test and resets the global state
 * afterwards. Projection tests set the lens, the view and then the world matrix before
 * transforming a point, while lighting tests set the ambient light, collect lights and light one
 * normal. The last test sends one object through both paths and reads the outcome from the polygon
 * list.
 */
#include "render/transform.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "pc/board.h"
#include "render/polylist.h"
#include "scene/scene.h"
#include "video/surface.h"

namespace {

constexpr Fixed kOne = 0x10000;

class Transform : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderStateReset();
    ASSERT_EQ(SetSurface(image.data(), 320, 200, 24, 960), 1);
    SetAspect(320, 200);
    ASSERT_TRUE(BindRenderTarget());
  }
  void TearDown() override {
    PolyListFree();
    ReleaseSurface();
    RenderStateReset();
  }

  // Projection with the demo's lens (3.2) and a world matrix that moves by (0, 0, depth).
  void ProjectAt(Fixed depth, Fixed lens = 0x33333) {
    SceneCamera camera{};
    camera.lens = lens;
    ApplyCameraSettings(camera);
    // A null view matrix acts as the identity here, so a point's camera depth is its own z plus
    // depth. The lens and the view are set before PrepareProjection, which builds on them.
    SetViewMatrix(nullptr);
    Matrix world;
    MatTranslate(world, 0, 0, depth);
    PrepareProjection(world);
  }
  ScreenVertex Project(Vec3 point) {
    ScreenVertex v{};
    TransformAndProject(1, &point, &v);
    return v;
  }

  pc::Machine machine;
  std::vector<uint8_t> image = std::vector<uint8_t>(960 * 200);
};

TEST_F(Transform, BindsTheClipWindowAndBuildsTheBlendTable) {
  // Both corners are inclusive: columns 10 to 109 make 100 and rows 20 to 69 make 50. The window
  // starts 20 * 960 bytes down and 10 * 3 = 30 bytes across, and the row table has one extra entry
  // just below it.
  ASSERT_EQ(SetClip(10, 20, 109, 69), 1);
  ASSERT_TRUE(BindRenderTarget());
  const RenderTarget& t = CurrentRenderTarget();
  EXPECT_EQ(t.width, 100);
  EXPECT_EQ(t.height, 50);
  EXPECT_EQ(t.maxX, 100 * kOne - 1);
  EXPECT_EQ(t.maxY, 50 * kOne - 1);
  EXPECT_EQ(t.rows[0], image.data() + 20 * 960 + 30);
  EXPECT_EQ(t.rows[50], image.data() + 70 * 960 + 30);

  const uint8_t* blend = BlendTable();
  ASSERT_NE(blend, nullptr);
  // The table holds floor(a * b / 255): 254 * 254 = 64516 gives 253, and 100 * 200 = 20000 gives
  // 78. Dividing by 256 instead would turn 255 * 255 into 254 and darken full white.
  const struct {
    int a, b, want;
  } cases[] = {{255, 255, 255}, {0, 200, 0}, {128, 255, 128}, {254, 254, 253}, {100, 200, 78}, {1, 254, 0}};
  for (const auto& c : cases) EXPECT_EQ(blend[c.a + 256 * c.b], c.want) << c.a << " * " << c.b;
}

TEST_F(Transform, BindFailsOnlyWhenTheBlendTableCannotBeAllocated) {
  // Drops the table that SetUp built, so that the next bind has to allocate one. The forced
  // failure applies once, which is why the second bind succeeds without clearing it.
  RenderStateReset();
  machine.FailAllocation(1);
  EXPECT_FALSE(BindRenderTarget());
  EXPECT_EQ(BlendTable(), nullptr);
  EXPECT_TRUE(BindRenderTarget());
  EXPECT_NE(BlendTable(), nullptr);
}

TEST_F(Transform, ProjectsWithTheLensAndTheAspectOfTheScreen) {
  // k = 0x33333 / 600 = 349; scaleY = 200 * 349 = 69800; scaleX = FixMul(69800, 1.2) = 83759.
  // A camera-space point (X, Y, Z) lands at cx + 256 * scale * X / Z.
  ProjectAt(2 * kOne);
  const ScreenVertex right = Project({kOne, 0, 0});
  EXPECT_EQ(right.x, 160 * kOne + 83759 * 128);
  EXPECT_EQ(right.y, 100 * kOne);
  EXPECT_EQ(right.z, 2 * kOne);
  const ScreenVertex down = Project({0, kOne, 0});
  EXPECT_EQ(down.x, 160 * kOne);
  EXPECT_EQ(down.y, 100 * kOne + 69800 * 128);
}

TEST_F(Transform, NearLimitIsProjectedJustInsideIsNot) {
  // 0x14000 equals 256 * 320, so 256 * scale * X / Z reduces to scale * X / 320.
  ProjectAt(0x14000);
  const ScreenVertex at = Project({kOne / 2, kOne / 4, 0});
  EXPECT_EQ(at.z, 0x14000);
  // trunc(83759 * 32768 / 320) + 160.0 and trunc(69800 * 16384 / 320) + 100.0.
  EXPECT_EQ(at.x, 8576921 + 160 * kOne);
  EXPECT_EQ(at.y, 3573760 + 100 * kOne);

  // One step nearer, x and y stay in camera space: they are not scaled and the screen centre is
  // not added.
  ProjectAt(0x13FFF);
  const ScreenVertex inside = Project({kOne / 2, kOne / 4, 0});
  EXPECT_EQ(inside.z, 0x13FFF);
  EXPECT_EQ(inside.x, kOne / 2);
  EXPECT_EQ(inside.y, kOne / 4);
}

TEST_F(Transform, TinyLensPutsEveryPointOnTheCentre) {
  // 599 / 600 truncates to 0, so both scales are 0 and only the centre remains.
  ProjectAt(3 * kOne, 599);
  for (Vec3 p : {Vec3{kOne, 0, 0}, Vec3{-7 * kOne, 5 * kOne, kOne}}) {
    const ScreenVertex v = Project(p);
    EXPECT_EQ(v.x, 160 * kOne);
    EXPECT_EQ(v.y, 100 * kOne);
  }
}

TEST_F(Transform, QuotientsBeyondThirtyTwoBitsAreClamped) {
  ProjectAt(0x14000);
  // 83759 * 1966080000 / 320 is about 5.1e11, far above the 32-bit range. The result is exactly
  // the limit although the centre is not 0, so adding the centre must not wrap either.
  EXPECT_EQ(Project({30000 * kOne, 0, 0}).x, INT32_MAX);
  EXPECT_EQ(Project({-30000 * kOne, 0, 0}).x, INT32_MIN);
  EXPECT_EQ(Project({0, 30000 * kOne, 0}).y, INT32_MAX);
}

// One normal and lights built for the lighting tests.
struct Lighting {
  std::vector<SceneLight> lights;
  void Light(uint8_t b0, uint8_t b1, uint8_t b2, Fixed intensity, Angle pitch = 0, Angle heading = 0) {
    SceneLight l{};
    l.colour[0] = b0;
    l.colour[1] = b1;
    l.colour[2] = b2;
    l.intensity = intensity;
    l.placement.pitch = pitch;
    l.placement.heading = heading;
    lights.push_back(l);
  }
  // The colour bytes of a normal lit now; its colour word starts as garbage.
  std::array<int, 4> Lit(Vec3 n) {
    // Adding a light can move the array, so its address is taken only here, once the list is
    // complete.
    SetLights(static_cast<uint32_t>(lights.size()), lights.data());
    LitNormal record{n.x, n.y, n.z, {0xEE, 0xEE, 0xEE, 0xEE}};
    LightNormals(1, &record);
    return {record.colour[0], record.colour[1], record.colour[2], record.colour[3]};
  }
};

// The direction of a light with pitch and heading 0 is +z: a normal along -z faces it.
constexpr Vec3 kFacing = {0, 0, -kOne};

TEST_F(Transform, WithoutUsableLightsEveryNormalGetsTheAmbientWord) {
  SetAmbient(0x302010, kOne);
  Lighting none;
  EXPECT_EQ(none.Lit(kFacing), (std::array<int, 4>{0x10, 0x20, 0x30, 0}));
  Lighting dark;
  // An intensity of 0xFF is just below 1/256, so this light is skipped and the result equals that
  // of an empty list.
  dark.Light(255, 255, 255, 0xFF);
  EXPECT_EQ(dark.Lit(kFacing), (std::array<int, 4>{0x10, 0x20, 0x30, 0}));
}

TEST_F(Transform, AmbientLevelScalesAndClampsEachByte) {
  const struct {
    Fixed level;
    int want;
  } cases[] = {{kOne, 200}, {kOne / 2, 100}, {2 * kOne, 255}, {-kOne, 0}, {0, 0}};
  for (const auto& c : cases) {
    SetAmbient(0xC8C8C8, c.level);
    Lighting none;
    EXPECT_EQ(none.Lit(kFacing)[1], c.want) << "level " << c.level;
  }
}

TEST_F(Transform, LightWeightFollowsTheAngleAndTheIntensity) {
  SetAmbient(0, 0);
  // The weight is the negated dot product of normal and light direction, times the intensity
  // clamped to 1.0, and stops at 0 for normals turned away. Normals are not rescaled: a
  // half-length one gives weight 0.5, so 200 becomes 100.
  const struct {
    const char* what;
    Vec3 normal;
    Fixed intensity;
    std::array<int, 3> want;
  } cases[] = {
      {"facing, full", kFacing, kOne, {10, 20, 200}},
      {"facing, intensity clamped to 1.0", kFacing, 3 * kOne, {10, 20, 200}},
      {"facing, half intensity", kFacing, kOne / 2, {5, 10, 100}},
      {"half-length normal", {0, 0, -kOne / 2}, kOne, {5, 10, 100}},
      {"facing away", {0, 0, kOne}, kOne, {0, 0, 0}},
      {"side on", {kOne, 0, 0}, kOne, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Lighting l;
    l.Light(10, 20, 200, c.intensity);
    const auto got = l.Lit(c.normal);
    EXPECT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), c.want) << c.what;
  }
  // A light turned a quarter of pitch points along +y.
  Lighting up;
  up.Light(10, 20, 200, kOne, 0x4000);
  EXPECT_EQ(up.Lit({0, -kOne, 0})[2], 200);
}

TEST_F(Transform, LightsAddWithSaturationAfterSkippedOnes) {
  SetAmbient(0, 0);
  Lighting l;
  l.Light(255, 255, 255, 0xFF);  // below 1/256: skipped, so the next light writes first
  l.Light(200, 1, 0, kOne);
  l.Light(200, 2, 0, kOne);
  const auto got = l.Lit(kFacing);
  // 200 + 200 stops at 255, and 1 + 2 makes 3. Byte 2 gets 0 from both lights, so a remnant of the
  // 0xEE start value would show there.
  EXPECT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), (std::array<int, 3>{255, 3, 0}));
}

TEST_F(Transform, AmbientIsAFloorNotAnAddition) {
  SetAmbient(0x282828, kOne);  // 40 in every byte
  Lighting l;
  l.Light(10, 90, 0, kOne);
  const auto got = l.Lit(kFacing);
  // Each byte is the larger of light and ambient. Adding them would give 50 and 130 in the first
  // two bytes.
  EXPECT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), (std::array<int, 3>{40, 90, 40}));
}

TEST_F(Transform, RenderObjectLightsProjectsAndSubmitsItsPolygons) {
  ASSERT_TRUE(PolyListCreate(16));
  PolyListReset();
  SceneCamera camera{};
  camera.lens = 0x33333;
  ApplyCameraSettings(camera);
  SetAmbient(0, 0);
  SetViewMatrix(nullptr);

  // Two triangles over four points at depth 4: 0-1-2 faces the viewer, 0-2-3 does not.
  Vec3 points[4] = {{0, 0, 0}, {0, kOne, 0}, {kOne, 0, 0}, {kOne, kOne, 0}};
  Vec3 normals[1] = {{kOne, 0, 0}};
  // The counts start at 7 to show that RenderObject clears them; otherwise edge 0 would end at 8.
  Edge edges[3] = {{7}, {7}, {7}};
  Polygon polygons[2] = {};
  const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < 3; ++k) polygons[p].pointIndex[k] = corners[p][k];
  }
  polygons[0].edge[0] = &edges[0];
  polygons[0].edge[2] = &edges[1];
  polygons[1].edge[0] = &edges[1];
  polygons[1].edge[1] = &edges[2];
  Mesh mesh{4, 1, 0, 2, 3, points, normals, nullptr, polygons, edges};
  ScreenVertex vertices[4];
  LitNormal lit[1];
  SceneObject object{};
  object.mesh = &mesh;
  object.screenVertices = vertices;
  object.litNormals = lit;
  MatTranslate(object.world, 0, 0, 4 * kOne);
  // A quarter turn of heading in the normal matrix takes the stored normal (1, 0, 0) to -z.
  MatRotation(object.normalMatrix, 0, -0x4000, 0);
  SceneLight light{};
  light.colour[0] = light.colour[1] = light.colour[2] = 100;
  light.intensity = kOne;
  SetLights(1, &light);

  RenderObject(object);

  EXPECT_EQ(lit[0].x, 0);
  EXPECT_EQ(lit[0].z, -kOne);
  EXPECT_EQ(lit[0].colour[0], 100);
  EXPECT_EQ(vertices[0].x, 160 * kOne);
  EXPECT_EQ(vertices[3].z, 4 * kOne);
  EXPECT_EQ(vertices[3].x, 160 * kOne + 83759 * 64);
  ASSERT_EQ(PolyListCount(), 1u);
  EXPECT_EQ(PolyListItems()[0].polygon, &polygons[0]);
  // The list refers to the object's own arrays instead of copying them, so they must stay alive
  // for as long as the list's items are used.
  EXPECT_EQ(PolyListItems()[0].screenVertices, vertices);
  EXPECT_EQ(PolyListItems()[0].litNormals, lit);
  // Counts start again from 0 every frame: only the front-facing triangle's edges count.
  EXPECT_EQ(edges[0].visibleCount, 1u);
  EXPECT_EQ(edges[1].visibleCount, 1u);
  EXPECT_EQ(edges[2].visibleCount, 0u);
}

}  // namespace
