/*
 * Runs the video mode code against emulated cards with differing mode lists, memory sizes and text
 * rows. Each test builds a card, asks for a mode through FindVideoMode or SetVideoMode, and
 * compares three views of the result: the module's screen mode and surface, the card's own state,
 * and the BIOS data area in low memory. The module keeps its state between calls, so the fixture
 * resets it around each test and whenever the machine is replaced.
 */
#include "video/vbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "pc/board.h"
#include "pc/video_card.h"
#include "video/surface.h"

namespace {

class VbeTest : public ::testing::Test {
 protected:
  void SetUp() override { VideoReset(); }
  void TearDown() override {
    // The reset has to come first, since it gives back what a mode still holds; only then does a
    // remaining allocation mean a leak.
    VideoReset();
    if (machine) {
      EXPECT_EQ(machine->liveAllocations(), 0);
    }
  }
  // A fresh machine with a card, so one test can try several cards.
  pc::VideoCard& Card(pc::VideoCardConfig config = {}) {
    // Resets while the old machine still exists, because the current surface may point into its
    // card's memory. A card reference from an earlier call must not be used after this.
    VideoReset();
    machine.reset();
    machine.emplace();
    return pc::AttachVideoCard(*machine, std::move(config));
  }
  // Reads a byte by its absolute address: 0x449 holds the current BIOS video mode, 0x484 the
  // number of text rows minus one.
  uint8_t Bda(uint32_t at) { return machine->low()[at]; }

