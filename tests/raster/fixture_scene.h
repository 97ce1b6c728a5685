// A small show for looking at the rasterizer: a main scene "panels" of eight quads, one for each
// drawing mode (flat, gouraud, texture, magnified texture, textured gouraud, alpha, environment
// map, outlined), slowly turning, and a background scene "sky" of one large gouraud quad behind
// them. Written as loose resource files or packed into a program file; used by tests and benches.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive_format.h"
#include "platform/file.h"
#include "scene/object_format.h"

namespace fixture_scene {

using Bytes = std::vector<uint8_t>;

inline int32_t Fx(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

inline void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutS32(Bytes& out, int32_t v) { Put32(out, static_cast<uint32_t>(v)); }

inline void Chunk(Bytes& file, const char (&tag)[5], const Bytes& data) {
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(tag[i]));
  Put32(file, static_cast<uint32_t>(data.size()));
  const size_t at = file.size();
  file.resize(at + data.size());
  if (!data.empty()) std::memcpy(file.data() + at, data.data(), data.size());
}

struct Corner {
  double x, y, z;     // point
  double nx, ny, nz;  // normal as stored
  double u, v;        // texels
};

struct Quad {
  Corner corner[4];  // top-left, top-right, bottom-right, bottom-left as seen from the camera
  uint32_t texture;
  uint8_t red, green, blue;
  uint32_t flags;
};

// One object file of quads, each split into the triangles (0, 3, 2) and (0, 2, 1), which run
// counter-clockwise on the screen; the diagonal is the edge the two share.
inline Bytes ObjectFile(const std::vector<Quad>& quads) {
  Bytes points, normals, texCoords, polygons;
  int32_t base = 0, edgeBase = 0;
  for (const Quad& q : quads) {
    for (const Corner& c : q.corner) {
      PutS32(points, Fx(c.x));
      PutS32(points, Fx(c.y));
      PutS32(points, Fx(c.z));
      PutS32(normals, Fx(c.nx));
      PutS32(normals, Fx(c.ny));
      PutS32(normals, Fx(c.nz));
      PutS32(texCoords, Fx(c.u));
      PutS32(texCoords, Fx(c.v));
      Put32(texCoords, 0);
    }
    const int triangles[2][3] = {{0, 3, 2}, {0, 2, 1}};
    // Sides: 0-3, 3-2, 2-0 (the diagonal), then 0-2, 2-1, 1-0.
    const int32_t edges[2][3] = {{edgeBase, edgeBase + 1, edgeBase + 2}, {edgeBase + 2, edgeBase + 3, edgeBase + 4}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) PutS32(polygons, base + triangles[t][k]);
      for (int k = 0; k < 3; ++k) PutS32(polygons, base + triangles[t][k]);
      for (int k = 0; k < 3; ++k) PutS32(polygons, base + triangles[t][k]);
      for (int k = 0; k < 3; ++k) PutS32(polygons, edges[t][k]);
      Put32(polygons, q.texture);
      const uint8_t colour[4] = {q.red, q.green, q.blue, 255};  // the file keeps red first
      polygons.insert(polygons.end(), colour, colour + 4);
      Put32(polygons, q.flags);
    }
    base += 4;
    edgeBase += 5;
  }
  Bytes file;
  Chunk(file, "PNTS", points);
  Chunk(file, "NRMS", normals);
  Chunk(file, "ATRS", texCoords);
  Chunk(file, "PLYS", polygons);
  return file;
}

// A quad facing the camera at depth z, its corner normals leaning outwards by `lean`.
inline Quad FacingQuad(double x0, double y0, double x1, double y1, double z, double lean, double u0, double v0,
                       double u1, double v1, uint32_t texture, uint32_t flags, uint8_t r, uint8_t g, uint8_t b) {
  const double nz = -std::sqrt(1.0 - 2 * lean * lean);
  Quad q{};
  q.corner[0] = {x0, y0, z, -lean, -lean, nz, u0, v0};
  q.corner[1] = {x1, y0, z, lean, -lean, nz, u1, v0};
  q.corner[2] = {x1, y1, z, lean, lean, nz, u1, v1};
  q.corner[3] = {x0, y1, z, -lean, lean, nz, u0, v1};
  q.texture = texture;
  q.flags = flags;
  q.red = r;
  q.green = g;
  q.blue = b;
  return q;
}

struct Light {
  uint8_t blue, green, red, level;
};

