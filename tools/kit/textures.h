// Texture files: square RGBA images packed into the 256-texel-wide atlas, and the map from image
// names to texture numbers that the mesh step reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kit {

struct Image {
  std::string name;  // file name without folder and extension
  uint32_t size = 0;  // side length in texels
  std::vector<uint8_t> rgba;  // size * size texels, rows top first, bytes R, G, B, A
};

// Reads a square PNG of 32, 64, 128 or 256 texels; refuses anything else with a one-line error.
Image ReadPng(const std::string& path);

struct TextureEntryOut {
  uint32_t offset;  // byte offset of texel (0, 0) in the atlas
  uint32_t size;
};

struct TextureFileOut {
  std::vector<TextureEntryOut> directory;  // in texture-number order
  std::vector<uint8_t> atlas;              // 1024 bytes a row
};

// Packs the images (texture number = position in `images`) without overlap.
TextureFileOut PackTextures(const std::vector<Image>& images);
std::vector<uint8_t> WriteTextureFile(const TextureFileOut& file);

// Name -> (number, size), as written beside the texture file.
struct TextureInfo {
  uint32_t number;
  uint32_t size;
};
using TextureMap = std::map<std::string, TextureInfo>;
std::string TextureMapJson(const std::vector<Image>& images);
TextureMap ReadTextureMap(const std::string& path);

int TexturesCommand(const std::vector<std::string>& args);

}  // namespace kit
