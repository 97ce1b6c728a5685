/*
 * Builds object files in memory, loads them with LoadMesh and compares the resulting Mesh with the
 * values put in. Chunk, Triples and Polys turn values into tagged chunks, Cat joins these into a
 * file, and an Archive serves it under kPath while its machine counts live allocations. A good
 * file must give a mesh that FreeMesh releases completely, and a damaged one must give null with
 * the count back where it was before the load. Both kinds sit in tables with a fresh Archive for
 * each case, and the last test makes allocations fail during a load.
 */
#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "scene/mesh.h"

using namespace loader_test;

namespace {

constexpr char kPath[] = "objects/TEST.3do";


TEST(MeshTest, LoadsPointsNormalsTexCoordsAndPreparesPolygons) {
  PolyRecord a, b;
  // Edge indices may leave gaps. The highest index in the file sets the size of the array, so 5
  // gives six records although only 0, 2 and 5 are named. An index of -1 means that the side has
  // no edge record.
  a.edges = {0, 5, -1};
  a.flags = 0x19;
  b.points = {2, 1, 3};
  b.normals = {3, 2, 1};
  b.texCoords = {2, 1, 0};
  b.edges = {5, -1, 2};
  b.colour = {1, 2, 3, 0};
  b.texture = 5;
  b.flags = 0x0B;
  // ATRS stands before PLYS on purpose: a textured polygon is refused when its coordinates come
  // later, as one of the damaged cases shows.
  const Bytes file = Cat({Chunk("PNTS", Triples({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-1, -2, -3}})),
                          Chunk("NRMS", Triples({{0, 0, 0x10000}, {0, 0x10000, 0}, {0x10000, 0, 0}, {0, 0, -0x3333}})),
                          Chunk("ATRS", Triples({{10, 20, 0}, {30, 40, 0}, {-50, 0x7FFFFFFF, 0}})),
                          Chunk("PLYS", Polys({a, b}))});
  Archive archive({{kPath, file}});
  ASSERT_TRUE(archive.ok());
  // Taken after the archive is built, so that the archive's own allocations are not mistaken for a
  // leak of the mesh.
  const int64_t before = archive.machine().liveAllocations();
  Mesh* mesh = LoadMesh(kPath);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->pointCount, 4u);
  EXPECT_EQ(mesh->normalCount, 4u);
  EXPECT_EQ(mesh->texCoordCount, 3u);
  EXPECT_EQ(mesh->polygonCount, 2u);
  EXPECT_EQ(mesh->edgeCount, 6u);
  EXPECT_EQ(mesh->points[3].z, -3);
  EXPECT_EQ(mesh->normals[3].z, -0x3333);  // kept as stored
  // Coordinates are not clamped, so even the largest positive 32-bit value must arrive unchanged.
  EXPECT_EQ(mesh->texCoords[2].v, 0x7FFFFFFF);

  const Polygon& p = mesh->polygons[0];
  const Polygon& q = mesh->polygons[1];
  EXPECT_EQ(p.colour[0], 0x83);  // file bytes 0..2 reversed, byte 3 kept
  EXPECT_EQ(p.colour[1], 0x82);
  EXPECT_EQ(p.colour[2], 0x81);
  EXPECT_EQ(p.colour[3], 0xFF);
  EXPECT_EQ(p.flags, 0x19u);
  EXPECT_EQ(q.pointIndex[2], 3);
  EXPECT_EQ(q.normalIndex[0], 3);
  EXPECT_EQ(q.texture, 5u);
  EXPECT_EQ(q.flags, 0x0Bu);
  // The file holds 1, 2, 3, 0 for this polygon, so reversing the first three bytes puts 3 in
  // front.
  EXPECT_EQ(q.colour[0], 3);
  // Points and normals stay indices in a polygon, but texture coordinates become pointers into the
  // mesh's own array. The stored {2, 1, 0} therefore gives the address of record 2 first and of
  // record 0 last.
  EXPECT_EQ(q.texCoord[0], &mesh->texCoords[2]);
  EXPECT_EQ(q.texCoord[2], &mesh->texCoords[0]);
  // The shared side names one record.
  EXPECT_EQ(p.edge[1], &mesh->edges[5]);
  EXPECT_EQ(q.edge[0], &mesh->edges[5]);
  EXPECT_EQ(p.edge[0], &mesh->edges[0]);
  EXPECT_EQ(p.edge[2], nullptr);
  EXPECT_EQ(q.edge[2], &mesh->edges[2]);
  // The file has no chunk for edge records, only indices to them, so the loader has to clear the
  // counts itself.
  for (uint32_t e = 0; e < mesh->edgeCount; ++e) EXPECT_EQ(mesh->edges[e].visibleCount, 0u);
  FreeMesh(mesh);
  EXPECT_EQ(archive.machine().liveAllocations(), before);
  EXPECT_TRUE(archive.silent());
}

