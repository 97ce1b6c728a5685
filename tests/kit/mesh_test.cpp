/*
 * Writes small OBJ and MTL texts to temporary files, imports them and checks the meshes or errors
 * that come out. The cube takes the longest path: it is imported, written as a mesh file, handed
 * to the program as one of its files and loaded by the program's own loader, whose fixed-point
 * result is checked polygon by polygon. The other tests stop at the import and look at its message
 * or at one polygon's flags and texture. The MTL file must exist before the import, which reaches
 * it through the mtllib line.
 */
#include <gtest/gtest.h>

#include <map>

#include "kit/mesh.h"
#include "kit_fixture.h"
#include "scene/mesh.h"

namespace {

using kit_test::ErrorOf;
using kit_test::TempFile;

// A unit cube, y up, faces wound counter-clockwise seen from outside; the front face is
// textured, the top one flat and outlined.
const char* kCubeObj = R"(mtllib cube_test.mtl
v -0.5 -0.5 0.5
v 0.5 -0.5 0.5
v 0.5 0.5 0.5
v -0.5 0.5 0.5
v -0.5 -0.5 -0.5
v 0.5 -0.5 -0.5
v 0.5 0.5 -0.5
v -0.5 0.5 -0.5
vt 0 0
vt 1 0
vt 1 1
vt 0 1
usemtl tex
f 1/1 2/2 3/3 4/4
usemtl red
f 6 5 8 7
f 2 6 7 3
f 5 1 4 8
f 5 6 2 1
usemtl flat
f 4 3 7 8
)";
// A texture is looked up by its file name without folder or extension: textures/brick.png needs
// the map entry "brick".
const char* kCubeMtl = R"(newmtl red
Kd 1 0 0
illum 2
newmtl tex
Kd 1 1 1
illum 2
map_Kd textures/brick.png
newmtl flat
Kd 0 0.5 1
illum 0
outline 1
)";

struct V {
  double x, y, z;
};
V Sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TempFile("cube_test.mtl", kCubeMtl);
    obj_ = TempFile("cube_test.obj", kCubeObj);
    map_["brick"] = {3, 64};
  }
  std::string obj_;
  kit::TextureMap map_;
};

TEST_F(MeshTest, ObjectFileLoadsAsTheModelWithOutwardFacesTheProgramKeeps) {
  kit::ObjOptions options;
  options.textures = &map_;
  const std::vector<uint8_t> bytes = kit::WriteMesh(kit::ImportObj(obj_, options));
  kit_test::ProgramFiles files({{"cube.3do", bytes}});
  ASSERT_TRUE(files.ready());
  Mesh* mesh = LoadMesh("objects/CUBE.3do");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->pointCount, 8u);
  // Each of the 6 quads becomes 2 triangles. With 8 points and 18 edges this meets Euler's rule
  // for a closed solid: 8 - 18 + 12 = 2.
  EXPECT_EQ(mesh->polygonCount, 12u);
  EXPECT_EQ(mesh->normalCount, 6u);  // the crease angle keeps the cube's faces flat
  EXPECT_EQ(mesh->edgeCount, 18u);   // 12 sides and 6 diagonals

  // The kit's y-up frame becomes the program's y-down one: (0.5, 0.5, 0.5) is (0.5, -0.5, -0.5).
  bool found = false;
  for (uint32_t i = 0; i < mesh->pointCount; ++i)
    found |= mesh->points[i].x == 0x8000 && mesh->points[i].y == -0x8000 && mesh->points[i].z == -0x8000;
  EXPECT_TRUE(found);

  std::map<const Edge*, int> uses;
  for (uint32_t i = 0; i < mesh->polygonCount; ++i) {
    const Polygon& p = mesh->polygons[i];
    V c[3];
    for (int k = 0; k < 3; ++k) {
      const Vec3& q = mesh->points[p.pointIndex[k]];
      c[k] = {q.x / 65536.0, q.y / 65536.0, q.z / 65536.0};
      ASSERT_NE(p.edge[k], nullptr);
      // Edges are counted by address, so a side is shared only when both triangles point to the
      // same Edge object: 12 x 3 references to 18 edges make 2 each.
      ++uses[p.edge[k]];
    }
    const V n = Cross(Sub(c[1], c[0]), Sub(c[2], c[0]));
    // The cube is centred on the origin, so the vector to a triangle's centroid points outwards. A
    // model placed elsewhere would need its own centre subtracted first.
    const V centre{(c[0].x + c[1].x + c[2].x) / 3, (c[0].y + c[1].y + c[2].y) / 3, (c[0].z + c[1].z + c[2].z) / 3};
    ASSERT_GT(Dot(n, centre), 0) << "polygon " << i << " is wound inwards";
    // Stored normals have z reversed; undone they agree with the winding.
    for (int k = 0; k < 3; ++k) {
      const Vec3& s = mesh->normals[p.normalIndex[k]];
      EXPECT_GT(Dot({s.x / 65536.0, s.y / 65536.0, -s.z / 65536.0}, n), 0) << "polygon " << i;
      // A stored normal may be no longer than 1.0, which is 65536. The sum is taken in double
      // because 65536 squared is 2^32 and overflows 32 bits.
      EXPECT_LE(static_cast<double>(s.x) * s.x + static_cast<double>(s.y) * s.y + static_cast<double>(s.z) * s.z, 65536.0 * 65536.0);
    }
    // Seen from a camera at rest 5 units away, faces toward it pass the back-face rule
    // (counter-clockwise on a y-down screen) and the others do not.
    double sx[3], sy[3];
    // Depths run from -0.5 to 0.5, so the divisor stays between 4.5 and 5.5. Polygon 0 projects to
    // about (-0.11, 0.11), (0.11, 0.11), (0.11, -0.11), a cross of about -0.05.
    for (int k = 0; k < 3; ++k) sx[k] = c[k].x / (c[k].z + 5), sy[k] = c[k].y / (c[k].z + 5);
    const double cross = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (n.z < 0) {
      EXPECT_LT(cross, 0) << "front polygon " << i;
    } else if (n.z > 0) {
      EXPECT_GT(cross, 0) << "back polygon " << i;
    }
  }
  for (const auto& [edge, count] : uses) EXPECT_EQ(count, 2) << "a closed cube shares every side";

  // Materials: textured front (texels of the 64-texel brick texture), red sides, flat outlined top.
  const Polygon& front = mesh->polygons[0];
  // Polygons keep the order of the OBJ faces, two per quad: the front is 0 and 1, the four red
  // sides 2 to 9, the top 10 and 11.
  EXPECT_EQ(front.flags, PolyTextured | PolyMagnified | PolyGouraud);
  EXPECT_EQ(front.texture, 3u);
  // OBJ's v runs upwards and the texture's downwards, so v becomes (1 - vt) x 64 texels in 16.16.
  std::map<std::pair<Fixed, Fixed>, int> corners;
  for (int k = 0; k < 3; ++k) ++corners[{front.texCoord[k]->u, front.texCoord[k]->v}];
  EXPECT_EQ(corners.count({0, 64 << 16}), 1u);         // vt 0 0: the image's bottom left
  EXPECT_EQ(corners.count({64 << 16, 64 << 16}), 1u);  // vt 1 0
  EXPECT_EQ(corners.count({64 << 16, 0}), 1u);         // vt 1 1: top right
  const Polygon& side = mesh->polygons[2];
  EXPECT_EQ(side.flags, PolyGouraud);
  EXPECT_EQ(side.colour[0], 0);  // frame-buffer order: blue, green, red
  EXPECT_EQ(side.colour[2], 255);
  const Polygon& top = mesh->polygons[10];
  EXPECT_EQ(top.flags, PolyOutline);
  EXPECT_EQ(top.colour[0], 255);
  // 0.5 x 255 is 127.5, which rounds up.
  EXPECT_EQ(top.colour[1], 128);
  EXPECT_EQ(top.colour[2], 0);
  FreeMesh(mesh);
}

