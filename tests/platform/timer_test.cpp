/*
 * Checks the timer service on a simulated PC: what a start writes to the timer chip, when the
 * callback runs within the interrupt, and what a stop puts back. The fixture gives a test its own
 * machine with a known handler on vector 0x08, and the atomics below carry what a callback saw
 * back to the test body. Tests either capture the port writes in place of the chip or leave the
 * chip connected and move machine time forward.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <utility>
#include <vector>

#include "pc/board.h"
#include "pc/pit.h"
#include "platform/timer.h"

namespace {

std::atomic<int> calls{0};
std::atomic<int> lineInServiceDuringCall{-1};

void Callback() {
  ++calls;
  lineInServiceDuringCall = pc::Machine::Current().pic().InService();
}

uint32_t CountingCallback() { return static_cast<uint32_t>(++calls); }

void PreviousHandler() { pc::OutPort(0x20, 0x20); }

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    lineInServiceDuringCall = -1;
    // The selector 0x1234 lets a test tell a full restore from one that puts back the offset
    // alone.
    machine_.SetVector(0x08, {0x1234, PreviousHandler});
  }
  void TearDown() override { TimerStop(); }
  // Records what reaches the timer's ports instead of the chip.
  void SpyOnPorts() {
    machine_.MapPorts(0x40, 0x43, nullptr, [this](uint16_t port, uint8_t v) { writes_.emplace_back(port, v); });
  }
  pc::Machine machine_;
  std::vector<std::pair<uint16_t, uint8_t>> writes_;
};

TEST_F(TimerTest, RatesGiveTheDivisorByIntegerDivisionWithinTheLimits) {
  struct Case {
    int32_t rate;
    int result;
    int divisor;  // -1: nothing written
  };
  // 1193180 / 19 rounds down to 62798, whereas 1193181 / 19 is exactly 62799, so this row pins the
  // dividend. Rate 18 gives 66287, too large for 16 bits, and 0 is written, which the chip counts
  // as 65536.
  const Case cases[] = {{70, 1, 17045}, {18, 1, 0}, {17, 0, -1}, {19, 1, 62798},
                        {65536, 1, 18}, {65537, 0, -1}, {0, 0, -1}, {-70, 0, -1}};
  SpyOnPorts();
  for (const Case& c : cases) {
    writes_.clear();
    EXPECT_EQ(TimerStart(Callback, c.rate), c.result) << c.rate;
    if (c.divisor < 0) {
      EXPECT_TRUE(writes_.empty()) << c.rate;
      continue;
    }
    // 17045 is 0x4295, so 0x95 goes out before 0x42; the command byte comes first because it sets
    // that order.
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x43, 0x36}, {0x40, c.divisor & 0xFF}, {0x40, c.divisor >> 8}};
    EXPECT_EQ(writes_, expected) << c.rate;
  }
}

TEST_F(TimerTest, ARefusedRateLeavesTheVectorAlone) {
  EXPECT_EQ(TimerStart(Callback, 17), 0);
  EXPECT_EQ(machine_.GetVector(0x08).offset, PreviousHandler);
  EXPECT_EQ(TimerStop(), 0);
}

TEST_F(TimerTest, CallsTheCallbackOncePerTickBeforeTheEndOfInterrupt) {
  ASSERT_EQ(TimerStart(Callback, 70), 1);
  EXPECT_EQ(pc::MachineTimerChip().divisor(), 17045u);
  for (int i = 1; i <= 10; ++i) {
    pc::FramePresented();
    EXPECT_EQ(calls, i);
  }
  EXPECT_EQ(lineInServiceDuringCall, 0);  // line 0 still held in the controller during the call
  EXPECT_EQ(machine_.pic().InService(), -1);
}

TEST_F(TimerTest, ACallbackThatCountsIsCalledToo) {
  ASSERT_EQ(TimerStart(CountingCallback, 1000), 1);
  machine_.AdvanceTo(machine_.Now() + pc::kSecond / 10);
  EXPECT_EQ(calls, 100);  // 1193 input clocks apart, a little faster than 1000 Hz
}

TEST_F(TimerTest, StopAfterTwoStartsRestoresTheFirstSavedHandlerAndTheDefaultRate) {
  ASSERT_EQ(TimerStart(Callback, 70), 1);
  // The second start finds the timer's own handler on the vector and must not save it as the
  // previous one.
  ASSERT_EQ(TimerStart(CountingCallback, 100), 1);
  EXPECT_NE(machine_.GetVector(0x08).offset, PreviousHandler);
  EXPECT_EQ(TimerStop(), 1);
  const pc::Vector v = machine_.GetVector(0x08);
  EXPECT_EQ(v.offset, PreviousHandler);
  EXPECT_EQ(v.selector, 0x1234);
  EXPECT_EQ(pc::MachineTimerChip().divisor(), 65536u);
  const int before = calls;
  machine_.AdvanceTo(machine_.Now() + pc::kSecond);
  EXPECT_EQ(calls, before);
  EXPECT_EQ(TimerStop(), 0);
}

TEST_F(TimerTest, StopWithoutStartTouchesNoHardware) {
  SpyOnPorts();
  EXPECT_EQ(TimerStop(), 0);
  EXPECT_TRUE(writes_.empty());
  EXPECT_EQ(machine_.GetVector(0x08).offset, PreviousHandler);
}

}  // namespace
