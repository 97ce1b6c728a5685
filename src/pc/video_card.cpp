/*
 * Serves interrupt 0x10: it fills VESA information blocks in the caller's low memory, switches
 * between text and graphics modes, and loads or reads back the palette. Service runs under the
 * machine's device lock and hands each call to one handler, which answers through the caller's
 * registers. The mode, palette and listener list are also read by the host, so they sit behind
 * stateLock_, taken after the device lock when both are held. The frame buffer is mapped into the
 * machine directly and has no lock here. Mode changes are stored first and announced by Notify
 * after the device lock is released.
 */
#include "pc/video_card.h"

#include <algorithm>
#include <cstring>

#include "pc/board.h"

namespace pc {

namespace {

// BIOS data area bytes the video BIOS keeps.
constexpr uint32_t kBdaVideoMode = 0x449;
constexpr uint32_t kBdaColumns = 0x44A;      // 16-bit
constexpr uint32_t kBdaRowsMinusOne = 0x484;
constexpr uint32_t kBdaCharHeight = 0x485;   // 16-bit
// The VGA mode byte while a VESA mode is on (it is no VGA mode, and certainly not text mode 3).
constexpr uint8_t kBdaVesaMode = 0x13;

// The card's ROM in real-mode memory: the strings and the mode list the controller block points at.
constexpr uint16_t kRomSegment = 0xC000;
// Offsets within the ROM segment. The strings stand 0x20 bytes apart, so one may have at most 31
// characters and its terminator before it runs into the next.
constexpr uint16_t kOemString = 0x0100, kVendorName = 0x0120, kProductName = 0x0140, kProductRev = 0x0160;
constexpr uint16_t kModeList = 0x0200;
// Counts the closing 0xFFFF too, so at most 511 modes are listed.
constexpr size_t kMaxModes = 0x200;

// Function numbers (AX or AH) and VBE status words.
constexpr uint16_t kVbeSuccess = 0x004F, kVbeFailed = 0x014F;
// Flags in BX of a mode set, above the 9-bit mode number.
constexpr uint16_t kLinearBit = 0x4000, kNoClearBit = 0x8000;

constexpr uint16_t kTextMode3 = 3;

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
// Stored little-endian the offset comes first, as real mode expects: C000:0100 becomes 0xC0000100,
// bytes 00 01 00 C0.
inline uint32_t FarPointer(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 16) | offset; }

// Leaves the upper half of EAX as the caller had it.
inline void SetAx(RealModeRegisters& r, uint16_t ax) { r.eax = (r.eax & 0xFFFF0000u) | ax; }

int BytesPerPixel(int bitsPerPixel) { return (bitsPerPixel + 7) / 8; }

// A mode's own stride wins, for rows with padding. Otherwise 320 pixels at 15 bits give (15 + 7) /
// 8 = 2 bytes each, so 640. Mode information and mode set both come here, so the stride reported
// is the stride shown.
uint16_t StrideOf(const VideoModeSpec& m) {
  return m.stride ? m.stride : static_cast<uint16_t>(m.width * BytesPerPixel(m.bitsPerPixel));
}

// Colour field sizes and positions: red, green, blue, reserved.
struct Fields {
  uint8_t model, redSize, redPos, greenSize, greenPos, blueSize, bluePos, rsvdSize, rsvdPos;
};
// Model 6 is direct colour, 4 packed pixels. At 16 bits red has 5 bits from bit 11, green 6 from
// bit 5 and blue 5 from bit 0.
Fields FieldsOf(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 15: return {6, 5, 10, 5, 5, 5, 0, 1, 15};
    case 16: return {6, 5, 11, 6, 5, 5, 0, 0, 0};
    case 24: return {6, 8, 16, 8, 8, 8, 0, 0, 0};
    case 32: return {6, 8, 16, 8, 8, 8, 0, 8, 24};
    default: return {4, 0, 0, 0, 0, 0, 0, 0, 0};  // packed pixels through the palette
  }
}

}  // namespace

// The order here is the order in which a program walking the ROM's mode list meets the modes.
// Numbers must fit in 9 bits, because the lookups mask off everything above.
std::vector<VideoModeSpec> StandardVideoModes(TrueColourModes which) {
  std::vector<VideoModeSpec> modes = {
      {0x130, 320, 200, 8},  {0x101, 640, 480, 8},  {0x10D, 320, 200, 15},
      {0x110, 640, 480, 15}, {0x10E, 320, 200, 16}, {0x111, 640, 480, 16},
  };
  if (which != TrueColourModes::Only32) {
    modes.push_back({0x10F, 320, 200, 24});
    modes.push_back({0x112, 640, 480, 24});
  }
  if (which != TrueColourModes::Only24) {
    modes.push_back({0x131, 320, 200, 32});
    modes.push_back({0x132, 640, 480, 32});
  }
  return modes;
}

