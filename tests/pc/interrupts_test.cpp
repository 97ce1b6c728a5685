#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pc/board.h"

namespace {

// What the handlers saw, in order: "<line" at entry and ">line" at exit.
std::vector<std::string> trace;
std::mutex traceMutex;

void Note(const std::string& s) {
  std::lock_guard lock(traceMutex);
  trace.push_back(s);
}

void EndOfInterrupt(int line) {
  if (line >= 8) pc::OutPort(0xA0, 0x20);
  pc::OutPort(0x20, 0x20);
}

template <int Line>
void PlainHandler() {
  Note("<" + std::to_string(Line));
  Note(">" + std::to_string(Line));
  EndOfInterrupt(Line);
}

// Raises `Other` from inside the handler, then enables interrupts as a sound handler does.
template <int Line, int Other>
void NestingHandler() {
  Note("<" + std::to_string(Line));
  pc::Machine::Current().RaiseIrq(Other);
  pc::EnableInterrupts();
  pc::InPort(0x80);  // a port access lets a higher line in
  pc::DisableInterrupts();
  Note(">" + std::to_string(Line));
  EndOfInterrupt(Line);
}

uint8_t VectorOf(int line) { return static_cast<uint8_t>(line < 8 ? 8 + line : 0x70 + line - 8); }

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace.clear();
    pc::OutPort(0x21, 0x00);  // every line open
    pc::OutPort(0xA1, 0x00);
  }
  pc::Machine machine_;
};

TEST_F(InterruptTest, PendingLinesAreDeliveredInPriorityOrder) {
  machine_.SetVector(VectorOf(0), {0, PlainHandler<0>});
  machine_.SetVector(VectorOf(3), {0, PlainHandler<3>});
  machine_.SetVector(VectorOf(10), {0, PlainHandler<10>});
  pc::DisableInterrupts();
  machine_.RaiseIrq(3);
  machine_.RaiseIrq(10);
  machine_.RaiseIrq(0);
  EXPECT_TRUE(trace.empty());  // held while the flag is clear
  pc::EnableInterrupts();
  // The slave's lines come in at the master's line 2: after 0, before 3.
  EXPECT_EQ(trace, (std::vector<std::string>{"<0", ">0", "<10", ">10", "<3", ">3"}));
}

TEST_F(InterruptTest, MaskedLinesWaitUntilUnmasked) {
  machine_.SetVector(VectorOf(5), {0, PlainHandler<5>});
  machine_.SetVector(VectorOf(11), {0, PlainHandler<11>});
  pc::OutPort(0x21, 1u << 5);
  pc::OutPort(0xA1, 1u << 3);
  machine_.RaiseIrq(5);
  machine_.RaiseIrq(11);
  machine_.DrainInterrupts();
  EXPECT_TRUE(trace.empty());
  pc::OutPort(0xA1, 0);
  EXPECT_EQ(trace, (std::vector<std::string>{"<11", ">11"}));
  // Closing the cascade line shuts out the whole slave.
  pc::OutPort(0x21, (1u << 2) | (1u << 5));
  machine_.RaiseIrq(11);
  machine_.DrainInterrupts();
  EXPECT_EQ(trace.size(), 2u);
  pc::OutPort(0x21, 0);
  EXPECT_EQ(trace.size(), 6u);  // 11 again, then the 5 still waiting
  EXPECT_EQ(trace[4], "<5");
}

template <int Line>
void NoEoiHandler() {
  Note("<" + std::to_string(Line));
}

TEST_F(InterruptTest, NoLowerOrEqualLineRunsBeforeEndOfInterrupt) {
  machine_.SetVector(VectorOf(4), {0, NoEoiHandler<4>});
  machine_.SetVector(VectorOf(6), {0, PlainHandler<6>});
  machine_.SetVector(VectorOf(1), {0, PlainHandler<1>});
  machine_.RaiseIrq(4);
  machine_.DrainInterrupts();
  machine_.RaiseIrq(6);
  machine_.RaiseIrq(4);
  machine_.DrainInterrupts();
  EXPECT_EQ(trace, (std::vector<std::string>{"<4"}));  // 4 is still in service
  machine_.RaiseIrq(1);
  machine_.DrainInterrupts();
  EXPECT_EQ(trace, (std::vector<std::string>{"<4", "<1", ">1"}));  // a higher line is not held back
  pc::OutPort(0x20, 0x20);  // ends line 4
  machine_.DrainInterrupts();
  EXPECT_EQ(trace, (std::vector<std::string>{"<4", "<1", ">1", "<4"}));
  pc::OutPort(0x20, 0x20);
  machine_.DrainInterrupts();
  EXPECT_EQ(trace.back(), ">6");
}