// A scene file: its objects (no parents), its lights and a camera with lens 3.2.
inline Bytes SceneFile(const std::vector<std::string>& objects, const std::vector<Light>& lights,
                       const uint8_t ambient[4], int32_t fadeLevel) {
  Bytes load, lght, cmra;
  for (const std::string& name : objects) {
    PutS32(load, -1);
    Put32(load, 0);
    char field[8] = {};
    std::memcpy(field, name.data(), name.size() < 8 ? name.size() : 8);
    load.insert(load.end(), field, field + 8);
  }
  for (const Light& l : lights) {
    PutS32(lght, -1);
    PutS32(lght, -1);
    const uint8_t bytes[4] = {l.blue, l.green, l.red, l.level};
    lght.insert(lght.end(), bytes, bytes + 4);
    lght.insert(lght.end(), 12, 0xFF);
  }
  PutS32(cmra, -1);
  PutS32(cmra, -1);
  PutS32(cmra, 0x33333);
  cmra.insert(cmra.end(), ambient, ambient + 4);
  Put32(cmra, 0);
  Put32(cmra, 0);
  Put32(cmra, 0x10000);
  PutS32(cmra, fadeLevel);
  Put32(cmra, 0x10000);
  Put32(cmra, 0);  // fade toward black
  Bytes file;
  Chunk(file, "LOAD", load);
  Chunk(file, "LGHT", lght);
  Chunk(file, "CMRA", cmra);
  return file;
}

struct Track {
  int32_t initial[9];
  int32_t perFrame[9];  // first differences of one segment over the whole set; all 0 for none
};

inline Track Still(double x = 0, double y = 0, double z = 0, int32_t heading = 0, int32_t pitch = 0) {
  Track t{{Fx(x), Fx(y), Fx(z), heading, pitch, 0, 0x10000, 0x10000, 0x10000}, {}};
  return t;
}

// A keyframe file of `frames` frames; tracks with first differences get one linear segment.
inline Bytes KeyframeFile(uint32_t frames, const std::vector<Track>& tracks) {
  Bytes keys;
  Put32(keys, frames);
  Put32(keys, 0x460000);
  Put32(keys, 0);
  Put32(keys, static_cast<uint32_t>(tracks.size()));
  for (const Track& t : tracks) {
    for (int32_t v : t.initial) PutS32(keys, v);
    for (int i = 0; i < 9; ++i) Put32(keys, 0);
    bool moves = false;
    for (int32_t d : t.perFrame) moves = moves || d != 0;
    Put32(keys, moves ? 1 : 0);
    if (moves) {
      Put32(keys, frames);
      Put32(keys, 1);
      for (int32_t d : t.perFrame) PutS32(keys, d);
      for (int i = 0; i < 9; ++i) Put32(keys, 0);
    }
  }
  Bytes file;
  Chunk(file, "KEYS", keys);
  return file;
}

// Textures: 0 a 64-texel checker, 1 a 32-texel stripe, 2 a 64-texel disc with soft alpha, 3 a
// 256-texel gradient with a grid.
inline Bytes TextureFile() {
  constexpr uint32_t kRows = 320;
  Bytes atlas(kRows * 1024, 0);
  auto texel = [&](uint32_t x, uint32_t y) { return &atlas[4 * (256 * y + x)]; };
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* t = texel(x, y);
      const bool dark = ((x / 8) + (y / 8)) & 1;
      t[0] = static_cast<uint8_t>(dark ? 40 : 200 + x / 2);
      t[1] = static_cast<uint8_t>(dark ? 60 + y : 230);
      t[2] = static_cast<uint8_t>(dark ? 120 : 250 - y);
      t[3] = 255;
    }
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* t = texel(64 + x, y);
      const uint32_t stripe = ((x + y) / 4) & 3;
      const uint8_t colours[4][3] = {{30, 30, 220}, {30, 200, 240}, {220, 220, 220}, {200, 60, 40}};
      std::memcpy(t, colours[stripe], 3);
      t[3] = 255;
    }
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* t = texel(128 + x, y);
      const int dx = static_cast<int>(x) - 32, dy = static_cast<int>(y) - 32;
      const int d2 = dx * dx + dy * dy;
      t[0] = static_cast<uint8_t>(60 + 3 * x);
      t[1] = 255;
      t[2] = static_cast<uint8_t>(255 - 3 * y);
      t[3] = static_cast<uint8_t>(d2 < 12 * 12 ? 255 : d2 < 24 * 24 ? 128 : d2 < 28 * 28 ? 60 : 0);
    }
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* t = texel(x, 64 + y);
      const bool line = (x % 32) < 2 || (y % 32) < 2;
      t[0] = static_cast<uint8_t>(line ? 255 : y);
      t[1] = static_cast<uint8_t>(line ? 255 : (x + y) / 2);
      t[2] = static_cast<uint8_t>(line ? 255 : x);
      t[3] = 255;
    }
  Bytes dir;
  Put32(dir, 4);
  const uint32_t entries[4][2] = {{0, 64}, {64 * 4, 32}, {128 * 4, 64}, {64 * 1024, 256}};
  for (const auto& e : entries) {
    Put32(dir, e[0]);
    Put32(dir, e[1]);
  }
  Bytes file;
  Chunk(file, "TXRS", dir);
  Chunk(file, "TEXR", atlas);
  return file;
}

