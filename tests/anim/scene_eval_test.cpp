#include "anim/scene_eval.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/board.h"
#include "render/polylist.h"
#include "render/transform.h"
#include "video/surface.h"

namespace {

constexpr Fixed kOne = 0x10000;

Vec3 Apply(const Matrix& m, Vec3 v) {
  auto row = [&](int r) {
    return FixMul(m.m[r][0], v.x) + FixMul(m.m[r][1], v.y) + FixMul(m.m[r][2], v.z) + m.m[r][3];
  };
  return {row(0), row(1), row(2)};
}

void ExpectVec(Vec3 got, Vec3 want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.z, want.z);
}

Placement At(Fixed x, Fixed y, Fixed z, Angle heading = 0, Angle pitch = 0, Angle bank = 0, Fixed scale = kOne) {
  return {x, y, z, heading, pitch, bank, scale, scale, scale};
}

// A scene held in vectors: every object shows one triangle (counter-clockwise on screen) at
// depth 5 in its own frame, so it reaches the polygon list whenever it is rendered.
struct TestScene {
  Vec3 points[3] = {{0, 0, 5 * kOne}, {0, kOne, 5 * kOne}, {kOne, 0, 5 * kOne}};
  Vec3 normals[1] = {{0, 0, kOne}};
  Polygon polygon{};
  std::vector<Mesh> meshes;
  std::vector<std::vector<ScreenVertex>> vertices;
  std::vector<std::vector<LitNormal>> lit;
  std::vector<SceneObject> objects;
  std::vector<SceneLight> lights;
  SceneCamera camera{};
  Scene scene{};

  explicit TestScene(const std::vector<int>& parents, uint32_t lightCount = 0, bool withCamera = false) {
    polygon.pointIndex[0] = 0;
    polygon.pointIndex[1] = 1;
    polygon.pointIndex[2] = 2;
    const size_t n = parents.size();
    meshes.assign(n, Mesh{});
    vertices.assign(n, std::vector<ScreenVertex>(3));
    lit.assign(n, std::vector<LitNormal>(1));
    objects.assign(n, SceneObject{});
    for (size_t i = 0; i < n; ++i) {
      meshes[i] = Mesh{3, 1, 0, 1, 0, points, normals, nullptr, &polygon, nullptr};
      objects[i].mesh = &meshes[i];
      objects[i].screenVertices = vertices[i].data();
      objects[i].litNormals = lit[i].data();
      objects[i].parent = parents[i] < 0 ? nullptr : &objects[parents[i]];
      objects[i].placement = At(0, 0, 0);
    }
    lights.assign(lightCount, SceneLight{});
    camera.lens = 0x33333;
    camera.placement = At(0, 0, 0);
    scene = Scene{static_cast<uint32_t>(n), lightCount, withCamera ? 1u : 0u, objects.data(), lights.data(),
                  withCamera ? &camera : nullptr};
  }
};

class SceneEval : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderStateReset();
    ASSERT_TRUE(PolyListCreate(64));
    ASSERT_EQ(SetSurface(image.data(), 320, 200, 24, 960), 1);
    ASSERT_TRUE(BindRenderTarget());
    SetProjection(0x33333 / 600);
    PolyListReset();
  }
  void TearDown() override {
    PolyListFree();
    ReleaseSurface();
    RenderStateReset();
  }
  pc::Machine machine;
  std::vector<uint8_t> image = std::vector<uint8_t>(960 * 200);
};

TEST_F(SceneEval, RootTranslationAndQuarterTurnHeading) {
  TestScene s({-1, -1});
  s.objects[0].placement = At(kOne, 0, 0);
  s.objects[1].placement = At(0, 0, 0, 0x4000);
  BuildObjectMatrices(s.objects[0]);
  BuildObjectMatrices(s.objects[1]);

  Matrix translation;
  MatTranslate(translation, kOne, 0, 0);
  Matrix identity;
  MatIdentity(identity);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(s.objects[0].world.m[r][c], translation.m[r][c]);
      EXPECT_EQ(s.objects[0].normalMatrix.m[r][c], identity.m[r][c]);
    }
  }
  // A quarter turn of heading takes x to z; the normal matrix mirrors z, as the stored normals do.
  ExpectVec(Apply(s.objects[1].world, {kOne, 0, 0}), {0, 0, kOne});
  ExpectVec(Apply(s.objects[1].normalMatrix, {kOne, 0, 0}), {0, 0, -kOne});
}

