/*
 * Converts an OBJ model and its materials into the program's fixed-point mesh format. MeshCommand
 * reads the options and the texture map, ImportObj builds the whole mesh in memory, and WriteMesh
 * turns it into chunks for the output file. During import, faces are first cut into triangles,
 * then points are numbered, and only then are polygons made, because they refer to points,
 * normals, texture coordinates and edges by index. Equal entries are shared through lookup maps
 * that live for one import. Errors about a face carry its line number in the OBJ file.
 */
#include "kit/mesh.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "kit/bytes.h"
#include "kit/error.h"
#include "render/fixed.h"
#include "scene/object_format.h"

namespace kit {

std::vector<uint8_t> WriteMesh(const MeshOut& mesh) {
  using namespace object_format;
  // data collects the payload of one chunk and is cleared after each, otherwise the next chunk
  // would repeat the earlier contents. Indices are written as they stand, so the mesh must already
  // be consistent.
  ByteWriter file, data;
  for (const auto& p : mesh.points)
    for (int32_t c : p) data.I32(c);
  file.Chunk(kTagPoints, data.bytes);
  data.bytes.clear();
  for (const auto& n : mesh.normals)
    for (int32_t c : n) data.I32(c);
  file.Chunk(kTagNormals, data.bytes);
  data.bytes.clear();
  for (const auto& t : mesh.texCoords) {
    data.I32(t[0]);
    data.I32(t[1]);
    // A zero third word gives texture coordinates the same three-word records as normals and
    // points.
    data.U32(0);
  }
  file.Chunk(kTagTexCoords, data.bytes);
  data.bytes.clear();
  for (const auto& poly : mesh.polygons) {
    for (int32_t i : poly.point) data.I32(i);
    for (int32_t i : poly.normal) data.I32(i);
    for (int32_t i : poly.texCoord) data.I32(i);
    for (int32_t i : poly.edge) data.I32(i);
    data.U32(poly.texture);
    // The file holds the colour as red, green, blue, then a spare byte.
    data.U8(poly.rgb[0]);
    data.U8(poly.rgb[1]);
    data.U8(poly.rgb[2]);
    data.U8(0);
    data.U32(poly.flags);
  }
  file.Chunk(kTagPolygons, data.bytes);
  return file.bytes;
}

namespace {

// Starts at zero, which the summing of normals in ImportObj relies on.
struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(V3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero instead of becoming NaN through a division by zero.
V3 Unit(V3 a) {
  const double l = Length(a);
  return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : V3{};
}

// Converts to 16.16 fixed point, rounding to nearest: 1.5 becomes 98304. The range is -32768 up to
// just under 32768, and the negated test also refuses NaN, whose cast would be undefined.
int32_t ToFixed(double v, const std::string& path, const std::string& where) {
  const double f = std::round(v * 65536.0);
  if (!(f >= INT32_MIN && f <= INT32_MAX)) FailAt(path, where, "coordinate " + std::to_string(v) + " is outside the fixed-point range");
  return static_cast<int32_t>(f);
}

// Line numbers of the face statements, in file order, so that errors about a face can say where it is.
std::vector<int> FaceLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> lines;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    size_t i = line.find_first_not_of(" \t");
    // The blank after the f keeps other statements that begin with that letter out of the count,
    // which must match the loaded faces one for one.
    if (i != std::string::npos && line[i] == 'f' && i + 1 < line.size() && (line[i + 1] == ' ' || line[i + 1] == '\t'))
      lines.push_back(n);
  }
  return lines;
}

std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  const size_t nl = s.find('\n');
  if (nl != std::string::npos) s = s.substr(0, nl);
  return s;
}

