/*
 * Feeds scancode bytes to an emulated keyboard controller, lets the machine deliver the
 * interrupts, and checks what KeyPressed, GetKey and the handler's own state make of them. The
 * fixture puts a counting handler on vector 0x09 before it installs the real one, so the tests can
 * tell whether removal restores it. The scancode table is checked by itself, without a machine.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "pc/board.h"
#include "pc/keyboard_controller.h"
#include "video/keyboard.h"

namespace {

int previousCalls = 0;

// Reads the byte and signals end of interrupt, as a keyboard handler must before the next one can
// arrive, so the count rises once per byte.
void PreviousHandler() {
  ++previousCalls;
  pc::InPort(0x60);
  pc::OutPort(0x20, 0x20);
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousCalls = 0;
    // Has to come before KeyboardInstall, which saves the vector it finds; the odd selector lets a
    // test see that both halves return.
    machine_.SetVector(0x09, {0x4321, PreviousHandler});
    ASSERT_EQ(KeyboardInstall(), 1);
  }
  void TearDown() override { KeyboardRemove(); }
  void Type(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    pc::MachineKeyboardController().Type(v);
    machine_.DrainInterrupts();
  }
  pc::Machine machine_;
};

TEST_F(KeyboardTest, TheNewestPressWinsAndBreakCodesAndPrefixesCountForNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int ready;
    uint8_t code;  // lastScancode when ready
    uint8_t character;
  };
  // In Pause, 0xE1 discards the 0x1D after it, so 0x45 is the press that counts; the second 0xE1
  // discards 0x9D, and 0xC5 is a release.
  const Case cases[] = {
      {"two presses", {0x1E, 0x9E, 0x30, 0xB0}, 1, 0x30, 'b'},
      {"a release alone", {0x9E}, 0, 0, 0},
      {"A with Shift", {0x2A, 0x1E, 0x9E, 0xAA}, 1, 0x1E, 'a'},
      {"Shift alone", {0x2A}, 1, 0x2A, 0},
      {"keypad Enter", {0xE0, 0x1C, 0xE0, 0x9C}, 1, 0x1C, 13},
      {"grey up arrow", {0xE0, 0x48, 0xE0, 0xC8}, 1, 0x48, 0},
      {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 1, 0x45, 0},
      {"space", {0x39, 0xB9}, 1, 0x39, 32},
      {"Alt", {0x38, 0xB8}, 1, 0x38, 0},
      {"a held down", {0x1E, 0x1E, 0x1E}, 1, 0x1E, 'a'},
      {"Escape", {0x01, 0x81}, 1, 0x01, 27},
  };
  for (const Case& c : cases) {
    KeyboardInstall();  // starts with nothing waiting and no prefix pending
    pc::MachineKeyboardController().Type(c.bytes);
    machine_.DrainInterrupts();
    ASSERT_EQ(KeyPressed(), c.ready) << c.what;
    EXPECT_EQ(prefixSkip.load(), 0) << c.what;
    if (!c.ready) continue;
    EXPECT_EQ(lastScancode.load(), c.code) << c.what;
    EXPECT_EQ(GetKey(), c.character) << c.what;
    EXPECT_EQ(KeyPressed(), 0) << c.what;
  }
}

TEST_F(KeyboardTest, APrefixCarriesOverBetweenInterrupts) {
  Type({0xE1});
  EXPECT_EQ(prefixSkip.load(), 1);
  Type({0x1D});
  EXPECT_EQ(KeyPressed(), 0);
  EXPECT_EQ(prefixSkip.load(), 0);
  Type({0x10});
  EXPECT_EQ(GetKey(), 'q');
}

TEST_F(KeyboardTest, GetKeyIdlesUntilAPressArrives) {
  int idles = 0;
  machine_.onIdle = [&] {
    if (++idles == 3) {
      const uint8_t c[] = {0x2E, 0xAE};
      pc::MachineKeyboardController().Type(c);
    }
  };
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(idles, 3);
  // The callback holds a reference to the local counter, and the machine outlives this body.
  machine_.onIdle = nullptr;
}

TEST_F(KeyboardTest, AfterRemoveThePreviousHandlerGetsTheKeyboardAgain) {
  ASSERT_EQ(KeyboardRemove(), 1);
  const pc::Vector v = machine_.GetVector(0x09);
  EXPECT_EQ(v.offset, PreviousHandler);
  EXPECT_EQ(v.selector, 0x4321);
  Type({0x1E, 0x9E});
  EXPECT_EQ(previousCalls, 2);
  EXPECT_EQ(KeyPressed(), 0);
  EXPECT_EQ(KeyboardRemove(), 1);  // nothing more to put back
  EXPECT_EQ(machine_.GetVector(0x09).offset, PreviousHandler);
}

TEST_F(KeyboardTest, ASecondInstallKeepsTheFirstSavedHandler) {
  // Saving again here would record the keyboard's own handler as the previous one, and removal
  // would then restore that.
  ASSERT_EQ(KeyboardInstall(), 1);
  KeyboardRemove();
  EXPECT_EQ(machine_.GetVector(0x09).offset, PreviousHandler);
}

TEST(ScancodeTableTest, HoldsTheUsLayoutWithoutShift) {
  uint8_t expected[128] = {};
  // Fills consecutive codes, so "qwertyuiop[]" covers 0x10 to 0x1B; codes never filled must be 0
  // in the table.
  auto put = [&](int first, const char* chars) {
    for (int i = 0; chars[i]; ++i) expected[first + i] = static_cast<uint8_t>(chars[i]);
  };
  expected[0x01] = 27;
  put(0x02, "1234567890-=");
  expected[0x0E] = 8;
  expected[0x0F] = 9;
  put(0x10, "qwertyuiop[]");
  expected[0x1C] = 13;
  put(0x1E, "asdfghjkl;'`");
  put(0x2C, "zxcvbnm,.");
  expected[0x39] = 32;
  for (int code = 0; code < 128; ++code) EXPECT_EQ(ScancodeTable[code], expected[code]) << code;
}

}  // namespace