TEST_F(SceneEval, ChildrenComposeWithTheirParentsBuiltThisFrame) {
  // 0 turned a quarter of heading at (1, 0, 0); 1 below it at (0, 2, 0); 2 below 1 at (1, 0, 0).
  TestScene s({-1, 0, 1});
  s.objects[0].placement = At(kOne, 0, 0, 0x4000);
  s.objects[1].placement = At(0, 2 * kOne, 0);
  s.objects[2].placement = At(kOne, 0, 0, 0, 0, 0, 2 * kOne);
  UpdateScene(s.scene);
  ExpectVec(Apply(s.objects[1].world, {0, 0, 0}), {kOne, 2 * kOne, 0});
  // The grandchild's own x axis is turned by the root: (1, 0, 0) in 1's frame is +z in the world.
  ExpectVec(Apply(s.objects[2].world, {0, 0, 0}), {kOne, 2 * kOne, kOne});
  ExpectVec(Apply(s.objects[2].world, {kOne, 0, 0}), {kOne, 2 * kOne, 3 * kOne});
  ExpectVec(Apply(s.objects[2].normalMatrix, {kOne, 0, 0}), {0, 0, -kOne});

  // Moving the root moves the whole chain in the same frame.
  s.objects[0].placement.x = 5 * kOne;
  UpdateScene(s.scene);
  ExpectVec(Apply(s.objects[2].world, {0, 0, 0}), {5 * kOne, 2 * kOne, kOne});
}

TEST_F(SceneEval, AnObjectThatIsItsOwnParentComposesWithLastFramesMatrix) {
  // A damaged scene may do this; each frame then multiplies last frame's world by the placement,
  // formed whole before it is stored.
  TestScene s({0});
  s.objects[0].placement = At(kOne, 2 * kOne, 0, 0x4000);
  Matrix before;
  MatIdentity(before);
  s.objects[0].world = before;
  s.objects[0].normalMatrix = before;
  for (int frame = 0; frame < 3; ++frame) {
    const Matrix last = s.objects[0].world;
    TestScene alone({-1});
    alone.objects[0].placement = s.objects[0].placement;
    BuildObjectMatrices(alone.objects[0]);
    Matrix want;
    MatMul(want, last, alone.objects[0].world);
    BuildObjectMatrices(s.objects[0]);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(s.objects[0].world.m[r][c], want.m[r][c]) << frame << r << c;
  }
}

TEST_F(SceneEval, CameraViewUndoesItsPositionAndTurn) {
  TestScene s({}, 0, true);
  s.camera.placement = At(0, 0, -5 * kOne);
  UpdateScene(s.scene);
  ExpectVec(Apply(s.camera.view, {kOne, 0, 0}), {kOne, 0, 5 * kOne});

  // Turned a quarter of heading, the camera looks along the world's -x.
  s.camera.placement = At(0, 0, 0, 0x4000);
  UpdateScene(s.scene);
  ExpectVec(Apply(s.camera.view, {-kOne, 0, 0}), {0, 0, kOne});
}

