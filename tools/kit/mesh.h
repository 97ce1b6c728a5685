// Object files from Wavefront OBJ models.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/textures.h"

namespace kit {

struct MeshPolygonOut {
  std::array<int32_t, 3> point, normal, texCoord, edge;
  uint32_t texture = 0;
  std::array<uint8_t, 3> rgb{};  // red, green, blue
  uint32_t flags = 0;
};

struct MeshOut {
  std::vector<std::array<int32_t, 3>> points;   // Fixed, the program's frame
  std::vector<std::array<int32_t, 3>> normals;  // Fixed, stored with z reversed
  std::vector<std::array<int32_t, 2>> texCoords;  // Fixed texels
  std::vector<MeshPolygonOut> polygons;
};

std::vector<uint8_t> WriteMesh(const MeshOut& mesh);

struct ObjOptions {
  const TextureMap* textures = nullptr;
  double creaseDegrees = 45;
  bool recomputeNormals = false;  // ignore the file's normals
  bool keepAxes = false;          // take coordinates as they are instead of y-up
  double scale = 1.0;
  bool outlineAll = false;
};

MeshOut ImportObj(const std::string& path, const ObjOptions& options);

int MeshCommand(const std::vector<std::string>& args);

}  // namespace kit
