// What the sound driver tells the mixer, the module loader and the player: whether sound output is
// available, the card's output format and rate, the block size and the two DMA blocks. The
// driver's detection and set-up write them; the mixer, loader and player only read them.
#pragma once

#include <cstdint>

constexpr uint32_t kSoundMarker = 0x5342;  // soundMarker after a successful detection

extern uint32_t soundMarker;     // kSoundMarker while sound output is available, else 0
extern uint32_t outputRate;      // Hz the card really runs at
extern uint8_t outputChannels;   // 1 or 2
extern uint8_t outputBits;       // 8 or 16
extern uint32_t framesPerBlock;  // outputRate / 64
extern uint32_t masterLevel;     // 0x8000; every voice refers to it
extern uint16_t voiceLimit;      // most voices mixed per block
extern uint8_t* fillBlock;       // the block the next mixing cycle fills
extern uint8_t* playBlock;       // the block the card plays meanwhile

inline bool SoundAvailable() { return soundMarker == kSoundMarker; }
