#include "video/keyboard.h"

#include "platform/extender.h"
#include "platform/ports.h"

namespace {

constexpr uint8_t kExtendedPrefix = 0xE0;  // one more byte follows that names the key
constexpr uint8_t kPausePrefix = 0xE1;     // two more bytes follow
constexpr uint8_t kBreakBit = 0x80;

InterruptVector savedVector{};
bool installed = false;

void KeyboardHandler() {
  const uint8_t byte = pc::InPort(kKeyboardData);
  if (byte == kExtendedPrefix) prefixSkip = 1;
  if (byte == kPausePrefix) prefixSkip = 2;
  if (prefixSkip == 0) {
    prefixSkip = 1;
    if (!(byte & kBreakBit)) {
      lastScancode = byte;
      keyReady = 1;
    }
  }
  prefixSkip = static_cast<uint8_t>(prefixSkip - 1);
  pc::OutPort(kPicMasterCommand, kPicEndOfInterrupt);
}

}  // namespace

// clang-format off
const uint8_t ScancodeTable[128] = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,     // 0x00
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',   // 0x10
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  0,   'z', 'x', 'c', 'v',   // 0x20
    'b', 'n', 'm', ',', '.', 0,   0,   0,   0,   ' ', 0,   0,   0,   0,   0,   0,     // 0x30
};
// clang-format on

std::atomic<uint8_t> keyReady{0};
std::atomic<uint8_t> lastScancode{0};
std::atomic<uint8_t> prefixSkip{0};

int KeyboardInstall() {
  // A second install must not save our own handler as the one to restore.
  if (!installed) {
    savedVector = GetVector(kKeyboardVector);
    installed = true;
  }
  keyReady = 0;
  lastScancode = 0;
  prefixSkip = 0;
  SetVector(kKeyboardVector, KeyboardHandler, CodeSelector());
  return 1;
}

int KeyboardRemove() {
  // Without an install there is nothing to put back, and an empty vector would be worse.
  if (installed) {
    SetVector(kKeyboardVector, savedVector.offset, savedVector.selector);
    installed = false;
  }
  return 1;
}

int KeyPressed() { return keyReady.load(); }

uint8_t GetKey() {
  while (keyReady.load() == 0) pc::Idle();
  const uint8_t code = lastScancode.load();
  keyReady = 0;
  return ScancodeTable[code & 0x7F];
}
