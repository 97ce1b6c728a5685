// A machine with a small 24-bit image bound as the render target, and helpers to read its pixels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/board.h"
#include "platform/file.h"
#include "platform/test_fixture.h"
#include "scene/textures.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "video/surface.h"

namespace raster_testing {

// Truncates toward zero rather than rounding, so 7.01 becomes 459407.
constexpr Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

using Rgb = std::array<uint8_t, 3>;

struct Point {
  double x, y;
};

// The offset is in bytes from the start of the atlas and the size is in texels per side. With 4
// bytes a texel and 1024 a row, texel (64, 0) is at 256 and (0, 64) at 65536.
struct TextureSpec {
  uint32_t offset;
  uint32_t size;
};

// A texture file: the directory chunk, then the atlas chunk.
inline std::vector<uint8_t> TextureFile(const std::vector<TextureSpec>& directory, const std::vector<uint8_t>& atlas) {
  std::vector<uint8_t> file = {'T', 'X', 'R', 'S'};
  // The length covers the 4-byte count and 8 bytes an entry: 28 for three textures.
  testing_support::Put32(file, 4 + 8 * static_cast<uint32_t>(directory.size()));
  testing_support::Put32(file, static_cast<uint32_t>(directory.size()));
  for (const TextureSpec& t : directory) {
    testing_support::Put32(file, t.offset);
    testing_support::Put32(file, t.size);
  }
  file.insert(file.end(), {'T', 'E', 'X', 'R'});
  testing_support::Put32(file, static_cast<uint32_t>(atlas.size()));
  file.insert(file.end(), atlas.begin(), atlas.end());
  return file;
}

// The texture file every raster test runs with: atlas texel (x, y) has the bytes x, y, x XOR y and
// alpha 255. Texture 0 is 64 texels at (0, 0), 1 is 32 at (64, 0) and 2 is 256 at (0, 64).
constexpr uint32_t kAtlasRows = 320;
inline std::vector<uint8_t> StandardAtlas() {
  std::vector<uint8_t> atlas(kAtlasRows * 1024);
  for (uint32_t y = 0; y < kAtlasRows; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* t = &atlas[4 * (256 * y + x)];
      t[0] = static_cast<uint8_t>(x);
      // Rows from 256 on wrap in a byte, so row 300 stores 44 and looks the same as row 44 here.
      t[1] = static_cast<uint8_t>(y);
      t[2] = static_cast<uint8_t>(x ^ y);
      t[3] = 255;
    }
  return atlas;
}
inline const std::vector<TextureSpec> kStandardDirectory = {{0, 64}, {256, 32}, {65536, 256}};

class RasterTest : public ::testing::Test {
 protected:
  // The order matters: the machine must know the program path before the archive in that file can
  // be opened, and the textures are read from that archive. The member's key is the bare file
  // name, while the load names a folder too.
  void SetUp() override {
    const std::string path = testing_support::WriteTemp(
        testing_support::ProgramWithArchive({{"t_mirvel.tex", TextureFile(kStandardDirectory, StandardAtlas())}}),
        "raster_textures.bin");
    pc::MachineConfig config;
    config.programPath = path;
    machine_ = std::make_unique<pc::Machine>(config);
    ASSERT_TRUE(ArchiveInit());
    ASSERT_EQ(LoadTextures("textures/t_mirvel.tex"), 1);
    Bind(64, 32);
  }
  // Releases in dependency order, with the machine last; the surface is let go while image_, whose
  // memory it was given, still exists.
  void TearDown() override {
    TexCacheFree();
    FreeTextures();
    ArchiveShutdown();
    ReleaseSurface();
    RenderStateReset();
    machine_.reset();
  }
  void Bind(int32_t w, int32_t h, uint8_t fill = 0) {
    width_ = w;
    height_ = h;
    // May move the pixels, so pointers from Pixel() become stale and the surface has to be set
    // again. Fill() keeps the storage and needs no new binding.
    image_.assign(static_cast<size_t>(w) * h * 3, fill);
    ASSERT_EQ(SetSurface(image_.data(), w, h, 24, w * 3), 1);
    ASSERT_TRUE(BindRenderTarget());
  }
  void Fill(uint8_t value) { std::fill(image_.begin(), image_.end(), value); }
  // There is no bounds check. In a 64-wide image pixel (2, 1) starts at byte 3 * (64 + 2) = 198.
  uint8_t* Pixel(int32_t x, int32_t y) { return image_.data() + 3 * (static_cast<size_t>(y) * width_ + x); }
  Rgb At(int32_t x, int32_t y) {
    const uint8_t* p = Pixel(x, y);
    return {p[0], p[1], p[2]};
  }
  void Set(int32_t x, int32_t y, Rgb c) { std::memcpy(Pixel(x, y), c.data(), 3); }
  // Columns of a row whose first byte differs from the background value.
  std::vector<int32_t> Touched(int32_t y, uint8_t background = 0) {
    // A difference in one of the three bytes is enough, but a pixel drawn in exactly the
    // background colour goes unseen.
    std::vector<int32_t> xs;
    for (int32_t x = 0; x < width_; ++x)
      if (At(x, y) != Rgb{background, background, background}) xs.push_back(x);
    return xs;
  }
  std::vector<int32_t> TouchedRows(uint8_t background = 0) {
    std::vector<int32_t> ys;
    for (int32_t y = 0; y < height_; ++y)
      if (!Touched(y, background).empty()) ys.push_back(y);
    return ys;
  }

  std::unique_ptr<pc::Machine> machine_;
  std::vector<uint8_t> image_;
  int32_t width_ = 0, height_ = 0;
};

// The end is excluded, so Range(5, 26) stands for rows 5 to 25; an end at or below the first value
// gives an empty list.
inline std::vector<int32_t> Range(int32_t first, int32_t end) {
  std::vector<int32_t> v;
  for (int32_t i = first; i < end; ++i) v.push_back(i);
  return v;
}

}  // namespace raster_testing
