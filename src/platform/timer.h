// The show's clock: channel 0 of the interval timer at a chosen rate, calling one routine per
// tick from its interrupt (line 0, vector 8).
#pragma once

#include <cstdint>

// The routine called on every tick, at interrupt time; what it returns is ignored.
using TimerCallback = void (*)();
using TimerCountingCallback = uint32_t (*)();

constexpr int32_t kTimerMinRate = 18;
constexpr int32_t kTimerMaxRate = 65536;

// 1 when the timer now calls `callback` `rate` times a second; 0 for a rate outside 18 to 65536,
// and then nothing changes.
int TimerStart(TimerCallback callback, int32_t rate);
int TimerStart(TimerCountingCallback callback, int32_t rate);
// 1 when the handler was removed and the default rate set again; 0 when nothing was running.
int TimerStop();

// The divisor that gives `rate` ticks a second: 0 stands for 65536.
uint16_t TimerDivisor(int32_t rate);
