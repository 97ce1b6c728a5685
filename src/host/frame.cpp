/*
 * Turns the visible part of a frame buffer into packed red, green and blue bytes and hashes the
 * result. CapturePicture takes mode, palette and memory from the card and passes them to
 * ConvertPicture, which checks the geometry before it reads a pixel. PictureHash sees the
 * converted bytes alone, so width and height do not enter the hash.
 */
#include "host/frame.h"

#include "pc/video_card.h"

namespace host {

namespace {

// The top bits are repeated in the low ones so that full scale stays full scale: 31 gives 248 | 7
// = 255, where the shift alone would stop at 248.
uint8_t Widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t Widen6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

bool ConvertPicture(const pc::DisplayMode& mode, const uint8_t* memory, uint32_t memorySize,
                    const uint32_t* palette, Picture& out) {
  if (!mode.graphics || mode.width <= 0 || mode.height <= 0) return false;
  // Rounds up to whole bytes, so 15 bits per pixel take (15 + 7) / 8 = 2.
  const int bytes = (mode.bitsPerPixel + 7) / 8;
  if (bytes < 1 || bytes > 4 || mode.stride < mode.width * bytes) return false;
  // Multiplied in 64 bits, because a large stride times the height could wrap in 32 and pass the
  // test.
  if (uint64_t{static_cast<uint32_t>(mode.stride)} * static_cast<uint32_t>(mode.height) > memorySize) return false;
  out.width = mode.width;
  out.height = mode.height;
  out.rgb.resize(static_cast<size_t>(mode.width) * mode.height * 3);
  uint8_t* d = out.rgb.data();
  for (int y = 0; y < mode.height; ++y) {
    // The stride may be wider than the pixels, so the source restarts from y on each row while d
    // simply runs on.
    const uint8_t* s = memory + static_cast<size_t>(y) * mode.stride;
    switch (mode.bitsPerPixel) {
      case 8:
        for (int x = 0; x < mode.width; ++x, d += 3) {
          const uint32_t c = palette[s[x]];
          d[0] = static_cast<uint8_t>(c >> 16);
          d[1] = static_cast<uint8_t>(c >> 8);
          d[2] = static_cast<uint8_t>(c);
        }
        break;
      case 15:
      case 16:
        for (int x = 0; x < mode.width; ++x, d += 3, s += 2) {
          const unsigned w = s[0] | (s[1] << 8);
          if (mode.bitsPerPixel == 15) {
            d[0] = Widen5((w >> 10) & 31);
            d[1] = Widen5((w >> 5) & 31);
          } else {
            d[0] = Widen5((w >> 11) & 31);
            d[1] = Widen6((w >> 5) & 63);
          }
          d[2] = Widen5(w & 31);
        }
        break;
      default:  // 24 and 32: blue, green, red in memory
        for (int x = 0; x < mode.width; ++x, d += 3, s += bytes) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        break;
    }
  }
  return true;
}

bool CapturePicture(const pc::VideoCard& card, Picture& out) {
  const pc::DisplayMode mode = card.mode();
  if (!mode.graphics) return false;
  const auto palette = card.palette();
  return ConvertPicture(mode, card.memory(), card.memorySize(), palette.data(), out);
}

uint64_t PictureHash(const Picture& picture) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : picture.rgb) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace host
