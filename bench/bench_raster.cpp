// Pixel rates of the five span loops and the frame time of the raster fixture show.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/raster/fixture_scene.h"
#include "anim/keyframe_step.h"
#include "main/frame.h"
#include "pc/board.h"
#include "platform/file.h"
#include "render/polylist.h"
#include "render/raster.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/keyframes.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/textures.h"
#include "video/surface.h"

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;

// A 320x200 image bound as the render target, with a 64-texel texture of varied alpha.
struct Target {
  pc::Machine machine;
  std::vector<uint8_t> image = std::vector<uint8_t>(kWidth * kHeight * 3, 40);
  std::vector<uint8_t> atlas = std::vector<uint8_t>(64 * 1024);
  Target() {
    // i * 37 alone repeats every 256 bytes; adding i >> 10 shifts the values by one from each
    // 1024-byte stretch to the next.
    for (size_t i = 0; i < atlas.size(); ++i) atlas[i] = static_cast<uint8_t>(i * 37 + (i >> 10));
    SetSurface(image.data(), kWidth, kHeight, 24, kWidth * 3);
    BindRenderTarget();
  }
  // The destructor body runs before the members are destroyed, so the surface is released while
  // image still exists.
  ~Target() {
    ReleaseSurface();
    RenderStateReset();
  }
};

// A sheared band over the whole window: every row a full-width span, gradients on every value.
TriangleSetup Band(uint32_t mode, const uint8_t* texels) {
  // Zeroed first, so the fields not set below hold zero rather than stack contents.
  TriangleSetup s;
  std::memset(&s, 0, sizeof s);
  s.mode = mode;
  s.firstRow = 0;
  // The last row is inclusive: rows 0 to 199 make the 200 rows that the pixel count in BM_SpanLoop
  // relies on.
  s.lastRow = kHeight - 1;
  s.switchRow = NoSwitchRow;
  s.leftX = 0;
  s.rightX = kWidth << 16;
  s.colour[0] = 10;
  s.colour[1] = 200;
  s.colour[2] = 90;
  s.texels = texels;
  // As a bit mask, 63 keeps a texel coordinate within 0 to 63, the width of a 64-texel texture.
  s.mask = 63;
  s.u = SetupAttribute{0, 0x3000, 0, 0, 0x9000, 0, 0};
  s.v = SetupAttribute{0, 0x8000, 0, 0, 0x2800, 0, 0};
  for (SetupAttribute& c : s.channel) c = SetupAttribute{0x200000, 0x4000, 0, 0, 0x6000, 0, 0};
  return s;
}

