/*
 * Submits hand-made triangles to the depth-sorted polygon list and compares what reaches a
 * recording drawer. The fixture rebuilds the list and the global render state for each test. A
 * builder turns a wanted depth key into vertex depths and later maps recorded polygon addresses
 * back to indices, so it has to stay alive until the order is compared. The fade tests look at the
 * bytes of a small image instead, because drawing the list also fades the clip window.
 */
#include "render/polylist.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/board.h"
#include "render/transform.h"
#include "scene/mesh.h"
#include "video/surface.h"

namespace {

constexpr Fixed kOne = 0x10000;

// Holds addresses into a test's own polygon array, so entries mean something only while that array
// lives. A test that draws more than once clears it first.
std::vector<const Polygon*> drawn;

void RecordDraw(const Polygon& polygon, const ScreenVertex*, const LitNormal*) { drawn.push_back(&polygon); }

class PolyList : public ::testing::Test {
 protected:
  void SetUp() override {
    RenderStateReset();
    drawn.clear();
    ASSERT_TRUE(PolyListCreate(4096));
    PolyListSetDrawer(RecordDraw);
    // PolyListDraw also applies the fade. Level 0 leaves pixels as they are, so the ordering tests
    // can draw without binding an image.
    SetFade(0, 0);
    PolyListReset();
  }
  void TearDown() override {
    PolyListSetDrawer(nullptr);
    PolyListFree();
    ReleaseSurface();
    RenderStateReset();
  }
  pc::Machine machine;
};

// Triangles that each own three screen vertices; every polygon names its own three.
struct Triangles {
  std::vector<ScreenVertex> vertices;
  std::vector<Polygon> polygons;
  explicit Triangles(size_t n) : vertices(3 * n), polygons(n) {
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) polygons[i].pointIndex[k] = static_cast<int32_t>(3 * i + k);
    }
  }
  // Counter-clockwise on screen (x right, y down) unless told otherwise.
  void Set(size_t i, Fixed z1, Fixed z2, Fixed z3, bool counterClockwise = true) {
    vertices[3 * i] = {10 * kOne, 10 * kOne, z1};
    vertices[3 * i + 1] = counterClockwise ? ScreenVertex{10 * kOne, 20 * kOne, z2} : ScreenVertex{20 * kOne, 10 * kOne, z2};
    vertices[3 * i + 2] = counterClockwise ? ScreenVertex{20 * kOne, 10 * kOne, z3} : ScreenVertex{10 * kOne, 20 * kOne, z3};
  }
  // A front-facing triangle whose depth key is exactly key (key - 2.0 must be at least 1.25/4).
  void SetKey(size_t i, int32_t key) { Set(i, 4 * kOne, 4 * kOne, 4 * (key - 2 * kOne)); }
  void Add(size_t i) { PolyListAdd(polygons[i], vertices.data(), nullptr); }
  void AddAll() {
    for (size_t i = 0; i < polygons.size(); ++i) Add(i);
  }
  // Indices of the drawn polygons, in drawing order.
  std::vector<size_t> Order() const {
    std::vector<size_t> order;
    for (const Polygon* p : drawn) order.push_back(static_cast<size_t>(p - polygons.data()));
    return order;
  }
};

TEST_F(PolyList, KeepsOnlyFrontFacingPolygonsNotWhollyNear) {
  // One step below 1.25 (0x14000), the depth at which a vertex stops counting as near. One vertex
  // at or beyond that limit is enough to keep the polygon.
  const Fixed nearZ = 0x13FFF;
  const struct {
    const char* what;
    Fixed z1, z2, z3;
    bool counterClockwise;
    bool kept;
  } cases[] = {
      {"counter-clockwise", kOne * 2, kOne * 2, kOne * 2, true, true},
      {"clockwise", kOne * 2, kOne * 2, kOne * 2, false, false},
      {"all three near", nearZ, nearZ, nearZ, true, false},
      {"two near", nearZ, 0x14000, nearZ, true, true},
      {"one near", kOne * 2, kOne * 2, -kOne, true, true},
  };
  for (const auto& c : cases) {
    PolyListReset();
    Triangles t(1);
    t.Set(0, c.z1, c.z2, c.z3, c.counterClockwise);
    t.Add(0);
    EXPECT_EQ(PolyListCount(), c.kept ? 1u : 0u) << c.what;
  }

  // Seen edge-on (a zero cross product) is dropped too.
  PolyListReset();
  Triangles line(1);
  line.vertices = {{0, 0, 2 * kOne}, {kOne, kOne, 2 * kOne}, {2 * kOne, 2 * kOne, 2 * kOne}};
  line.Add(0);
  EXPECT_EQ(PolyListCount(), 0u);
}

