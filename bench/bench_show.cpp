// The whole show on the virtual clock, without a window and without output files: every frame
// of the normal run and of the hidden part, stepped, drawn and presented as the frame loop does
// it (one tick per presented frame), plus the music mixed at 44100 Hz stereo over the show's
// length. Prints per scene and overall frames per second, the median frame time against the
// frame's unavoidable memory traffic, the mixer's multiple of real time, start-up time and peak
// resident memory.
//
// The show is the one packed into this build's mirvel; while that archive holds no show, a
// synthetic one of the same shape (meshes of a few thousand polygons, textured, gouraud, alpha,
// outlined, over full-screen backgrounds) is written with the kit's writers. Pass a program file
// with its archive as the first argument to measure another show. `--every N` draws only every
// N-th frame (the lists still step every tick), for profiling under callgrind in reasonable time;
// `--scene NAME` draws only the frames of scenes whose file name contains NAME.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "anim/keyframe_step.h"
#include "kit/archive_writer.h"
#include "kit/curves.h"
#include "kit/error.h"
#include "kit/mesh.h"
#include "kit/scene.h"
#include "kit/textures.h"
#include "main/frame.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/board.h"
#include "platform/extender.h"
#include "platform/file.h"
#include "render/polylist.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/keyframes.h"
#include "scene/object_format.h"
#include "scene/scene.h"
#include "scene/textures.h"
#include "sound/mixer.h"
#include "sound/output_format.h"
#include "video/surface.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;
constexpr uint32_t kImageBytes = kWidth * kHeight * 3;
constexpr int32_t kPolygonLimit = 4096;
constexpr int32_t kTextureCacheSlots = 8;
constexpr uint32_t kTickRate = 70;
constexpr uint32_t kMixRate = 44100;

// Draw every N-th frame only (profiling); 1 = every frame.
uint32_t drawEvery = 1;
// Draw only the scenes whose name contains this; empty = all.
std::string sceneFilter;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// ------------------------------------------------------------------ the synthetic show

constexpr double kPi = 3.14159265358979323846;
int32_t Fx(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

// A torus (or, with tube = 0, a sphere of radius ring) of rings x sides quads, two triangles
// each, with shared edges numbered for the outliner. flagsOf(i) gives triangle i's flags.
template <typename Flags>
kit::MeshOut Surface(double ring, double tube, int rings, int sides, bool bothSides, uint32_t texture,
                     double texels, Flags flagsOf) {
  kit::MeshOut mesh;
  const bool sphere = tube == 0;
  const int rows = sphere ? sides + 1 : sides;
  for (int i = 0; i < rings; ++i) {
    const double a = 2 * kPi * i / rings;
    for (int j = 0; j < rows; ++j) {
      double x, y, z, nx, ny, nz;
      if (sphere) {
        const double b = kPi * j / sides - kPi / 2;
        nx = std::cos(b) * std::cos(a), ny = std::sin(b), nz = std::cos(b) * std::sin(a);
        x = ring * nx, y = ring * ny, z = ring * nz;
      } else {
        const double b = 2 * kPi * j / sides;
        nx = std::cos(b) * std::cos(a), ny = std::sin(b), nz = std::cos(b) * std::sin(a);
        x = (ring + tube * std::cos(b)) * std::cos(a), y = tube * std::sin(b), z = (ring + tube * std::cos(b)) * std::sin(a);
      }
      mesh.points.push_back({Fx(x), Fx(y), Fx(z)});
      mesh.normals.push_back({Fx(nx), Fx(ny), Fx(-nz)});
      mesh.texCoords.push_back({Fx(texels * i / rings * 4), Fx(texels * j / rows * 2)});
    }
  }
  std::map<std::pair<int, int>, int> edges;
  auto edge = [&](int p, int q) {
    const auto key = std::minmax(p, q);
    auto it = edges.find(key);
    if (it != edges.end()) return it->second;
    const int id = static_cast<int>(edges.size());
    edges[key] = id;
    return id;
  };
  const int bands = sphere ? sides : sides;
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < bands; ++j) {
      const int i1 = (i + 1) % rings, j1 = sphere ? j + 1 : (j + 1) % sides;
      const int a = i * rows + j, b = i1 * rows + j, c = i1 * rows + j1, d = i * rows + j1;
      const int tris[2][3] = {{a, b, c}, {a, c, d}};
      for (const auto& t : tris) {
        for (int side = 0; side < (bothSides ? 2 : 1); ++side) {
          kit::MeshPolygonOut p;
          p.point = {t[0], side ? t[2] : t[1], side ? t[1] : t[2]};
          p.normal = p.point;
          p.texCoord = p.point;
          p.edge = {edge(p.point[0], p.point[1]), edge(p.point[1], p.point[2]), edge(p.point[2], p.point[0])};
          p.texture = texture;
          const uint32_t n = static_cast<uint32_t>(mesh.polygons.size());
          p.rgb = {static_cast<uint8_t>(90 + n * 7 % 160), static_cast<uint8_t>(60 + n * 13 % 190),
                   static_cast<uint8_t>(40 + n * 29 % 200)};
          p.flags = flagsOf(n);
          mesh.polygons.push_back(p);
        }
      }
    }
  }
  return mesh;
}

