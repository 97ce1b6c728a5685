// The video card and its BIOS: text mode 3 with 25, 43 or 50 lines, the 8x8 font, and VESA BIOS
// Extension 2.0 (controller and mode information, mode set, palette) with linear frame buffers in
// the card's memory at a high physical address.
//
// The card answers interrupt 0x10 in front of the BIOS's teletype and passes on what it does not
// handle. The host reads the mode, the frame buffer and the palette, and hears of every mode change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pc {

class Machine;
struct RealModeRegisters;

struct VideoModeSpec {
  uint16_t number;
  uint16_t width, height;
  uint8_t bitsPerPixel;  // as the card reports it: 8, 15, 16 (5-6-5), 24, 32
  bool linear = true;    // ModeAttributes bit 7
  uint16_t stride = 0;   // BytesPerScanLine; 0 = width times the bytes per pixel
};

enum class TrueColourModes { Both, Only24, Only32 };

// 320x200 and 640x480 at 8, 15, 16, 24 and 32 bits (which of 24 and 32 as asked).
std::vector<VideoModeSpec> StandardVideoModes(TrueColourModes which = TrueColourModes::Both);

struct VideoCardConfig {
  bool vbe = true;                    // false: a plain VGA BIOS that ignores function 0x4F
  std::string signature = "VESA";     // what 0x4F00 writes at the block's start (4 bytes)
  uint16_t version = 0x0200;
  uint32_t memory = 4 << 20;          // bytes; reported in 64 KB units
  uint32_t frameBufferAddress = 0xE0000000;
  std::vector<VideoModeSpec> modes = StandardVideoModes();
  int textRows = 25;                  // the user's text mode before the program starts: 25, 43 or 50
};

// What is on the screen.
struct DisplayMode {
  bool graphics = false;
  uint16_t number = 3;
  int width = 80, height = 25;  // pixels in a graphics mode; columns and rows in text mode
  int bitsPerPixel = 0;         // graphics only, as the mode reports it
  int stride = 0;
};

class VideoCard {
 public:
  VideoCard(Machine& machine, VideoCardConfig config = {});
  VideoCard(const VideoCard&) = delete;
  VideoCard& operator=(const VideoCard&) = delete;

  const VideoCardConfig& config() const { return config_; }

  // A snapshot of the mode, and the card's memory (the frame buffer starts at its beginning).
  DisplayMode mode() const;
  const uint8_t* memory() const { return memory_.data(); }
  uint32_t memorySize() const { return static_cast<uint32_t>(memory_.size()); }
  // The 256 DAC entries as 0x00RRGGBB with 8-bit components.
  std::array<uint32_t, 256> palette() const;
  // How often the palette was loaded, so a reader can tell when to fetch it again.
  uint64_t paletteVersion() const;

  // Called after every mode set (graphics or text) on the thread that made the BIOS call; must not
  // block or call back into the card.
  using ModeListener = std::function<void(const DisplayMode&)>;
  void AddModeListener(ModeListener listener);

  // The real-mode service (for tests that bypass the machine).
  void Service(RealModeRegisters& regs);

 private:
  const VideoModeSpec* Find(uint16_t number) const;
  void ControllerInfo(RealModeRegisters& r);
  void ModeInfo(RealModeRegisters& r);
  void SetVbeMode(RealModeRegisters& r);
  void Palette(RealModeRegisters& r);
  void SetTextMode(bool clear);
  void LoadFont8x8();
  void Notify();
  uint8_t* Block(uint16_t segment, uint32_t offset, uint32_t size);
  void BuildRom();

  Machine& machine_;
  VideoCardConfig config_;
  std::vector<uint8_t> memory_;
  std::function<void(RealModeRegisters&)> next_;  // the BIOS's teletype and whatever else
  mutable std::mutex stateLock_;
  DisplayMode mode_;
  std::array<uint8_t, 256 * 3> dac_{};  // 6-bit red, green, blue
  uint64_t paletteVersion_ = 0;
  std::vector<ModeListener> listeners_;
};

// Builds the card on the machine (which owns it) and puts its BIOS in front of interrupt 0x10.
VideoCard& AttachVideoCard(Machine& machine, VideoCardConfig config = {});

}  // namespace pc
