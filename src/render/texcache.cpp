/*
 * Hands out a four-times enlarged copy of a small texture, building it on first use and reusing it
 * afterwards. TexCacheCreate allocates the slots and their blocks, held in the one cache object
 * that lookups share. TexCacheLookup tries a match, then a free slot, then the least recently used
 * one, and calls MagnifyTexture only when the chosen slot does not already hold the texture.
 * Without slots it hands back the source itself.
 */
#include "render/texcache.h"

#include <cstring>

#include "platform/extender.h"

namespace {

constexpr uint32_t kTexelBytes = 4;
constexpr uint32_t kBlockBytes = TexCacheBlockSide * TexCacheBlockSide * kTexelBytes;

struct Slot {
  const uint8_t* key;  // texel (0, 0) of the source texture; null = free
  uint32_t size;       // and its size: two directory entries may share a corner
  // Counter value at the last lookup that returned this slot; the smallest marks the slot to
  // replace.
  uint32_t stamp;
  uint8_t* block;
};

struct Cache {
  uint32_t slotCount = 0;
  Slot* slots = nullptr;
  uint8_t* blocks = nullptr;
  uint32_t counter = 0;
};

Cache cache;

// Halves every byte before adding so that no byte carries into its neighbour.
inline uint32_t Average(uint32_t a, uint32_t b) { return ((a >> 1) & 0x7F7F7F7Fu) + ((b >> 1) & 0x7F7F7F7Fu); }

inline uint32_t LoadTexel(const uint8_t* p) {
  uint32_t t;
  std::memcpy(&t, p, 4);
  return t;
}
inline void StoreTexel(uint8_t* p, uint32_t t) { std::memcpy(p, &t, 4); }

inline uint8_t* BlockTexel(uint8_t* block, uint32_t x, uint32_t y) {
  return block + kTexelBytes * (TexCacheBlockSide * y + x);
}

}  // namespace

uint32_t TexCacheCreate(uint32_t slots) {
  // Freeing first leaves an empty cache if the create is refused or fails, and keeps old and new
  // blocks from coexisting.
  TexCacheFree();
  if (slots == 0 || slots > 1024) return 0;  // more than 256 MB of blocks is never meant
  auto* slotArray = static_cast<Slot*>(MemAlloc(slots * sizeof(Slot)));
  auto* blocks = static_cast<uint8_t*>(MemAlloc(slots * kBlockBytes));
  if (slotArray == nullptr || blocks == nullptr) {
    MemFree(slotArray);
    MemFree(blocks);
    return 0;
  }
  for (uint32_t i = 0; i < slots; ++i) slotArray[i] = Slot{nullptr, 0, 0, blocks + i * kBlockBytes};
  cache.slotCount = slots;
  cache.slots = slotArray;
  cache.blocks = blocks;
  cache.counter = 0;
  return slots;
}

void TexCacheFree() {
  MemFree(cache.slots);
  MemFree(cache.blocks);
  cache = Cache{};
}

TexCacheResult TexCacheLookup(const uint8_t* texels, uint32_t size) {
  if (size > TexCacheMaxSize || cache.slotCount == 0) return {texels, 0};
  Slot* found = nullptr;
  for (uint32_t i = 0; i < cache.slotCount && found == nullptr; ++i)
    if (cache.slots[i].key == texels && cache.slots[i].size == size) found = &cache.slots[i];
  if (found == nullptr) {
    for (uint32_t i = 0; i < cache.slotCount && found == nullptr; ++i)
      if (cache.slots[i].key == nullptr) found = &cache.slots[i];
  }
  if (found == nullptr) {
    // The oldest slot; among equal stamps the last one.
    found = &cache.slots[0];
    for (uint32_t i = 1; i < cache.slotCount; ++i)
      if (cache.slots[i].stamp <= found->stamp) found = &cache.slots[i];
  }
  // True for a free or replaced slot, false on a hit. A hit does not reread the source, so texels
  // changed in place keep their old copy.
  if (found->key != texels || found->size != size) {
    found->key = texels;
    found->size = size;
    MagnifyTexture(texels, size, found->block);
  }
  found->stamp = cache.counter++;
  return {found->block, 2};
}

void MagnifyTexture(const uint8_t* source, uint32_t size, uint8_t* block) {
  const uint32_t n = 4 * size;
  // Spread the source texels over every fourth column and row; the two passes below fill the gaps.
  for (uint32_t j = 0; j < size; ++j)
    for (uint32_t i = 0; i < size; ++i)
      StoreTexel(BlockTexel(block, 4 * i, 4 * j), LoadTexel(source + kTexelBytes * (TexCacheBlockSide * j + i)));

  for (uint32_t j = 0; j < size; ++j) {
    const uint32_t y = 4 * j;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t x = 4 * i;
      const uint32_t t0 = LoadTexel(BlockTexel(block, x, y));
      // For size 16, n is 64 and the last source column, x = 60, takes its right neighbour from
      // column 0.
      const uint32_t t4 = LoadTexel(BlockTexel(block, (x + 4) % n, y));
      // Bytes 100 and 200 give 150 here, then 175 at x + 3 and 125 at x + 1.
      const uint32_t m = Average(t0, t4);
      StoreTexel(BlockTexel(block, x + 2, y), m);
      StoreTexel(BlockTexel(block, x + 3, y), Average(t4, m));
      StoreTexel(BlockTexel(block, x + 1, y), Average(m, t0));
    }
  }

  // Columns from n on are never read (the mask keeps coordinates below n), so they are left alone.
  for (uint32_t j = 0; j < size; ++j) {
    const uint32_t y = 4 * j;
    const uint32_t yNext = (y + 4) % n;
    // Covers all n columns, so the horizontal pass must already have filled those between source
    // texels.
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t t0 = LoadTexel(BlockTexel(block, x, y));
      const uint32_t t4 = LoadTexel(BlockTexel(block, x, yNext));
      const uint32_t m = Average(t0, t4);
      StoreTexel(BlockTexel(block, x, y + 2), m);
      StoreTexel(BlockTexel(block, x, y + 3), Average(t4, m));
      StoreTexel(BlockTexel(block, x, y + 1), Average(m, t0));
    }
  }
}

uint32_t TexCacheSlotCount() { return cache.slotCount; }

const uint8_t* TexCacheSlotKey(uint32_t slot) { return slot < cache.slotCount ? cache.slots[slot].key : nullptr; }
