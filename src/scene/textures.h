// The program's one set of square textures and the atlas that holds them all.
#pragma once

#include <cstdint>

#include "scene/texture_format.h"

struct TextureEntry {
  uint32_t offset;  // byte offset of texel (0, 0) in the atlas
  uint32_t size;    // side length in texels, a power of two
};
static_assert(sizeof(TextureEntry) == texture_format::kEntrySize);

struct TextureSet {
  uint32_t textureCount;
  TextureEntry* directory;
  uint8_t* atlas;  // texel (u, v) at offset + 4 * (v * 256 + u)
  uint32_t atlasSize;
};

// Loads the texture file into the program's TextureSet, replacing any earlier one: 1, or 0 on
// failure (the earlier set then stays); prints nothing.
int LoadTextures(const char* path);
const TextureSet& Textures();
void FreeTextures();
