#include "platform/timer.h"

#include <atomic>

#include "platform/extender.h"
#include "platform/ports.h"

namespace {

// The vector 8 that was there before the first start; kept across a second start.
InterruptVector savedVector{};
bool vectorSaved = false;

// One of the two is the handler's target.
std::atomic<TimerCallback> plainTarget{nullptr};
std::atomic<TimerCountingCallback> countingTarget{nullptr};

void TimerHandler() {
  if (const TimerCallback f = plainTarget.load()) f();
  else if (const TimerCountingCallback g = countingTarget.load()) g();
  pc::OutPort(kPicMasterCommand, kPicEndOfInterrupt);
}

void ProgramDivisor(uint16_t divisor) {
  pc::DisableInterrupts();
  pc::OutPort(kPitControl, kPitChannel0Square);
  pc::OutPort(kPitChannel0, static_cast<uint8_t>(divisor & 0xFF));
  pc::OutPort(kPitChannel0, static_cast<uint8_t>(divisor >> 8));
  pc::EnableInterrupts();
}

int Start(TimerCallback plain, TimerCountingCallback counting, int32_t rate) {
  if (rate < kTimerMinRate || rate > kTimerMaxRate) return 0;
  if (!vectorSaved) {
    savedVector = GetVector(kTimerVector);
    vectorSaved = true;
  }
  // A tick during a second start calls the old target or the new one, never a mix.
  plainTarget = plain;
  countingTarget = counting;
  SetVector(kTimerVector, TimerHandler, CodeSelector());
  ProgramDivisor(TimerDivisor(rate));
  return 1;
}

}  // namespace

uint16_t TimerDivisor(int32_t rate) {
  if (rate <= 0) return 0;
  const uint32_t divisor = kPitInputClock / static_cast<uint32_t>(rate);
  return divisor >= 65536 ? 0 : static_cast<uint16_t>(divisor);
}

int TimerStart(TimerCallback callback, int32_t rate) { return Start(callback, nullptr, rate); }

int TimerStart(TimerCountingCallback callback, int32_t rate) { return Start(nullptr, callback, rate); }

int TimerStop() {
  if (!vectorSaved) return 0;
  ProgramDivisor(0);  // the system's own rate, about 18.2 Hz
  SetVector(kTimerVector, savedVector.offset, savedVector.selector);
  vectorSaved = false;
  return 1;
}
