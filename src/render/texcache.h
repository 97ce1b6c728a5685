// Enlarged copies of small textures, four times in each direction with interpolated texels, kept
// in a few slots with least-recently-used replacement. A copy keeps the 256-texel row layout of
// the texture atlas, so the span loops draw from it unchanged.
#pragma once

#include <cstdint>

// Side of a slot's block in texels; rows are this many texels apart, as in the atlas.
inline constexpr uint32_t TexCacheBlockSide = 256;
// Textures larger than this are drawn from the atlas directly.
inline constexpr uint32_t TexCacheMaxSize = 64;

struct TexCacheResult {
  const uint8_t* texels;  // texel (0, 0) to draw from
  uint32_t shift;         // texture coordinates are shifted left by this much (2 when magnified)
};

// Allocates every slot at once; returns the number of slots, 0 on failure (the cache then has none).
uint32_t TexCacheCreate(uint32_t slots);
void TexCacheFree();
// The texture whose texel (0, 0) is at texels and which is size texels square.
TexCacheResult TexCacheLookup(const uint8_t* texels, uint32_t size);
// Fills block (256 x 256 texels of 4 bytes) with the source texture enlarged four times; both
// passes wrap at 4 * size so that the copy tiles like its source. size must be at most 64.
void MagnifyTexture(const uint8_t* source, uint32_t size, uint8_t* block);

// Number of slots, and the key of a slot (null when free); for tests.
uint32_t TexCacheSlotCount();
const uint8_t* TexCacheSlotKey(uint32_t slot);
