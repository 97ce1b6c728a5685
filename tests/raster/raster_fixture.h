// A machine with a small 24-bit image bound as the render target, and helpers to read its pixels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "pc/board.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "video/surface.h"

namespace raster_testing {

constexpr Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

using Rgb = std::array<uint8_t, 3>;

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<pc::Machine>();
    Bind(64, 32);
  }
  void TearDown() override {
    TexCacheFree();
    ReleaseSurface();
    RenderStateReset();
    machine_.reset();
  }
  void Bind(int32_t w, int32_t h, uint8_t fill = 0) {
    width_ = w;
    height_ = h;
    image_.assign(static_cast<size_t>(w) * h * 3, fill);
    ASSERT_EQ(SetSurface(image_.data(), w, h, 24, w * 3), 1);
    ASSERT_TRUE(BindRenderTarget());
  }
  void Fill(uint8_t value) { std::fill(image_.begin(), image_.end(), value); }
  uint8_t* Pixel(int32_t x, int32_t y) { return image_.data() + 3 * (static_cast<size_t>(y) * width_ + x); }
  Rgb At(int32_t x, int32_t y) {
    const uint8_t* p = Pixel(x, y);
    return {p[0], p[1], p[2]};
  }
  void Set(int32_t x, int32_t y, Rgb c) { std::memcpy(Pixel(x, y), c.data(), 3); }
  // Columns of a row whose first byte differs from the background value.
  std::vector<int32_t> Touched(int32_t y, uint8_t background = 0) {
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

inline std::vector<int32_t> Range(int32_t first, int32_t end) {
  std::vector<int32_t> v;
  for (int32_t i = first; i < end; ++i) v.push_back(i);
  return v;
}

}  // namespace raster_testing
