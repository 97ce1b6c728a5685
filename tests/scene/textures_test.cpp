/*
 * Writes texture files made of a directory and an atlas, loads them with LoadTextures and inspects
 * the set that Textures returns. The set is shared module state, so each test frees it before its
 * Archive goes away and a later load replaces it. Entries give a byte offset and a size in texels,
 * and the cases pin down which squares fit an atlas whose rows are 256 texels of 4 bytes, or 1024
 * bytes. LoadTextures reports success with 1 and failure with 0.
 */
#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "scene/textures.h"

using namespace loader_test;

namespace {

constexpr char kPath[] = "textures/t_test.tex";

struct Entry {
  uint32_t offset, size;
};

// Lays out an 8-byte header, a 4-byte count, 8 bytes for each entry, then a second header and the
// atlas. Tests that patch single bytes rely on these offsets. The tag parameters take exactly four
// letters plus the terminator.
Bytes TextureFile(std::initializer_list<Entry> entries, uint32_t atlasBytes, const char (&directoryTag)[5] = "TXRS",
                  const char (&atlasTag)[5] = "TEXR") {
  Bytes directory;
  Put(directory, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    Put(directory, e.offset);
    Put(directory, e.size);
  }
  Bytes atlas(atlasBytes);
  // The product alone repeats every 256 bytes, so the row number is added to tell the same column
  // of neighbouring rows apart.
  for (uint32_t i = 0; i < atlasBytes; ++i) atlas[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
  return Cat({Chunk(directoryTag, directory), Chunk(atlasTag, atlas)});
}

Bytes Prefix(Bytes bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// The set is module state: release it while its machine still exists, however a test ends.
struct ReleaseTextures {
  // Must be declared after the Archive: locals are destroyed in reverse order, so the set is freed
  // first. Tests also call FreeTextures themselves, so a second call on an empty set has to do
  // nothing.
  ~ReleaseTextures() { FreeTextures(); }
};

class TexturesTest : public ::testing::Test {};

TEST_F(TexturesTest, LoadsTheDirectoryAndAtlas) {
  // The layout of a show's atlas: 64-texel squares side by side, a 256-texel one below.
  const uint32_t atlasBytes = 384 * 1024;
  for (const auto& tags : {std::pair{"TXRS", "TEXR"}, std::pair{"ABCD", "WXYZ"}}) {
    // An offset is row * 1024 + column * 4. So 256 is column 64, 65536 is row 64 and 131072 is row
    // 128, from which a 256-texel square reaches exactly to the end of the 384 rows.
    Bytes file = TextureFile({{0, 64}, {256, 64}, {512, 64}, {768, 32}, {65536, 64}, {131072, 256}}, atlasBytes);
    std::copy(tags.first, tags.first + 4, file.begin());  // the tags are not looked at
    // The second tag starts at byte 60, after the first header, the count and six entries of 8
    // bytes.
    std::copy(tags.second, tags.second + 4, file.begin() + 8 + 4 + 6 * 8);
    Archive archive({{kPath, file}});
    ReleaseTextures release;
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    ASSERT_EQ(LoadTextures(kPath), 1);
    const TextureSet& set = Textures();
    ASSERT_EQ(set.textureCount, 6u);
    EXPECT_EQ(set.directory[1].offset, 256u);
    EXPECT_EQ(set.directory[4].offset, 65536u);
    EXPECT_EQ(set.directory[5].offset, 131072u);
    EXPECT_EQ(set.directory[5].size, 256u);
    EXPECT_EQ(set.atlasSize, atlasBytes);
    EXPECT_EQ(set.atlas[70000], static_cast<uint8_t>(70000 * 7 + (70000 >> 10)));
    // The atlas is the last chunk, so its last byte is also the last byte of the file.
    EXPECT_EQ(set.atlas[atlasBytes - 1], file.back());
    FreeTextures();
    EXPECT_EQ(Textures().directory, nullptr);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
}

TEST_F(TexturesTest, WellFormedFiles) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t textures, atlasBytes;
  };
  // A square's last row needs only its own width. A 64-texel square at offset 0 thus ends at 63 *
  // 1024 + 256 bytes, and one byte less is refused in the damaged cases.
  const Case cases[] = {
      {"no textures, the atlas still read", TextureFile({}, 4096), 0, 4096},
      {"no textures, no texels", TextureFile({}, 0), 0, 0},
      {"a 1-texel texture in the last texel", TextureFile({{1020, 1}}, 1024), 1, 1024},
      {"a 256-texel texture filling the atlas", TextureFile({{0, 256}}, 256 * 1024), 1, 256 * 1024},
      {"a square ending at the atlas's end", TextureFile({{0, 64}}, 63 * 1024 + 256), 1, 63 * 1024 + 256},
      {"trailing bytes", Cat({TextureFile({{0, 2}}, 2048), Bytes(5, 0)}), 1, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ReleaseTextures release;
    ASSERT_TRUE(archive.ok());
    ASSERT_EQ(LoadTextures(kPath), 1);
    EXPECT_EQ(Textures().textureCount, c.textures);
    EXPECT_EQ(Textures().atlasSize, c.atlasBytes);
    FreeTextures();
    EXPECT_TRUE(archive.silent());
  }
}

TEST_F(TexturesTest, DamagedFilesAreRefusedWithoutLeaks) {
  Bytes countPastEnd = TextureFile({{0, 1}}, 16);
  // Bytes 8 and 9 are the low half of the texture count, which becomes 65535 with a single entry
  // present.
  countPastEnd[8] = 0xFF;
  countPastEnd[9] = 0xFF;
  Bytes atlasPastEnd = TextureFile({{0, 1}}, 16);
  // Byte 24 is the low byte of the atlas size, after 20 bytes of directory and the 4-byte tag. It
  // now announces 17 bytes where 16 follow.
  atlasPastEnd[8 + 4 + 8 + 4] = 17;
  struct Case {
    const char* name;
    Bytes file;
  };
  // Both files cut to 20 bytes end after one whole entry. With two textures announced the
  // directory is incomplete, while with one it is complete and the atlas header is missing. The
  // square across the row's end starts at column 200 and would reach column 264 of 256.
  const Case cases[] = {
      {"empty file", {}},
      {"no texture count", Chunk("TXRS", {})},
      {"directory cut short", Prefix(TextureFile({{0, 1}, {4, 1}}, 16), 20)},
      {"no atlas header", Prefix(TextureFile({{0, 1}}, 16), 20)},
      {"texture count past the end", countPastEnd},
      {"atlas past the end", atlasPastEnd},
      {"square below the atlas's end", TextureFile({{0, 64}}, 63 * 1024 + 255)},
      {"offset past the atlas", TextureFile({{4096, 1}}, 4096)},
      {"square across the row's end", TextureFile({{4 * 200, 64}}, 64 * 1024)},
      {"offset between texels", TextureFile({{2, 1}}, 1024)},
      {"size 0", TextureFile({{0, 0}}, 1024)},
      {"size not a power of two", TextureFile({{0, 48}}, 64 * 1024)},
      {"size beyond 256", TextureFile({{0, 512}}, 512 * 1024)},
      {"offset wrapping 32 bits", TextureFile({{0xFFFFFC00u, 256}}, 1024)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ReleaseTextures release;
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    EXPECT_EQ(LoadTextures(kPath), 0);
    EXPECT_EQ(Textures().directory, nullptr);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
  Archive archive({});
  EXPECT_EQ(LoadTextures(kPath), 0);
}

// A new file must be accepted in full before the old set is given up, so a size of 3 in the second
// file leaves the first set usable.
TEST_F(TexturesTest, ALoadReplacesTheSetAndAFailedOneKeepsIt) {
  Archive archive({{kPath, TextureFile({{0, 4}, {16, 2}}, 4096)}, {"textures/bad.tex", TextureFile({{0, 3}}, 4096)},
                   {"textures/one.tex", TextureFile({{1024, 1}}, 2048)}});
  ReleaseTextures release;
  const int64_t before = archive.machine().liveAllocations();
  ASSERT_EQ(LoadTextures(kPath), 1);
  EXPECT_EQ(LoadTextures("textures/bad.tex"), 0);
  EXPECT_EQ(Textures().textureCount, 2u);
  EXPECT_EQ(Textures().directory[1].offset, 16u);
  ASSERT_EQ(LoadTextures("textures/one.tex"), 1);
  EXPECT_EQ(Textures().textureCount, 1u);
  // Two allocations are live, the directory and atlas of the new set, so those of the replaced set
  // are gone.
  EXPECT_EQ(archive.machine().liveAllocations(), before + 2);
  FreeTextures();
  EXPECT_EQ(archive.machine().liveAllocations(), before);
}

TEST_F(TexturesTest, EveryAllocationFailureIsReleased) {
  Archive archive({{kPath, TextureFile({{0, 64}, {256, 64}}, 64 * 1024)}});
  ReleaseTextures release;
  int token = 0;
  // LoadTextures returns a number but the sweep expects a pointer, so success is passed on as the
  // address of token and failure as null.
  const int allocations = SweepAllocationFailures<int>(
      archive.machine(), [&] { return LoadTextures(kPath) ? &token : nullptr; }, [](int*) { FreeTextures(); });
  EXPECT_EQ(allocations, 2);  // directory and atlas
}

}  // namespace
