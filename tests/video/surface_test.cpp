#include "video/surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc/board.h"

namespace {

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseSurface(); }
  void TearDown() override {
    ReleaseSurface();
    EXPECT_EQ(machine.liveAllocations(), 0);
  }

  // A surface with a guard band after it, so a store past the last row shows.
  uint8_t* Image(int width, int height, int bpp, int stride) {
    image.assign(static_cast<size_t>(stride) * height + 64, 0xAA);
    EXPECT_EQ(SetSurface(image.data(), width, height, bpp, stride), 1);
    return image.data();
  }

  pc::Machine machine;
  std::vector<uint8_t> image;
};

TEST_F(SurfaceTest, StrideMustHoldTheWholeRow) {
  std::vector<uint8_t> pixels(960 * 200);
  EXPECT_EQ(SetSurface(pixels.data(), 320, 200, 24, 959), 0);
  EXPECT_EQ(CurrentSurface().pixels, nullptr);

  ASSERT_EQ(SetSurface(pixels.data(), 320, 200, 24, 960), 1);
  const Surface& s = CurrentSurface();
  EXPECT_EQ(s.clipX, 0);
  EXPECT_EQ(s.clipY, 0);
  EXPECT_EQ(s.clipMaxX, 319);
  EXPECT_EQ(s.clipMaxY, 199);
  // 201 rows: the last is the one just below the window.
  for (int i = 0; i <= 200; ++i) ASSERT_EQ(s.rows[i], pixels.data() + i * 960) << i;
}

TEST_F(SurfaceTest, RefusedFormatsLeaveNoSurface) {
  std::vector<uint8_t> pixels(4096);
  struct Case {
    void* pixels;
    int width, height, bpp, stride;
  } cases[] = {
      {pixels.data(), 16, 16, 16, 64},  // 16 bits is no format of ours
      {pixels.data(), 16, 16, 0, 64},
      {pixels.data(), 0, 16, 24, 64},  // no pixels at all
      {pixels.data(), 16, 0, 24, 64},
      {pixels.data(), 16, 16, 32, 63},
      {nullptr, 16, 16, 8, 16},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetSurface(pixels.data(), 8, 8, 8, 8), 1);
    EXPECT_EQ(SetSurface(c.pixels, c.width, c.height, c.bpp, c.stride), 0) << c.bpp << " " << c.width;
    EXPECT_EQ(CurrentSurface().pixels, nullptr);
    EXPECT_EQ(machine.liveAllocations(), 0);
  }
}

TEST_F(SurfaceTest, NoMemoryForTheRowTableLeavesNoSurface) {
  std::vector<uint8_t> pixels(960 * 200);
  machine.FailAllocation(1);
  EXPECT_EQ(SetSurface(pixels.data(), 320, 200, 24, 960), 0);
  EXPECT_EQ(CurrentSurface().pixels, nullptr);
}

TEST_F(SurfaceTest, ClipWindowIsCutToTheSurfaceAndEmptyWindowsKeepThePrevious) {
  uint8_t* p = Image(320, 200, 24, 960);
  EXPECT_EQ(SetClip(-5, -5, 400, 300), 1);
  const Surface& s = CurrentSurface();
  EXPECT_EQ(s.clipX, 0);
  EXPECT_EQ(s.clipY, 0);
  EXPECT_EQ(s.clipMaxX, 319);
  EXPECT_EQ(s.clipMaxY, 199);

  ASSERT_EQ(SetClip(20, 30, 119, 79), 1);
  EXPECT_EQ(s.rows[0], p + 30 * 960 + 20 * 3);
  EXPECT_EQ(s.rows[50], p + 80 * 960 + 20 * 3);  // just below the window

  EXPECT_EQ(SetClip(50, 0, 40, 10), 0);
  EXPECT_EQ(SetClip(0, 250, 10, 260), 0);  // wholly below the surface
  EXPECT_EQ(s.clipX, 20);
  EXPECT_EQ(s.clipY, 30);
  EXPECT_EQ(s.clipMaxX, 99);
  EXPECT_EQ(s.clipMaxY, 49);

  ReleaseSurface();
  EXPECT_EQ(SetClip(0, 0, 10, 10), 0);
}

