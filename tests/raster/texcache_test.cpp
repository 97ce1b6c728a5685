/*
 * Checks that TexCacheLookup returns either the source texels with shift 0 or a copy magnified
 * four times with shift 2, how its slots are reused, and what MagnifyTexture writes. A slot is
 * found by source address and size, so a test keeps its atlas in place while it compares pointers.
 * The pc::Machine has to exist before TexCacheCreate, which allocates from it, and until
 * TexCacheFree has run.
 */
#include "render/texcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "pc/board.h"

namespace {

constexpr uint32_t kRowBytes = 256 * 4;

class TexCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = std::make_unique<pc::Machine>(); }
  void TearDown() override {
    TexCacheFree();
    machine_.reset();
  }
  std::unique_ptr<pc::Machine> machine_;
};

// An atlas of 64 rows holding distinct 8-texel textures side by side, so each has its own key.
std::vector<uint8_t> SmallTextures() {
  std::vector<uint8_t> atlas(64 * kRowBytes);
  for (size_t i = 0; i < atlas.size(); ++i) atlas[i] = static_cast<uint8_t>(i * 7);
  return atlas;
}

uint32_t TexelAt(const uint8_t* texels, uint32_t x, uint32_t y) {
  uint32_t t;
  std::memcpy(&t, texels + 4 * (256 * y + x), 4);
  return t;
}

TEST_F(TexCacheTest, LargeTexturesAndAnEmptyCachePassThrough) {
  std::vector<uint8_t> atlas = SmallTextures();
  EXPECT_EQ(TexCacheLookup(atlas.data(), 64).shift, 0u) << "no slots yet";
  ASSERT_EQ(TexCacheCreate(8), 8u);
  const TexCacheResult big = TexCacheLookup(atlas.data(), 256);
  EXPECT_EQ(big.texels, atlas.data());
  EXPECT_EQ(big.shift, 0u);
  EXPECT_EQ(TexCacheSlotKey(0), nullptr) << "a 256-texel texture takes no slot";
  const TexCacheResult small = TexCacheLookup(atlas.data(), 64);
  EXPECT_NE(small.texels, atlas.data());
  EXPECT_EQ(small.shift, 2u);
  EXPECT_EQ(TexCacheLookup(atlas.data(), 64).texels, small.texels) << "found again in its slot";
}

