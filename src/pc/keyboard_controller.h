// The keyboard controller (8042) as the keyboard's bytes reach the processor: one data port
// (0x60), a status port (0x64) and interrupt line 1. Bytes the host hands in wait in order; one
// at a time sits in the output buffer and raises the line, and the next one follows only after
// the program has read the previous one, as the serial link to the keyboard would pace them.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "pc/board.h"

namespace pc {

constexpr uint16_t kKeyboardData = 0x60, kKeyboardStatus = 0x64;
constexpr int kKeyboardLine = 1;

class KeyboardController {
 public:
  explicit KeyboardController(Machine& machine);
  ~KeyboardController();
  KeyboardController(const KeyboardController&) = delete;
  KeyboardController& operator=(const KeyboardController&) = delete;

  // Bytes from the keyboard (scan codes), in the order they were sent. Any thread.
  void Type(std::span<const uint8_t> bytes);
  // No byte is waiting, neither in the queue nor unread in the output buffer.
  bool Empty();

 private:
  uint8_t Read(uint16_t port);
  void OfferNext();  // with the device lock held

  Machine& machine_;
  std::deque<uint8_t> queue_;
  uint8_t output_ = 0;
  bool outputFull_ = false;
};

KeyboardController& AttachKeyboardController(Machine& machine);
// The keyboard controller of the current machine.
KeyboardController& MachineKeyboardController();

}  // namespace pc