// Which surface pixels a fill touched, from a 32-bit surface painted with a known colour.
std::vector<std::pair<int, int>> Touched(const uint8_t* p, int width, int height, int stride, uint32_t colour) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, p + y * stride + x * 4, 4);
      if (v == colour) out.emplace_back(x, y);
    }
  return out;
}

std::vector<std::pair<int, int>> Square(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> out;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) out.emplace_back(x, y);
  return out;
}

TEST_F(SurfaceTest, FillsCountFromTheClipWindow) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> filled;
  } cases[] = {
      {0, 0, 9, 9, Square(10, 10, 19, 19)},
      {5, 5, 20, 20, Square(15, 15, 19, 19)},
      {-100, -100, 100, 100, Square(10, 10, 19, 19)},
      {10, 0, 20, 5, {}},  // right of the window
      {0, -5, 9, -1, {}},  // above it
      {6, 6, 5, 5, {}},    // inside out
  };
  for (const Case& c : cases) {
    uint8_t* p = Image(40, 30, 32, 40 * 4 + 8);
    ASSERT_EQ(SetClip(10, 10, 19, 19), 1);
    FillRect(c.x0, c.y0, c.x1, c.y1, 0x00123456);
    EXPECT_EQ(Touched(p, 40, 30, 168, 0x00123456), c.filled) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
    EXPECT_EQ(image[30 * 168 + 10], 0xAA);
  }
}

// The expected bytes of one pixel of a colour in each format.
std::vector<uint8_t> PixelBytes(int bpp, uint32_t colour) {
  const uint8_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
  switch (bpp) {
    case 8: return {static_cast<uint8_t>((r / 43) * 36 + (g / 43) * 6 + b / 43)};
    case 15: {
      const uint16_t w = static_cast<uint16_t>((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
      return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    }
    case 24: return {b, g, r};
    default: return {b, g, r, static_cast<uint8_t>(colour >> 24)};
  }
}

TEST_F(SurfaceTest, ColourConversions) {
  EXPECT_EQ(PackColour15(0x00FF8008), 0x7E01);
  EXPECT_EQ(ColourCubeIndex(0x00FF802A), 192);
  EXPECT_EQ(ColourCubeIndex(0x00FFFFFF), 215);
  EXPECT_EQ(ColourCubeIndex(0x0000002B), 1);
}

// Every row width from 1 to 13 takes each of the odd-pixel, odd-pair and wide paths; the window
// sits inside a wider surface so each row must start at its own place and stop at its end.
TEST_F(SurfaceTest, FillWritesExactlyTheRectangleInEveryFormat) {
  const uint32_t colour = 0xC1FF8008;
  for (int bpp : {8, 15, 24, 32}) {
    const int bytes = BytesPerPixel(bpp);
    const std::vector<uint8_t> pixel = PixelBytes(bpp, colour);
    for (int n = 1; n <= 13; ++n) {
      const int width = 20, height = 4, stride = width * bytes + 3;
      uint8_t* p = Image(width, height, bpp, stride);
      ASSERT_EQ(SetClip(3, 1, 3 + n - 1, 2), 1);
      FillRect(0, 0, n - 1, 1, colour);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x) {
          const int px = x / bytes;
          const bool inside = y >= 1 && y <= 2 && px >= 3 && px < 3 + n && x < width * bytes;
          const uint8_t want = inside ? pixel[x % bytes] : 0xAA;
          ASSERT_EQ(p[y * stride + x], want) << "bpp " << bpp << " n " << n << " at " << x << "," << y;
        }
      for (int i = 0; i < 64; ++i) ASSERT_EQ(p[height * stride + i], 0xAA);
    }
  }
}

TEST_F(SurfaceTest, NegativeBlitOriginsSkipTheHiddenSourcePixels) {
  // A 12x3 24-bit source whose pixel (x, y) holds x + 16 * y in all three bytes.
  std::vector<uint8_t> src;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) src.insert(src.end(), 3, static_cast<uint8_t>(x + 16 * y));

  uint8_t* p = Image(16, 4, 24, 48);
  Blit(-2, 0, 9, 0, src.data(), 24);  // 12 source pixels; the first two lie left of the window
  for (int x = 0; x < 10; ++x) EXPECT_EQ(p[3 * x], x + 2) << x;
  EXPECT_EQ(p[3 * 10], 0xAA);

  p = Image(16, 4, 24, 48);
  Blit(-3, -1, 8, 1, src.data(), 24);  // rows 1 and 2 of the source, from pixel 3
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(p[3 * x], x + 3 + 16) << x;
    EXPECT_EQ(p[48 + 3 * x], x + 3 + 32) << x;
  }
  EXPECT_EQ(p[96], 0xAA);
}