TEST_F(TexCacheTest, LeastRecentlyUsedSlotIsReplaced) {
  std::vector<uint8_t> atlas = SmallTextures();
  ASSERT_EQ(TexCacheCreate(8), 8u);
  // The bytes repeat every 64 texels, so texture 8 has the same content as texture 0; they differ
  // only in address, which is what the key holds.
  auto texture = [&](int i) { return atlas.data() + 32 * i; };  // 8 texels apart
  for (int i = 0; i < 8; ++i) TexCacheLookup(texture(i), 8);
  for (uint32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(TexCacheSlotKey(slot), texture(slot));

  TexCacheLookup(texture(8), 8);
  EXPECT_EQ(TexCacheSlotKey(0), texture(8)) << "the ninth replaces the first";
  TexCacheLookup(texture(0), 8);
  EXPECT_EQ(TexCacheSlotKey(1), texture(0)) << "the first, used again, replaces the second";

  // A hit refreshes its slot: texture 2 survives the next miss, texture 3 goes.
  TexCacheLookup(texture(2), 8);
  TexCacheLookup(texture(9), 8);
  // Slot 2 was the oldest until the hit, which leaves slot 3 as the next to go.
  EXPECT_EQ(TexCacheSlotKey(2), texture(2));
  EXPECT_EQ(TexCacheSlotKey(3), texture(9));
}

TEST_F(TexCacheTest, TexturesSharingACornerButNotASizeHaveCopiesOfTheirOwn) {
  // Two directory entries at one offset: the larger one's copy must be magnified at its own size,
  // not found as the smaller one's, whose block holds only a quarter of what it reads.
  std::vector<uint8_t> atlas = SmallTextures();
  ASSERT_EQ(TexCacheCreate(8), 8u);
  const TexCacheResult small = TexCacheLookup(atlas.data(), 8);
  const TexCacheResult large = TexCacheLookup(atlas.data(), 16);
  EXPECT_NE(large.texels, small.texels);
  std::vector<uint8_t> want(256 * kRowBytes);
  MagnifyTexture(atlas.data(), 16, want.data());
  // 16 texels magnified four times fill 64 by 64 texels of the block; nothing is checked beyond
  // that.
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      ASSERT_EQ(TexelAt(large.texels, x, y), TexelAt(want.data(), x, y)) << x << "," << y;
  EXPECT_EQ(TexCacheLookup(atlas.data(), 8).texels, small.texels) << "each is found again";
}

TEST_F(TexCacheTest, CreateFailureLeavesNoSlots) {
  const int64_t live = machine_->liveAllocations();
  // TexCacheCreate makes at least two allocations. When the second fails, the first has to be
  // given back, or the live count would stay higher than before.
  for (int nth = 1; nth <= 2; ++nth) {
    machine_->FailAllocation(nth);
    EXPECT_EQ(TexCacheCreate(8), 0u);
    EXPECT_EQ(TexCacheSlotCount(), 0u);
    EXPECT_EQ(machine_->liveAllocations(), live);
  }
  // Turns the forced failure off again.
  machine_->FailAllocation(0);
  std::vector<uint8_t> atlas = SmallTextures();
  EXPECT_EQ(TexCacheLookup(atlas.data(), 64).texels, atlas.data());
}

// Two texels per row and column alternate between all-0 and all-255 bytes.
TEST_F(TexCacheTest, MagnifiedTexelsInterpolateAndWrap) {
  std::vector<uint8_t> source(2 * kRowBytes, 0);
  std::memset(source.data() + 4, 255, 4);              // (1, 0)
  std::memset(source.data() + kRowBytes, 255, 4);      // (0, 1)
  // 0xAA lets texels that were never written show up.
  std::vector<uint8_t> block(256 * kRowBytes, 0xAA);
  MagnifyTexture(source.data(), 2, block.data());

  // The steps are built from averages that halve each side separately, rounding down. Halfway from
  // 0 to 255 is 127; the next quarter is 127 / 2 + 255 / 2 = 63 + 127 = 190, or 0xBE, where
  // halving the sum would give 191. Columns 5 to 7 head back toward column 0.
  const uint32_t row0[8] = {0x00000000, 0x3F3F3F3F, 0x7F7F7F7F, 0xBEBEBEBE,
                            0xFFFFFFFF, 0xBEBEBEBE, 0x7F7F7F7F, 0x3F3F3F3F};
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(TexelAt(block.data(), x, 0), row0[x]) << "x " << x;
  // Rows wrap the same way: row 7 lies between row 4 (texel (0,1) = 255) and row 0 (0).
  EXPECT_EQ(TexelAt(block.data(), 0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(TexelAt(block.data(), 0, 7), 0x3F3F3F3Fu);
  EXPECT_EQ(TexelAt(block.data(), 0, 1), 0x3F3F3F3Fu);
  // Texel (4, 4) is 0 in the source; (4, 7) lies between it and (4, 0) = 255.
  EXPECT_EQ(TexelAt(block.data(), 4, 4), 0u);
  EXPECT_EQ(TexelAt(block.data(), 4, 7), 0xBEBEBEBEu);
}

TEST_F(TexCacheTest, LastColumnInterpolatesTowardColumnZeroNotTheAtlasNeighbour) {
  std::vector<uint8_t> atlas(64 * kRowBytes, 0);
  for (uint32_t y = 0; y < 64; ++y) std::memset(atlas.data() + y * kRowBytes + 64 * 4, 255, 4);  // texel 64
  std::vector<uint8_t> block(256 * kRowBytes, 0xAA);
  MagnifyTexture(atlas.data(), 64, block.data());
  // Columns 253 to 255 lie between texel 63 and its right neighbour, which is texel 0 of the same
  // row and not texel 64; reading the 255 bytes there would make them nonzero.
  for (uint32_t x = 252; x < 256; ++x) EXPECT_EQ(TexelAt(block.data(), x, 10), 0u) << "x " << x;
}

TEST_F(TexCacheTest, AlphaIsAveragedLikeTheColourBytes) {
  std::vector<uint8_t> source(2 * kRowBytes, 0);
  const uint8_t a[4] = {10, 20, 30, 0}, b[4] = {11, 21, 200, 255};
  std::memcpy(source.data(), a, 4);
  std::memcpy(source.data() + 4, b, 4);
  std::vector<uint8_t> block(256 * kRowBytes, 0);
  MagnifyTexture(source.data(), 2, block.data());
  // Column 2 is halfway between the first two texels. 10 and 11 give 5 + 5 = 10, and alpha follows
  // the same rule: 0 and 255 give 127.
  const uint8_t* m = block.data() + 4 * 2;
  EXPECT_EQ(m[0], 5 + 5);
  EXPECT_EQ(m[1], 10 + 10);
  EXPECT_EQ(m[2], 15 + 100);
  EXPECT_EQ(m[3], 0 + 127);
}

}  // namespace
