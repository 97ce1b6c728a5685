#include "pc/pit.h"

#include <algorithm>

namespace pc {

namespace {

TimerChip* attached = nullptr;

// Whole seconds are converted apart from the rest so that the product stays small. The result is
// rounded down.
Time ClocksToTime(int64_t clocks) {
  return clocks / kTimerInputClock * kSecond + (clocks % kTimerInputClock) * kSecond / kTimerInputClock;
}

int64_t TimeToClocks(Time t) {
  return t / kSecond * kTimerInputClock + (t % kSecond) * kTimerInputClock / kSecond;
}

// Modes 2 and 3 (and their aliases 6 and 7) reload the count at every terminal count; the others
// count down once.
bool Periodic(uint8_t mode) { return (mode & 3) == 2 || (mode & 3) == 3; }

}  // namespace

TimerChip::TimerChip(Machine& machine) : machine_(machine) {
  machine_.MapPorts(
      0x40, 0x43, [this](uint16_t port) { return Read(port); },
      [this](uint16_t port, uint8_t value) { Write(port, value); });
  machine_.SetFrameClock([this](Time now) {
    std::lock_guard lock(machine_.deviceLock());
    const Time next = NextTick(now);
    // With the channel stopped, a frame still moves time on by a seventieth of a second.
    return next < 0 ? now + kSecond / 70 : next;
  });
}

TimerChip::~TimerChip() {
  if (attached == this) attached = nullptr;
}

uint32_t TimerChip::divisor() const { return divisor_; }

Time TimerChip::TickTime(int64_t k) const { return loadedAt_ + ClocksToTime(k * divisor_); }

Time TimerChip::NextTick(Time now) const {
  if (divisor_ == 0) return -1;
  if (!Periodic(mode_)) return nextTick_ == 1 ? TickTime(1) : -1;
  // Both conversions round down, so the estimate can be off and the loops correct it. With a
  // divisor of 1000, tick 1 falls 838096 ns after loading, which converts back to 999 clocks and
  // gives k = 1; at that very moment the second loop moves on to 2.
  int64_t k = now < loadedAt_ ? 1 : TimeToClocks(now - loadedAt_) / divisor_ + 1;
  while (k > 1 && TickTime(k - 1) > now) --k;
  while (TickTime(k) <= now) ++k;
  return TickTime(k);
}

uint8_t TimerChip::Read(uint16_t port) {
  if (port != kTimerCounter0) return 0xFF;
  const uint16_t value = latched_ ? latch_ : CurrentCount();
  uint8_t byte;
  switch (access_) {
    case 1: byte = static_cast<uint8_t>(value); latched_ = false; break;
    case 2: byte = static_cast<uint8_t>(value >> 8); latched_ = false; break;
    default:
      byte = static_cast<uint8_t>(readHigh_ ? value >> 8 : value);
      // The latch is held until the high byte is read, so both halves belong to one moment.
      if (readHigh_) latched_ = false;
      readHigh_ = !readHigh_;
  }
  return byte;
}

void TimerChip::Write(uint16_t port, uint8_t value) {
  if (port == kTimerControl) {
    WriteControl(value);
    return;
  }
  if (port != kTimerCounter0) return;
  switch (access_) {
    case 1: written_ = value; Load(); break;  // the high byte becomes 0
    case 2: written_ = static_cast<uint16_t>(value << 8); Load(); break;
    default:
      if (!writeHigh_) {
        written_ = value;
        writeHigh_ = true;
      } else {
        written_ = static_cast<uint16_t>(written_ | value << 8);
        writeHigh_ = false;
        Load();
      }
  }
}

void TimerChip::WriteControl(uint8_t value) {
  if ((value >> 6) != 0) return;  // channels 1 and 2 and the read-back command
  const uint8_t access = (value >> 4) & 3;
  if (access == 0) {  // counter latch
    // A second latch command leaves the first value in place until it has been read.
    if (!latched_) {
      latch_ = CurrentCount();
      latched_ = true;
      readHigh_ = false;
    }
    return;
  }
  access_ = access;
  mode_ = (value >> 1) & 7;
  writeHigh_ = readHigh_ = latched_ = false;
  // A new control word holds the channel until its count is written.
  divisor_ = 0;
  ++generation_;
  if (event_) machine_.Cancel(event_);
  event_ = 0;
}

void TimerChip::Load() {
  divisor_ = written_ ? written_ : 65536;
  loadedAt_ = machine_.Now();
  nextTick_ = 1;
  ++generation_;
  if (event_) machine_.Cancel(event_);
  ScheduleTick();
}

void TimerChip::ScheduleTick() {
  const uint64_t generation = generation_;
  event_ = machine_.ScheduleAt(TickTime(nextTick_), [this, generation] { Tick(generation); });
}

void TimerChip::Tick(uint64_t generation) {
  if (generation != generation_ || divisor_ == 0) return;
  event_ = 0;
  machine_.RaiseIrq(0);
  if (!Periodic(mode_)) {
    // Zero tells NextTick that the single tick has been raised.
    nextTick_ = 0;
    return;
  }
  // On the live clock, tick 5 of a 10 ms period handled at 75 ms skips 6 and 7 and schedules 8 for
  // 80 ms.
  ++nextTick_;
  if (!machine_.virtualClock()) {
    // A host that fell behind by more than a period loses those ticks, as the controller would
    // have merged them, but keeps the grid.
    const Time now = machine_.Now();
    while (TickTime(nextTick_) <= now) ++nextTick_;
  }
  ScheduleTick();
}

uint16_t TimerChip::CurrentCount() const {
  if (divisor_ == 0) return written_;
  const int64_t clocks = TimeToClocks(std::max<Time>(0, machine_.Now() - loadedAt_));
  if (!Periodic(mode_)) return static_cast<uint16_t>(clocks >= divisor_ ? 0 : divisor_ - clocks);
  // A divisor of 1000 and 2300 elapsed clocks read as 700; a divisor of 65536 reads as 0 right
  // after loading.
  return static_cast<uint16_t>(divisor_ - clocks % divisor_);
}

TimerChip& AttachTimerChip(Machine& machine) {
  TimerChip& chip = machine.Attach<TimerChip>(machine);
  attached = &chip;
  return chip;
}

TimerChip& MachineTimerChip() {
  if (!attached) AttachTimerChip(Machine::Current());
  return *attached;
}

}  // namespace pc
