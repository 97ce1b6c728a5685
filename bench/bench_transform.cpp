// Per-frame costs of the vertex pipeline and of the depth sort.
#include <benchmark/benchmark.h>

#include <vector>

#include "pc/board.h"
#include "render/matrix.h"
#include "render/polylist.h"
#include "render/transform.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "video/surface.h"

namespace {

// Fixed-point 1.0 with 16 fraction bits, so kOne / 16 is 0x1000, or 0.0625.
constexpr Fixed kOne = 0x10000;

// A grid mesh of side x side points (one normal per point) two triangles per cell, seen by
// the demo's lens from 6 units away, turned a little so that nothing is axis-aligned.
struct GridObject {
  // The mesh and object below hold raw pointers into these vectors and to each other, so nothing
  // may be resized after construction, and a copied GridObject would still point into the
  // original.
  std::vector<Vec3> points;
  std::vector<Vec3> normals;
  std::vector<Polygon> polygons;
  std::vector<ScreenVertex> vertices;
  std::vector<LitNormal> lit;
  Mesh mesh{};
  SceneObject object{};
  SceneLight lights[2] = {};

  explicit GridObject(int side) {
    for (int j = 0; j < side; ++j) {
      for (int i = 0; i < side; ++i) {
        // Side 40 spans -1.25 to 1.1875 in x and y, with a ripple of 0 to 6/64 in z.
        points.push_back({(i - side / 2) * kOne / 16, (j - side / 2) * kOne / 16, ((i * j) % 7) * kOne / 64});
        normals.push_back({(i % 5) * kOne / 8, (j % 3) * kOne / 8, -kOne / 2});
      }
    }
    for (int j = 0; j + 1 < side; ++j) {
      for (int i = 0; i + 1 < side; ++i) {
        const int a = j * side + i;
        // Both halves share the diagonal a+1 to a+side and wind the same way, so culling treats
        // them alike. With side 40 the first cell gives {0, 40, 1} and {1, 40, 41}.
        const int quads[2][3] = {{a, a + side, a + 1}, {a + 1, a + side, a + side + 1}};
        for (const auto& q : quads) {
          Polygon p{};
          for (int k = 0; k < 3; ++k) p.pointIndex[k] = p.normalIndex[k] = q[k];
          polygons.push_back(p);
        }
      }
    }
    vertices.resize(points.size());
    lit.resize(normals.size());
    mesh = Mesh{static_cast<uint32_t>(points.size()), static_cast<uint32_t>(normals.size()), 0,
                static_cast<uint32_t>(polygons.size()), 0, points.data(), normals.data(), nullptr,
                polygons.data(), nullptr};
    object.mesh = &mesh;
    object.screenVertices = vertices.data();
    object.litNormals = lit.data();
    Matrix turn;
    Matrix move;
    MatRotation(turn, 0x0300, 0x0500, 0x0100);
    MatTranslate(move, kOne / 3, -kOne / 5, 6 * kOne);
    MatMul(object.world, move, turn);
    // Normals are directions, so they take the rotation without the translation.
    object.normalMatrix = turn;
    for (int l = 0; l < 2; ++l) {
      lights[l].colour[0] = lights[l].colour[1] = lights[l].colour[2] = 180;
      // The lights get levels 1.0 and 0.75 (0xC000).
      lights[l].intensity = kOne - l * kOne / 4;
      lights[l].placement.heading = 0x1000 * l;
      lights[l].placement.pitch = 0x0800;
    }
  }
};

struct Renderer {
  // Declared first, so it is destroyed last: the destructor body frees the list and the surface
  // while the machine and image still exist.
  pc::Machine machine;
  std::vector<uint8_t> image = std::vector<uint8_t>(960 * 200);
  Renderer() {
    // 960 is the row pitch, 320 pixels of 3 bytes, and must agree with the size of the image.
    SetSurface(image.data(), 320, 200, 24, 960);
    SetAspect(320, 200);
    BindRenderTarget();
    SceneCamera camera{};
    camera.lens = 0x33333;
    camera.ambientColour[0] = camera.ambientColour[1] = camera.ambientColour[2] = 40;
    camera.ambientLevel = kOne;
    ApplyCameraSettings(camera);
    SetViewMatrix(nullptr);
    // Room for the 39 * 39 * 2 = 3042 triangles of the side 40 grid and for the largest depth
    // sort, 4096.
    PolyListCreate(4096);
  }
  ~Renderer() {
    PolyListFree();
    ReleaseSurface();
  }
};

// Normals rotated and lit by two lights, points transformed and projected: the work per point
// of RenderObject before the polygons are submitted.
void BM_TransformAndLight(benchmark::State& state) {
  Renderer renderer;
  GridObject grid(static_cast<int>(state.range(0)));
  SetLights(2, grid.lights);
  PreparedTransform normalTransform;
  // Prepared once outside the loop and so not timed, whereas PrepareProjection is part of each
  // iteration.
  PrepareTransform(normalTransform, grid.object.normalMatrix);
  for (auto _ : state) {
    TransformNormals(normalTransform, grid.mesh.normalCount, grid.normals.data(), grid.lit.data());
    // Works in place on what TransformNormals has just written, so the order matters.
    LightNormals(grid.mesh.normalCount, grid.lit.data());
    PrepareProjection(grid.object.world);
    TransformAndProject(grid.mesh.pointCount, grid.points.data(), grid.vertices.data());
    benchmark::DoNotOptimize(grid.vertices.data());
    benchmark::DoNotOptimize(grid.lit.data());
  }
  state.SetItemsProcessed(state.iterations() * grid.mesh.pointCount);
  state.counters["points"] = grid.mesh.pointCount;
}
BENCHMARK(BM_TransformAndLight)->Arg(40)->Arg(64);

// The whole object: transform, lighting and submission with culling.
void BM_RenderObject(benchmark::State& state) {
  Renderer renderer;
  GridObject grid(static_cast<int>(state.range(0)));
  SetLights(2, grid.lights);
  for (auto _ : state) {
    // Without this, polygons would pile up from one iteration to the next.
    PolyListReset();
    RenderObject(grid.object);
    benchmark::DoNotOptimize(PolyListCount());
  }
  state.SetItemsProcessed(state.iterations() * grid.mesh.pointCount);
  // The reset comes at the start of an iteration, so the last one's polygons are still counted
  // here.
  state.counters["polygons kept"] = PolyListCount();
}
BENCHMARK(BM_RenderObject)->Arg(40);

void NoDraw(const Polygon&, const ScreenVertex*, const LitNormal*) {}

// The bucket sort of a full list, per polygon (drawing itself left out).
void BM_DepthSort(benchmark::State& state) {
  Renderer renderer;
  const auto count = static_cast<uint32_t>(state.range(0));
  std::vector<ScreenVertex> vertices(3 * count);
  std::vector<Polygon> polygons(count);
  // A fixed seed gives every run the same depths.
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < count; ++i) {
    seed = seed * 1103515245 + 12345;
    // The shift leaves 20 bits, less than 16.0, so z runs from 2.0 to just under 18.0.
    const Fixed z = 2 * kOne + static_cast<Fixed>(seed >> 12);
    vertices[3 * i] = {10 * kOne, 10 * kOne, z};
    vertices[3 * i + 1] = {10 * kOne, 20 * kOne, z + kOne};
    vertices[3 * i + 2] = {20 * kOne, 10 * kOne, z + 2 * kOne};
    for (int k = 0; k < 3; ++k) polygons[i].pointIndex[k] = static_cast<int32_t>(3 * i + k);
  }
  PolyListSetDrawer(NoDraw);
  for (auto _ : state) {
    // Refilling the list is kept off the clock, leaving PolyListDraw as the timed work.
    state.PauseTiming();
    PolyListReset();
    for (uint32_t i = 0; i < count; ++i) PolyListAdd(polygons[i], vertices.data(), nullptr);
    state.ResumeTiming();
    PolyListDraw();
  }
  // The drawer outlives this function, so NoDraw is taken out before another benchmark runs.
  PolyListSetDrawer(nullptr);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DepthSort)->Arg(500)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
