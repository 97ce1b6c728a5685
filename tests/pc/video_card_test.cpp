/*
 * Calls the video BIOS through interrupt 0x10 as a real-mode program would and checks the
 * registers, the memory blocks and the side effects that come back. A test attaches a card, calls
 * a function with ES:DI on a block in low memory, and decodes that block byte by byte. Mode
 * changes are also seen through a listener and the BIOS data area, palette changes through the
 * card object. The card must be attached before the first call, since the fixture creates just the
 * machine.
 */
#include "pc/video_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/board.h"

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The high word is widened before the shift, since a promoted int could overflow when bit 15 is
// set.
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t{Get16(p + 2)} << 16; }

class VideoCardTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBlock = 0x20000;  // a buffer the caller owns, at 2000:0000

  // Each call points ES:DI at the block, so functions that take a buffer read and write there. The
  // returned registers are those left by the interrupt; in AX, 0x004F means supported and
  // successful, 0x014F supported but failed.
  pc::RealModeRegisters Call(uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0) {
    pc::RealModeRegisters r;
    r.eax = ax;
    r.ebx = bx;
    r.ecx = cx;
    r.edx = dx;
    r.es = kBlock >> 4;
    r.edi = 0;
    machine.RealModeInterrupt(0x10, r);
    return r;
  }
  uint8_t* block() { return machine.low() + kBlock; }
  // Needs a block already filled by function 0x4F00. The field at 0x0E is a far pointer, offset in
  // the low word and segment in the high, so C000:0100 would be linear 0xC0100. The list ends at
  // 0xFFFF.
  std::vector<uint16_t> ModeList() {
    const uint32_t far = Get32(block() + 0x0E);
    const uint8_t* list = machine.low() + ((far >> 16) << 4) + (far & 0xFFFF);
    std::vector<uint16_t> modes;
    for (; Get16(list) != 0xFFFF; list += 2) modes.push_back(Get16(list));
    return modes;
  }

  // The console sink belongs to the configuration the constructor takes, so a lambda builds that
  // first. It captures this and appends to screen.
  pc::Machine machine{[this] {
    pc::MachineConfig c;
    c.console = [this](pc::ConsoleStream, std::string_view t) { screen += t; };
    return c;
  }()};
  std::string screen;
};

TEST_F(VideoCardTest, ControllerBlockDescribesTheCard) {
  pc::AttachVideoCard(machine);
  // The caller asks for the VBE 2.0 form of the block with this signature; the card overwrites it
  // with "VESA".
  std::memcpy(block(), "VBE2", 4);
  EXPECT_EQ(Call(0x4F00).eax & 0xFFFF, 0x004Fu);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block()), 4), "VESA");
  EXPECT_EQ(Get16(block() + 0x04), 0x0200);
  EXPECT_EQ(Get16(block() + 0x12), 64);  // 4 MB in 64 KB units
  // The list lives in the card's ROM, not in the caller's block.
  EXPECT_GE(Get32(block() + 0x0E) >> 16, 0xC000u);
  const std::vector<uint16_t> all = {0x130, 0x101, 0x10D, 0x110, 0x10E, 0x111, 0x10F, 0x112, 0x131, 0x132};
  EXPECT_EQ(ModeList(), all);
  const uint32_t oem = Get32(block() + 0x06);
  EXPECT_GT(std::strlen(reinterpret_cast<char*>(machine.low() + ((oem >> 16) << 4) + (oem & 0xFFFF))), 0u);
}

TEST_F(VideoCardTest, TrueColourChoiceDecidesTheModeList) {
  const struct {
    pc::TrueColourModes which;
    std::vector<uint16_t> trueColour;
  } cases[] = {{pc::TrueColourModes::Only24, {0x10F, 0x112}},
               {pc::TrueColourModes::Only32, {0x131, 0x132}},
               {pc::TrueColourModes::Both, {0x10F, 0x112, 0x131, 0x132}}};
  for (const auto& c : cases) {
    std::vector<uint16_t> got;
    for (const pc::VideoModeSpec& m : pc::StandardVideoModes(c.which))
      if (m.bitsPerPixel >= 24) got.push_back(m.number);
    EXPECT_EQ(got, c.trueColour);
  }
}