TEST_F(InterruptTest, HandlerThatEnablesInterruptsLetsOnlyHigherLinesNest) {
  machine_.SetVector(VectorOf(5), {0, NestingHandler<5, 0>});
  machine_.SetVector(VectorOf(0), {0, PlainHandler<0>});
  machine_.RaiseIrq(5);
  machine_.DrainInterrupts();
  EXPECT_EQ(trace, (std::vector<std::string>{"<5", "<0", ">0", ">5"}));

  trace.clear();
  machine_.SetVector(VectorOf(3), {0, NestingHandler<3, 7>});
  machine_.SetVector(VectorOf(7), {0, PlainHandler<7>});
  machine_.RaiseIrq(3);
  machine_.DrainInterrupts();
  // Line 7 is lower than 3: it waits for 3's end of interrupt.
  EXPECT_EQ(trace, (std::vector<std::string>{"<3", ">3", "<7", ">7"}));
}

TEST_F(InterruptTest, SlaveLinesNeedBothEndsOfInterrupt) {
  static std::atomic<int> count{0};
  count = 0;
  machine_.SetVector(VectorOf(10), {0, [] {
                                      ++count;
                                      pc::OutPort(0xA0, 0x20);  // the slave only
                                    }});
  machine_.SetVector(VectorOf(12), {0, [] { ++count; }});
  machine_.RaiseIrq(10);
  machine_.DrainInterrupts();
  machine_.RaiseIrq(12);
  machine_.DrainInterrupts();
  EXPECT_EQ(count.load(), 1);  // the master's cascade line is still in service
  pc::OutPort(0x20, 0x20);
  machine_.DrainInterrupts();
  EXPECT_EQ(count.load(), 2);
}

TEST_F(InterruptTest, InServiceAndRequestRegistersReadBack) {
  machine_.SetVector(VectorOf(3), {0, NoEoiHandler<3>});
  pc::OutPort(0x21, 1u << 6);
  machine_.RaiseIrq(6);
  pc::OutPort(0x20, 0x0A);  // read the request register
  EXPECT_EQ(pc::InPort(0x20), 1u << 6);
  machine_.RaiseIrq(3);
  machine_.DrainInterrupts();
  pc::OutPort(0x20, 0x0B);  // read the in-service register
  EXPECT_EQ(pc::InPort(0x20), 1u << 3);
  EXPECT_EQ(pc::InPort(0x21), 1u << 6);
  pc::OutPort(0x20, 0x20);
}

TEST(InterruptFlagTest, IsAFlagNotACounter) {
  pc::Machine machine;
  EXPECT_TRUE(pc::InterruptsEnabled());
  pc::DisableInterrupts();
  pc::DisableInterrupts();
  EXPECT_FALSE(pc::InterruptsEnabled());
  pc::EnableInterrupts();
  EXPECT_TRUE(pc::InterruptsEnabled());
  pc::EnableInterrupts();
  EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST(BiosHandlerTest, UnhookedLinesAreEndedSoOthersFollow) {
  pc::Machine machine;
  trace.clear();
  pc::OutPort(0x21, 0);
  machine.RaiseIrq(0);  // the BIOS's own timer handler counts the tick and ends it
  machine.DrainInterrupts();
  uint32_t ticks;
  std::memcpy(&ticks, machine.low() + 0x46C, 4);
  EXPECT_EQ(ticks, 1u);
  machine.SetVector(VectorOf(4), {0, PlainHandler<4>});
  machine.RaiseIrq(4);
  machine.DrainInterrupts();
  EXPECT_EQ(trace, (std::vector<std::string>{"<4", ">4"}));
}

}  // namespace
