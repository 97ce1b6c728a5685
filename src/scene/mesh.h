// One rigid triangle mesh as loaded from an object file. Each scene object owns its own, since
// the edge counters belong to one drawn instance.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "render/matrix.h"
#include "scene/object_format.h"

struct TexCoord {
  Fixed u, v;  // texels; wrapped by the rasterizer
  uint32_t reserved;
};
static_assert(sizeof(TexCoord) == 12);

struct Edge {
  uint32_t visibleCount;  // front-facing polygons naming the edge in the current frame
};

struct Polygon {
  int32_t pointIndex[3];             // into points and the object's ScreenVertex array
  int32_t normalIndex[3];            // into normals and the object's LitNormal array
  const TexCoord* texCoord[3];       // the records the file names; null where none was loaded
  Edge* edge[3];                     // edge k joins corners k and (k+1) mod 3; null for none
  uint32_t texture;                  // texture number
  uint8_t colour[4];                 // bytes 0..2 in frame-buffer order, byte 3 as in the file
  uint32_t flags;                    // Poly* bits
};

struct Mesh {
  uint32_t pointCount;
  uint32_t normalCount;
  uint32_t texCoordCount;
  uint32_t polygonCount;
  uint32_t edgeCount;  // highest edge index + 1
  Vec3* points;
  Vec3* normals;
  TexCoord* texCoords;
  Polygon* polygons;
  Edge* edges;
};

// Null on failure, after releasing everything; prints nothing.
Mesh* LoadMesh(const char* path);
void FreeMesh(Mesh* mesh);  // null is ignored
