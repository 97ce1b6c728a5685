// A small valid show for the scene-data targets: a textured, outlined mesh, a scene of two of them
// with two lights and a camera, its keyframes and a texture file. A target replaces one member
// with its input and draws what loaded for a few frames the way the frame loop does.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kit/curves.h"
#include "kit/mesh.h"
#include "kit/scene.h"
#include "kit/textures.h"
#include "main/frame.h"
#include "anim/keyframe_step.h"
#include "render/polylist.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/keyframes.h"
#include "scene/scene.h"
#include "scene/textures.h"
#include "video/surface.h"

namespace fuzz {

constexpr int32_t kOne = 0x10000;
constexpr char kMeshKey[] = "tri     .3do";
constexpr char kSceneKey[] = "show    .scn";
constexpr char kKeyframesKey[] = "show    .anm";
constexpr char kTexturesKey[] = "t_mirvel.tex";

inline std::vector<uint8_t> ShowMesh() {
  kit::MeshOut mesh;
  mesh.points = {{-kOne, -kOne, 0}, {kOne, -kOne, 0}, {kOne, kOne, 0}, {-kOne, kOne, kOne / 2}};
  mesh.normals = {{0, 0, kOne}, {0, kOne, 0}, {kOne, 0, 0}, {0, 0, -kOne}};
  mesh.texCoords = {{0, 0}, {31 * kOne, 0}, {31 * kOne, 31 * kOne}, {0, 31 * kOne}};
  auto poly = [](std::array<int32_t, 3> p, std::array<int32_t, 3> e, uint32_t texture, uint32_t flags) {
    kit::MeshPolygonOut out;
    out.point = p;
    out.normal = p;
    out.texCoord = p;
    out.edge = e;
    out.texture = texture;
    out.rgb = {200, 120, 40};
    out.flags = flags;
    return out;
  };
  mesh.polygons = {
      poly({0, 1, 2}, {0, 1, 2}, 0, PolyTextured | PolyMagnified | PolyOutline),
      poly({0, 2, 3}, {2, 3, 4}, 1, PolyTextured | PolyTextureAlpha | PolyGouraud),
      poly({0, 2, 1}, {-1, -1, -1}, 0, PolyGouraud | PolyOutline),
      poly({0, 3, 2}, {4, 3, 2}, 1, PolyEnvMap | PolyTextured),
  };
  return kit::WriteMesh(mesh);
}

inline std::vector<uint8_t> ShowScene() {
  kit::SceneOut scene;
  scene.objects.push_back({"TRI", -1, 0});
  scene.objects.push_back({"TRI", 0, 0});
  scene.lights.push_back({});
  scene.lights.push_back({{40, 80, 255}, 128});
  scene.camera = kit::SceneOut::Camera{};
  scene.camera->ambientLevel = 64;
  scene.camera->fadeLevel = kOne / 4;
  return kit::WriteScene(scene);
}

inline std::vector<uint8_t> ShowKeyframes() {
  kit::KeyframesOut set;
  set.frameCount = 8;
  set.flags = 1;  // loops
  auto key = [](int64_t frame, double value) { return kit::Key{frame, value}; };
  std::array<kit::Curve, kit::kChannels> turning;
  turning[3] = kit::Curve({key(0, 0), key(7, 0.5)});
  turning[2] = kit::Curve({key(0, 4), key(7, 6)});
  const std::array<kit::Curve, kit::kChannels> none;
  set.tracks.push_back(kit::FitTrack(turning, {0, 0, 5, 0, 0, 0, 1, 1, 1}));
  set.tracks.push_back(kit::FitTrack(none, {1, 0, 0, 0.2, 0, 0, 0.5, 0.5, 0.5}));
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0, 0.1, 0, 1, 1, 1}));
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0.3, 0.1, 0, 1, 1, 1}));
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0, 0, 0, 1, 1, 1}));
  set.envelopes.push_back(kit::FitEnvelope(kit::Curve({key(0, 0), key(7, 1)}), 0, 5, 0));
  set.envelopes.push_back(kit::FitEnvelope(kit::Curve({key(0, 1), key(7, 0.5)}), 1, 1, 1));
  return kit::WriteKeyframes(set);
}