// Frames in each keyframe set; ticks 0 to kFrames - 2 can be drawn.
constexpr uint32_t kFrames = 200;

// The files as (path, bytes).
inline std::vector<std::pair<std::string, Bytes>> Files() {
  // Eight panels in two rows at depth 10, each 1.6 units square.
  std::vector<Quad> panels;
  const uint32_t T = PolyTextured, A = PolyTextureAlpha, O = PolyOutline, M = PolyMagnified, G = PolyGouraud,
                 E = PolyEnvMap;
  struct Panel {
    uint32_t flags, texture;
    double u0, v0, u1, v1;
  };
  const Panel kinds[8] = {
      {0, 0, 0, 0, 0, 0},           {G, 0, 0, 0, 0, 0},
      {T, 3, -40, 10, 216, 266},    {T | M, 1, 0, 0, 64, 64},
      {T | G | M, 0, -16, -16, 80, 80}, {T | A | M, 2, 0, 0, 64, 64},
      {T | E | M, 0, 0, 0, 0, 0},   {T | O | M | G, 1, 0, 0, 32, 32},
  };
  for (int i = 0; i < 8; ++i) {
    const double x0 = -3.6 + 1.8 * (i % 4) + 0.1, y0 = i < 4 ? -1.7 : 0.1;
    const Panel& k = kinds[i];
    panels.push_back(FacingQuad(x0, y0, x0 + 1.6, y0 + 1.6, 10, 0.45, k.u0, k.v0, k.u1, k.v1, k.texture, k.flags,
                                static_cast<uint8_t>(200 - 20 * i), static_cast<uint8_t>(60 + 20 * i), 90));
  }
  // An outlined triangle pair crossing the gap between the rows, drawn in front of its neighbours.
  panels.push_back(FacingQuad(-0.9, -0.6, 0.9, 0.9, 8, 0.3, 0, 0, 0, 0, 0, O | G, 255, 255, 255));

  const std::vector<Quad> sky = {FacingQuad(-18, -11, 18, 11, 30, 0.6, 0, 0, 0, 0, 0, G, 0, 0, 0)};

  const uint8_t mainAmbient[4] = {30, 30, 40, 255};
  const uint8_t skyAmbient[4] = {60, 20, 10, 255};
  Track turning = Still();
  turning.initial[3] = -0x300;  // heading
  turning.perFrame[3] = 0x8;
  Track tilting = Still();
  tilting.perFrame[4] = 0x10;  // the sky's light changes its pitch
  return {
      {"objects/panels.3do", ObjectFile(panels)},
      {"objects/sky.3do", ObjectFile(sky)},
      {"anims/panels.scn", SceneFile({"PANELS"}, {{220, 235, 255, 255}}, mainAmbient, 0)},
      {"anims/panels.anm", KeyframeFile(kFrames, {turning, Still(0, 0, 0, 0x1400, -0x1000), Still()})},
      {"anims/sky.scn", SceneFile({"SKY"}, {{255, 140, 60, 230}}, skyAmbient, 0x3000)},
      {"anims/sky.anm", KeyframeFile(kFrames, {Still(), tilting, Still()})},
      {"textures/t_mirvel.tex", TextureFile()},
  };
}

// Writes the files below `folder`, in the subfolders their paths name.
inline void WriteFolder(const std::string& folder) {
  for (const char* sub : {"/objects", "/anims", "/textures"}) std::filesystem::create_directories(folder + sub);
  for (const auto& [path, bytes] : Files()) {
    std::ofstream(folder + "/" + path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// A program file: an ELF header whose section table ends the image, then the archive of the files.
inline Bytes ProgramFile() {
  Bytes file(128, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(file.data(), ident, sizeof ident);
  file[0x28] = 64;  // section table at 64
  file[0x3A] = 64;  // one entry of 64 bytes
  file[0x3C] = 1;
  const auto files = Files();
  const uint32_t start = static_cast<uint32_t>(file.size());
  file.insert(file.end(), archive::kSignature, archive::kSignature + 4);
  uint32_t offset = start + 8 + archive::kEntrySize * static_cast<uint32_t>(files.size());
  for (const auto& [path, bytes] : files) {
    Put32(file, offset);
    char key[archive::kKeySize];
    ArchiveKey(path.c_str(), key);
    file.insert(file.end(), key, key + archive::kKeySize);
    offset += static_cast<uint32_t>(bytes.size());
  }
  Put32(file, offset);
  for (const auto& f : files) file.insert(file.end(), f.second.begin(), f.second.end());
  return file;
}

}  // namespace fixture_scene
