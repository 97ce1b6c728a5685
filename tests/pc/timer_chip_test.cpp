#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "pc/board.h"
#include "pc/pit.h"

namespace {

std::mutex tickMutex;
std::vector<pc::Time> tickTimes;

void CountingHandler() {
  {
    std::lock_guard lock(tickMutex);
    tickTimes.push_back(pc::Machine::Current().Now());
  }
  pc::OutPort(0x20, 0x20);
}

size_t Ticks() {
  std::lock_guard lock(tickMutex);
  return tickTimes.size();
}

// When tick k of a count loaded at `loaded` falls: k * divisor input clocks, floored to ns.
pc::Time ExactTick(pc::Time loaded, int64_t k, int64_t divisor) {
  const int64_t clocks = k * divisor;
  return loaded + clocks / 1193180 * pc::kSecond + (clocks % 1193180) * pc::kSecond / 1193180;
}

class TimerChipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tickTimes.clear();
    machine_.SetVector(0x08, {0, CountingHandler});
  }
  // Control word for channel 0, low then high byte, mode 3; returns when the count was loaded.
  pc::Time Program(uint16_t divisor) {
    pc::OutPort(0x43, 0x36);
    pc::OutPort(0x40, static_cast<uint8_t>(divisor));
    const pc::Time loaded = machine_.Now();
    pc::OutPort(0x40, static_cast<uint8_t>(divisor >> 8));
    return loaded;
  }
  pc::Machine machine_;
};

TEST_F(TimerChipTest, StandsStillUntilProgrammed) {
  machine_.AdvanceTo(pc::kSecond);
  EXPECT_EQ(Ticks(), 0u);
  EXPECT_EQ(pc::MachineTimerChip().divisor(), 0u);
}

TEST_F(TimerChipTest, TicksOncePerDivisorInputClocks) {
  struct Case {
    uint16_t written;
    size_t ticksInOneSecond;
  };
  // 0 counts as 65536 (about 18.2 Hz); 17045 is 70 Hz by integer division (70.002 Hz).
  const Case cases[] = {{17045, 70}, {0, 18}, {1193, 1000}, {62798, 19}, {18, 66287}};
  for (const Case& c : cases) {
    tickTimes.clear();
    const pc::Time loaded = Program(c.written);
    machine_.AdvanceTo(loaded + pc::kSecond);
    EXPECT_EQ(Ticks(), c.ticksInOneSecond) << c.written;
  }
}

TEST_F(TimerChipTest, TicksFallOnAGridCountedFromTheLoadWithoutDrift) {
  const pc::Time loaded = Program(17045);
  machine_.AdvanceTo(loaded + 60 * pc::kSecond + pc::kSecond / 1000);
  ASSERT_EQ(Ticks(), 4200u);
  for (int64_t k : {1, 2, 70, 1000, 4200}) EXPECT_EQ(tickTimes[k - 1], ExactTick(loaded, k, 17045)) << k;
}

TEST_F(TimerChipTest, ReprogrammingRestartsTheCountAtTheNewRate) {
  Program(17045);
  machine_.AdvanceTo(machine_.Now() + 10'000'000);  // most of a 70 Hz period
  const pc::Time loaded = Program(1193);            // 1000 Hz
  machine_.AdvanceTo(loaded + 4'500'000);
  ASSERT_EQ(Ticks(), 4u);  // the old count's tick never comes
  EXPECT_EQ(tickTimes[0], ExactTick(loaded, 1, 1193));
}

TEST_F(TimerChipTest, AControlWordHoldsTheChannelUntilTheCountIsComplete) {
  Program(1193);
  pc::OutPort(0x43, 0x36);
  pc::OutPort(0x40, 0xA9);  // low byte only
  machine_.AdvanceTo(machine_.Now() + pc::kSecond / 10);
  EXPECT_EQ(Ticks(), 0u);
  pc::OutPort(0x40, 0x04);
  machine_.AdvanceTo(machine_.Now() + pc::kSecond / 10);
  EXPECT_EQ(Ticks(), 100u);
  EXPECT_EQ(pc::MachineTimerChip().divisor(), 1193u);
}

TEST_F(TimerChipTest, EachPresentedFrameOnTheVirtualClockDeliversExactlyOneTick) {
  const pc::Time loaded = Program(17045);
  for (int frame = 1; frame <= 300; ++frame) {
    for (int i = 0; i < frame % 7 * 100; ++i) pc::InPort(0x80);  // some frames poll ports a while
    pc::FramePresented();
    ASSERT_EQ(Ticks(), static_cast<size_t>(frame));
    EXPECT_EQ(tickTimes.back(), ExactTick(loaded, frame, 17045));
  }
}

TEST_F(TimerChipTest, LatchedCountReadsBackLowThenHigh) {
  const pc::Time loaded = Program(1000);
  machine_.AdvanceTo(loaded + 100'000);  // 119 input clocks
  pc::OutPort(0x43, 0x00);
  const int low = pc::InPort(0x40);
  const int high = pc::InPort(0x40);
  EXPECT_EQ(high << 8 | low, 1000 - 119);
}

TEST(TimerChipLiveTest, SeventyHertzFollowsTheHostClock) {
  tickTimes.clear();
  pc::MachineConfig config;
  config.clock = pc::ClockKind::Live;
  pc::Machine machine(config);
  machine.SetVector(0x08, {0, CountingHandler});
  const auto start = std::chrono::steady_clock::now();
  pc::OutPort(0x43, 0x36);
  pc::OutPort(0x40, 17045 & 0xFF);
  pc::OutPort(0x40, 17045 >> 8);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t ticks = Ticks();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double expected = seconds * 1193180.0 / 17045.0;
  // Noisy machines may lose a tick or two, but a tick never comes early.
  EXPECT_LE(static_cast<double>(ticks), expected + 1.0);
  EXPECT_GE(static_cast<double>(ticks), expected * 0.8);
  pc::OutPort(0x43, 0x36);  // stop before the handler's machine goes
}

}  // namespace