void BM_SpanLoop(benchmark::State& state, uint32_t mode) {
  Target target;
  for (auto _ : state) {
    // Built afresh in each iteration so that every fill starts from the same values. The build is
    // timed too, but it is spread over 64000 pixels.
    TriangleSetup s = Band(mode, target.atlas.data());
    FillTriangle(s);
    benchmark::DoNotOptimize(target.image.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  state.SetLabel("items = pixels");
}
BENCHMARK_CAPTURE(BM_SpanLoop, flat, 0u);
BENCHMARK_CAPTURE(BM_SpanLoop, gouraud, PolyGouraud);
BENCHMARK_CAPTURE(BM_SpanLoop, texture, PolyTextured);
BENCHMARK_CAPTURE(BM_SpanLoop, textured_gouraud, PolyTextured | PolyGouraud);
BENCHMARK_CAPTURE(BM_SpanLoop, alpha_texture, PolyTextured | PolyTextureAlpha);

// Triangle setup alone for small triangles of the sizes a few-thousand-polygon mesh gives (edges
// of 2 to 20 pixels), flat or gouraud, scattered over the window; the fill is left out.
void BM_TriangleSetup(benchmark::State& state) {
  Target target;
  const auto mode = static_cast<uint32_t>(state.range(0));
  constexpr int kTriangles = 1024;
  // Triangles share no vertices: triangle i owns entries 3 * i to 3 * i + 2 of both vertices and
  // lit, so one index serves for point and normal.
  std::vector<ScreenVertex> vertices(3 * kTriangles);
  std::vector<LitNormal> lit(3 * kTriangles);
  std::vector<Polygon> polygons(kTriangles);
  // The fixed seed gives the same triangles in every run, which keeps results comparable. The
  // generator wraps modulo 2^32, and its low eight bits are dropped because they repeat with short
  // periods.
  uint32_t seed = 99;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % range;
  };
  for (int i = 0; i < kTriangles; ++i) {
    const Fixed x = static_cast<Fixed>(next(300 << 16)), y = static_cast<Fixed>(next(180 << 16));
    // Sizes are whole pixels from 2 to 19 in 16.16. With x below 300 and y below 180, the far
    // corners stay below 319 and 199, inside the 320x200 window.
    const Fixed size = static_cast<Fixed>((2 + next(18)) << 16);
    vertices[3 * i] = {x, y, 0x40000};
    // The second vertex lies a full size down and less than size across; the third lies a full
    // size across and less than size down. The cross product of these two edges therefore never
    // reaches zero or changes sign, so no triangle is degenerate and all have the same winding.
    vertices[3 * i + 1] = {x + static_cast<Fixed>(next(size)), y + size, 0x40000};
    vertices[3 * i + 2] = {x + size, y + static_cast<Fixed>(next(size)), 0x40000};
    for (int k = 0; k < 3; ++k) {
      polygons[i].pointIndex[k] = polygons[i].normalIndex[k] = 3 * i + k;
      for (int c = 0; c < 3; ++c) lit[3 * i + k].colour[c] = static_cast<uint8_t>(next(256));
    }
    polygons[i].flags = mode;
  }
  TriangleSetup s;
  for (auto _ : state) {
    for (const Polygon& p : polygons) {
      // The result and the memory behind s are both treated as used, so the compiler cannot drop
      // the setup work even though nothing reads it.
      benchmark::DoNotOptimize(SetupTriangle(p, vertices.data(), lit.data(), s));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
  state.SetLabel("items = triangles");
}
BENCHMARK(BM_TriangleSetup)->ArgName("gouraud")->Arg(0)->Arg(PolyGouraud);

// The frame fade over the whole 320x200 image.
void BM_Fade(benchmark::State& state) {
  Target target;
  SetFade(0x304050, 0x8000);
  // The image is not refilled between iterations, so later passes work on pixels that are already
  // faded.
  for (auto _ : state) {
    ApplyFade();
    benchmark::DoNotOptimize(target.image.data());
  }
  // The fade is state outside this function, so it is set back to zero for whatever runs next in
  // the process.
  SetFade(0, 0);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 3);
}
BENCHMARK(BM_Fade);

// The fixture show's main scene over its sky, as the frame loop draws it.
void BM_FixtureFrame(benchmark::State& state) {
  // The process id keeps simultaneous runs from writing to the same file.
  const std::string path = "/tmp/mirvel_bench_raster_" + std::to_string(::getpid()) + ".bin";
  {
    const std::vector<uint8_t> program = fixture_scene::ProgramFile();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the machine is given its path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
  }
  pc::MachineConfig config;
  config.programPath = path;
  pc::Machine machine(config);
  // The calls run from left to right and stop at the first failure, so the textures are loaded
  // only once the archive, polygon list and texture cache are ready.
  if (!ArchiveInit() || !PolyListCreate(4096) || TexCacheCreate(8) == 0 || !LoadTextures("textures/t_mirvel.tex")) {
    state.SkipWithError("fixture show could not be set up");
    return;
  }
  SetAspect(kWidth, kHeight);
  Scene* scene = LoadScene("anims/panels.scn");
  KeyframeSet* set = LoadKeyframes("anims/panels.anm");
  Scene* sky = LoadScene("anims/sky.scn");
  KeyframeSet* skySet = LoadKeyframes("anims/sky.anm");
  std::vector<uint8_t> image(kWidth * kHeight * 3);
  if (scene && set && sky && skySet) {
    // Both sets are stepped 41 times before timing starts. The timed loop only draws, so every
    // iteration renders the same moment of the animation.
    for (int t = 0; t <= 40; ++t) {
      StepKeyframes(*set);
      StepKeyframes(*skySet);
    }
    for (auto _ : state) {
      DrawFrame(image.data(), kWidth, kHeight, Viewport{0, 0, kWidth, kHeight}, *scene, *set, sky, skySet);
      benchmark::DoNotOptimize(image.data());
    }
  } else {
    state.SkipWithError("fixture scenes could not be loaded");
  }
  FreeKeyframes(skySet);
  FreeScene(sky);
  FreeKeyframes(set);
  FreeScene(scene);
  TexCacheFree();
  FreeTextures();
  PolyListFree();
  // Called while image is still in scope, so the surface does not outlive the pixels DrawFrame was
  // given.
  ReleaseSurface();
  RenderStateReset();
  ArchiveShutdown();
  ::unlink(path.c_str());
}
BENCHMARK(BM_FixtureFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
