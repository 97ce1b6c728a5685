// The PNG importer, and a texture file packed from what it read.
#include "fuzz_kit.h"
#include "kit/textures.h"
#include "scene/textures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::KitFile("image.png", data, size);
  std::vector<uint8_t> file;
  fuzz::Refusable([&] {
    const kit::Image image = kit::ReadPng(path);
    if (image.rgba.size() != size_t{image.size} * image.size * 4) std::abort();
    file = kit::WriteTextureFile(kit::PackTextures({image}));
  });
  if (file.empty()) return 0;
  fuzz::Program program({{"t_mirvel.tex", file}});
  if (LoadTextures("textures/t_mirvel.tex") != 1) std::abort();  // the kit wrote a file the program refuses
  FreeTextures();
  return 0;
}
