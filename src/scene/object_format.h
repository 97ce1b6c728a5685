// Object files (".3do"): chunks PNTS, NRMS, ATRS (before PLYS) and PLYS.
#pragma once

#include <cstdint>

#include "scene/chunk_format.h"

namespace object_format {
constexpr uint32_t kTagPoints = chunk::Tag("PNTS");
constexpr uint32_t kTagNormals = chunk::Tag("NRMS");
constexpr uint32_t kTagTexCoords = chunk::Tag("ATRS");
constexpr uint32_t kTagPolygons = chunk::Tag("PLYS");

constexpr uint32_t kPointSize = 12;     // x, y, z Fixed
constexpr uint32_t kNormalSize = 12;    // x, y, z Fixed; z reversed relative to the points
constexpr uint32_t kTexCoordSize = 12;  // u, v Fixed, reserved u32 (0)
constexpr uint32_t kPolygonSize = 60;

// Offsets within a polygon record.
constexpr uint32_t kPolyPointIndices = 0;     // 3 x i32
constexpr uint32_t kPolyNormalIndices = 12;   // 3 x i32
constexpr uint32_t kPolyTexCoordIndices = 24; // 3 x i32
constexpr uint32_t kPolyEdgeIndices = 36;     // 3 x i32; edge k joins corners k and (k+1) mod 3
constexpr uint32_t kPolyTexture = 48;         // u32
constexpr uint32_t kPolyColour = 52;          // 4 bytes; file bytes 0..2 are frame-buffer bytes 2..0
constexpr uint32_t kPolyFlags = 56;           // u32
constexpr int32_t kNoEdge = -1;
}  // namespace object_format

// Polygon flag bits, as stored in the file and kept in memory.
constexpr uint32_t PolyTextured = 0x01;
constexpr uint32_t PolyTextureAlpha = 0x02;
constexpr uint32_t PolyOutline = 0x04;
constexpr uint32_t PolyMagnified = 0x08;
constexpr uint32_t PolyGouraud = 0x10;
constexpr uint32_t PolyEnvMap = 0x20;
