#include "video/surface.h"

#include <cstring>

#include "platform/extender.h"

namespace {

Surface surface{};

// Unaligned 16- and 32-bit stores and loads; they compile to single moves.
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool SupportedBpp(int32_t bpp) { return bpp == 8 || bpp == 15 || bpp == 24 || bpp == 32; }

void FillRows() {
  const int32_t bytes = BytesPerPixel(surface.bpp);
  uint8_t* p = surface.pixels + static_cast<intptr_t>(surface.clipY) * surface.stride + surface.clipX * bytes;
  for (int32_t i = 0; i <= surface.clipMaxY + 1; ++i, p += surface.stride) surface.rows[i] = p;
}

// ---- fills: one row of n pixels at p with the widest stores the format allows

void FillRow8(uint8_t* p, int32_t n, uint32_t pixel) {
  const uint32_t word = pixel * 0x01010101u;
  if (n & 1) *p++ = static_cast<uint8_t>(pixel);
  if (n & 2) {
    Store16(p, static_cast<uint16_t>(word));
    p += 2;
  }
  // The words of four equal bytes: the library's fill does them with the widest stores it has.
  std::memset(p, static_cast<int>(pixel & 0xFF), static_cast<size_t>(n >> 2) * 4);
}

void FillRow15(uint8_t* p, int32_t n, uint32_t pixel) {
  const uint32_t word = pixel * 0x00010001u;
  if (n & 1) {
    Store16(p, static_cast<uint16_t>(pixel));
    p += 2;
  }
  for (int32_t i = n >> 1; i > 0; --i, p += 4) Store32(p, word);
}

void FillRow24(uint8_t* p, int32_t n, uint32_t pixel) {
  // Four pixels are three words: B G R B | G R B G | R B G R.
  const uint32_t w0 = pixel | (pixel << 24);
  const uint32_t w1 = (pixel >> 8) | (pixel << 16);
  const uint32_t w2 = (pixel >> 16) | (pixel << 8);
  if (n & 1) {
    Store16(p, static_cast<uint16_t>(pixel));
    p[2] = static_cast<uint8_t>(pixel >> 16);
    p += 3;
  }
  if (n & 2) {
    Store32(p, w0);
    Store16(p + 4, static_cast<uint16_t>(w1));
    p += 6;
  }
  int32_t groups = n >> 2;
  if (groups & 1) {
    Store32(p, w0);
    Store32(p + 4, w1);
    Store32(p + 8, w2);
    p += 12;
  }
  // Two groups at a time: eight pixels are three 64-bit words.
  const uint64_t q0 = w0 | (uint64_t{w1} << 32), q1 = w2 | (uint64_t{w0} << 32), q2 = w1 | (uint64_t{w2} << 32);
  for (groups >>= 1; groups > 0; --groups, p += 24) {
    Store64(p, q0);
    Store64(p + 8, q1);
    Store64(p + 16, q2);
  }
}

void FillRow32(uint8_t* p, int32_t n, uint32_t pixel) {
  for (int32_t i = 0; i < n; ++i, p += 4) Store32(p, pixel);
}

// ---- blit rows: n pixels from s to d

using RowCopy = void (*)(uint8_t* d, const uint8_t* s, int32_t n);

template <int Bytes>
void CopyRow(uint8_t* d, const uint8_t* s, int32_t n) {
  std::memcpy(d, s, static_cast<size_t>(n) * Bytes);
}

void Row24To8(uint8_t* d, const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i, s += 3)
    d[i] = static_cast<uint8_t>(colourCube.blue[s[0]] + colourCube.green[s[1]] + colourCube.red[s[2]]);
}

inline uint16_t Pack555(const uint8_t* bgr) {
  return static_cast<uint16_t>((bgr[0] >> 3) | ((bgr[1] >> 3) << 5) | ((bgr[2] >> 3) << 10));
}

void Row24To15(uint8_t* d, const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i, s += 3, d += 2) Store16(d, Pack555(s));
}

void Row32To15(uint8_t* d, const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i, s += 4, d += 2) Store16(d, Pack555(s));
}

void Row32To24(uint8_t* d, const uint8_t* s, int32_t n) {
  if (n <= 0) return;
  // Each word store's fourth byte is overwritten by the next pixel; the last pixel writes three.
  for (int32_t i = 0; i < n - 1; ++i, s += 4, d += 3) Store32(d, Load32(s));
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
}

void Row24To32(uint8_t* d, const uint8_t* s, int32_t n) {
  if (n <= 0) return;
  // Four pixels at a time from 12 source bytes (one 64-bit and one 32-bit load).
  int32_t i = 0;
  for (; i + 4 <= n; i += 4, s += 12, d += 16) {
    const uint64_t a = Load64(s);
    const uint64_t b = Load32(s + 8);
    const uint64_t p0 = a & 0xFFFFFF, p1 = (a >> 24) & 0xFFFFFF, p2 = ((a >> 48) | (b << 16)) & 0xFFFFFF, p3 = b >> 8;
    Store64(d, p0 | (p1 << 32));
    Store64(d + 8, p2 | (p3 << 32));
  }
  if (i == n) return;
  // A word load reads one byte of the next source pixel, so the last pixel is read bytewise.
  for (; i < n - 1; ++i, s += 3, d += 4) Store32(d, Load32(s) & 0x00FFFFFFu);
  Store32(d, uint32_t{s[0]} | (uint32_t{s[1]} << 8) | (uint32_t{s[2]} << 16));
}