TEST_F(PolyList, KeyIsThreeQuartersOfTheMeanDepthWithArithmeticShifts) {
  Triangles t(1);
  // The terms are 1.0, 2.0 and -5 >> 2 = -2. A division would truncate -5 / 4 to -1 and make the
  // key one higher.
  t.Set(0, 4 * kOne, 8 * kOne, -5);
  t.Add(0);
  ASSERT_EQ(PolyListCount(), 1u);
  EXPECT_EQ(PolyListItems()[0].key, kOne + 2 * kOne - 2);
}

TEST_F(PolyList, CountsEdgesOfKeptPolygonsOnly) {
  Edge edges[4] = {};
  Triangles t(3);
  t.Set(0, 2 * kOne, 2 * kOne, 2 * kOne);
  t.Set(1, 2 * kOne, 2 * kOne, 2 * kOne);
  t.Set(2, 2 * kOne, 2 * kOne, 2 * kOne, false);
  t.polygons[0].edge[0] = &edges[0];
  t.polygons[0].edge[1] = &edges[1];
  t.polygons[1].edge[0] = &edges[1];  // shared with polygon 0
  t.polygons[1].edge[2] = &edges[2];
  t.polygons[2].edge[0] = &edges[3];  // back-facing: not counted
  t.AddAll();
  EXPECT_EQ(edges[0].visibleCount, 1u);
  EXPECT_EQ(edges[1].visibleCount, 2u);
  EXPECT_EQ(edges[2].visibleCount, 1u);
  EXPECT_EQ(edges[3].visibleCount, 0u);
}

TEST_F(PolyList, DrawsFarthestFirst) {
  Triangles t(4);
  t.SetKey(0, 300000);
  t.SetKey(1, 9000000);
  t.SetKey(2, 150000);
  t.SetKey(3, 2000000);
  t.AddAll();
  PolyListDraw();
  EXPECT_EQ(t.Order(), (std::vector<size_t>{1, 3, 0, 2}));
}

