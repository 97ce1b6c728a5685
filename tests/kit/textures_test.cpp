/*
 * Checks the way of a texture from PNG file to the program's atlas. Test images are written with
 * libpng from a formula, read by the kit, packed, saved as a texture file and loaded with
 * LoadTextures; the same formula then predicts each texel of the loaded atlas. The index of an
 * image serves as its seed, so a texel that ends up in the wrong texture shows up as a wrong
 * colour. Further tests cover the JSON map of names to numbers and sizes, and images that ReadPng
 * must refuse.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "kit/textures.h"
#include "kit_fixture.h"
#include "scene/textures.h"

namespace {

using kit_test::ErrorOf;

// Writes an image whose texel (x, y) has the colour Pattern(seed, x, y).
std::array<uint8_t, 4> Pattern(int seed, uint32_t x, uint32_t y) {
  // The casts wrap the sums modulo 256. Seed 1 at (2, 3) gives red 7, green 16, blue 45 and alpha
  // 253. The channels differ in their steps along x and y, so swapped channels or axes are
  // noticed.
  return {static_cast<uint8_t>(x * 3 + seed), static_cast<uint8_t>(y * 5 + seed), static_cast<uint8_t>(seed * 40 + x + y),
          static_cast<uint8_t>(255 - x)};
}

std::string WritePng(const std::string& name, uint32_t w, uint32_t h, int seed, bool alpha = true) {
  const std::string path = testing_support::TempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The row has room for four bytes a texel. Without alpha the texels are packed three bytes apart
  // and the tail of the buffer goes unused.
  std::vector<uint8_t> row(w * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto c = Pattern(seed, x, y);
      for (uint32_t k = 0; k < (alpha ? 4u : 3u); ++k) row[x * (alpha ? 4 : 3) + k] = c[k];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the buffered bytes, so it has to come before the path is handed to a reader.
  std::fclose(f);
  return path;
}

TEST(TexturesTest, PackedImagesLoadWithEveryTexelInPlace) {
  // Pairs of side length and alpha, deliberately not in order of size. The two 64s differ only in
  // their seed, which is what tells them apart if they were exchanged.
  const std::vector<std::pair<uint32_t, bool>> specs = {{64, true}, {128, true}, {32, false}, {64, true}, {256, true}};
  std::vector<kit::Image> images;
  for (size_t i = 0; i < specs.size(); ++i)
    images.push_back(kit::ReadPng(WritePng("tex" + std::to_string(i) + ".png", specs[i].first, specs[i].first,
                                           static_cast<int>(i), specs[i].second)));
  const std::vector<uint8_t> file = kit::WriteTextureFile(kit::PackTextures(images));
  kit_test::ProgramFiles files({{"t_mirvel.tex", file}});
  ASSERT_TRUE(files.ready());
  ASSERT_EQ(LoadTextures("textures/t_mirvel.tex"), 1);
  const TextureSet& set = Textures();
  ASSERT_EQ(set.textureCount, specs.size());
  // 256 + 128 + 64 + 64 + 32 texels square fill one page and a part of the next.
  EXPECT_EQ(set.atlasSize, 384u * 1024);
  // One entry for each four-byte texel of the atlas, holding the number of the texture that
  // claimed it, or -1 while it is free.
  std::vector<int> owner(set.atlasSize / 4, -1);
  for (uint32_t t = 0; t < set.textureCount; ++t) {
    const TextureEntry& e = set.directory[t];
    ASSERT_EQ(e.size, specs[t].first) << "texture numbers follow the order of the images";
    ASSERT_EQ(e.offset % 4, 0u);
    // Rows are 256 texels wide, so a texture must end within the row it starts in: one of size 64
    // can start at column 192 at the latest.
    ASSERT_LE((e.offset / 4) % 256 + e.size, 256u);
    for (uint32_t v = 0; v < e.size; ++v)
      for (uint32_t u = 0; u < e.size; ++u) {
        // Offsets count bytes, and going down one line always moves 256 texels, whatever the size
        // of the texture.
        const size_t at = e.offset + 4 * (v * 256 + u);
        ASSERT_LT(at + 3, set.atlasSize);
        ASSERT_EQ(owner[at / 4], -1) << "texture " << t << " overlaps texture " << owner[at / 4];
        owner[at / 4] = static_cast<int>(t);
        const auto c = Pattern(static_cast<int>(t), u, v);
        // Texels are blue, green, red, alpha; an image without alpha is opaque.
        ASSERT_EQ(set.atlas[at + 0], c[2]);
        ASSERT_EQ(set.atlas[at + 1], c[1]);
        ASSERT_EQ(set.atlas[at + 2], c[0]);
        // Texture 2 is the one written without alpha, so its expected value is 255 and not the
        // pattern's 255 - x.
        ASSERT_EQ(set.atlas[at + 3], specs[t].second ? c[3] : 255);
      }
  }
  FreeTextures();
}

TEST(TexturesTest, MapNamesEveryImageWithItsNumberAndSize) {
  // Name and size are filled in and the texels stay empty, as the map needs no more. The numbers
  // come from the position in the vector.
  std::vector<kit::Image> images(2);
  images[0].name = "brick";
  images[0].size = 64;
  images[1].name = "sky";
  images[1].size = 256;
  const std::string json = kit::TextureMapJson(images);
  const kit::TextureMap map = kit::ReadTextureMap(kit_test::TempFile("map.json", json));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("sky").number, 1u);
  EXPECT_EQ(map.at("sky").size, 256u);
  EXPECT_EQ(map.at("brick").number, 0u);
}

TEST(TexturesTest, ImagesThatDoNotFitAreRefusedWithOneLine) {
  const std::string good = WritePng("good.png", 32, 32, 1);
  // Half of a valid file still begins with the PNG signature, so it is recognised as a PNG and
  // fails further on, where the message can name an offset. The plain text file fails at the
  // signature.
  std::vector<uint8_t> cut = kit::ReadFile(good);
  cut.resize(cut.size() / 2);
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {WritePng("wide.png", 64, 32, 0), "64x32, not square"},
      {WritePng("odd.png", 48, 48, 0), "48 is not 32, 64, 128 or 256"},
      {testing_support::WriteTemp(cut, "cut.png"), "cut.png:offset"},
      {kit_test::TempFile("text.png", "not an image at all"), "not a PNG image"},
  };
  for (const Case& c : cases) {
    const std::string message = ErrorOf([&] { kit::ReadPng(c.path); });
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