RowCopy Conversion(int32_t dst, int32_t src) {
  switch (dst) {
    case 8:
      if (src == 8) return CopyRow<1>;
      if (src == 24) return Row24To8;
      break;
    case 15:
      if (src == 15) return CopyRow<2>;
      if (src == 24) return Row24To15;
      if (src == 32) return Row32To15;
      break;
    case 24:
      if (src == 24) return CopyRow<3>;
      if (src == 32) return Row32To24;
      break;
    case 32:
      if (src == 32) return CopyRow<4>;
      if (src == 24) return Row24To32;
      break;
  }
  return nullptr;
}

constexpr ColourCubeTables BuildColourCube() {
  ColourCubeTables t{};
  for (int v = 0; v < 256; ++v) {
    t.blue[v] = static_cast<uint8_t>(v / 43);
    t.green[v] = static_cast<uint8_t>(6 * (v / 43));
    t.red[v] = static_cast<uint8_t>(36 * (v / 43));
  }
  return t;
}

}  // namespace

// Built at compile time as well, so an 8-bit image drawn before any 8-bit mode was set still gets
// the right indices.
ColourCubeTables colourCube = BuildColourCube();

void FillColourCube() { colourCube = BuildColourCube(); }

uint16_t PackColour15(uint32_t colour) {
  const uint8_t bgr[3] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour >> 16)};
  return Pack555(bgr);
}

uint8_t ColourCubeIndex(uint32_t colour) {
  return static_cast<uint8_t>(colourCube.blue[colour & 0xFF] + colourCube.green[(colour >> 8) & 0xFF] +
                              colourCube.red[(colour >> 16) & 0xFF]);
}

const Surface& CurrentSurface() { return surface; }

void ReleaseSurface() {
  MemFree(surface.rows);
  surface = Surface{};
}

int SetSurface(void* pixels, int32_t width, int32_t height, int32_t bpp, int32_t stride) {
  ReleaseSurface();
  if (!pixels || !SupportedBpp(bpp) || width <= 0 || height <= 0) return 0;
  if (int64_t{width} * BytesPerPixel(bpp) > stride) return 0;
  const uint64_t tableBytes = (uint64_t{static_cast<uint32_t>(height)} + 1) * sizeof(uint8_t*);
  if (tableBytes > 0xFFFFFFFFu) return 0;
  auto** rows = static_cast<uint8_t**>(MemAlloc(static_cast<uint32_t>(tableBytes)));
  if (!rows) return 0;
  surface.pixels = static_cast<uint8_t*>(pixels);
  surface.width = width;
  surface.height = height;
  surface.bpp = bpp;
  surface.stride = stride;
  surface.rows = rows;
  if (!SetClip(0, 0, width - 1, height - 1)) {
    ReleaseSurface();
    return 0;
  }
  return 1;
}

int SetClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!surface.pixels) return 0;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > surface.width - 1) x1 = surface.width - 1;
  if (y1 > surface.height - 1) y1 = surface.height - 1;
  if (x1 < x0 || y1 < y0) return 0;
  surface.clipX = x0;
  surface.clipY = y0;
  surface.clipMaxX = x1 - x0;
  surface.clipMaxY = y1 - y0;
  FillRows();
  return 1;
}

void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  if (!surface.pixels) return;
  if (x0 > surface.clipMaxX || y0 > surface.clipMaxY || x1 < 0 || y1 < 0) return;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > surface.clipMaxX) x1 = surface.clipMaxX;
  if (y1 > surface.clipMaxY) y1 = surface.clipMaxY;
  if (x1 < x0 || y1 < y0) return;

  const int32_t n = x1 - x0 + 1;
  const int32_t bytes = BytesPerPixel(surface.bpp);
  void (*fill)(uint8_t*, int32_t, uint32_t);
  uint32_t pixel;
  switch (surface.bpp) {
    case 8:
      fill = FillRow8;
      pixel = ColourCubeIndex(colour);
      break;
    case 15:
      fill = FillRow15;
      pixel = PackColour15(colour);
      break;
    case 24:
      fill = FillRow24;
      pixel = colour & 0x00FFFFFFu;
      break;
    default:
      fill = FillRow32;
      pixel = colour;
      break;
  }
  for (int32_t y = y0; y <= y1; ++y) fill(surface.rows[y] + x0 * bytes, n, pixel);
}

void Blit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const void* src, int32_t srcBpp) {
  if (!surface.pixels || !src || !SupportedBpp(srcBpp)) return;
  if (x0 > surface.clipMaxX || y0 > surface.clipMaxY || x1 < 0 || y1 < 0) return;
  // An image of no width or height has no rows to copy (and would make the row length negative).
  if (x1 < x0 || y1 < y0) return;
  const RowCopy copy = Conversion(surface.bpp, srcBpp);
  if (!copy) return;

  const int32_t srcBytes = BytesPerPixel(srcBpp);
  const intptr_t rowLength = static_cast<intptr_t>(x1 - x0 + 1) * srcBytes;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (x0 < 0) {
    s += static_cast<intptr_t>(-x0) * srcBytes;
    x0 = 0;
  }
  if (y0 < 0) {
    s += static_cast<intptr_t>(-y0) * rowLength;
    y0 = 0;
  }
  if (x1 > surface.clipMaxX) x1 = surface.clipMaxX;
  if (y1 > surface.clipMaxY) y1 = surface.clipMaxY;

  const int32_t n = x1 - x0 + 1;
  const int32_t dstOffset = x0 * BytesPerPixel(surface.bpp);
  for (int32_t y = y0; y <= y1; ++y, s += rowLength) copy(surface.rows[y] + dstOffset, s, n);
}
