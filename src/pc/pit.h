// The 8253/8254 programmable interval timer: three 16-bit down counters fed by a 1193180 Hz
// clock. Channel 0 drives interrupt line 0; channels 1 and 2 (memory refresh, the speaker) are
// accepted and ignored.
//
// Ports: 0x40-0x42 the channels' counters, 0x43 the control word (channel in bits 7-6, access in
// bits 5-4: latch, low byte, high byte, or low then high; mode in bits 3-1; BCD in bit 0).
// Writing a control word stops the channel until its new count is complete; a count of 0 means
// 65536. Ticks fall at fixed points counted from the moment the count was loaded, so the rate
// never drifts whatever the host's timing.
#pragma once

#include <cstdint>

#include "pc/board.h"

namespace pc {

constexpr uint32_t kTimerInputClock = 1193180;
constexpr uint16_t kTimerCounter0 = 0x40, kTimerControl = 0x43;

class TimerChip {
 public:
  explicit TimerChip(Machine& machine);
  ~TimerChip();
  TimerChip(const TimerChip&) = delete;
  TimerChip& operator=(const TimerChip&) = delete;

  // Channel 0's divisor (1 to 65536), or 0 while it is not counting.
  uint32_t divisor() const;
  // The first tick of channel 0 later than `now`; -1 while it is not counting.
  Time NextTick(Time now) const;

 private:
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  void WriteControl(uint8_t value);
  void Load();                 // channel 0 starts counting from its new count
  Time TickTime(int64_t k) const;  // when tick k (1, 2, ...) of the current count falls
  void ScheduleTick();
  void Tick(uint64_t generation);
  uint16_t CurrentCount() const;

  Machine& machine_;
  // Channel 0's registers.
  uint8_t access_ = 3;      // 1 low byte, 2 high byte, 3 low then high
  uint8_t mode_ = 3;
  bool writeHigh_ = false;  // the next byte written is the high byte
  bool readHigh_ = false;
  uint16_t written_ = 0;    // count as written so far
  bool latched_ = false;
  uint16_t latch_ = 0;
  // Counting state.
  uint32_t divisor_ = 0;    // 0: not counting
  Time loadedAt_ = 0;
  int64_t nextTick_ = 0;    // index of the next tick to raise
  uint64_t generation_ = 0; // each load invalidates the ticks scheduled for the previous one
  Machine::EventId event_ = 0;
};

// Maps the timer's ports on the machine and sets its frame clock: on the virtual clock every
// presented frame moves time to channel 0's next tick.
TimerChip& AttachTimerChip(Machine& machine);
// The timer chip of the current machine.
TimerChip& MachineTimerChip();

}  // namespace pc