kit::Image Checker(const std::string& name, uint32_t size, bool alpha) {
  kit::Image image;
  image.name = name;
  image.size = size;
  image.rgba.resize(size * size * 4);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* t = &image.rgba[4 * (y * size + x)];
      const bool on = ((x / 8) ^ (y / 8)) & 1;
      t[0] = static_cast<uint8_t>(on ? 230 : 40 + x * 3);
      t[1] = static_cast<uint8_t>(on ? 200 : 60 + y * 2);
      t[2] = static_cast<uint8_t>(on ? 90 : 150);
      t[3] = alpha ? static_cast<uint8_t>(((x + y) * 255) / (2 * size - 2)) : 255;
    }
  }
  return image;
}

std::string Key(const std::string& file) { return kit::MemberKey(file); }

kit::Curve Turn(uint32_t frames, double turns) {
  return kit::Curve({kit::Key{0, 0, kit::Interp::Linear}, kit::Key{static_cast<int64_t>(frames), turns}});
}

// One scene: the given objects at their places, turning; one light, the camera at the origin.
struct Placed {
  std::string object;
  double x, y, z, turns;
};
void AddScene(const std::string& name, uint32_t frames, const std::vector<Placed>& objects, int32_t fadeLevel,
              std::vector<kit::MemberData>& members) {
  kit::SceneOut scene;
  kit::KeyframesOut set;
  set.frameCount = frames;
  for (const Placed& p : objects) {
    std::string upper = p.object;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    scene.objects.push_back({upper, -1, 0});
    std::array<kit::Curve, kit::kChannels> curves;
    curves[3] = Turn(frames, p.turns);
    curves[4] = Turn(frames, p.turns / 3);
    set.tracks.push_back(kit::FitTrack(curves, {p.x, p.y, p.z, 0, 0, 0, 1, 1, 1}));
  }
  scene.lights.push_back({});
  scene.camera = kit::SceneOut::Camera{};
  scene.camera->ambientLevel = 60;
  scene.camera->fadeLevel = fadeLevel;
  const std::array<kit::Curve, kit::kChannels> none;
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0.1, 0.12, 0, 1, 1, 1}));
  std::array<kit::Curve, kit::kChannels> camera;
  camera[5] = Turn(frames, 0.05);
  set.tracks.push_back(kit::FitTrack(camera, {0, 0, 0, 0, 0, 0, 1, 1, 1}));
  members.push_back({Key(name + ".scn"), kit::WriteScene(scene)});
  members.push_back({Key(name + ".anm"), kit::WriteKeyframes(set)});
}