TEST_F(SceneEval, ParentedCameraUndoesOnlyItsParentsOwnPlacement) {
  // As in a car scene: the camera sits in the frame of an object at about -0.9 in y, turned a
  // quarter, scaled to 0.2, which itself hangs below a moved grandparent that must not count.
  TestScene s({-1, 0}, 0, true);
  s.objects[0].placement = At(7 * kOne, 7 * kOne, 7 * kOne);
  s.objects[1].placement = At(0, -58983, 0, 0x4000, 0, 0, 13107);
  s.camera.parent = &s.objects[1];
  UpdateScene(s.scene);
  // With the camera at rest in its parent's frame the view is the inverse of the parent's local
  // placement: MatScale(r, r, r) * MatViewRotation(0, -quarter, 0) * MatTranslate(0, 58983, 0),
  // r = FixDiv(1.0, 13107) = 327685 (about 5.0).
  const Fixed r = 327685;
  const Fixed want[4][4] = {
      {0, 0, r, 0}, {0, r, 0, FixMul(r, 58983)}, {-r, 0, 0, 0}, {0, 0, 0, kOne}};
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s.camera.view.m[row][c], want[row][c]) << row << "," << c;
  }

  // The camera's own placement applies after the parent's inverse: moved back by 2.0 in its
  // parent's frame, only the depth translation changes.
  s.camera.placement = At(0, 0, -2 * kOne);
  UpdateScene(s.scene);
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(s.camera.view.m[row][c], row == 2 && c == 3 ? 2 * kOne : want[row][c]) << row << "," << c;
    }
  }
}

TEST_F(SceneEval, ParentScaleOfZeroGivesAZeroReciprocal) {
  TestScene s({-1}, 0, true);
  s.objects[0].placement = At(0, 0, 0);
  s.objects[0].placement.scaleX = 0;
  s.camera.parent = &s.objects[0];
  UpdateScene(s.scene);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(s.camera.view.m[0][c], 0);
  EXPECT_EQ(s.camera.view.m[1][1], kOne);
  EXPECT_EQ(s.camera.view.m[2][2], kOne);
}

TEST_F(SceneEval, HideAboveOneHalfSkipsTheObject) {
  const struct {
    Fixed hide;
    bool drawn;
  } cases[] = {{0, true}, {0x8000, true}, {0x8001, false}, {-kOne, true}, {0x7FFFFFFF, false}};
  for (const auto& c : cases) {
    TestScene s({-1});
    s.objects[0].hide = c.hide;
    PolyListReset();
    UpdateScene(s.scene);
    EXPECT_EQ(PolyListCount(), c.drawn ? 1u : 0u) << "hide " << c.hide;
  }
}

TEST_F(SceneEval, SceneWithoutCameraDrawsWithoutView) {
  TestScene withCamera({-1}, 0, true);
  withCamera.camera.placement = At(0, 0, -3 * kOne);
  UpdateScene(withCamera.scene);
  EXPECT_EQ(withCamera.vertices[0][0].z, 8 * kOne);

  TestScene plain({-1});
  UpdateScene(plain.scene);
  EXPECT_EQ(plain.vertices[0][0].z, 5 * kOne);
}

// A set whose tracks show the given placements and whose envelopes show the given values.
struct TestSet {
  std::vector<Track> tracks;
  std::vector<Envelope> envelopes;
  KeyframeSet set{};
  TestSet(const std::vector<Placement>& placements, const std::vector<std::array<int32_t, 3>>& envs) {
    tracks.assign(placements.size(), Track{});
    for (size_t t = 0; t < placements.size(); ++t) {
      const Fixed* channels = &placements[t].x;
      for (uint32_t c = 0; c < kTrackChannels; ++c) tracks[t].value[c] = MakeWide(channels[c], 0xFFFFFFFF);
    }
    envelopes.assign(envs.size(), Envelope{});
    for (size_t e = 0; e < envs.size(); ++e) {
      envelopes[e].target = envs[e][0];
      envelopes[e].index = envs[e][1];
      envelopes[e].value = MakeWide(envs[e][2], 0x80000000);
    }
    set = KeyframeSet{10, 1, 0, static_cast<uint32_t>(tracks.size()), tracks.data(),
                      static_cast<uint32_t>(envelopes.size()), envelopes.data()};
  }
};

