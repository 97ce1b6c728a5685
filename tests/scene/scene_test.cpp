/*
 * Builds scene files byte by byte, loads them with LoadScene and checks the objects, lights and
 * camera that result. Entry, Light and Camera each produce one record, Chunk wraps records under a
 * tag, and Objects adds the mesh files that LOAD entries refer to by name. Loading a scene
 * therefore loads meshes too, and FreeScene must give back both, which the live allocation count
 * of the archive's machine shows. Tables cover good and damaged files, and the last two tests make
 * allocations fail, first for a whole scene and then for a single object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "loader_fixture.h"
#include "scene/scene.h"

using namespace loader_test;

namespace {

constexpr char kPath[] = "anims/test.scn";

// One 16-byte LOAD record: parent index, hide value and an 8-byte name. The name is padded with
// zeros, but one of exactly eight letters fills the field and has no terminator, so the loader
// must not read it as a C string.
Bytes Entry(int32_t parent, uint32_t hide, const char* name) {
  Bytes out;
  PutI(out, parent);
  Put(out, hide);
  char field[8] = {};
  std::memcpy(field, name, std::min<size_t>(8, std::strlen(name)));
  out.insert(out.end(), field, field + 8);
  return out;
}

// One 24-byte LGHT record. The level goes in the byte after the three colour bytes, and the last
// 12 bytes are filled with 0xFF so that they would show up if the loader copied them into a field
// that should be zero.
Bytes Light(std::array<uint8_t, 3> colour, uint8_t level) {
  Bytes out;
  PutI(out, -1);
  PutI(out, 0);
  out.insert(out.end(), colour.begin(), colour.end());
  out.push_back(level);
  out.insert(out.end(), 12, 0xFF);
  return out;
}

// One 40-byte CMRA record. The fields get distinct values, so a field read from the wrong offset
// fails its check in the first test.
Bytes Camera(int32_t parent) {
  Bytes out;
  PutI(out, parent);
  PutI(out, 1);
  Put(out, 0x00033333);
  out.insert(out.end(), {0x10, 0x20, 0x30, 0xCC});
  Put(out, 0xFFFFFFFF);
  Put(out, 2);
  Put(out, 0x10000);
  Put(out, 0x8000);
  Put(out, 0x10001);
  out.insert(out.end(), {0x40, 0x50, 0x60, 0x70});
  return out;
}

// A second object with 4 points and 2 normals, told apart from the triangle by its counts.
Bytes Quad() {
  // The polygon's normal indices stay at 0 and 1, since an index of 2 would be past the two
  // normals and the mesh would be refused.
  return Cat({Chunk("PNTS", Triples({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}})),
              Chunk("NRMS", Triples({{0, 0, 1}, {0, 0, 1}})), Chunk("PLYS", Polys({PolyRecord{{0, 1, 2}, {0, 1, 1}}}))});
}

// The scene file plus the meshes it can name. An entry's name becomes objects/NAME.3do, DUCK and
// WHEEL differ in their point counts, and SPORTCA2 is recognised by its flags. BROKEN announces
// 100 bytes of points but holds 12, so a scene that uses it must fail.
std::vector<std::pair<std::string, Bytes>> Objects(Bytes scene) {
  return {{kPath, std::move(scene)},
          {"objects/DUCK.3do", Triangle()},
          {"objects/WHEEL.3do", Quad()},
          {"objects/SPORTCA2.3do", Triangle(0x09)},
          {"objects/BROKEN.3do", Chunk("PNTS", Bytes(12, 0), 100)}};
}

TEST(SceneTest, LoadsObjectsLightsAndCamera) {
  const Bytes file = Cat({Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(0, 0x9000, "WHEEL"), Entry(0, 0, "WHEEL"),
                                             Entry(1, 0, "SPORTCA2")})),
                          Chunk("LGHT", Cat({Light({1, 2, 3}, 0xCC), Light({4, 5, 6}, 0x7F), Light({0, 0, 0}, 0xFF),
                                             Light({9, 9, 9}, 0)})),
                          Chunk("CMRA", Camera(2))});
  Archive archive(Objects(file));
  ASSERT_TRUE(archive.ok());
  // The baseline excludes the archive but not the meshes, so FreeScene has to release those as
  // well.
  const int64_t before = archive.machine().liveAllocations();
  Scene* scene = LoadScene(kPath);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->objectCount, 4u);
  ASSERT_EQ(scene->lightCount, 4u);
  ASSERT_EQ(scene->hasCamera, 1u);

  const SceneObject* o = scene->objects;
  EXPECT_EQ(o[0].mesh->pointCount, 3u);
  EXPECT_EQ(o[1].mesh->pointCount, 4u);
  EXPECT_EQ(o[1].mesh->normalCount, 2u);
  EXPECT_NE(o[1].mesh, o[2].mesh);  // the same name twice gives two meshes
  EXPECT_EQ(o[3].mesh->polygons[0].flags, 0x09u);  // an 8-letter name without a terminating zero
  EXPECT_EQ(o[0].parent, nullptr);
  EXPECT_EQ(o[1].parent, &o[0]);
  EXPECT_EQ(o[3].parent, &o[1]);
  EXPECT_EQ(o[1].hide, 0x9000);
  for (uint32_t n = 0; n < 4; ++n) {
    EXPECT_NE(o[n].screenVertices, nullptr);
    EXPECT_NE(o[n].litNormals, nullptr);
    const Placement& p = o[n].placement;
    // Or-ing the values together gives 0 only if all six are 0, which tests them in one line.
    EXPECT_EQ(p.x | p.y | p.z | p.heading | p.pitch | p.bank, 0);
    EXPECT_EQ(p.scaleX, kFixedOne);
    EXPECT_EQ(p.scaleY, kFixedOne);
    EXPECT_EQ(p.scaleZ, kFixedOne);
  }

  // A level byte becomes 16.16 fixed point as level * 0x10000 / 255, rounded down: 0xCC is 204 and
  // gives 52428, 0x7F is 127 and gives 32639, and 0xFF reaches exactly 0x10000.
  const Fixed intensities[] = {52428, 32639, 0x10000, 0};
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(scene->lights[n].intensity, intensities[n]) << n;
  EXPECT_EQ(scene->lights[1].colour[0], 4);
  EXPECT_EQ(scene->lights[1].colour[2], 6);
  // Lights and the camera keep a cleared placement, scale included, while objects start at a scale
  // of one.
  EXPECT_EQ(scene->lights[0].placement.scaleX, 0);

  const SceneCamera& c = *scene->camera;
  EXPECT_EQ(c.parent, &o[2]);
  EXPECT_EQ(c.lens, 0x00033333);
  EXPECT_EQ(c.ambientColour[0], 0x10);
  EXPECT_EQ(c.ambientColour[2], 0x30);
  // The fourth ambient byte, 0xCC, is converted in the same way as a light's level.
  EXPECT_EQ(c.ambientLevel, 52428);
  EXPECT_EQ(c.reserved1, 0xFFFFFFFFu);
  EXPECT_EQ(c.reserved2, 2u);
  EXPECT_EQ(c.reserved3, 0x10000u);
  EXPECT_EQ(c.fadeLevel, 0x8000);
  EXPECT_EQ(c.reserved4, 0x10001u);
  EXPECT_EQ(c.fadeColour[0], 0x40);
  EXPECT_EQ(c.fadeColour[2], 0x60);
  EXPECT_EQ(c.placement.scaleX, 0);

  FreeScene(scene);
  EXPECT_EQ(archive.machine().liveAllocations(), before);
  EXPECT_TRUE(archive.silent());
}

// Shows which irregular files still load. Partial records at the end of LOAD and LGHT are dropped:
// 23 bytes of LOAD make one 16-byte entry with 7 bytes ignored, and 23 bytes of LGHT make no light
// at all.
TEST(SceneTest, WellFormedFiles) {
  const Bytes load = Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(0, 0, "WHEEL")}));
  const Bytes lights = Chunk("LGHT", Light({1, 2, 3}, 0xFF));
  struct Case {
    const char* name;
    Bytes file;
    uint32_t objects, lights, hasCamera;
    int cameraParent;  // object index, or -1 for none
  };
  // The camera's parent is looked up among the objects loaded so far. A CMRA ahead of LOAD
  // therefore gets none even for index 0, and index 2 with two objects gets none either.
  const Case cases[] = {
      {"empty file", {}, 0, 0, 0, -1},
      {"shorter than a header", Bytes{'L', 'O', 'A', 'D', 0, 0, 0}, 0, 0, 0, -1},
      {"no camera", Cat({load, lights}), 2, 1, 0, -1},
      {"LOAD and LGHT shorter than a record", Cat({Chunk("LOAD", Bytes(15, 0)), Chunk("LGHT", Bytes(23, 0))}), 0, 0, 0, -1},
      {"other chunk between LOAD and LGHT", Cat({load, Chunk("XTRA", Bytes(5, 1)), lights, Chunk("CMRA", Camera(1))}), 2,
       1, 1, 1},
      {"camera before the objects has no parent", Cat({Chunk("CMRA", Camera(0)), load}), 2, 0, 1, -1},
      {"camera parent past the objects", Cat({load, Chunk("CMRA", Camera(2))}), 2, 0, 1, -1},
      {"first chunk of a tag wins",
       Cat({load, Chunk("LOAD", Entry(-1, 0, "DUCK")), lights, Chunk("LGHT", Bytes(48, 0)), Chunk("CMRA", Camera(1)),
            Chunk("CMRA", Camera(0))}),
       2, 1, 1, 1},
      {"other chunk reaching past the end", Cat({load, Chunk("JUNK", Bytes(3, 0), 0xFFFFFFFF)}), 2, 0, 0, -1},
      {"LOAD beyond whole entries", Cat({Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Bytes(7, 0xAB)})), lights}), 1, 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive(Objects(c.file));
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    Scene* scene = LoadScene(kPath);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->objectCount, c.objects);
    EXPECT_EQ(scene->lightCount, c.lights);
    EXPECT_EQ(scene->hasCamera, c.hasCamera);
    // The flag and the pointer must agree, because code may test either one.
    EXPECT_EQ(scene->camera != nullptr, c.hasCamera == 1);
    if (scene->camera) {
      EXPECT_EQ(scene->camera->parent, c.cameraParent < 0 ? nullptr : &scene->objects[c.cameraParent]);
    }
    FreeScene(scene);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
}

// With three entries, the valid parents are 0 to 2. Both 5 and -7 fall outside and give no parent
// instead of an error. Only the range is checked, so the last entry may name itself.
TEST(SceneTest, ParentIndicesOutsideTheObjectsGiveNone) {
  Archive archive(Objects(Chunk("LOAD", Cat({Entry(5, 0, "DUCK"), Entry(-7, 0, "DUCK"), Entry(2, 0, "DUCK")}))));
  Scene* scene = LoadScene(kPath);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->objects[0].parent, nullptr);
  EXPECT_EQ(scene->objects[1].parent, nullptr);
  EXPECT_EQ(scene->objects[2].parent, &scene->objects[2]);  // it names an object of the chunk
  FreeScene(scene);
}

// Unlike a bad parent index, a chunk that is cut short or an object that cannot be loaded makes
// the whole scene fail.
TEST(SceneTest, DamagedFilesAreRefusedWithoutLeaks) {
  const Bytes load = Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(0, 0, "WHEEL")}));
  struct Case {
    const char* name;
    Bytes file;
  };
  // The short CMRA is followed by an empty chunk, so its 36 bytes lie inside the file and the
  // refusal can only come from the record needing 40. In the last case two meshes are already
  // loaded when BROKEN fails, and both must be released.
  const Case cases[] = {
      {"LOAD past the end", Chunk("LOAD", Entry(-1, 0, "DUCK"), 32)},
      {"LOAD count far past the end", Chunk("LOAD", Entry(-1, 0, "DUCK"), 0xFFFFFFF0)},
      {"LGHT past the end", Cat({load, Chunk("LGHT", Light({1, 2, 3}, 4), 48)})},
      {"CMRA past the end", Cat({load, Chunk("CMRA", Camera(0), 41)})},
      {"CMRA shorter than its record", Cat({load, Chunk("CMRA", Bytes(36, 0)), Chunk("XTRA", {})})},
      {"missing object file", Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(-1, 0, "NONE")}))},
      {"damaged object file", Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(0, 0, "WHEEL"), Entry(0, 0, "BROKEN")}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive(Objects(c.file));
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    EXPECT_EQ(LoadScene(kPath), nullptr);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
  Archive archive({});
  EXPECT_EQ(LoadScene(kPath), nullptr);
}

// Failures can strike inside a mesh, between two objects or after the last one, so every partly
// built state of the scene has to be released.
TEST(SceneTest, EveryAllocationFailureIsReleased) {
  Archive archive(Objects(Cat({Chunk("LOAD", Cat({Entry(-1, 0, "DUCK"), Entry(0, 0, "WHEEL"), Entry(1, 0, "WHEEL")})),
                               Chunk("LGHT", Cat({Light({1, 2, 3}, 0xCC), Light({1, 2, 3}, 0xCC)})),
                               Chunk("CMRA", Camera(0))})));
  const int allocations =
      SweepAllocationFailures<Scene>(archive.machine(), [] { return LoadScene(kPath); }, [](Scene* s) { FreeScene(s); });
  EXPECT_GE(allocations, 3 * 7 + 4);  // three meshes with their arrays, the scene, objects, lights, camera
  EXPECT_TRUE(archive.silent());
}

TEST(SceneTest, InitSceneObjectClearsAndReleasesOnFailure) {
  Archive archive({});
  Mesh mesh{};
  mesh.pointCount = 5;
  mesh.normalCount = 3;
  SceneObject object;
  // Fills the object with a nonzero pattern, so that a field InitSceneObject leaves untouched is
  // caught by the checks for 0 and null.
  std::memset(&object, 0x5A, sizeof object);
  const int64_t before = archive.machine().liveAllocations();
  // There are two allocations to fail. When the second one does, the first must be released again,
  // or the count would stay one too high.
  for (int failing = 1; failing <= 2; ++failing) {
    archive.machine().FailAllocation(failing);
    EXPECT_FALSE(InitSceneObject(object, &mesh));
    archive.machine().FailAllocation(0);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
  }
  ASSERT_TRUE(InitSceneObject(object, &mesh));
  EXPECT_EQ(object.mesh, &mesh);
  EXPECT_EQ(object.parent, nullptr);
  EXPECT_EQ(object.hide, 0);
  EXPECT_EQ(object.placement.bank, 0);
  EXPECT_EQ(object.placement.scaleY, kFixedOne);
  // The two allocations are the object's screen vertices and lit normals. The mesh is a local
  // variable here and remains the caller's.
  EXPECT_EQ(archive.machine().liveAllocations(), before + 2);
  ReleaseSceneObject(object);
  EXPECT_EQ(archive.machine().liveAllocations(), before);
  EXPECT_EQ(object.screenVertices, nullptr);
}

}  // namespace