// The file name without folder and last extension: "maps/wall.old.png" gives "wall.old". With no
// folder, npos + 1 wraps to 0 and the whole name is kept.
std::string TextureKey(const std::string& file) {
  std::string name = file.substr(file.find_last_of("/\\") + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The defaults, white and untextured with Gouraud shading, are what a face without a material
// gets.
struct Material {
  uint32_t flags = PolyGouraud;
  std::array<uint8_t, 3> rgb{255, 255, 255};
  uint32_t texture = 0;
  uint32_t textureSize = 0;
};

// Looks among the MTL statements the loader does not know itself. Any value except 0, off and
// false counts as on, and a missing statement gives the fallback.
bool ParamOn(const tinyobj::material_t& m, const char* key, bool fallback) {
  auto it = m.unknown_parameter.find(key);
  if (it == m.unknown_parameter.end()) return fallback;
  return it->second != "0" && it->second != "off" && it->second != "false";
}

// The documented mapping from MTL statements to polygon flags.
Material MapMaterial(const tinyobj::material_t& m, const ObjOptions& options, const std::string& mtlPath) {
  Material out;
  // Clamped before scaling so that the byte cannot wrap: 0.5 gives 127.5 and rounds to 128, while
  // 1.7 gives 255.
  for (int i = 0; i < 3; ++i)
    out.rgb[i] = static_cast<uint8_t>(std::lround(std::clamp(static_cast<double>(m.diffuse[i]), 0.0, 1.0) * 255));
  out.flags = m.illum == 0 ? 0 : PolyGouraud;
  // A reflection map takes precedence over the diffuse one, as a polygon has room for a single
  // texture; it also sets PolyEnvMap below.
  const std::string& textureFile = !m.reflection_texname.empty() ? m.reflection_texname : m.diffuse_texname;
  if (!textureFile.empty()) {
    const std::string key = TextureKey(textureFile);
    if (!options.textures)
      FailAt(mtlPath, "material " + m.name, "uses texture \"" + key + "\" but no texture map was given (--textures MAP)");
    auto it = options.textures->find(key);
    if (it == options.textures->end())
      FailAt(mtlPath, "material " + m.name, "texture \"" + key + "\" is not in the texture map");
    out.texture = it->second.number;
    // The size is kept because OBJ coordinates are fractions of the image, and ImportObj needs it
    // to turn them into texels.
    out.textureSize = it->second.size;
    out.flags |= PolyTextured;
    if (!m.reflection_texname.empty()) out.flags |= PolyEnvMap;
    // Transparency and magnification are set only inside this branch, so a dissolve below 1
    // changes nothing on an untextured material.
    if (!m.alpha_texname.empty() || m.dissolve < 1.0f) out.flags |= PolyTextureAlpha;
    if (ParamOn(m, "magnify", true)) out.flags |= PolyMagnified;
  }
  if (ParamOn(m, "outline", false) || options.outlineAll) out.flags |= PolyOutline;
  return out;
}

}  // namespace

// Throws Error on the first problem, so a returned mesh is complete. Its polygons are all
// triangles, with every index pointing into the mesh's own lists.
MeshOut ImportObj(const std::string& path, const ObjOptions& options) {
  {
    std::ifstream probe(path);
    if (!probe) Fail(path, "cannot open");
  }
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warn, err;
  // Keeps the trailing slash, since the loader and mtlPath both put the material file's name
  // straight after it: "a/b.obj" gives "a/".
  const std::string dir = path.find_last_of('/') == std::string::npos ? "./" : path.substr(0, path.find_last_of('/') + 1);
  // The final false turns off the loader's own triangulation. Faces then stay one per f statement,
  // which is what lets faceLines be indexed by face number.
  if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), dir.c_str(), false)) {
    std::string message = OneLine(err);
    Fail(path, message.empty() ? "not a readable OBJ model" : message);
  }
  const std::vector<int> faceLines = FaceLines(path);
  // Used only in error messages: the first mtllib name found, or the OBJ path if there is none.
  std::string mtlPath = path;
  {
    std::ifstream in(path);
    std::string word, line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      if (ls >> word && word == "mtllib" && ls >> word) {
        mtlPath = dir + word;
        break;
      }
    }
  }
  std::vector<Material> mapped;
  // Keeps the loader's order, because faces refer to materials by position. Materials that no face
  // uses are mapped too, so a missing texture in one still stops the import.
  for (const auto& m : materials) mapped.push_back(MapMaterial(m, options, mtlPath));
  const Material fallback = [&] {
    Material m;
    if (options.outlineAll) m.flags |= PolyOutline;
    return m;
  }();

  // Kit frame (y up, the camera at rest looking along -z) to the program's frame (y down, looking
  // along +z): a half turn about x, which keeps the winding.
  const double ys = options.keepAxes ? 1 : -1;
  // Applies scale and the turn. With scale 2, the vertex (1, 2, 3) becomes (2, -4, -6), or (2, 4,
  // 6) when the axes are kept.
  auto position = [&](int index) {
    return V3{attrib.vertices[3 * index] * options.scale, attrib.vertices[3 * index + 1] * options.scale * ys,
              attrib.vertices[3 * index + 2] * options.scale * ys};
  };

  struct Corner {
    int vertex, normal, texcoord;
  };
  // One triangle of the output. A quad with corners 0 1 2 3 gives two of these, 0 1 2 and 0 2 3,
  // with the same material and line.
  struct Face {
    std::array<Corner, 3> c;
    int material;
    int line;
  };
  std::vector<Face> faces;
  size_t faceNumber = 0;
  for (const auto& shape : shapes) {
    // Corners of all faces in a shape lie in one flat list; base is where the current face begins.
    // faceNumber, in contrast, runs on across shapes to stay in step with the file.
    size_t base = 0;
    for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++faceNumber) {
      const size_t n = shape.mesh.num_face_vertices[f];
      const int line = faceNumber < faceLines.size() ? faceLines[faceNumber] : 0;
      const std::string where = "line " + std::to_string(line);
      if (n < 3) FailAt(path, where, "a face needs at least three corners");
      // Only the vertex index is checked here. Normal and texture indices may be missing, and are
      // checked later, where they are needed.
      auto corner = [&](size_t k) {
        const auto& idx = shape.mesh.indices[base + k];
        if (idx.vertex_index < 0 || static_cast<size_t>(idx.vertex_index) * 3 >= attrib.vertices.size())
          FailAt(path, where, "vertex index out of range");
        return Corner{idx.vertex_index, idx.normal_index, idx.texcoord_index};
      };
      const int material = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
      // Faces with more corners become fans from their first corner.
      for (size_t k = 1; k + 1 < n; ++k) faces.push_back({{corner(0), corner(k), corner(k + 1)}, material, line});
      base += n;
    }
  }
  if (faces.empty()) Fail(path, "the model has no faces");

  MeshOut mesh;
  // Maps an OBJ vertex to its output point, numbered by first use, so vertices that no face
  // mentions are left out.
  std::map<int, int32_t> pointOf;
  for (const auto& face : faces)
    for (const auto& c : face.c)
      if (!pointOf.count(c.vertex)) {
        const V3 p = position(c.vertex);
        const std::string where = "line " + std::to_string(face.line);
        pointOf[c.vertex] = static_cast<int32_t>(mesh.points.size());
        mesh.points.push_back({ToFixed(p.x, path, where), ToFixed(p.y, path, where), ToFixed(p.z, path, where)});
      }

  // Normals: the file's own when every corner has one, else smoothed across faces whose planes
  // meet at less than the crease angle.
  bool fileNormals = !options.recomputeNormals;
  for (const auto& face : faces)
    for (const auto& c : face.c)
      if (c.normal < 0 || static_cast<size_t>(c.normal) * 3 >= attrib.normals.size()) fileNormals = false;
  // The cross products are left unnormalised: their length is twice the triangle's area, so larger
  // faces weigh more in a smoothed normal.
  std::vector<V3> faceCross(faces.size());
  for (size_t f = 0; f < faces.size(); ++f) {
    const V3 a = position(faces[f].c[0].vertex), b = position(faces[f].c[1].vertex), c = position(faces[f].c[2].vertex);
    faceCross[f] = Cross(Sub(b, a), Sub(c, a));
    // A face without area is harmless when the file's normals are used, because its cross product
    // is then not needed.
    if (Length(faceCross[f]) == 0 && !fileNormals)
      FailAt(path, "line " + std::to_string(faces[f].line), "face has no area, so it has no normal");
  }
  std::map<int, std::vector<size_t>> facesAt;
  for (size_t f = 0; f < faces.size(); ++f)
    for (const auto& c : faces[f].c) facesAt[c.vertex].push_back(f);
  // Compared as cosines, which fall as the angle grows. At 60 degrees the limit is 0.5: faces 30
  // degrees apart (0.87) are smoothed, faces 90 degrees apart (0) keep a hard edge.
  const double creaseCos = std::cos(options.creaseDegrees * M_PI / 180.0);
  std::map<std::array<int32_t, 3>, int32_t> normalIndex;
  // The texture size is part of the key because coordinates are stored in texels: u = 0.5 is 32 on
  // a texture of size 64 but 64 on one of size 128.
  std::map<std::pair<int, uint32_t>, int32_t> texIndex;
  std::map<std::pair<int32_t, int32_t>, int32_t> edgeIndex;
  mesh.texCoords.push_back({0, 0});  // every index stays valid, also on untextured polygons

  for (size_t f = 0; f < faces.size(); ++f) {
    const Face& face = faces[f];
    // The loader marks a face without material with -1, which lands on the fallback.
    const Material& mat = face.material >= 0 && static_cast<size_t>(face.material) < mapped.size() ? mapped[face.material] : fallback;
    MeshPolygonOut poly;
    poly.flags = mat.flags;
    poly.rgb = mat.rgb;
    poly.texture = mat.texture;
    for (int k = 0; k < 3; ++k) {
      const Corner& c = face.c[k];
      poly.point[k] = pointOf[c.vertex];
      V3 n;
      if (fileNormals) {
        // Takes the same half turn as the positions, but no scale, as only the direction counts.
        n = Unit(V3{attrib.normals[3 * c.normal], attrib.normals[3 * c.normal + 1] * ys, attrib.normals[3 * c.normal + 2] * ys});
      } else {
        const V3 own = Unit(faceCross[f]);
        // The face itself is admitted by index, since rounding could put its dot product with
        // itself just below the limit when the crease angle is 0.
        for (size_t g : facesAt[c.vertex])
          if (g == f || Dot(own, Unit(faceCross[g])) >= creaseCos) n = Add(n, faceCross[g]);
        n = Unit(n);
      }
      // Stored normals have z reversed; truncation keeps their length at most 1.0.
      const std::array<int32_t, 3> stored{static_cast<int32_t>(n.x * 65536), static_cast<int32_t>(n.y * 65536),
                                          static_cast<int32_t>(-n.z * 65536)};
      // Sharing is decided on the truncated integers, so normals that differ by less than the
      // format can hold become one entry. The size passed in is the index the new entry will get,
      // so the push must follow before anything else is added.
      auto [it, added] = normalIndex.try_emplace(stored, static_cast<int32_t>(mesh.normals.size()));
      if (added) mesh.normals.push_back(stored);
      poly.normal[k] = it->second;

      poly.texCoord[k] = 0;
      // Environment-mapped polygons need no coordinates from the file and keep index 0, the entry
      // added before the loop.
      if ((mat.flags & PolyTextured) && !(mat.flags & PolyEnvMap)) {
        if (c.texcoord < 0 || static_cast<size_t>(c.texcoord) * 2 >= attrib.texcoords.size())
          FailAt(path, "line " + std::to_string(face.line), "textured face without texture coordinates");
        auto [t, tadded] = texIndex.try_emplace({c.texcoord, mat.textureSize}, static_cast<int32_t>(mesh.texCoords.size()));
        if (tadded) {
          // OBJ measures v upwards from the image's bottom; texel rows count down from the top.
          const std::string where = "line " + std::to_string(face.line);
          // With size 64, u = 0.5 and v = 0.25 give texel 32 across and (1 - 0.25) * 64 = 48 down.
          mesh.texCoords.push_back({ToFixed(attrib.texcoords[2 * c.texcoord] * mat.textureSize, path, where),
                                    ToFixed((1.0 - attrib.texcoords[2 * c.texcoord + 1]) * mat.textureSize, path, where)});
        }
        poly.texCoord[k] = t->second;
      }
    }
    for (int k = 0; k < 3; ++k) {
      // Side k runs from corner k to the next, and the modulo closes the last side back to corner
      // 0.
      const int32_t a = poly.point[k], b = poly.point[(k + 1) % 3];
      // The smaller point comes first in the key, so neighbours that run along a side in opposite
      // directions, 2 to 5 and 5 to 2, get the same edge number. Numbers count up from 0 in order
      // of discovery.
      auto [e, eadded] = edgeIndex.try_emplace({std::min(a, b), std::max(a, b)}, static_cast<int32_t>(edgeIndex.size()));
      poly.edge[k] = e->second;
      (void)eadded;
    }
    mesh.polygons.push_back(poly);
  }
  return mesh;
}