std::string WriteSyntheticShow() {
  using namespace object_format;
  std::vector<kit::MemberData> members;
  auto mesh = [&](const std::string& name, const kit::MeshOut& m) {
    members.push_back({Key(name + ".3do"), kit::WriteMesh(m)});
  };
  // Textures 0 and 1: 64-texel opaque and alpha; 2: a 32-texel one for magnification.
  members.push_back({Key("t_mirvel.tex"), kit::WriteTextureFile(kit::PackTextures(
                                               {Checker("stone", 64, false), Checker("glass", 64, true),
                                                Checker("small", 32, false)}))});
  mesh("ring", Surface(1.2, 0.45, 48, 24, false, 0, 64, [](uint32_t) { return PolyTextured | PolyGouraud | PolyOutline; }));
  mesh("glass", Surface(0.9, 0.3, 32, 16, false, 1, 64, [](uint32_t) { return PolyTextured | PolyTextureAlpha; }));
  mesh("ball", Surface(0.8, 0, 24, 16, false, 2, 32, [](uint32_t n) {
         const uint32_t kinds[] = {PolyGouraud, PolyTextured | PolyMagnified, PolyTextured | PolyEnvMap | PolyGouraud, 0};
         return kinds[(n / 64) % 4];
       }));
  mesh("dome", Surface(40, 0, 24, 12, true, 0, 64, [](uint32_t) { return PolyGouraud; }));
  mesh("stars", Surface(30, 0, 40, 20, true, 0, 64, [](uint32_t) { return 0u; }));

  const char* const mainNames[] = {"intro", "space", "car", "pond", "attic", "burns"};
  for (int s = 0; s < 6; ++s) {
    AddScene(mainNames[s], 420,
             {{"ring", -0.9, 0.1, 6.0, 1.0 + s * 0.2}, {"glass", 1.1, -0.3, 5.0, -1.5}, {"ball", 0.2, 0.9, 7.0, 0.7}},
             s == 0 || s == 5 ? 0x4000 : 0, members);
  }
  AddScene("duck", 700, {{"ring", 0, 0, 5.0, 2.0}, {"ball", 1.2, 0.2, 6.0, 1.0}, {"glass", -1.2, -0.2, 5.5, 1.0}}, 0,
           members);
  AddScene("bspace", 1400, {{"stars", 0, 0, 0, 0.3}}, 0, members);
  AddScene("sky", 5000, {{"dome", 0, 0, 0, 0.2}}, 0, members);
  AddScene("skyduck", 5000, {{"dome", 0, 0, 0, 0.4}}, 0, members);

  const std::string self = "/proc/self/exe";
  std::vector<uint8_t> image = kit::ReadFile(self);
  image.resize(kit::ImageEnd(image, self));
  const std::string path = "/tmp/mirvel_bench_show_" + std::to_string(::getpid());
  kit::WriteFileAtomic(path, kit::AppendArchive(std::move(image), members, path));
  return path;
}

// ------------------------------------------------------------------ one part of the show

struct Entry {
  const char* scene;
  const char* keyframes;
};
constexpr Entry kMainEntries[] = {
    {"anims/intro.scn", "anims/intro.anm"}, {"anims/space.scn", "anims/space.anm"},
    {"anims/car.scn", "anims/car.anm"},     {"anims/pond.scn", "anims/pond.anm"},
    {"anims/attic.scn", "anims/attic.anm"}, {"anims/burns.scn", "anims/burns.anm"},
};
constexpr Entry kBackgroundEntries[] = {{"anims/bspace.scn", "anims/bspace.anm"}, {"anims/sky.scn", "anims/sky.anm"}};
constexpr Entry kHiddenMain[] = {{"anims/duck.scn", "anims/duck.anm"}};
constexpr Entry kHiddenBackground[] = {{"anims/skyduck.scn", "anims/skyduck.anm"}};

struct List {
  std::vector<Scene*> scenes;
  std::vector<KeyframeSet*> sets;
  size_t current = 0;
  bool done() const { return current >= scenes.size(); }
};

bool Load(List& list, const Entry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    list.scenes.push_back(LoadScene(entries[i].scene));
    list.sets.push_back(LoadKeyframes(entries[i].keyframes));
    if (!list.scenes.back() || !list.sets.back()) {
      std::fprintf(stderr, "bench_show: could not load %s or %s\n", entries[i].scene, entries[i].keyframes);
      return false;
    }
  }
  return true;
}

