// The keyboard: the program's own handler for line 1 (vector 9) keeps the newest key press; the
// main flow asks whether one is waiting and takes it as a character.
#pragma once

#include <atomic>
#include <cstdint>

// One character per make code of scan code set 1, US layout without shift; 0 for keys without
// one.
extern const uint8_t ScancodeTable[128];

extern std::atomic<uint8_t> keyReady;      // a press has arrived and not been taken
extern std::atomic<uint8_t> lastScancode;  // the newest press's make code
extern std::atomic<uint8_t> prefixSkip;    // bytes, counting the current one, still dropped

// Both return 1. Install starts with no key waiting.
int KeyboardInstall();
int KeyboardRemove();

// 1 when a press waits; never waits itself.
int KeyPressed();
// The character of the waiting press (0 for a key without one), waiting for a press if none is
// there. Interrupts must be enabled.
uint8_t GetKey();