VideoCard::VideoCard(Machine& machine, VideoCardConfig config) : machine_(machine), config_(std::move(config)) {
  // The memory gets its full size before its address goes to the machine. Later code only fills it
  // and never resizes it, since that could move the buffer away from the mapping.
  memory_.assign(config_.memory, 0);
  machine_.MapDeviceMemory(config_.frameBufferAddress, config_.memory, memory_.data());
  BuildRom();

  // The user's text mode as the program finds it.
  uint8_t* low = machine_.low();
  const int rows = config_.textRows;
  low[kBdaVideoMode] = kTextMode3;
  Put16(low + kBdaColumns, 80);
  low[kBdaRowsMinusOne] = static_cast<uint8_t>(rows - 1);
  // 25 rows use 16-line characters; 43 and 50 rows use 8-line ones.
  Put16(low + kBdaCharHeight, rows == 25 ? 16 : 8);
  mode_ = DisplayMode{false, kTextMode3, 80, rows, 0, 160};

  // The service that was there before is kept, so Service can pass on calls such as teletype
  // output.
  next_ = machine_.SetRealModeService(0x10, [this](RealModeRegisters& r) { Service(r); });
}

VideoCard& AttachVideoCard(Machine& machine, VideoCardConfig config) {
  return machine.Attach<VideoCard>(machine, std::move(config));
}

void VideoCard::BuildRom() {
  uint8_t* rom = machine_.low() + (uint32_t{kRomSegment} << 4);
  auto text = [rom](uint16_t at, const char* s) { std::memcpy(rom + at, s, std::strlen(s) + 1); };
  text(kOemString, "Mirvel virtual video");
  text(kVendorName, "Mirvel");
  text(kProductName, "Linear frame buffer card");
  text(kProductRev, "1.0");
  // One slot stays free for the terminator. The ten standard modes fill 0x200 to 0x213 and 0xFFFF
  // goes to 0x214.
  const size_t n = std::min(config_.modes.size(), kMaxModes - 1);
  for (size_t i = 0; i < n; ++i) Put16(rom + kModeList + 2 * i, config_.modes[i].number);
  Put16(rom + kModeList + 2 * n, 0xFFFF);
}

// With duplicate numbers the first entry wins. The pointer leads into config_.modes and holds only
// while that list is unchanged.
const VideoModeSpec* VideoCard::Find(uint16_t number) const {
  for (const VideoModeSpec& m : config_.modes)
    if (m.number == number) return &m;
  return nullptr;
}

// Turns a real-mode address into a host pointer, or null if the block would end beyond low memory.
// Only the low 16 bits of the offset count: 2000:0010 gives 0x20010.
uint8_t* VideoCard::Block(uint16_t segment, uint32_t offset, uint32_t size) {
  const uint32_t linear = (uint32_t{segment} << 4) + (offset & 0xFFFF);
  if (linear + size > kLowMemorySize) return nullptr;
  return machine_.low() + linear;
}

void VideoCard::Service(RealModeRegisters& r) {
  const uint16_t ax = static_cast<uint16_t>(r.eax);
  const uint8_t ah = static_cast<uint8_t>(ax >> 8), al = static_cast<uint8_t>(ax);
  bool changed = false;
  {
    std::lock_guard lock(machine_.deviceLock());
    // Without VBE these calls fall through to the previous service with their registers untouched.
    if (ah == 0x4F && config_.vbe) {
      switch (al) {
        case 0x00: ControllerInfo(r); break;
        case 0x01: ModeInfo(r); break;
        // Only a successful set counts as a change; a refused one leaves the screen alone and
        // tells no listener.
        case 0x02: SetVbeMode(r); changed = (r.eax & 0xFFFF) == kVbeSuccess; break;
        case 0x09: Palette(r); break;
        default: SetAx(r, kVbeFailed); break;
      }
    } else if (ah == 0x00 && (al & 0x7F) == kTextMode3) {
      // Bit 7 of AL asks to keep the memory, so 0x03 clears it and 0x83 does not.
      SetTextMode((al & 0x80) == 0);
      changed = true;
    } else if (ax == 0x1112 && (r.ebx & 0xFF) == 0) {
      // The graphics test and the font change share one lock, and LoadFont8x8 relies on it being
      // held.
      std::lock_guard state(stateLock_);
      if (!mode_.graphics) {
        LoadFont8x8();
        changed = true;
      }
    } else if (ah == 0x0F) {
      const uint8_t* low = machine_.low();
      // AL gets the mode and AH the low byte of the column count; BH below becomes page 0.
      r.eax = (r.eax & 0xFFFF0000u) | (uint32_t{low[kBdaColumns]} << 8) | low[kBdaVideoMode];
      r.ebx &= 0xFFFF00FFu;
    } else {
      if (next_) next_(r);
      return;
    }
  }
  // Comes after the block that holds the device lock, so listeners run without it.
  if (changed) Notify();
}