void Free(List& list) {
  for (Scene* s : list.scenes) FreeScene(s);
  for (KeyframeSet* k : list.sets) FreeKeyframes(k);
  list = List{};
}

struct SceneFigures {
  std::string name;
  std::vector<double> frameSeconds;
  double total = 0;
};

struct PartFigures {
  std::string name;
  double startup = 0;
  std::vector<SceneFigures> scenes;
  double mixedSeconds = 0;  // of sound
  double mixingSeconds = 0;  // of time
  std::string mixSource;
};

// The music over the show's length at 44100 Hz stereo 16-bit, as the card's interrupt would run
// it: one mixing cycle per block, the player's 70 Hz ticks in between. Only the cycles are timed.
void MixShow(Module* module, uint32_t showFrames, PartFigures& figures) {
  outputRate = kMixRate;
  outputChannels = 2;
  outputBits = 16;
  framesPerBlock = kMixRate / 64;
  const uint32_t blockBytes = framesPerBlock * 4;
  std::vector<uint8_t> blocks(2 * blockBytes);
  fillBlock = blocks.data();
  playBlock = blocks.data() + blockBytes;
  std::vector<Voice> voices;
  std::vector<uint32_t> storage;
  if (!MixerAlloc()) return;
  const bool song = module && PlayerInit() && StartModule(module);
  if (!song) {
    // No module: every one of the 16 voices plays a looping sample, the heaviest load.
    constexpr uint32_t kFrames = 32768;
    storage.resize(4 + kFrames / 4);
    Sample* sample = reinterpret_cast<Sample*>(storage.data());
    *sample = Sample{46, kFrames, 22050, 8, 1};
    uint8_t* data = const_cast<uint8_t*>(SampleData(sample));
    for (uint32_t i = 0; i < kFrames; ++i) data[i] = static_cast<uint8_t>(i * 37);
    voices.resize(16);
    for (size_t i = 0; i < voices.size(); ++i) {
      Voice& v = voices[i];
      v = Voice{};
      v.sample = sample;
      v.pitch = 0x8000 + static_cast<int32_t>(i) * 0x1800;
      v.volume = static_cast<uint16_t>(0x8000 + i * 0x700);
      v.pan = static_cast<int16_t>(-30000 + static_cast<int>(i) * 4000);
      v.loopStart = 1000;
      v.loopEnd = kFrames;
      v.masterLevel = &masterLevel;
      v.flags = VoiceActive | VoiceLoop;
      VoiceLink(&v);
    }
  }
  figures.mixSource = song ? "the show's module" : "16 looping voices (no module in the archive)";
  const uint64_t soundFrames = uint64_t{showFrames} * kMixRate / kTickRate;
  const uint64_t blocksToMix = soundFrames / framesPerBlock;
  uint64_t ticks = 0;
  Clock::duration spent{};
  for (uint64_t b = 0; b < blocksToMix; ++b) {
    // The ticks due by the start of this block.
    const uint64_t due = b * framesPerBlock * kTickRate / kMixRate;
    for (; song && ticks <= due; ++ticks) PlayerTick();
    const auto t0 = Clock::now();
    MixVoices();
    AdvanceVoices();
    ConvertMixBlock();
    spent += Clock::now() - t0;
  }
  figures.mixedSeconds = static_cast<double>(blocksToMix * framesPerBlock) / kMixRate;
  figures.mixingSeconds = Seconds(spent);
  if (song) {
    StopModule();
    PlayerShutdown();
  }
  for (Voice& v : voices) VoiceUnlink(&v);
  MixerFree();
  fillBlock = playBlock = nullptr;
}

