#include "video/vbe.h"

#include <cstring>

#include "platform/extender.h"
#include "video/surface.h"

namespace {

constexpr uint8_t kVideoInterrupt = 0x10;

// VESA BIOS Extension functions and their success code.
constexpr uint32_t kVbeControllerInfo = 0x4F00;
constexpr uint32_t kVbeModeInfo = 0x4F01;
constexpr uint32_t kVbeSetMode = 0x4F02;
constexpr uint32_t kVbeSetPalette = 0x4F09;
constexpr uint32_t kVbeSuccess = 0x004F;
constexpr uint32_t kVbeLinearFrameBuffer = 0x4000;  // mode number bit for the linear buffer

// Standard video BIOS functions.
constexpr uint32_t kSetTextMode3 = 0x0003;
constexpr uint32_t kLoad8x8Font = 0x1112;

// BIOS data area.
constexpr uint32_t kBiosVideoMode = 0x449;
constexpr uint32_t kBiosTextRowsMinusOne = 0x484;
constexpr uint8_t kFiftyLineRows = 49;

// Controller information block.
constexpr uint32_t kControllerInfoSize = 512;
constexpr uint32_t kVideoModePtr = 0x0E;
constexpr uint32_t kTotalMemory = 0x12;
constexpr uint16_t kModeListEnd = 0xFFFF;

// Mode information block.
constexpr uint32_t kModeInfoSize = 256;
constexpr uint32_t kModeAttributes = 0x00;
constexpr uint32_t kBytesPerScanLine = 0x10;
constexpr uint32_t kXResolution = 0x12;
constexpr uint32_t kYResolution = 0x14;
constexpr uint32_t kNumberOfPlanes = 0x18;
constexpr uint32_t kBitsPerPixel = 0x19;
constexpr uint32_t kPhysBasePtr = 0x28;
constexpr uint16_t kModeSupported = 0x0001;
constexpr uint16_t kModeLinear = 0x0080;

constexpr uint32_t kPaletteSize = kColourCubeEntries * 4;

ScreenMode screen{};

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | (uint32_t{Read16(p + 2)} << 16); }

// The blocks the BIOS writes and reads, below 1 MB for the whole of one search.
struct BiosBuffers {
  uint8_t* controller = nullptr;
  uint8_t* mode = nullptr;
  uint8_t* palette = nullptr;
  BiosBuffers() {
    auto* block = static_cast<uint8_t*>(LowMemAlloc(kControllerInfoSize + kModeInfoSize + kPaletteSize));
    if (!block) return;
    controller = block;
    mode = block + kControllerInfoSize;
    palette = mode + kModeInfoSize;
  }
  ~BiosBuffers() { MemFree(controller); }
  BiosBuffers(const BiosBuffers&) = delete;
  BiosBuffers& operator=(const BiosBuffers&) = delete;
};

void PointAt(RealModeRegisters& r, const void* buffer) {
  const uint32_t linear = LinearAddress(buffer);
  r.es = RealSegment(linear);
  r.edi = RealOffset(linear);
}

// 0x4F00 with "VBE2" asking for the 2.0 fields; the block must come back signed "VESA".
bool ControllerInfo(const BiosBuffers& b) {
  std::memset(b.controller, 0, kControllerInfoSize);
  std::memcpy(b.controller, "VBE2", 4);
  RealModeRegisters r;
  r.eax = kVbeControllerInfo;
  PointAt(r, b.controller);
  RealModeCall(kVideoInterrupt, r);
  return (r.eax & 0xFFFF) == kVbeSuccess && std::memcmp(b.controller, "VESA", 4) == 0;
}

struct ModeInfo {
  int32_t width, height, bpp, stride;
  uint32_t physBase;
};

// 0x4F01 for one mode; true when it is usable: supported, linear, one plane, 8/15/24/32 bits.
bool UsableMode(const BiosBuffers& b, uint16_t mode, ModeInfo& info) {
  std::memset(b.mode, 0, kModeInfoSize);
  RealModeRegisters r;
  r.eax = kVbeModeInfo;
  r.ecx = mode;
  PointAt(r, b.mode);
  RealModeCall(kVideoInterrupt, r);
  if ((r.eax & 0xFFFF) != kVbeSuccess) return false;
  const uint16_t attributes = Read16(b.mode + kModeAttributes);
  if ((attributes & kModeSupported) == 0 || (attributes & kModeLinear) == 0) return false;
  if (b.mode[kNumberOfPlanes] != 1) return false;
  const int32_t bpp = b.mode[kBitsPerPixel];
  if (bpp != 8 && bpp != 15 && bpp != 24 && bpp != 32) return false;
  info.width = Read16(b.mode + kXResolution);
  info.height = Read16(b.mode + kYResolution);
  info.bpp = bpp;
  info.stride = Read16(b.mode + kBytesPerScanLine);
  info.physBase = Read32(b.mode + kPhysBasePtr);
  return true;
}

