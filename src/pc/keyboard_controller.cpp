/*
 * Bytes passed to Type queue up and move one at a time into a one-byte output buffer, each move
 * raising the interrupt line; a read of the data port empties the buffer and pulls in the next
 * byte.
 */
#include "pc/keyboard_controller.h"

namespace pc {

namespace {

KeyboardController* attached = nullptr;

// Status bits: output buffer full, system flag (self-test passed), keyboard not inhibited.
constexpr uint8_t kOutputFull = 0x01, kSystemFlag = 0x04, kUnlocked = 0x10;

}  // namespace

KeyboardController::KeyboardController(Machine& machine) : machine_(machine) {
  machine_.MapPorts(
      kKeyboardData, kKeyboardData, [this](uint16_t port) { return Read(port); },
      [](uint16_t, uint8_t) {});  // commands to the keyboard (LEDs, rates) need no answer here
  machine_.MapPorts(
      kKeyboardStatus, kKeyboardStatus, [this](uint16_t port) { return Read(port); },
      [](uint16_t, uint8_t) {});
}

KeyboardController::~KeyboardController() {
  if (attached == this) attached = nullptr;
}

// With nothing waiting, typing 0x1E, 0x9E raises the line for 0x1E; reading that returns 0x1E,
// loads 0x9E and raises the line again.
void KeyboardController::Type(std::span<const uint8_t> bytes) {
  std::lock_guard lock(machine_.deviceLock());
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  OfferNext();
}

bool KeyboardController::Empty() {
  std::lock_guard lock(machine_.deviceLock());
  return queue_.empty() && !outputFull_;
}

uint8_t KeyboardController::Read(uint16_t port) {
  if (port == kKeyboardStatus) return kSystemFlag | kUnlocked | (outputFull_ ? kOutputFull : 0);
  // Reading an empty buffer gives the last byte again.
  const uint8_t value = output_;
  // The flag must drop before OfferNext, which otherwise returns at once; the value is already
  // saved because OfferNext may overwrite output_.
  outputFull_ = false;
  OfferNext();
  return value;
}

void KeyboardController::OfferNext() {
  if (outputFull_ || queue_.empty()) return;
  output_ = queue_.front();
  queue_.pop_front();
  outputFull_ = true;
  machine_.RaiseIrq(kKeyboardLine);
}

KeyboardController& AttachKeyboardController(Machine& machine) {
  KeyboardController& controller = machine.Attach<KeyboardController>(machine);
  attached = &controller;
  return controller;
}

// Attaches a controller on demand; without a running machine, Machine::Current aborts.
KeyboardController& MachineKeyboardController() {
  if (!attached) AttachKeyboardController(Machine::Current());
  return *attached;
}

}  // namespace pc