TEST_F(PolyList, EqualKeysDrawInSubmissionOrder) {
  Triangles t(5);
  for (size_t i = 0; i < 5; ++i) t.SetKey(i, 400000);
  t.AddAll();
  PolyListDraw();
  EXPECT_EQ(t.Order(), (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST_F(PolyList, BucketWidthFollowsTheDepthRange) {
  // Keys min, min + 1 and min + range. With a range of 4095 every key has its own bucket; with
  // 4096 the buckets are two keys wide and the first two share one, keeping submission order.
  const int32_t min = 200000;
  const struct {
    int32_t range;
    std::vector<size_t> order;
  } cases[] = {{4095, {2, 1, 0}}, {4096, {2, 0, 1}}};
  for (const auto& c : cases) {
    drawn.clear();
    PolyListReset();
    Triangles t(3);
    t.SetKey(0, min);
    t.SetKey(1, min + 1);
    t.SetKey(2, min + c.range);
    t.AddAll();
    PolyListDraw();
    EXPECT_EQ(t.Order(), c.order) << "range " << c.range;
    // Drawing replaces the key with a bucket number counted from the far end, but leaves the items
    // in submission order. The farthest key gives 4095 - 4095 = 0 at width 1, and 4095 - 4096 / 2
    // = 2047 at width 2.
    EXPECT_EQ(PolyListItems()[2].key, c.range == 4095 ? 0 : 2047);
  }
}

TEST_F(PolyList, DropsPolygonsBeyondItsCapacity) {
  Triangles t(4097);
  // The 4096 keys that fit span a range of 4095, so each has its own bucket and the order is
  // exact. Counting the rejected key would raise the range to 4096 and make neighbours share.
  for (size_t i = 0; i < 4097; ++i) t.SetKey(i, 200000 + static_cast<int32_t>(i));
  t.AddAll();
  EXPECT_EQ(PolyListCount(), 4096u);
  PolyListDraw();
  ASSERT_EQ(drawn.size(), 4096u);
  // Farthest first; the 4097th (the farthest of all) never appears.
  EXPECT_EQ(t.Order().front(), 4095u);
  EXPECT_EQ(t.Order().back(), 0u);
  for (size_t i : t.Order()) EXPECT_NE(i, 4096u);
}

TEST_F(PolyList, CreateReleasesEverythingWhenAnAllocationFails) {
  // The list made in SetUp has to go first, or its memory would be part of the baseline that each
  // failed create is compared with.
  PolyListFree();
  const int64_t before = machine.liveAllocations();
  for (int nth = 1; nth <= 3; ++nth) {
    machine.FailAllocation(nth);
    EXPECT_FALSE(PolyListCreate(16)) << nth;
    EXPECT_EQ(machine.liveAllocations(), before) << nth;
    Triangles t(1);
    t.Set(0, 2 * kOne, 2 * kOne, 2 * kOne);
    PolyListReset();
    t.Add(0);
    EXPECT_EQ(PolyListCount(), 0u);
  }
  machine.FailAllocation(0);
  EXPECT_TRUE(PolyListCreate(16));
}

// A 24-bit image whose every byte is 200, bound as the render target with a window of 4 x 2
// pixels at (1, 1).
struct FadeTarget {
  std::vector<uint8_t> image = std::vector<uint8_t>(3 * 8 * 4, 200);
  FadeTarget() {
    // The surface keeps this address instead of copying the pixels, so the target must outlive the
    // fade. A row is 8 pixels of 3 bytes, hence the pitch of 24.
    EXPECT_EQ(SetSurface(image.data(), 8, 4, 24, 24), 1);
    EXPECT_EQ(SetClip(1, 1, 4, 2), 1);
    EXPECT_TRUE(BindRenderTarget());
  }
  bool InWindow(size_t byte) const {
    const size_t x = (byte % 24) / 3;
    const size_t y = byte / 24;
    return x >= 1 && x <= 4 && y >= 1 && y <= 2;
  }
};

TEST_F(PolyList, FadeBlendsTheWindowTowardTheFadeColour) {
  // Fade colour bytes 100, 0, 255 (bytes 0, 1, 2).
  const uint32_t colour = 0xFF0064;
  // L is the level shifted down by 8 and clamped to 0..255, so a negative level changes nothing
  // and 0xFF00 already gives the pure fade colour. At L = 128 byte 0 becomes 99 + 50 = 149.
  const struct {
    Fixed level;
    uint8_t byte0, byte1, byte2;
  } cases[] = {
      {0, 200, 200, 200},
      {-kOne, 200, 200, 200},
      {0xFF, 200, 200, 200},  // L = 0
      {0x8000, 149, 99, 227},  // L = 128: floor(200 * 127 / 255) + floor(c * 128 / 255)
      {0xFF00, 100, 0, 255},
      {0x7FFFFFFF, 100, 0, 255},
  };
  for (const auto& c : cases) {
    FadeTarget target;
    SetFade(colour, c.level);
    ApplyFade();
    for (size_t i = 0; i < target.image.size(); ++i) {
      const uint8_t want = !target.InWindow(i) ? 200 : i % 3 == 0 ? c.byte0 : i % 3 == 1 ? c.byte1 : c.byte2;
      ASSERT_EQ(target.image[i], want) << "level " << c.level << " byte " << i;
    }
  }
}

TEST_F(PolyList, EmptyListStillFadesTheFrame) {
  FadeTarget target;
  SetFade(0x000000, 0xFF00);
  PolyListDraw();
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(target.image[24 + 3], 0);
  EXPECT_EQ(target.image[0], 200);
}

}  // namespace