bool RunPart(const std::string& program, bool hidden, PartFigures& figures) {
  pc::MachineConfig config;
  config.programPath = program;
  pc::Machine machine(config);
  figures.name = hidden ? "hidden part" : "normal run";

  // Start-up as the program does it: archive, every load, the tables.
  List mainList, backList;
  Module* module = nullptr;
  const auto t0 = Clock::now();
  soundMarker = hidden ? 0 : kSoundMarker;  // the module loader wants a card
  outputRate = kMixRate;
  outputChannels = 2;
  outputBits = 16;
  framesPerBlock = kMixRate / 64;
  bool ok = ArchiveInit() && PolyListCreate(kPolygonLimit);
  if (ok) {
    LoadTextures("textures/t_mirvel.tex");
    ok = hidden ? Load(mainList, kHiddenMain, 1) && Load(backList, kHiddenBackground, 1)
                : Load(mainList, kMainEntries, 6) && Load(backList, kBackgroundEntries, 2);
  }
  ok = ok && TexCacheCreate(kTextureCacheSlots) != 0;
  if (ok && !hidden) module = LoadModule("music/mirvel.dms");  // a show may come without music
  SetAspect(kWidth, kHeight);
  auto* backBuffer = static_cast<uint8_t*>(MemAlloc(kImageBytes));
  ok = ok && backBuffer && SetSurface(backBuffer, kWidth, kHeight, 24, kWidth * 3) && BindRenderTarget();
  if (ok) FillRect(0, 0, kWidth - 1, kHeight - 1, 0);
  figures.startup = Seconds(Clock::now() - t0);
  if (!ok) {
    std::fprintf(stderr, "bench_show: the %s could not be set up\n", figures.name.c_str());
    return false;
  }

  // The screen: a 24-bit frame buffer, the mode the program takes first.
  std::vector<uint8_t> screen(kImageBytes);
  const Viewport viewport{0, 0, kWidth, kHeight};
  const Entry* names = hidden ? kHiddenMain : kMainEntries;
  for (size_t i = 0; i < mainList.scenes.size(); ++i) figures.scenes.push_back({names[i].scene, {}, 0});

  uint32_t frames = 0;
  uint32_t tick = 0;
  for (;;) {
    const auto f0 = Clock::now();
    // One tick per presented frame on the virtual clock; the lists move on as the frame loop's do.
    while (!backList.done() && !StepKeyframes(*backList.sets[backList.current])) ++backList.current;
    bool over = false;
    while (!StepKeyframes(*mainList.sets[mainList.current])) {
      if (mainList.current + 1 >= mainList.scenes.size()) {
        over = true;
        break;
      }
      ++mainList.current;
    }
    if (over) break;
    const size_t scene = mainList.current;
    if (++tick % drawEvery != 0) continue;
    if (!sceneFilter.empty() && figures.scenes[scene].name.find(sceneFilter) == std::string::npos) continue;
    DrawFrame(backBuffer, kWidth, kHeight, viewport, *mainList.scenes[scene], *mainList.sets[scene],
              backList.done() ? nullptr : backList.scenes[backList.current],
              backList.done() ? nullptr : backList.sets[backList.current]);
    SetSurface(screen.data(), kWidth, kHeight, 24, kWidth * 3);
    SetClip(0, 0, kWidth - 1, kHeight - 1);
    Blit(0, 0, kWidth - 1, kHeight - 1, backBuffer, 24);
    const double spent = Seconds(Clock::now() - f0);
    figures.scenes[scene].frameSeconds.push_back(spent);
    figures.scenes[scene].total += spent;
    ++frames;
  }

  if (!hidden) MixShow(module, frames * drawEvery, figures);

  if (module) FreeModule(module);
  Free(mainList);
  Free(backList);
  ReleaseSurface();
  MemFree(backBuffer);
  TexCacheFree();
  FreeTextures();
  PolyListFree();
  RenderStateReset();
  ArchiveShutdown();
  soundMarker = 0;
  return true;
}

// The frame's unavoidable memory traffic: clearing the image, fading it in place and copying it
// to the screen, as memset and memcpy of the same bytes.
double MemoryFloor() {
  std::vector<uint8_t> image(kImageBytes, 1), faded(kImageBytes), screen(kImageBytes);
  std::vector<double> times;
  for (int i = 0; i < 2001; ++i) {
    const auto t0 = Clock::now();
    std::memset(image.data(), 0, kImageBytes);
    std::memcpy(faded.data(), image.data(), kImageBytes);
    std::memcpy(screen.data(), faded.data(), kImageBytes);
    asm volatile("" : : "r"(screen.data()) : "memory");
    times.push_back(Seconds(Clock::now() - t0));
  }
  return Median(times);
}

