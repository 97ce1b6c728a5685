// The object file loader.
#include "scene/mesh.h"

#include <cstring>

#include "platform/extender.h"
#include "scene/chunk_reader.h"

namespace {

using namespace object_format;

void* AllocZeroed(uint32_t size) {
  void* p = MemAlloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}

// Reads a whole PNTS, NRMS or ATRS chunk; the count is the integer quotient.
template <typename T>
bool LoadArray(ChunkReader& reader, T*& array, uint32_t& count, uint32_t recordSize) {
  array = static_cast<T*>(MemAlloc(reader.size));
  if (!array) return false;
  if (!ChunkRead(reader, array, reader.size)) return false;
  count = reader.size / recordSize;
  return true;
}

bool IndexIn(int32_t index, uint32_t count) { return index >= 0 && static_cast<uint32_t>(index) < count; }

// Reads the polygon records and prepares them: colours to frame-buffer order, texture
// coordinates resolved against what is loaded so far, the edge records built.
bool LoadPolygons(ChunkReader& reader, Mesh& mesh) {
  uint8_t* raw = static_cast<uint8_t*>(MemAlloc(reader.size));
  if (!raw) return false;
  if (!ChunkRead(reader, raw, reader.size)) {
    MemFree(raw);
    return false;
  }
  const uint32_t count = reader.size / kPolygonSize;
  bool ok = true;
  if (count > 0) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(Polygon);
    mesh.polygons = bytes <= UINT32_MAX ? static_cast<Polygon*>(AllocZeroed(static_cast<uint32_t>(bytes))) : nullptr;
    ok = mesh.polygons != nullptr;
  }
  mesh.polygonCount = ok ? count : 0;
  int64_t highestEdge = -1;
  // Edge indices are dense, so one beyond three per polygon cannot be right (and would make
  // the edge array absurdly large).
  const int64_t edgeLimit = 3 * static_cast<int64_t>(count);
  for (uint32_t n = 0; ok && n < count; ++n) {
    const uint8_t* rec = raw + n * kPolygonSize;
    Polygon& poly = mesh.polygons[n];
    for (int k = 0; k < 3; ++k) {
      poly.pointIndex[k] = LoadI32(rec + kPolyPointIndices + 4 * k);
      poly.normalIndex[k] = LoadI32(rec + kPolyNormalIndices + 4 * k);
    }
    poly.texture = LoadU32(rec + kPolyTexture);
    poly.colour[0] = rec[kPolyColour + 2];
    poly.colour[1] = rec[kPolyColour + 1];
    poly.colour[2] = rec[kPolyColour + 0];
    poly.colour[3] = rec[kPolyColour + 3];
    poly.flags = LoadU32(rec + kPolyFlags);
    // Env-mapped polygons take their coordinates from the normals instead.
    const bool drawsTexCoords = (poly.flags & PolyTextured) && !(poly.flags & PolyEnvMap);
    for (int k = 0; k < 3; ++k) {
      const int32_t t = LoadI32(rec + kPolyTexCoordIndices + 4 * k);
      if (IndexIn(t, mesh.texCoordCount)) poly.texCoord[k] = &mesh.texCoords[t];
      else if (drawsTexCoords) ok = false;
      const int32_t e = LoadI32(rec + kPolyEdgeIndices + 4 * k);
      if (e < kNoEdge || e >= edgeLimit) ok = false;
      else if (e > highestEdge) highestEdge = e;
    }
  }
  if (ok && highestEdge >= 0) {
    mesh.edgeCount = static_cast<uint32_t>(highestEdge + 1);
    mesh.edges = static_cast<Edge*>(AllocZeroed(mesh.edgeCount * static_cast<uint32_t>(sizeof(Edge))));
    if (!mesh.edges) {
      mesh.edgeCount = 0;
      ok = false;
    }
  }
  for (uint32_t n = 0; ok && n < count; ++n) {
    const uint8_t* rec = raw + n * kPolygonSize;
    for (int k = 0; k < 3; ++k) {
      const int32_t e = LoadI32(rec + kPolyEdgeIndices + 4 * k);
      mesh.polygons[n].edge[k] = e == kNoEdge ? nullptr : &mesh.edges[e];
    }
  }
  MemFree(raw);
  return ok;
}

// Whether drawing any polygon would read a point or normal outside its array.
bool IndicesInRange(const Mesh& mesh) {
  for (uint32_t n = 0; n < mesh.polygonCount; ++n) {
    const Polygon& poly = mesh.polygons[n];
    const bool readsNormals = (poly.flags & (PolyGouraud | PolyEnvMap)) != 0;
    for (int k = 0; k < 3; ++k) {
      if (!IndexIn(poly.pointIndex[k], mesh.pointCount)) return false;
      if (readsNormals && !IndexIn(poly.normalIndex[k], mesh.normalCount)) return false;
    }
  }
  return true;
}

// One chunk; false refuses the file. *stop is set when a failed skip ends the file early.
bool LoadChunk(ChunkReader& reader, Mesh& mesh, bool seen[4], bool& stop) {
  int which;
  switch (reader.tag) {
    case kTagPoints: which = 0; break;
    case kTagNormals: which = 1; break;
    case kTagTexCoords: which = 2; break;
    case kTagPolygons: which = 3; break;
    default: which = -1; break;
  }
  if (which >= 0) {
    if (!ChunkFits(reader)) return false;
    // The first chunk of a tag wins; an empty one leaves the array absent.
    if (!seen[which] && reader.size != 0) {
      seen[which] = true;
      switch (which) {
        case 0: return LoadArray(reader, mesh.points, mesh.pointCount, kPointSize);
        case 1: return LoadArray(reader, mesh.normals, mesh.normalCount, kNormalSize);
        case 2: return LoadArray(reader, mesh.texCoords, mesh.texCoordCount, kTexCoordSize);
        default: return LoadPolygons(reader, mesh);
      }
    }
  }
  if (!ChunkSkip(reader)) stop = true;
  return true;
}

}  // namespace

Mesh* LoadMesh(const char* path) {
  Mesh* mesh = static_cast<Mesh*>(AllocZeroed(sizeof(Mesh)));
  if (!mesh) return nullptr;
  ChunkReader reader;
  if (!ChunkOpen(reader, path)) {
    MemFree(mesh);
    return nullptr;
  }
  bool seen[4] = {false, false, false, false};
  bool ok = true;
  bool stop = false;
  while (ok && !stop) {
    const ChunkStep step = ChunkNext(reader);
    if (step == ChunkStep::End) break;
    if (step == ChunkStep::Failed) ok = false;
    else ok = LoadChunk(reader, *mesh, seen, stop);
  }
  ChunkClose(reader);
  // Points and normals may follow the polygons, so their indices are checked at the end.
  if (ok) ok = IndicesInRange(*mesh);
  if (!ok) {
    FreeMesh(mesh);
    return nullptr;
  }
  return mesh;
}

void FreeMesh(Mesh* mesh) {
  if (!mesh) return;
  MemFree(mesh->points);
  MemFree(mesh->normals);
  MemFree(mesh->texCoords);
  MemFree(mesh->polygons);
  MemFree(mesh->edges);
  MemFree(mesh);
}