TEST_F(SceneEval, TracksGoToObjectsThenLightsThenTheCamera) {
  TestScene s({-1, -1}, 1, true);
  TestSet k({At(kOne, 0, 0), At(2 * kOne, 0, 0), At(0, 0, 0, 0x100, 0x200), At(0, 0, 9 * kOne, 0x300, 0x400, 0x500)}, {});
  ApplyKeyframes(k.set, s.scene);
  EXPECT_EQ(s.objects[0].placement.x, kOne);
  EXPECT_EQ(s.objects[1].placement.x, 2 * kOne);
  EXPECT_EQ(s.lights[0].placement.heading, 0x100);
  EXPECT_EQ(s.lights[0].placement.pitch, 0x200);
  EXPECT_EQ(s.camera.placement.z, 9 * kOne);
  EXPECT_EQ(s.camera.placement.bank, 0x500);
  EXPECT_EQ(s.camera.placement.scaleX, kOne);
}

TEST_F(SceneEval, FewerTracksLeaveTheRestInPlace) {
  TestScene s({-1, -1}, 1, true);
  s.lights[0].placement = At(3 * kOne, 0, 0);
  s.camera.placement = At(4 * kOne, 0, 0);
  TestSet k({At(kOne, 0, 0), At(2 * kOne, 0, 0)}, {});
  ApplyKeyframes(k.set, s.scene);
  EXPECT_EQ(s.objects[1].placement.x, 2 * kOne);
  EXPECT_EQ(s.lights[0].placement.x, 3 * kOne);
  EXPECT_EQ(s.camera.placement.x, 4 * kOne);
}

TEST_F(SceneEval, EnvelopesReachTheirTargetsAndIgnoreWhatDoesNotExist) {
  TestScene s({-1, -1}, 3, true);
  TestSet k({}, {{0, 1, 0x9000},
                 {1, 2, 0x4000},
                 {1, 5, 0x1234},
                 {0, -1, 0x1234},
                 {2, 0, 0x5000},
                 {3, 0, 33},
                 {4, 0, 44},
                 {5, 0, 0x6000},
                 {6, 0, 66},
                 {7, 0, 77}});
  ApplyKeyframes(k.set, s.scene);
  EXPECT_EQ(s.objects[0].hide, 0);
  EXPECT_EQ(s.objects[1].hide, 0x9000);
  EXPECT_EQ(s.lights[0].intensity, 0);
  EXPECT_EQ(s.lights[1].intensity, 0);
  EXPECT_EQ(s.lights[2].intensity, 0x4000);
  EXPECT_EQ(s.camera.ambientLevel, 0x5000);
  EXPECT_EQ(s.camera.reserved2, 33u);
  EXPECT_EQ(s.camera.reserved3, 44u);
  EXPECT_EQ(s.camera.fadeLevel, 0x6000);
  EXPECT_EQ(s.camera.reserved4, 66u);

  // Camera targets in a scene without a camera change nothing (and touch no memory).
  TestScene noCamera({-1}, 0, false);
  ApplyKeyframes(k.set, noCamera.scene);
  EXPECT_EQ(noCamera.objects[0].hide, 0);
}

TEST_F(SceneEval, CameraRotationComesFromTheLastTrackOnly) {
  TestScene background({}, 0, true);
  background.camera.placement = At(kOne, 2 * kOne, 3 * kOne);
  TestSet main({At(9 * kOne, 9 * kOne, 9 * kOne, 0x111, 0x222, 0x333),
                At(8 * kOne, 8 * kOne, 8 * kOne, 0x1000, 0x2000, 0x3000, 5 * kOne)},
               {});
  CopyCameraRotation(main.set, background.scene);
  const Placement& p = background.camera.placement;
  EXPECT_EQ(p.heading, 0x1000);
  EXPECT_EQ(p.pitch, 0x2000);
  EXPECT_EQ(p.bank, 0x3000);
  EXPECT_EQ(p.x, kOne);
  EXPECT_EQ(p.z, 3 * kOne);
  EXPECT_EQ(p.scaleX, kOne);

  TestSet empty({}, {});
  background.camera.placement = At(0, 0, 0, 0x77);
  CopyCameraRotation(empty.set, background.scene);
  EXPECT_EQ(background.camera.placement.heading, 0x77);
}

}  // namespace