int MeshCommand(const std::vector<std::string>& args) {
  std::string in, out, textureMapPath;
  ObjOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i onto the value, so the loop does not see it again as an argument.
    auto value = [&]() -> const std::string& {
      if (i + 1 == args.size()) throw Error("mesh: " + a + " needs a value");
      return args[++i];
    };
    if (a == "-o") {
      out = value();
    } else if (a == "--textures") {
      textureMapPath = value();
    } else if (a == "--crease") {
      options.creaseDegrees = ParseNumber("mesh: --crease", value());
      // Giving an angle also discards the file's normals; otherwise it would have no effect on a
      // model that brings its own.
      options.recomputeNormals = true;
    } else if (a == "--scale") {
      options.scale = ParseNumber("mesh: --scale", value());
    } else if (a == "--keep-axes") {
      options.keepAxes = true;
    } else if (a == "--outline") {
      options.outlineAll = true;
    } else if (in.empty() && a.rfind("-", 0) != 0) {
      in = a;
    } else {
      throw Error("mesh: unknown option " + a);
    }
  }
  if (in.empty() || out.empty()) throw Error("mesh: usage: mirvel-kit mesh IN.obj -o OUT.3do [options]");
  // Declared out here because options keeps only a pointer to it, which must stay valid through
  // ImportObj.
  TextureMap map;
  if (!textureMapPath.empty()) {
    map = ReadTextureMap(textureMapPath);
    options.textures = &map;
  }
  const MeshOut mesh = ImportObj(in, options);
  // The import has finished by now, so a bad model leaves an existing output file untouched.
  WriteFileAtomic(out, WriteMesh(mesh));
  // The texture coordinate count includes the fixed (0, 0) entry, so an untextured model reports
  // 1.
  std::printf("%s: %zu points, %zu normals, %zu texture coordinates, %zu polygons\n", out.c_str(), mesh.points.size(),
              mesh.normals.size(), mesh.texCoords.size(), mesh.polygons.size());
  return 0;
}

}  // namespace kit