void VideoCard::ControllerInfo(RealModeRegisters& r) {
  uint8_t* b = Block(r.es, r.edi, 256);
  if (!b) {
    SetAx(r, kVbeFailed);
    return;
  }
  // A caller that signs its block "VBE2" has room for the 2.0 fields (512 bytes).
  const bool vbe2 = std::memcmp(b, "VBE2", 4) == 0 && Block(r.es, r.edi, 512);
  // The signature has been compared by now; clearing the block wipes it. A plain caller gets just
  // 256 bytes cleared, as it may own no more.
  std::memset(b, 0, vbe2 ? 512 : 256);
  // Cut or padded with spaces to exactly four bytes.
  std::string sig = config_.signature;
  sig.resize(4, ' ');
  std::memcpy(b, sig.data(), 4);
  Put16(b + 0x04, config_.version);
  Put32(b + 0x06, FarPointer(kRomSegment, kOemString));
  Put32(b + 0x0A, 0);  // capabilities: a fixed 6-bit DAC, VGA compatible
  Put32(b + 0x0E, FarPointer(kRomSegment, kModeList));
  // In 64 KB units: 4 MB is reported as 64.
  Put16(b + 0x12, static_cast<uint16_t>(config_.memory >> 16));
  if (vbe2) {
    Put16(b + 0x14, 0x0100);
    Put32(b + 0x16, FarPointer(kRomSegment, kVendorName));
    Put32(b + 0x1A, FarPointer(kRomSegment, kProductName));
    Put32(b + 0x1E, FarPointer(kRomSegment, kProductRev));
  }
  SetAx(r, kVbeSuccess);
}

void VideoCard::ModeInfo(RealModeRegisters& r) {
  // The mask drops the linear and no-clear flags, so a caller may ask with the same value it will
  // set.
  const VideoModeSpec* m = Find(static_cast<uint16_t>(r.ecx & 0x1FF));
  uint8_t* b = Block(r.es, r.edi, 256);
  if (!m || !b) {
    SetAx(r, kVbeFailed);
    return;
  }
  std::memset(b, 0, 256);
  const uint16_t stride = StrideOf(*m);
  const Fields f = FieldsOf(m->bitsPerPixel);
  // Supported, optional information present, colour, graphics; bit 7 for the linear buffer.
  Put16(b + 0x00, static_cast<uint16_t>(0x1B | (m->linear ? 0x80 : 0)));
  b[0x02] = 0x07;  // window A: exists, readable, writable
  b[0x03] = 0x00;
  Put16(b + 0x04, 64);  // window granularity and size in KB
  Put16(b + 0x06, 64);
  Put16(b + 0x08, 0xA000);
  Put16(b + 0x10, stride);
  Put16(b + 0x12, m->width);
  Put16(b + 0x14, m->height);
  b[0x16] = 8;
  b[0x17] = m->height >= 400 ? 16 : 8;
  b[0x18] = 1;  // planes
  b[0x19] = m->bitsPerPixel;
  b[0x1A] = 1;  // banks
  b[0x1B] = f.model;
  b[0x1C] = 0;
  const uint32_t page = uint32_t{stride} * m->height;
  // Pages beyond the first, capped to fit a byte. 640x480 at 8 bits takes 307200 bytes, so 4 MB
  // hold 13 pages and 12 is reported.
  b[0x1D] = static_cast<uint8_t>(std::min<uint32_t>(page ? config_.memory / page - 1 : 0, 255));
  b[0x1E] = 1;
  b[0x1F] = f.redSize;
  b[0x20] = f.redPos;
  b[0x21] = f.greenSize;
  b[0x22] = f.greenPos;
  b[0x23] = f.blueSize;
  b[0x24] = f.bluePos;
  b[0x25] = f.rsvdSize;
  b[0x26] = f.rsvdPos;
  b[0x27] = 0;
  if (m->linear) Put32(b + 0x28, config_.frameBufferAddress);
  SetAx(r, kVbeSuccess);
}

