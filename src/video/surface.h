// The one current draw target: an image in memory or the screen's frame buffer, with a clip window
// and a table of row addresses. Every coordinate given to FillRect and Blit counts from the clip
// window's top-left pixel. Colours are 0x00RRGGBB.
#pragma once

#include <cstdint>

struct Surface {
  uint8_t* pixels;   // pixel (0, 0); null when there is no current surface
  int32_t width;
  int32_t height;
  int32_t bpp;       // 8, 15, 24 or 32
  int32_t stride;    // bytes from one row to the next
  int32_t clipMaxX;  // clip window width - 1
  int32_t clipMaxY;  // clip window height - 1
  int32_t clipX;     // surface position of the window's top-left pixel
  int32_t clipY;
  // clipMaxY + 2 entries: rows[i] is the window's pixel (0, i); the last one is the row just below
  // the window. Room for height + 1 entries.
  uint8_t** rows;
};

// The current surface. The renderer reads rows, clipMaxX, clipMaxY and stride from it.
const Surface& CurrentSurface();

inline int32_t BytesPerPixel(int32_t bpp) { return (bpp + 1) / 8; }

// 1, or 0 when the format is refused or no memory is left; after 0 there is no current surface.
int SetSurface(void* pixels, int32_t width, int32_t height, int32_t bpp, int32_t stride);
// Corners inclusive, in surface pixels. 0 without a current surface or for an empty window, which
// keeps the previous window.
int SetClip(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// SetSurface with the video mode's frame buffer (see vbe.h).
int SelectScreen();
// Forgets the current surface and releases its row table.
void ReleaseSurface();

// Corners inclusive, relative to the clip window; quietly draws nothing outside it.
void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
// Copies the image at src (x1 - x0 + 1 pixels wide, y1 - y0 + 1 rows, rows packed without gaps)
// into the rectangle, converting from srcBpp to the surface's format. A pair of formats without a
// conversion draws nothing.
void Blit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const void* src, int32_t srcBpp);

// The 6x6x6 colour cube of the 8-bit modes: palette entry red * 36 + green * 6 + blue for levels
// 0..5. The index tables turn a component value v (0..255) into v / 43, 6 * (v / 43) and
// 36 * (v / 43), so an 8-bit pixel is blue[b] + green[g] + red[r].
constexpr int kColourCubeLevels = 6;
constexpr int kColourCubeEntries = kColourCubeLevels * kColourCubeLevels * kColourCubeLevels;
struct ColourCubeTables {
  uint8_t blue[256];
  uint8_t green[256];
  uint8_t red[256];
};
extern ColourCubeTables colourCube;
void FillColourCube();

// Pixel values of a colour in the 15-bit and 8-bit formats.
uint16_t PackColour15(uint32_t colour);
uint8_t ColourCubeIndex(uint32_t colour);
