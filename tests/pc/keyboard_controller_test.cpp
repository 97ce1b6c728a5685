/*
 * Checks that scan codes typed into the emulated keyboard controller reach the program through
 * vector 9, each byte held back until the one before it has been read from port 0x60. The two
 * handlers record into file-level state that the tests share, so SetUp clears it before each test.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "pc/board.h"
#include "pc/keyboard_controller.h"

namespace {

std::mutex seenMutex;
std::vector<uint8_t> seen;
int interrupts = 0;

void ReadingHandler() {
  const uint8_t b = pc::InPort(0x60);
  {
    std::lock_guard lock(seenMutex);
    seen.push_back(b);
    ++interrupts;
  }
  pc::OutPort(0x20, 0x20);
}

// Ends the interrupt without reading port 0x60, so the byte stays in the output buffer and blocks
// the ones behind it.
void IgnoringHandler() {
  {
    std::lock_guard lock(seenMutex);
    ++interrupts;
  }
  pc::OutPort(0x20, 0x20);
}

class KeyboardControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    interrupts = 0;
  }
  pc::Machine machine_;
  pc::KeyboardController& controller_ = pc::MachineKeyboardController();
};

TEST_F(KeyboardControllerTest, BytesArriveInOrderWithOneInterruptEach) {
  machine_.SetVector(0x09, {0, ReadingHandler});
  const uint8_t pause[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
  controller_.Type(pause);
  const uint8_t a[] = {0x1E, 0x9E};
  controller_.Type(a);
  machine_.DrainInterrupts();
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E}));
  EXPECT_EQ(interrupts, 8);
  EXPECT_TRUE(controller_.Empty());
}

TEST_F(KeyboardControllerTest, TheNextByteWaitsUntilTheProgramReadsThePrevious) {
  machine_.SetVector(0x09, {0, IgnoringHandler});
  const uint8_t bytes[] = {0x10, 0x11, 0x12};
  controller_.Type(bytes);
  machine_.DrainInterrupts();
  EXPECT_EQ(interrupts, 1);
  EXPECT_FALSE(controller_.Empty());
  EXPECT_EQ(pc::InPort(0x64) & 1, 1);  // output buffer full
  EXPECT_EQ(pc::InPort(0x60), 0x10);
  machine_.DrainInterrupts();
  EXPECT_EQ(interrupts, 2);
  EXPECT_EQ(pc::InPort(0x60), 0x11);
  // Reading 0x11 moves 0x12 into port 0x60, so back-to-back reads return both without a drain
  // between them.
  EXPECT_EQ(pc::InPort(0x60), 0x12);
  EXPECT_EQ(pc::InPort(0x64) & 1, 0);
  EXPECT_TRUE(controller_.Empty());
}

// No vector is set here, so the queue empties only if the machine's default handler reads both
// bytes.
TEST_F(KeyboardControllerTest, TheBiosHandlerTakesBytesUntilTheProgramHooksTheLine) {
  const uint8_t bytes[] = {0x1E, 0x9E};
  controller_.Type(bytes);
  machine_.DrainInterrupts();
  EXPECT_TRUE(controller_.Empty());
}

}  // namespace
