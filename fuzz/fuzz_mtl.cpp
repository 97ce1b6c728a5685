// The material library of an OBJ model: a fixed cube whose materials come from the input.
#include "fuzz_kit.h"
#include "kit/mesh.h"
#include "scene/mesh.h"

namespace {

const char kObj[] = "mtllib model.mtl\nv -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
                    "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
                    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl tex\nf 1/1 2/2 3/3 4/4\nusemtl red\nf 6 5 8 7\n"
                    "f 2 6 7 3\nusemtl flat\nf 5 1 4 8\nf 5 6 2 1\nusemtl other\nf 4 3 7 8\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string obj = fuzz::KitFile("model.obj", kObj);
  fuzz::KitFile("model.mtl", data, size);
  kit::TextureMap map;
  map["brick"] = {3, 64};
  map["small"] = {0, 32};
  kit::ObjOptions options;
  options.textures = &map;
  std::vector<uint8_t> file;
  fuzz::Refusable([&] { file = kit::WriteMesh(kit::ImportObj(obj, options)); });
  if (file.empty()) return 0;
  fuzz::Program program({{"model   .3do", file}});
  Mesh* mesh = LoadMesh("objects/model.3do");
  if (!mesh) std::abort();  // the kit wrote a file the program refuses
  FreeMesh(mesh);
  return 0;
}
