// Port numbers and command bytes of the interval timer, the interrupt controllers and the keyboard
// controller, and the vectors of their lines.
#pragma once

#include <cstdint>

constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterData = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveData = 0xA1;
constexpr uint8_t kPicEndOfInterrupt = 0x20;

constexpr uint16_t kPitChannel0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
// Channel 0, low byte then high byte, mode 3 (square wave), binary counting.
constexpr uint8_t kPitChannel0Square = 0x36;
constexpr uint32_t kPitInputClock = 1193180;
constexpr uint8_t kTimerVector = 0x08;  // hardware line 0

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint8_t kKeyboardVector = 0x09;  // hardware line 1