TEST_F(VideoCardTest, ModeBlockAsTheCardFillsIt) {
  pc::VideoCardConfig config;
  // Mode 0x120 has its last field set to false and so offers no linear buffer. Its expected row
  // lacks attribute bit 7 (0x1B against 0x9B) and has a zero physical base.
  config.modes = {{0x10F, 320, 200, 24}, {0x111, 640, 480, 16}, {0x120, 320, 200, 24, false}};
  pc::AttachVideoCard(machine, config);
  struct Case {
    uint16_t mode;
    uint16_t attributes, stride, width, height;
    uint8_t bpp, redSize, redPos, greenSize;
    uint32_t physBase;
  } cases[] = {{0x10F, 0x9B, 960, 320, 200, 24, 8, 16, 8, 0xE0000000},
               {0x111, 0x9B, 1280, 640, 480, 16, 5, 11, 6, 0xE0000000},
               {0x120, 0x1B, 960, 320, 200, 24, 8, 16, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The filler exposes fields the card leaves unwritten; the zero base of mode 0x120, for
    // example, has to be stored and cannot be a leftover.
    std::memset(block(), 0xEE, 256);
    ASSERT_EQ(Call(0x4F01, 0, c.mode).eax & 0xFFFF, 0x004Fu);
    const uint8_t* b = block();
    EXPECT_EQ(Get16(b + 0x00), c.attributes);
    EXPECT_EQ(Get16(b + 0x10), c.stride);
    EXPECT_EQ(Get16(b + 0x12), c.width);
    EXPECT_EQ(Get16(b + 0x14), c.height);
    EXPECT_EQ(b[0x18], 1);
    EXPECT_EQ(b[0x19], c.bpp);
    EXPECT_EQ(b[0x1F], c.redSize);
    EXPECT_EQ(b[0x20], c.redPos);
    EXPECT_EQ(b[0x21], c.greenSize);
    EXPECT_EQ(Get32(b + 0x28), c.physBase);
  }
  // 0x10D is in the standard list, but the configured modes replace that list, so it is unknown
  // here.
  EXPECT_EQ(Call(0x4F01, 0, 0x10D).eax & 0xFFFF, 0x014Fu);
  EXPECT_EQ(Call(0x4F02, 0x4120).eax & 0xFFFF, 0x014Fu);  // no linear buffer to give
  EXPECT_EQ(Call(0x4F02, 0x0120).eax & 0xFFFF, 0x004Fu);
}

TEST_F(VideoCardTest, ModeSetsReachTheListenerAndTheBiosDataArea) {
  pc::VideoCard& card = pc::AttachVideoCard(machine);
  std::vector<pc::DisplayMode> seen;
  card.AddModeListener([&](const pc::DisplayMode& m) { seen.push_back(m); });
  ASSERT_NE(card.memory(), nullptr);
  EXPECT_EQ(machine.MapPhysical(0xE0000000, 4 << 20), card.memory());

  // Bit 14 asks for the linear buffer: 0x4112 is mode 0x112, with 640 * 3 = 1920 bytes per line.
  ASSERT_EQ(Call(0x4F02, 0x4112).eax & 0xFFFF, 0x004Fu);
  EXPECT_EQ(Call(0x4F02, 0x4999).eax & 0xFFFF, 0x014Fu);
  Call(0x0003);
  // Loads the 8x8 font, which turns 25 text rows into 50 and reaches the listener like a mode set.
  // The failed set of 0x4999 does not, hence three entries.
  Call(0x1112);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].graphics);
  EXPECT_EQ(seen[0].width, 640);
  EXPECT_EQ(seen[0].stride, 1920);
  EXPECT_FALSE(seen[1].graphics);
  EXPECT_EQ(seen[1].height, 25);
  EXPECT_EQ(seen[2].height, 50);
  EXPECT_EQ(machine.low()[0x449], 3);
  // The BIOS data area stores the row count minus one.
  EXPECT_EQ(machine.low()[0x484], 49);
}

TEST_F(VideoCardTest, PaletteEntriesAreSixBitBlueGreenRed) {
  pc::VideoCard& card = pc::AttachVideoCard(machine);
  const uint8_t entries[] = {0x3F, 0x00, 0x20, 0, 0x01, 0x02, 0x03, 0};
  std::memcpy(block(), entries, sizeof entries);
  ASSERT_EQ(Call(0x4F09, 0, 2, 10).eax & 0xFFFF, 0x004Fu);
  // Six bits widen to eight by repeating the top bits below: red 0x20 becomes 0x80 | 0x02 = 0x82,
  // and blue 0x3F becomes 0xFF.
  EXPECT_EQ(card.palette()[10], 0x008200FFu);
  EXPECT_EQ(card.palette()[11], 0x0C0804u);
  EXPECT_EQ(Call(0x4F09, 0, 2, 255).eax & 0xFFFF, 0x014Fu);  // runs past entry 255
  // Clearing the block proves that the values below come from the read call (BL = 1) and not from
  // the earlier set. They return in six-bit form.
  std::memset(block(), 0, 8);
  ASSERT_EQ(Call(0x4F09, 1, 1, 10).eax & 0xFFFF, 0x004Fu);
  EXPECT_EQ(block()[0], 0x3F);
  EXPECT_EQ(block()[2], 0x20);
}

TEST_F(VideoCardTest, CardsWithoutVbeIgnoreItAndTeletypePassesThrough) {
  pc::VideoCardConfig config;
  config.vbe = false;
  pc::AttachVideoCard(machine, config);
  EXPECT_NE(Call(0x4F00).eax & 0xFFFF, 0x004Fu);
  Call(0x0E00 | 'A');
  EXPECT_EQ(screen, "A");
}

}  // namespace