bool HasShow(const std::string& program) {
  pc::MachineConfig config;
  config.programPath = program;
  pc::Machine machine(config);
  bool found = false;
  if (ArchiveInit()) {
    const FileHandle f = FileOpen("anims/intro.scn");
    if (f != kNoFile) {
      found = true;
      FileClose(f);
    }
    ArchiveShutdown();
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i + 1 < args.size();) {
    if (args[i] == "--every") {
      drawEvery = static_cast<uint32_t>(std::max(1L, std::strtol(args[i + 1].c_str(), nullptr, 10)));
    } else if (args[i] == "--scene") {
      sceneFilter = args[i + 1];
    } else {
      ++i;
      continue;
    }
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
  }
  argc = static_cast<int>(args.size()) + 1;
  std::string program = argc > 1 ? args[0] : std::string(MIRVEL_BINARY_DIR) + "/mirvel";
  std::string temporary;
  if (argc <= 1 && (::access(program.c_str(), R_OK) != 0 || !HasShow(program))) {
    try {
      temporary = program = WriteSyntheticShow();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_show: %s\n", e.what());
      return 1;
    }
    std::printf("Show: synthetic (this build's mirvel holds no show yet)\n");
  } else {
    std::printf("Show: %s\n", program.c_str());
  }

  const double floor = MemoryFloor();
  PartFigures parts[2];
  for (int hidden = 0; hidden < 2; ++hidden) {
    if (!RunPart(program, hidden == 1, parts[hidden])) return 1;
  }
  if (!temporary.empty()) ::unlink(temporary.c_str());

  std::printf("Memory floor per frame (memset + 2 x memcpy of %u bytes): %.1f us\n", kImageBytes, floor * 1e6);
  std::printf("%-24s %8s %10s %12s %10s\n", "scene", "frames", "frames/s", "median us", "x floor");
  std::vector<double> all;
  double allTotal = 0;
  for (const PartFigures& part : parts) {
    std::printf("-- %s (start-up %.2f ms)\n", part.name.c_str(), part.startup * 1e3);
    std::vector<double> partAll;
    double partTotal = 0;
    for (const SceneFigures& s : part.scenes) {
      const double median = Median(s.frameSeconds);
      std::printf("%-24s %8zu %10.0f %12.1f %10.1f\n", s.name.c_str(), s.frameSeconds.size(),
                  s.total > 0 ? s.frameSeconds.size() / s.total : 0.0, median * 1e6, median / floor);
      partAll.insert(partAll.end(), s.frameSeconds.begin(), s.frameSeconds.end());
      partTotal += s.total;
    }
    const double median = Median(partAll);
    std::printf("%-24s %8zu %10.0f %12.1f %10.1f\n", "all", partAll.size(), partTotal > 0 ? partAll.size() / partTotal : 0.0, median * 1e6,
                median / floor);
    all.insert(all.end(), partAll.begin(), partAll.end());
    allTotal += partTotal;
  }
  const double median = Median(all);
  std::printf("%-24s %8zu %10.0f %12.1f %10.1f   (target >= 2000 frames/s)\n", "whole show", all.size(),
              allTotal > 0 ? all.size() / allTotal : 0.0, median * 1e6, median / floor);
  const PartFigures& normal = parts[0];
  std::printf("Mixer: %.0fx real time at 44100 Hz stereo, %.1f s of %s mixed in %.1f ms   (target >= 1000x)\n",
              normal.mixingSeconds > 0 ? normal.mixedSeconds / normal.mixingSeconds : 0.0, normal.mixedSeconds,
              normal.mixSource.c_str(), normal.mixingSeconds * 1e3);
  std::printf("Start-up: %.2f ms normal run, %.2f ms hidden part   (target < 50 ms)\n", parts[0].startup * 1e3,
              parts[1].startup * 1e3);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("Peak resident memory: %.1f MB   (target < 64 MB)\n", usage.ru_maxrss / 1024.0);
  return 0;
}
