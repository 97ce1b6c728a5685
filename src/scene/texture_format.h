// The texture file (".tex"): a directory chunk ("TXRS": count, then offset/size pairs) and an
// atlas chunk ("TEXR": texels, 4 bytes each, 256 per row). The loader takes the two by position.
#pragma once

#include <cstdint>

#include "scene/chunk_format.h"

namespace texture_format {
constexpr uint32_t kTagDirectory = chunk::Tag("TXRS");
constexpr uint32_t kTagAtlas = chunk::Tag("TEXR");
constexpr uint32_t kCountSize = 4;
constexpr uint32_t kEntrySize = 8;  // offset u32 (bytes into the atlas), size u32 (side in texels)
constexpr uint32_t kTexelSize = 4;  // blue, green, red, alpha
constexpr uint32_t kAtlasWidth = 256;
constexpr uint32_t kRowBytes = kAtlasWidth * kTexelSize;
constexpr uint32_t kMaxTextureSize = 256;
}  // namespace texture_format