TEST_F(SurfaceTest, BlitClipsAtTheWindowsRightAndBottom) {
  std::vector<uint8_t> src(10 * 10 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  uint8_t* p = Image(8, 8, 32, 32);
  ASSERT_EQ(SetClip(2, 2, 5, 5), 1);
  Blit(1, 1, 10, 10, src.data(), 32);
  // Window (1,1)..(3,3), surface (3,3)..(5,5), from source rows 0..2 of 10 pixels.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x <= 5 && y >= 3 && y <= 5;
      const uint8_t want = inside ? src[((y - 3) * 10 + (x - 3)) * 4] : 0xAA;
      ASSERT_EQ(p[y * 32 + x * 4], want) << x << "," << y;
    }
}

// Every supported pair against the table of conversions; the others draw nothing.
TEST_F(SurfaceTest, BlitConvertsEachSupportedPair) {
  const uint32_t colours[] = {0x00FF8008, 0x00FF802A, 0x0010E0F0, 0x00000000, 0x00FFFFFF};
  struct Pair {
    int dst, src;
    bool supported;
  } pairs[] = {
      {8, 8, true},     {8, 24, true},    {15, 15, true},  {15, 24, true}, {15, 32, true},
      {24, 24, true},   {24, 32, true},   {32, 32, true},  {32, 24, true}, {8, 15, false},
      {8, 32, false},   {15, 8, false},   {24, 8, false},  {24, 15, false}, {32, 8, false},
      {32, 15, false},
  };
  for (const Pair& pair : pairs) {
    // The source holds the colours in its own format; a 32-bit source carries a fourth byte 0x77.
    std::vector<uint8_t> src;
    for (uint32_t c : colours) {
      std::vector<uint8_t> px = PixelBytes(pair.src, c | 0x77000000);
      src.insert(src.end(), px.begin(), px.end());
    }
    const int n = static_cast<int>(std::size(colours));
    const int bytes = BytesPerPixel(pair.dst);
    uint8_t* p = Image(n + 2, 2, pair.dst, (n + 2) * bytes);
    Blit(1, 1, n, 1, src.data(), pair.src);
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> want = PixelBytes(pair.dst, colours[i] | (pair.src == 32 ? 0x77000000 : 0));
      if (!pair.supported) want.assign(bytes, 0xAA);
      if (pair.dst == 32 && pair.src == 24) want[3] = 0;  // widening writes a fourth byte of 0
      const uint8_t* got = p + (n + 2) * bytes + (i + 1) * bytes;
      EXPECT_EQ(std::vector<uint8_t>(got, got + bytes), want) << pair.dst << "<-" << pair.src << " pixel " << i;
    }
    EXPECT_EQ(p[(n + 2) * bytes], 0xAA);
    EXPECT_EQ(p[(n + 2) * bytes + (n + 1) * bytes], 0xAA);
  }
}

TEST_F(SurfaceTest, NarrowingBlitAdvancesEachRowByTheFullStride) {
  std::vector<uint8_t> src(4 * 3 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  uint8_t* p = Image(4, 3, 24, 20);
  Blit(0, 0, 3, 2, src.data(), 32);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(p[y * 20 + x * 3 + k], src[(y * 4 + x) * 4 + k]);
    for (int k = 12; k < 20; ++k) ASSERT_EQ(p[y * 20 + k], 0xAA);
  }
}

TEST_F(SurfaceTest, NothingIsDrawnWithoutASurfaceOrWithAnEmptySource) {
  std::vector<uint8_t> src(64, 0x11);
  uint8_t* p = Image(4, 4, 24, 12);
  Blit(3, 0, 2, 0, src.data(), 24);  // x1 < x0: an image of no width
  Blit(0, 3, 0, 2, src.data(), 24);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(p[i], 0xAA);

  ReleaseSurface();
  FillRect(0, 0, 3, 3, 0);
  Blit(0, 0, 3, 3, src.data(), 24);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(p[i], 0xAA);
}

}  // namespace
