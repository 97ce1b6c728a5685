// Linear-frame-buffer video modes through the video BIOS's VESA extensions, and the return to the
// text mode the user had.
#pragma once

#include <cstdint>

struct ScreenMode {
  uint32_t modeNumber;    // from the card's mode list
  uint8_t* frameBuffer;   // mapped linear frame buffer; null while no mode is set
  int32_t width;
  int32_t height;
  int32_t bpp;            // 8, 15, 24 or 32
  int32_t stride;         // BytesPerScanLine
  uint8_t savedTextRows;  // BIOS rows-minus-one byte from before the first mode set; 0 = none saved
};

const ScreenMode& CurrentScreenMode();

// 1 and the first usable mode's size and depth, or 0 when there is none, the BIOS calls fail or
// an out-argument is missing.
int FindVideoMode(int32_t* width, int32_t* height, int32_t* bpp);
// The frame buffer of the first usable mode of exactly that size and depth, now the current
// surface; null when there is none or a step fails.
uint8_t* SetVideoMode(int32_t width, int32_t height, int32_t bpp);
// Text mode 3 again (with 50 lines when the user had them); no frame buffer, no current surface.
void RestoreTextMode();
// Forgets the frame buffer and the current surface without changing the mode.
void ReleaseScreen();
// Forgets everything, the saved text rows included, without calling the BIOS: a clean start.
void VideoReset();
