// The module player: on every 70 Hz tick it runs the event group that is due and sets every
// channel's voice volume from its channel volume and volume envelope.
#pragma once

#include <cstdint>

#include "music/module.h"
#include "sound/mixer.h"

struct Channel {
  Voice voice;
  uint16_t instrument;  // 1-based, 0 = none
  uint8_t note;         // the key last started
  uint16_t envelopeIndex[module_file::kEnvelopeSlots];  // slot 0: volume envelope; the others are kept, not played
  uint16_t channelVolume;
  uint32_t envelopePos[module_file::kEnvelopeSlots];  // envelope ticks
  uint16_t envelopeFrac[module_file::kEnvelopeSlots];
  EnvelopeSlot slots[module_file::kEnvelopeSlots];
};

// Table 1 (256 entries): fractional part of 2^(i/256); table 2 (the next 256): of 2^(i/65536).
extern uint16_t* PitchTables;

// Unsigned 16.16 ratio of about 2^(pitch/3072) for a signed 16-bit pitch in 1/256 semitone. A
// bend takes (pitch + 49152) modulo 65536, so its range wraps.
uint32_t PitchRatio(int32_t pitch, bool bend = false);

// 1, or 0 when the tables cannot be allocated (or sound output is not available).
int PlayerInit();
int PlayerShutdown();
// 1, or 0 when a module already plays or this one is not playable.
int StartModule(Module* module);
// 1, or 0 when nothing plays. The voices leave the list and keep their fields.
int StopModule();
Module* PlayingModule();
// Returns once no tick that began before the call is still running. Call only outside interrupts.
void PlayerSettle();
void PlayerTick();

// Starts key 0..95 of the channel's instrument; does nothing without an instrument, for a key of
// 96 or more, or where the key maps to no sample setting.
void NoteOn(Module* module, Channel* channel, uint32_t key);
void UpdateChannels(Module* module);
