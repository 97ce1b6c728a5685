// The sound card driver: finds the card from the BLASTER variable, tells its generation by the DSP
// version, and plays the mixer's output from a ring of two blocks below 1 MB by DMA, one mixing
// cycle per finished block. The output format and the blocks themselves are in
// sound/output_format.h.
#pragma once

#include <cstdint>

#include "sound/output_format.h"

// Card classes by DSP version.
constexpr uint16_t kDspClass1 = 0x100;   // single-cycle DMA only
constexpr uint16_t kDspClass2 = 0x200;   // auto-initialise
constexpr uint16_t kDspClass201 = 0x201; // and high-speed
constexpr uint16_t kDspClass3 = 0x300;   // and stereo through the mixer chip
constexpr uint16_t kDspClass4 = 0x400;   // 16-bit stereo, rate in Hz

extern uint16_t dspClass;
extern uint16_t basePort;
extern uint8_t irq;
extern uint8_t dmaChannel;
extern uint8_t highSpeed;
extern uint32_t blockBytes;

// What SoundDetect read from BLASTER; 0xFFFFFFFF where the setting is missing.
extern uint32_t blasterDma8;
extern uint32_t blasterDma16;

// kSoundMarker when a usable card was found, else 0.
uint32_t SoundDetect();
// 1 when output runs (and the player is ready), 0 when it could not be started; then sound is
// off for the rest of the run.
int SoundInit();
// 1, or 0 when no output was running.
int SoundShutdown();
// The card's interrupt handler, installed by SoundInit.
void SoundInterrupt();

// The card's ports, all at (basePort & 0xFFF0) + offset. The waits are bounded: a card that
// does not answer makes them fail instead of hanging the program.
bool DspReset();
bool DspWrite(uint8_t value);
int DspRead();  // the byte, or -1 when the card has nothing to say
void ProgramDma(uint32_t physical, uint32_t byteCount);
bool IrqTest();

// The DMA memory that SoundInit placed the two blocks in, for whoever wants to look (tests).
uint8_t* SoundDmaBlocks();