// The case table fills this by position, so the order of the fields matters: {3, 3, 0, 1, 3} is
// three points, three normals, no texture coordinates, one polygon and three edges.
struct Counts {
  uint32_t points, normals, texCoords, polygons, edges;
};

// Fixes what the loader tolerates: missing chunks, unknown chunks, leftover bytes and indices that
// the polygon's flags make irrelevant. Each case must load, give the listed counts and release
// everything.
TEST(MeshTest, WellFormedFiles) {
  PolyRecord flat;
  flat.flags = 0;
  flat.normals = {9, -4, 100};  // a flat polygon never reads its normals
  // Out of range as well, and just as harmless, because a polygon that is not textured does not
  // have these indices checked.
  flat.texCoords = {-1, 50, 3};
  PolyRecord envMapped;
  envMapped.flags = 0x29;  // coordinates come from the normals
  envMapped.texCoords = {-7, 99, 99};
  PolyRecord edged;
  // The highest index is 2, so three edge records are expected even though nothing names record 1.
  edged.edges = {2, 0, -1};
  const Bytes points = Chunk("PNTS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  const Bytes normals = Chunk("NRMS", Triples({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  struct Case {
    const char* name;
    Bytes file;
    Counts counts;
  };
  // Sizes are rounded down to whole records. In the case with odd sizes, 47 bytes of PNTS hold
  // three 12-byte points, 40 bytes of NRMS three normals and 119 bytes of PLYS one 60-byte
  // polygon. That polygon is all zeros, so its sides name edge 0 and one edge record results.
  const Case cases[] = {
      {"empty file", {}, {0, 0, 0, 0, 0}},
      {"shorter than a header", Bytes(7, 'P'), {0, 0, 0, 0, 0}},
      {"triangle", Triangle(), {3, 3, 3, 1, 0}},
      {"fewer than 8 bytes after the last chunk", Cat({Triangle(), Bytes{'P', 'N', 'T', 'S', 9, 0, 0}}), {3, 3, 3, 1, 0}},
      {"no ATRS, polygons not textured", Cat({points, normals, Chunk("PLYS", Polys({PolyRecord{}}))}), {3, 3, 0, 1, 0}},
      {"env-mapped without ATRS", Cat({points, normals, Chunk("PLYS", Polys({envMapped}))}), {3, 3, 0, 1, 0}},
      {"flat polygon without normals", Cat({points, Chunk("PLYS", Polys({flat}))}), {3, 0, 0, 1, 0}},
      {"sizes not a multiple of the record",
       Cat({Chunk("PNTS", Bytes(12 * 3 + 11, 0)), Chunk("NRMS", Bytes(40, 0)), Chunk("PLYS", Bytes(60 + 59, 0))}),
       {3, 3, 0, 1, 1}},
      {"points and normals after the polygons", Cat({Chunk("PLYS", Polys({edged})), normals, points}), {3, 3, 0, 1, 3}},
      {"other chunks skipped",
       Cat({Chunk("INFO", Bytes(13, 0xEE)), points, Chunk("PNTX", Bytes(12, 0)), normals, Chunk("PLYS", Polys({edged}))}),
       {3, 3, 0, 1, 3}},
      {"first chunk of a tag wins",
       Cat({points, normals, Chunk("PNTS", Triples({{5, 5, 5}})), Chunk("PLYS", Polys({PolyRecord{}})),
            Chunk("PLYS", Bytes(60 * 3, 0xFF))}),
       {3, 3, 0, 1, 0}},
      {"an empty chunk leaves the array for a later one",
       Cat({Chunk("PNTS", {}), normals, points, Chunk("PLYS", Polys({PolyRecord{}}))}), {3, 3, 0, 1, 0}},
      {"other chunk reaching past the end", Cat({Triangle(), Chunk("JUNK", Bytes(4, 0), 0x7FFFFFF0)}), {3, 3, 3, 1, 0}},
      {"other chunk with the largest size", Cat({Triangle(), Chunk("JUNK", {}, 0xFFFFFFFF)}), {3, 3, 3, 1, 0}},
      {"points only", points, {3, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    Mesh* mesh = LoadMesh(kPath);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->pointCount, c.counts.points);
    EXPECT_EQ(mesh->normalCount, c.counts.normals);
    EXPECT_EQ(mesh->texCoordCount, c.counts.texCoords);
    EXPECT_EQ(mesh->polygonCount, c.counts.polygons);
    EXPECT_EQ(mesh->edgeCount, c.counts.edges);
    // Without edges there must be no array at all, not an empty allocation.
    EXPECT_EQ(mesh->edges == nullptr, c.counts.edges == 0);
    if (c.counts.polygons == 0) {
      EXPECT_EQ(mesh->polygons, nullptr);
    }
    FreeMesh(mesh);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
}

// Both chunks differ in length and in values, so a count of 1 together with x = 1 shows that the
// second neither replaced nor extended the first.
TEST(MeshTest, FirstChunkKeepsItsValues) {
  Archive archive({{kPath, Cat({Chunk("PNTS", Triples({{1, 2, 3}})), Chunk("PNTS", Triples({{4, 5, 6}, {7, 8, 9}}))})}});
  Mesh* mesh = LoadMesh(kPath);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->pointCount, 1u);
  EXPECT_EQ(mesh->points[0].x, 1);
  FreeMesh(mesh);
}

// Without ATRS there is nothing to point at, so the references must be null and not addresses
// computed from a missing array.
TEST(MeshTest, PolygonsWithoutTexCoordsHaveNoReferences) {
  PolyRecord p;
  p.edges = {-1, -1, -1};
  Archive archive({{kPath, Cat({Chunk("PNTS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})),
                                Chunk("NRMS", Triples({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})), Chunk("PLYS", Polys({p}))})}});
  Mesh* mesh = LoadMesh(kPath);
  ASSERT_NE(mesh, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(mesh->polygons[0].texCoord[k], nullptr);
    EXPECT_EQ(mesh->polygons[0].edge[k], nullptr);
  }
  FreeMesh(mesh);
}

// Each file has one defect and must be refused with nothing left allocated. A PNTS, NRMS or PLYS
// chunk reaching past the end is an error even when it repeats an earlier one, whereas an unknown
// chunk doing so is accepted in the test of well-formed files.
TEST(MeshTest, DamagedFilesAreRefusedWithoutLeaks) {
  const Bytes points = Chunk("PNTS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  const Bytes normals = Chunk("NRMS", Triples({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}));
  const Bytes texCoords = Chunk("ATRS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  // Surrounds the polygon with three valid points, normals and texture coordinates, so 0 to 2 are
  // the good indices and the polygon alone decides the outcome.
  auto withPoly = [&](PolyRecord p) { return Cat({points, normals, texCoords, Chunk("PLYS", Polys({p}))}); };
  PolyRecord badPoint, negativePoint, badNormal, badEnvNormal, badTex, negativeTex, lowEdge, highEdge, textured;
  // With three points, 3 is the first index out of range. Flags of 0 keep the normals out of the
  // check.
  badPoint.points = {0, 1, 3};
  badPoint.flags = 0;
  negativePoint.points = {-1, 1, 2};
  badNormal.normals = {0, 3, 1};
  badEnvNormal.normals = {0, 1, 1000};
  badEnvNormal.flags = 0x29;
  badTex.texCoords = {0, 3, 1};
  badTex.flags = 0x09;
  negativeTex.texCoords = {0, 1, -1};
  negativeTex.flags = 0x1D;
  // Only -1 stands for no edge; the next lower value is already an error.
  lowEdge.edges = {0, -2, 1};
  highEdge.edges = {0, 1, 3};  // three per polygon at most
  textured.flags = 0x0B;
  // PLYS is the last chunk, so dropping one byte leaves its header announcing 60 bytes with 59
  // present.
  Bytes truncatedPolys = withPoly(PolyRecord{});
  truncatedPolys.resize(truncatedPolys.size() - 1);
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"truncated polygon chunk", truncatedPolys},
      {"points chunk past the end", Chunk("PNTS", Bytes(24, 0), 36)},
      {"normals chunk size far past the end", Cat({points, Chunk("NRMS", Bytes(12, 0), 0xFFFFFFF0)})},
      {"repeated chunk past the end", Cat({withPoly(PolyRecord{}), Chunk("PNTS", Bytes(12, 0), 1000)})},
      {"point index past the points", withPoly(badPoint)},
      {"negative point index", withPoly(negativePoint)},
      {"point index with no points", Cat({normals, Chunk("PLYS", Polys({PolyRecord{}}))})},
      {"gouraud normal index past the normals", withPoly(badNormal)},
      {"env-map normal index past the normals", withPoly(badEnvNormal)},
      {"gouraud polygon without normals", Cat({points, Chunk("PLYS", Polys({PolyRecord{}}))})},
      {"texture coordinate index past the array", withPoly(badTex)},
      {"negative texture coordinate index", withPoly(negativeTex)},
      {"textured polygon without ATRS", Cat({points, normals, Chunk("PLYS", Polys({textured}))})},
      {"texture coordinates after the polygons", Cat({points, normals, Chunk("PLYS", Polys({textured})), texCoords})},
      {"edge index below -1", withPoly(lowEdge)},
      {"edge index beyond three per polygon", withPoly(highEdge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    EXPECT_EQ(LoadMesh(kPath), nullptr);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
  // An archive without members makes the file lookup itself fail, which must also end in null.
  Archive archive({});
  EXPECT_EQ(LoadMesh(kPath), nullptr);  // no such member
}

// Two polygons with four edges between them, one of them textured, make the load go through every
// array a mesh can have.
TEST(MeshTest, EveryAllocationFailureIsReleased) {
  PolyRecord a, b;
  a.edges = {0, 1, 2};
  b.edges = {2, 3, -1};
  b.flags = 0x09;
  Archive archive({{kPath, Cat({Chunk("PNTS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})),
                                Chunk("NRMS", Triples({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}})),
                                Chunk("ATRS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})), Chunk("PLYS", Polys({a, b}))})}});
  // The sweep needs a way to load and a way to release, since an attempt that succeeds leaves a
  // mesh behind that has to be freed.
  const int allocations =
      SweepAllocationFailures<Mesh>(archive.machine(), [] { return LoadMesh(kPath); }, [](Mesh* m) { FreeMesh(m); });
  EXPECT_GE(allocations, 6);  // the record, four arrays (the polygons through a read buffer), the edges
  EXPECT_TRUE(archive.silent());
}

}  // namespace