  std::optional<pc::Machine> machine;
};

TEST_F(VbeTest, FindReportsTheFirstUsableMode) {
  Card();
  int32_t w = 0, h = 0, bpp = 0;
  ASSERT_EQ(FindVideoMode(&w, &h, &bpp), 1);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(bpp, 8);
  EXPECT_EQ(FindVideoMode(nullptr, &h, &bpp), 0);
  EXPECT_EQ(FindVideoMode(&w, &h, nullptr), 0);
}

TEST_F(VbeTest, FindFailsOnCardsWithoutUsableLinearModes) {
  pc::VideoCardConfig noVbe;
  noVbe.vbe = false;
  pc::VideoCardConfig otherSignature;
  otherSignature.signature = "VBE2";  // a BIOS that left the caller's signature in place
  pc::VideoCardConfig only565;
  // Both modes have 16 bits per pixel, which the drawing code has no format for, so a matching
  // size must not be enough.
  only565.modes = {{0x10E, 320, 200, 16}, {0x111, 640, 480, 16}};
  pc::VideoCardConfig banked;
  // The last field turns off the linear frame buffer; size and depth would otherwise fit the
  // request below.
  banked.modes = {{0x10F, 320, 200, 24, false}};
  const struct {
    const char* name;
    pc::VideoCardConfig config;
  } cases[] = {{"no VBE", noVbe}, {"other signature", otherSignature}, {"5-6-5 only", only565}, {"no linear", banked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Card(c.config);
    int32_t w = 0, h = 0, bpp = 0;
    EXPECT_EQ(FindVideoMode(&w, &h, &bpp), 0);
    EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
    EXPECT_EQ(machine->liveAllocations(), 0);
  }
}

TEST_F(VbeTest, SetModeMakesTheFrameBufferTheCurrentSurface) {
  pc::VideoCard& card = Card();
  uint8_t* fb = SetVideoMode(320, 200, 24);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb, card.memory());
  const ScreenMode& mode = CurrentScreenMode();
  EXPECT_EQ(mode.modeNumber, 0x10Fu);
  EXPECT_EQ(mode.stride, 960);
  const Surface& s = CurrentSurface();
  EXPECT_EQ(s.pixels, fb);
  EXPECT_EQ(s.bpp, 24);
  EXPECT_EQ(s.clipMaxX, 319);
  EXPECT_EQ(s.clipMaxY, 199);
  const pc::DisplayMode shown = card.mode();
  EXPECT_TRUE(shown.graphics);
  EXPECT_EQ(shown.number, 0x10F);
  EXPECT_EQ(shown.bitsPerPixel, 24);
  // Mode 3 is the colour text mode, so the BIOS must no longer report it.
  EXPECT_NE(Bda(0x449), 3);

  // Drawing goes through the surface and has to show up in the card's memory. Pixels are stored
  // blue first, so 0x00112233 puts 0x33 in byte 0 and 0x11 in byte 2.
  FillRect(0, 0, 0, 0, 0x00112233);
  EXPECT_EQ(card.memory()[0], 0x33);
  EXPECT_EQ(card.memory()[2], 0x11);
}

TEST_F(VbeTest, SetModeRefusesWhatTheCardDoesNotOffer) {
  pc::VideoCardConfig config;
  config.modes = pc::StandardVideoModes(pc::TrueColourModes::Only32);
  Card(config);
  EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
  EXPECT_EQ(SetVideoMode(320, 200, 16), nullptr);  // the card has one, but 16 is no depth of ours
  EXPECT_EQ(SetVideoMode(320, 240, 32), nullptr);
  EXPECT_NE(SetVideoMode(320, 200, 32), nullptr);
}

TEST_F(VbeTest, A24BitModeWithoutLinearBufferFallsBackTo32Bits) {
  pc::VideoCardConfig config;
  config.modes = {{0x10F, 320, 200, 24, false}, {0x131, 320, 200, 32}};
  pc::VideoCard& card = Card(config);
  // SetVideoMode does not change the depth by itself: the 24-bit request fails, and it is the
  // caller that asks again for 32 bits. The stride is then 320 * 4 = 1280.
  EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
  ASSERT_NE(SetVideoMode(320, 200, 32), nullptr);
  EXPECT_EQ(card.mode().number, 0x131);
  EXPECT_EQ(CurrentSurface().bpp, 32);
  EXPECT_EQ(CurrentSurface().stride, 1280);
}

TEST_F(VbeTest, TheFirstMatchingModeWins) {
  pc::VideoCardConfig config;
  // Both 320x200 modes fit, but the first has rows of 1024 bytes instead of 320 * 3 = 960, so the
  // stride shows which was taken and that it comes from the card's mode data.
  config.modes = {{0x101, 640, 480, 8}, {0x150, 320, 200, 24, true, 1024}, {0x151, 320, 200, 24}};
  pc::VideoCard& card = Card(config);
  ASSERT_NE(SetVideoMode(320, 200, 24), nullptr);
  EXPECT_EQ(CurrentScreenMode().modeNumber, 0x150u);
  EXPECT_EQ(card.mode().number, 0x150);
  EXPECT_EQ(CurrentSurface().stride, 1024);
}

TEST_F(VbeTest, EightBitModesLoadTheColourCube) {
  pc::VideoCard& card = Card();
  ASSERT_NE(SetVideoMode(320, 200, 8), nullptr);
  const auto palette = card.palette();
  // 6-bit DAC values 12 * level, widened to 8 bits by the card.
  auto level = [](int l) { return static_cast<uint32_t>((12 * l) << 2 | (12 * l) >> 4); };
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        ASSERT_EQ(palette[r * 36 + g * 6 + b], level(r) << 16 | level(g) << 8 | level(b)) << r << g << b;
  // The cube takes 6 * 6 * 6 = 216 entries, 0 to 215, and the one after it stays black.
  EXPECT_EQ(palette[216], 0u);

  FillRect(0, 0, 0, 0, 0x00FF802A);
  // Red 0xFF is level 5, green 0x80 level 2 and blue 0x2A level 0: 5 * 36 + 2 * 6 + 0 = 192.
  EXPECT_EQ(card.memory()[0], 192);
}

TEST_F(VbeTest, RestoreGivesBackFiftyLinesButNotFortyThree) {
  const struct {
    int userRows, rowsAfter;
  } cases[] = {{25, 25}, {43, 25}, {50, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userRows);
    pc::VideoCardConfig config;
    config.textRows = c.userRows;
    pc::VideoCard& card = Card(config);
    EXPECT_EQ(Bda(0x484), c.userRows - 1);
    // A failed attempt, a mode, and another mode: the rows are those from before the first.
    EXPECT_EQ(SetVideoMode(320, 240, 24), nullptr);
    ASSERT_NE(SetVideoMode(320, 200, 24), nullptr);
    ASSERT_NE(SetVideoMode(640, 480, 32), nullptr);
    RestoreTextMode();
    EXPECT_EQ(Bda(0x449), 3);
    EXPECT_EQ(Bda(0x484), c.rowsAfter - 1);
    EXPECT_FALSE(card.mode().graphics);
    EXPECT_EQ(card.mode().height, c.rowsAfter);
    // The saved count is cleared, so it cannot carry over into a later change of mode.
    EXPECT_EQ(CurrentScreenMode().savedTextRows, 0);
  }
}

TEST_F(VbeTest, NothingIsDrawnAfterRestoreTextMode) {
  pc::VideoCard& card = Card();
  ASSERT_NE(SetVideoMode(320, 200, 32), nullptr);
  RestoreTextMode();
  EXPECT_EQ(CurrentScreenMode().frameBuffer, nullptr);
  EXPECT_EQ(CurrentSurface().pixels, nullptr);
  std::vector<uint8_t> image(320 * 200 * 3, 0x55);
  FillRect(0, 0, 319, 199, 0x00FFFFFF);
  Blit(0, 0, 319, 199, image.data(), 24);
  const uint8_t* mem = card.memory();
  // Covers the whole 32-bit screen. The fill is white and the image is all 0x55, so a single pixel
  // drawn by either call would leave a byte other than 0.
  EXPECT_TRUE(std::all_of(mem, mem + 320 * 200 * 4, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(SelectScreen(), 0);
}

TEST_F(VbeTest, FailuresReleaseWhatTheyTook) {
  Card();
  int32_t w, h, bpp;
  machine->FailAllocation(1);  // the buffers below 1 MB
  EXPECT_EQ(FindVideoMode(&w, &h, &bpp), 0);
  machine->FailAllocation(1);
  EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
  // The first allocation succeeds here, so the failure comes later, when the surface is being set
  // up; the leak check in TearDown covers what was taken before it.
  machine->FailAllocation(2);  // the screen's row table
  EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
  EXPECT_EQ(CurrentSurface().pixels, nullptr);
  // A later attempt starts clean.
  EXPECT_NE(SetVideoMode(320, 200, 24), nullptr);
}

TEST_F(VbeTest, AModeLargerThanTheCardsMemoryIsRefused) {
  pc::VideoCardConfig config;
  config.memory = 128 << 10;  // 320x200 at 24 bits needs 192000 bytes
  Card(config);
  EXPECT_EQ(SetVideoMode(320, 200, 24), nullptr);
  // At 8 bits the screen takes 64000 of the 131072 bytes, so the refusal above is due to size
  // alone.
  EXPECT_NE(SetVideoMode(320, 200, 8), nullptr);
}

}  // namespace
