/*
 * Holds the shared output state; until detection, the zero marker keeps SoundAvailable false and
 * the zero rate makes VoiceStep return 0.
 */
#include "sound/output_format.h"

uint32_t soundMarker = 0;
uint32_t outputRate = 0;
uint8_t outputChannels = 1;
uint8_t outputBits = 8;
uint32_t framesPerBlock = 0;
uint32_t masterLevel = 0x8000;
uint16_t voiceLimit = 16;
uint8_t* fillBlock = nullptr;
uint8_t* playBlock = nullptr;
