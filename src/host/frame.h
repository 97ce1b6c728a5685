// The picture on the virtual screen as the host sees it: the visible pixels of the frame buffer in
// the mode's depth, turned into 8-bit red, green, blue (8-bit modes through the palette).
#pragma once

#include <cstdint>
#include <vector>

namespace pc {
class VideoCard;
struct DisplayMode;
}  // namespace pc

namespace host {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel, rows packed
};

// False in text mode or when the mode does not fit in the card's memory.
bool CapturePicture(const pc::VideoCard& card, Picture& out);
// The same from explicit parts (the palette as 0x00RRGGBB, used in 8-bit modes).
bool ConvertPicture(const pc::DisplayMode& mode, const uint8_t* memory, uint32_t memorySize,
                    const uint32_t* palette, Picture& out);

// FNV-1a 64 over the red, green and blue bytes: the same picture hashes the same in every depth.
uint64_t PictureHash(const Picture& picture);

// The size a picture is shown and recorded at: 4:3, 320x240 times the scale.
struct ShownSize {
  int width, height;
};
inline ShownSize FourByThree(int scale) { return {320 * scale, 240 * scale}; }

}  // namespace host
