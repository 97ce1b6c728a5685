// The software mixer: resamples every active voice of the voice list into one block of signed
// 32-bit sums, moves the voices on by a block and clips the sums into the card's format. The
// sound card's interrupt runs MixVoices, AdvanceVoices and ConvertMixBlock once per finished
// block; the music player changes the voices from the timer interrupt, which may run in between.
#pragma once

#include <cstdint>

#include "music/module.h"

constexpr uint32_t VoiceActive = 1u << 31;
constexpr uint32_t VoiceLoop = 1u << 0;
constexpr uint32_t VoicePingPong = 1u << 1;      // with VoiceLoop
constexpr uint32_t VoiceStereoOffset = 1u << 2;  // stereo output of mono samples only

struct Voice {
  const Sample* sample;
  int32_t pitch;      // signed 16.16 ratio to the sample's own rate; negative while a ping-pong loop runs backward
  uint32_t position;  // frame index of the read position
  uint16_t fraction;  // 1/65536 frame
  uint16_t volume;    // 0..0xFFFF
  int16_t pan;        // -32768 full left, 0 centre, 32767 full right
  uint16_t reserved;
  uint16_t offsetAmount;  // offsetAmount x offsetScale (low 32 bits) = stereo offset in 16.16 frames
  uint32_t offsetScale;
  uint32_t loopStart;  // the loop covers loopStart up to, not including, loopEnd
  uint32_t loopEnd;
  const uint32_t* masterLevel;
  Voice* next;  // null at the end of the list
  uint32_t flags;
};

// 65536 entries: entry v * 256 + s = s * v for the signed byte s and v = 0..255.
extern int32_t* VolumeTable;
// framesPerBlock x outputChannels sums, left then right for stereo; zero between cycles (the
// mixer relies on it: only MixVoices adds to the sums between two conversions).
extern int32_t* MixAccumulator;

// Allocates the volume table (unless it exists) and a zeroed accumulator for the driver's current
// format. False when memory runs out; then neither exists.
bool MixerAlloc();
void MixerFree();

void MixVoices();
void AdvanceVoices();
void ConvertMixBlock();

// Signed 16.16 frames of sample per output frame.
int32_t VoiceStep(const Voice& voice);

// The voice list. Link puts a voice at the head; unlink takes it out wherever it is. Both keep a
// walk in progress valid: a walk that holds a voice still finds a valid next voice.
Voice* VoiceListHead();
void VoiceLink(Voice* voice);
void VoiceUnlink(Voice* voice);
// Returns once no mixing walk that began before the call is still running, so memory of voices
// that were unlinked may be released. Call only outside interrupt handlers.
void VoiceListSettle();