inline std::vector<uint8_t> ShowTextures() {
  std::vector<kit::Image> images(2);
  for (uint32_t i = 0; i < 2; ++i) {
    images[i].name = "t" + std::to_string(i);
    images[i].size = 32;
    images[i].rgba.resize(images[i].size * images[i].size * 4);
    for (size_t b = 0; b < images[i].rgba.size(); ++b) images[i].rgba[b] = static_cast<uint8_t>(b * 37 + i);
  }
  return kit::WriteTextureFile(kit::PackTextures(images));
}

// The show with the member `key` replaced by `input`.
inline std::vector<kit::MemberData> ShowWith(const char* key, const std::vector<uint8_t>& input) {
  static const std::vector<kit::MemberData> show = {
      {kMeshKey, ShowMesh()}, {kSceneKey, ShowScene()}, {kKeyframesKey, ShowKeyframes()}, {kTexturesKey, ShowTextures()}};
  std::vector<kit::MemberData> members = show;
  for (kit::MemberData& m : members)
    if (m.key == key) m.bytes = input;
  return members;
}

constexpr int32_t kWidth = 320, kHeight = 200;

// What only the first bind allocates (the blend table) is made before any input counts.
inline void WarmUpRenderer() {
  static bool done = [] {
    SharedMachine();
    static uint8_t image[kWidth * kHeight * 3];
    SetSurface(image, kWidth, kHeight, 24, kWidth * 3);
    if (!BindRenderTarget()) std::abort();
    ReleaseSurface();
    return true;
  }();
  (void)done;
}

// Loads the show's textures, scene and keyframes (the scene twice more as the background) and
// draws a few frames; everything is released again. Refusals are fine; crashes and leaks are not.
inline void PlayShow(int frames) {
  if (!PolyListCreate(4096) || TexCacheCreate(4) == 0) std::abort();
  SetAspect(kWidth, kHeight);
  LoadTextures("textures/t_mirvel.tex");
  Scene* scene = LoadScene("anims/show.scn");
  KeyframeSet* set = LoadKeyframes("anims/show.anm");
  Scene* background = LoadScene("anims/show.scn");
  KeyframeSet* backgroundSet = LoadKeyframes("anims/show.anm");
  if (scene && set) {
    static uint8_t image[kWidth * kHeight * 3];
    // A small window keeps the per-pixel work (clear, fade) from dominating an input.
    const Viewport viewport{100, 60, 120, 80};
    bool backgroundOn = background && backgroundSet;
    for (int f = 0; f < frames; ++f) {
      if (backgroundOn && StepKeyframes(*backgroundSet) == 0) backgroundOn = false;
      if (StepKeyframes(*set) == 0) break;
      DrawFrame(image, kWidth, kHeight, viewport, *scene, *set, backgroundOn ? background : nullptr,
                backgroundOn ? backgroundSet : nullptr);
    }
    // Long sets are stepped on without drawing, through their later segments and loops.
    for (int f = 0; f < 512 && StepKeyframes(*set) != 0; ++f) {
    }
  }
  FreeKeyframes(backgroundSet);
  FreeScene(background);
  FreeKeyframes(set);
  FreeScene(scene);
  TexCacheFree();
  FreeTextures();
  PolyListFree();
  ReleaseSurface();
}

// One scene-data input: `key` replaced, the show played, leaks checked.
inline void ShowInput(const char* key, const uint8_t* data, size_t size, int frames = 6) {
  WarmUpRenderer();
  Program program(ShowWith(key, Bytes(data, size)));
  if (!program.open()) std::abort();
  PlayShow(frames);
}

}  // namespace fuzz