void VideoCard::SetVbeMode(RealModeRegisters& r) {
  const uint16_t bx = static_cast<uint16_t>(r.ebx);
  const uint16_t number = bx & 0x1FF;
  // Text mode 3 is accepted through VBE although the mode list does not hold it.
  if (number == kTextMode3) {
    SetTextMode((bx & kNoClearBit) == 0);
    SetAx(r, kVbeSuccess);
    return;
  }
  const VideoModeSpec* m = Find(number);
  // Refused before anything is written, so a failed call leaves the old mode intact.
  if (!m || ((bx & kLinearBit) && !m->linear)) {
    SetAx(r, kVbeFailed);
    return;
  }
  // Cleared before mode_ changes, so the new mode is not announced over the old picture.
  if ((bx & kNoClearBit) == 0) std::fill(memory_.begin(), memory_.end(), 0);
  uint8_t* low = machine_.low();
  const int charHeight = m->height >= 400 ? 16 : 8;
  low[kBdaVideoMode] = kBdaVesaMode;
  // The BIOS data describes the screen in character cells: 640x480 gives 80 columns and 30 rows,
  // stored as 29.
  Put16(low + kBdaColumns, static_cast<uint16_t>(m->width / 8));
  low[kBdaRowsMinusOne] = static_cast<uint8_t>(m->height / charHeight - 1);
  Put16(low + kBdaCharHeight, static_cast<uint16_t>(charHeight));
  {
    std::lock_guard state(stateLock_);
    mode_ = DisplayMode{true, m->number, m->width, m->height, m->bitsPerPixel, StrideOf(*m)};
  }
  SetAx(r, kVbeSuccess);
}

void VideoCard::Palette(RealModeRegisters& r) {
  const uint8_t bl = static_cast<uint8_t>(r.ebx);
  const uint32_t count = r.ecx & 0xFFFF, first = r.edx & 0xFFFF;
  uint8_t* table = Block(r.es, r.edi, count * 4);
  // Tested as a whole before the loop, so a bad range changes no entry. First 250 with count 6
  // just fits; count 7 is refused.
  if ((bl != 0x00 && bl != 0x80 && bl != 0x01) || first + count > 256 || !table) {
    SetAx(r, kVbeFailed);
    return;
  }
  std::lock_guard state(stateLock_);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* e = table + 4 * i;
    uint8_t* dac = dac_.data() + 3 * (first + i);
    // The caller's entries run blue, green, red, filler, while dac_ keeps red, green, blue, hence
    // the crossed indexes. 0x01 reads back; 0x00 and 0x80 both load, keeping the low 6 bits.
    if (bl == 0x01) {
      e[0] = dac[2];
      e[1] = dac[1];
      e[2] = dac[0];
      e[3] = 0;
    } else {
      dac[0] = e[2] & 0x3F;
      dac[1] = e[1] & 0x3F;
      dac[2] = e[0] & 0x3F;
    }
  }
  if (bl != 0x01) ++paletteVersion_;
  SetAx(r, kVbeSuccess);
}

// Goes to 25 rows whatever textRows says. It takes stateLock_ itself, so a caller must not hold
// it.
void VideoCard::SetTextMode(bool clear) {
  uint8_t* low = machine_.low();
  low[kBdaVideoMode] = kTextMode3;
  Put16(low + kBdaColumns, 80);
  low[kBdaRowsMinusOne] = 24;
  Put16(low + kBdaCharHeight, 16);
  if (clear) std::fill(memory_.begin(), memory_.end(), 0);
  std::lock_guard state(stateLock_);
  mode_ = DisplayMode{false, kTextMode3, 80, 25, 0, 160};
}

// The 8x8 character set on the 400-line text mode: 50 rows.
void VideoCard::LoadFont8x8() {
  // The caller holds stateLock_. Width and stride stay, since only the number of rows changes.
  uint8_t* low = machine_.low();
  low[kBdaRowsMinusOne] = 49;
  Put16(low + kBdaCharHeight, 8);
  mode_.height = 50;
}

DisplayMode VideoCard::mode() const {
  std::lock_guard state(stateLock_);
  return mode_;
}

std::array<uint32_t, 256> VideoCard::palette() const {
  std::lock_guard state(stateLock_);
  std::array<uint32_t, 256> out{};
  // Repeats the top bits at the bottom so that full scale is reached: 0x3F becomes 0xFF, 0x20
  // becomes 0x82.
  auto widen = [](uint8_t v) { return static_cast<uint32_t>((v << 2) | (v >> 4)); };
  for (int i = 0; i < 256; ++i) {
    const uint8_t* d = dac_.data() + 3 * i;
    out[i] = (widen(d[0]) << 16) | (widen(d[1]) << 8) | widen(d[2]);
  }
  return out;
}

// Read this before palette(): a load that slips in between then shows up as a newer version at the
// next check.
uint64_t VideoCard::paletteVersion() const {
  std::lock_guard state(stateLock_);
  return paletteVersion_;
}

// The listener hears of later changes only, not of the current mode.
void VideoCard::AddModeListener(ModeListener listener) {
  std::lock_guard state(stateLock_);
  listeners_.push_back(std::move(listener));
}

void VideoCard::Notify() {
  std::vector<ModeListener> listeners;
  DisplayMode now;
  {
    std::lock_guard state(stateLock_);
    // Copied under the lock and called without it, so a slow listener does not hold up readers of
    // the mode.
    listeners = listeners_;
    now = mode_;
  }
  for (const ModeListener& l : listeners) l(now);
}

}  // namespace pc
