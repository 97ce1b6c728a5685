// The OBJ importer. What it accepts is written as an object file, which the program's loader
// must then take as it is.
#include "fuzz_kit.h"
#include "kit/mesh.h"
#include "scene/mesh.h"

namespace {

const char kMtl[] = "newmtl red\nKd 1 0 0\nillum 2\nnewmtl tex\nKd 1 1 1\nmap_Kd textures/brick.png\n"
                    "newmtl flat\nKd 0 0.5 1\nillum 0\noutline 1\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string mtl = fuzz::KitFile("model.mtl", kMtl);
  const std::string path = fuzz::KitFile("model.obj", data, size);
  kit::TextureMap map;
  map["brick"] = {3, 64};
  kit::ObjOptions options;
  options.textures = &map;
  options.recomputeNormals = size % 2 == 1;
  std::vector<uint8_t> file;
  fuzz::Refusable([&] { file = kit::WriteMesh(kit::ImportObj(path, options)); });
  if (file.empty()) return 0;
  fuzz::Program program({{"model   .3do", file}});
  Mesh* mesh = LoadMesh("objects/model.3do");
  if (!mesh) std::abort();  // the kit wrote a file the program refuses
  FreeMesh(mesh);
  return 0;
}