TEST_F(MeshTest, MalformedModelsAreRefusedWithOneLineSayingWhere) {
  struct Case {
    const char* name;
    std::string obj;
    bool withMap;
    const char* says;
    const char* file;  // the file the message names
  };
  const Case cases[] = {
      {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n", true, "line 5", "index.obj"},
      {"flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", true, "line 4: face has no area", "flat.obj"},
      {"nomap.obj", kCubeObj, false, "material tex: uses texture \"brick\" but no texture map", "cube_test.mtl"},
      {"faceless.obj", "v 0 0 0\n", true, "no faces", "faceless.obj"},
  };
  for (const Case& c : cases) {
    const std::string path = TempFile(c.name, c.obj);
    kit::ObjOptions options;
    if (c.withMap) options.textures = &map_;
    const std::string message = ErrorOf([&] { kit::ImportObj(path, options); });
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.name;
    EXPECT_NE(message.find(c.file), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace

namespace {

// One triangle per material, each MTL statement of the documented mapping on its own.
TEST(MeshMaterialTest, MaterialStatementsSelectThePolygonFlags) {
  kit::TextureMap map;
  map["brick"] = {0, 64};
  map["sky"] = {1, 256};
  struct Case {
    const char* material;
    uint32_t flags;
    uint32_t texture;
  };
  // illum 2 gives Gouraud shading and illum 0 none. A texture brings magnification unless magnify
  // 0 follows, and map_d or a d below 1 adds texture alpha. Texture 0 is expected both for brick
  // and for untextured polygons, so only the flags tell those apart.
  const Case cases[] = {
      {"Kd 1 1 1\nillum 2", PolyGouraud, 0},
      {"Kd 1 1 1\nillum 0", 0, 0},
      {"illum 2\nmap_Kd brick.png", PolyTextured | PolyMagnified | PolyGouraud, 0},
      {"illum 0\nmap_Kd maps/sky.png\nmagnify 0", PolyTextured, 1},
      {"illum 0\nmap_Kd brick.png\nmap_d brick.png", PolyTextured | PolyTextureAlpha | PolyMagnified, 0},
      {"illum 2\nmap_Kd brick.png\nd 0.5", PolyTextured | PolyTextureAlpha | PolyMagnified | PolyGouraud, 0},
      {"illum 2\nrefl -type sphere sky.png", PolyTextured | PolyEnvMap | PolyMagnified | PolyGouraud, 1},
      {"illum 2\noutline 1", PolyGouraud | PolyOutline, 0},
  };
  for (const Case& c : cases) {
    // Each pass overwrites the same two files, so the import has to run inside the loop.
    kit_test::TempFile("flags.mtl", std::string("newmtl m\n") + c.material + "\n");
    const std::string obj = kit_test::TempFile("flags.obj", "mtllib flags.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl m\nf 1/1 2/2 3/3\n");
    kit::ObjOptions options;
    options.textures = &map;
    const kit::MeshOut mesh = kit::ImportObj(obj, options);
    ASSERT_EQ(mesh.polygons.size(), 1u);
    EXPECT_EQ(mesh.polygons[0].flags, c.flags) << c.material;
    EXPECT_EQ(mesh.polygons[0].texture, c.texture) << c.material;
  }
}

}  // namespace