// Walks the controller's mode list (a real-mode far pointer to 16-bit mode numbers ended by
// 0xFFFF) and returns the first usable mode that `accept` takes, or -1.
template <typename Accept>
int32_t WalkModes(const BiosBuffers& b, ModeInfo& info, Accept accept) {
  const uint32_t far = Read32(b.controller + kVideoModePtr);
  uint32_t at = ((far >> 16) << 4) + (far & 0xFFFF);
  // A list that runs off the end of real-mode memory ends there.
  const auto* low = static_cast<const uint8_t*>(LinearToAddress(0));
  for (; at + 2 <= 0x100000; at += 2) {
    const uint16_t mode = Read16(low + at);
    if (mode == kModeListEnd) break;
    if (UsableMode(b, mode, info) && accept(info)) return mode;
  }
  return -1;
}

uint8_t BiosByte(uint32_t linear) { return *static_cast<const uint8_t*>(LinearToAddress(linear)); }

// The 6x6x6 cube in 6-bit DAC values, blue, green, red, 0 per entry.
void LoadColourCube(const BiosBuffers& b) {
  for (int r = 0; r < kColourCubeLevels; ++r)
    for (int g = 0; g < kColourCubeLevels; ++g)
      for (int bl = 0; bl < kColourCubeLevels; ++bl) {
        uint8_t* e = b.palette + 4 * (r * 36 + g * 6 + bl);
        e[0] = static_cast<uint8_t>(12 * bl);
        e[1] = static_cast<uint8_t>(12 * g);
        e[2] = static_cast<uint8_t>(12 * r);
        e[3] = 0;
      }
  RealModeRegisters regs;
  regs.eax = kVbeSetPalette;
  regs.ebx = 0;
  regs.ecx = kColourCubeEntries;
  regs.edx = 0;
  PointAt(regs, b.palette);
  // A card that refuses the call still shows the picture, in wrong colours; nothing to undo.
  RealModeCall(kVideoInterrupt, regs);
  FillColourCube();
}

}  // namespace

const ScreenMode& CurrentScreenMode() { return screen; }

int FindVideoMode(int32_t* width, int32_t* height, int32_t* bpp) {
  if (!width || !height || !bpp) return 0;
  BiosBuffers b;
  if (!b.controller || !ControllerInfo(b)) return 0;
  ModeInfo info{};
  if (WalkModes(b, info, [](const ModeInfo&) { return true; }) < 0) return 0;
  *width = info.width;
  *height = info.height;
  *bpp = info.bpp;
  return 1;
}

uint8_t* SetVideoMode(int32_t width, int32_t height, int32_t bpp) {
  if (screen.frameBuffer) ReleaseScreen();
  if (bpp != 8 && bpp != 15 && bpp != 24 && bpp != 32) return nullptr;
  BiosBuffers b;
  if (!b.controller || !ControllerInfo(b)) return nullptr;
  const uint32_t totalMemory = uint32_t{Read16(b.controller + kTotalMemory)} * 65536;
  ModeInfo info{};
  const int32_t mode = WalkModes(b, info, [&](const ModeInfo& m) {
    return m.bpp == bpp && m.width == width && m.height == height;
  });
  if (mode < 0) return nullptr;
  // A mode whose picture would not fit in the card's memory would let drawing run past the mapping.
  if (int64_t{info.stride} * info.height > totalMemory) return nullptr;

  screen.modeNumber = static_cast<uint32_t>(mode);
  screen.width = info.width;
  screen.height = info.height;
  screen.bpp = info.bpp;
  screen.stride = info.stride;
  screen.frameBuffer = static_cast<uint8_t*>(MapPhysical(info.physBase, totalMemory));
  if (!screen.frameBuffer) return nullptr;
  if (!SelectScreen()) return nullptr;
  if (screen.savedTextRows == 0 && BiosByte(kBiosVideoMode) == 3) screen.savedTextRows = BiosByte(kBiosTextRowsMinusOne);

  RealModeRegisters r;
  r.eax = kVbeSetMode;
  r.ebx = screen.modeNumber | kVbeLinearFrameBuffer;
  RealModeCall(kVideoInterrupt, r);
  if ((r.eax & 0xFFFF) != kVbeSuccess) return nullptr;

  if (screen.bpp == 8) LoadColourCube(b);
  return screen.frameBuffer;
}

int SelectScreen() {
  return SetSurface(screen.frameBuffer, screen.width, screen.height, screen.bpp, screen.stride);
}

void RestoreTextMode() {
  RealModeRegisters r;
  r.eax = kSetTextMode3;
  RealModeCall(kVideoInterrupt, r);
  if (screen.savedTextRows == kFiftyLineRows) {
    RealModeRegisters font;
    font.eax = kLoad8x8Font;
    font.ebx = 0;
    RealModeCall(kVideoInterrupt, font);
  }
  screen.savedTextRows = 0;
  ReleaseScreen();
}

void ReleaseScreen() {
  ReleaseSurface();
  screen.frameBuffer = nullptr;
}

void VideoReset() {
  ReleaseScreen();
  screen = ScreenMode{};
}
