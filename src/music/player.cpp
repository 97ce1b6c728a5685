/*
 * Plays a module's event stream. PlayerInit builds the tables PitchRatio reads, StartModule
 * publishes the module and links its voices, and each PlayerTick then runs at most one event group
 * through RunEvent before UpdateChannels turns channel volumes and envelopes into voice volumes.
 * Ticks and the rest of the program share the atomic playingModule. A tick loads it once and may
 * go on using that module after StopModule, so PlayerSettle belongs between stopping a module and
 * releasing it.
 */
#include "music/player.h"

#include <atomic>

#include "platform/extender.h"
#include "sound/output_format.h"

namespace mf = module_file;

uint16_t* PitchTables = nullptr;

namespace {

constexpr uint32_t kTableSize = 256;
// floor(2^(1/2^k) x 65536) for k = 1..16.
constexpr uint32_t kRootFactors[16] = {92681, 77935, 71467, 68437, 66971, 66249, 65891, 65713,
                                       65624, 65580, 65558, 65547, 65541, 65538, 65537, 65536};

std::atomic<Module*> playingModule{nullptr};
// Odd while a tick runs.
std::atomic<uint32_t> tickSequence{0};

// Multiplies the root factors of the bits set in i, highest bit first, and stores the fraction
// alone, because the leading 1 does not fit in 16 bits; PitchRatio adds it back. For i = 128 in
// the first table only 92681 applies, so 92681 - 65536 = 27145 is stored.
void BuildTable(uint16_t* table, const uint32_t* factors) {
  for (uint32_t i = 0; i < kTableSize; ++i) {
    uint64_t v = 65536;
    for (int bit = 7; bit >= 0; --bit)
      if (i & (1u << bit)) v = (v * factors[7 - bit]) >> 16;
    table[i] = static_cast<uint16_t>(v);
  }
}

Channel* ChannelOf(Module* m, uint8_t number) {
  return number < m->header->channelCount ? m->channels[number] : nullptr;
}

// An envelope slot's position moves on by its speed (unsigned 16.16).
void AdvanceEnvelope(Channel* c, int slot) {
  const uint32_t speed = c->slots[slot].envelopeSpeed;
  // The fractions are summed in 32 bits so that the carry reaches the position: at speed 0xDFD1 a
  // first step from zero gives position 0, fraction 57297, and the second sums to 114594, which is
  // position 1, fraction 49058.
  const uint32_t fraction = uint32_t{c->envelopeFrac[slot]} + (speed & 0xFFFF);
  c->envelopeFrac[slot] = static_cast<uint16_t>(fraction);
  c->envelopePos[slot] += (speed >> 16) + (fraction >> 16);
}

const EnvelopeCurve* VolumeEnvelope(const Module* m, const Channel* c) {
  const uint32_t index = c->envelopeIndex[0];
  return index != 0 && index <= m->header->envelopeCount ? m->envelopes[index - 1] : nullptr;
}

// The voice volume at envelope position pos.fraction. The curve proper starts at position 2; the
// first two envelope ticks hold its initial level, so a note starts without a jump.
uint16_t EnvelopeVolume(const EnvelopeCurve* curve, uint32_t pos, uint16_t fraction, uint16_t channelVolume) {
  const EnvelopePoint* points = EnvelopePoints(curve);
  if (pos < 2) return static_cast<uint16_t>((uint32_t{curve->initialLevel} * channelVolume) >> 16);
  // Finds the segment that contains the elapsed time and interpolates from the level before it.
  // Going from level 0 to 40000 over 4 ticks, pos 4 with fraction 0 means 2 ticks elapsed and
  // level 20000; a channel volume of 0x8000 halves that to 10000.
  const uint64_t elapsed = pos - 2;
  uint64_t segmentStart = 0;
  int64_t previous = curve->initialLevel;
  for (uint32_t j = 0; j < curve->pointCount; ++j) {
    const uint64_t segmentEnd = segmentStart + points[j].duration;
    // A segment of duration 0 ends where it starts, at or before the elapsed time, so it is passed
    // over here and span is not zero in the division.
    if (segmentEnd > elapsed) {
      const int64_t span = int64_t{points[j].duration} * 65536;
      const int64_t into = static_cast<int64_t>(elapsed - segmentStart) * 65536 + fraction;
      const int64_t level = previous + (int64_t{points[j].level} - previous) * into / span;
      return static_cast<uint16_t>((static_cast<uint32_t>(level & 0xFFFF) * channelVolume) >> 16);
    }
    segmentStart = segmentEnd;
    previous = points[j].level;
  }
  // The curve has ended: its last level, not scaled by the channel volume.
  return static_cast<uint16_t>(previous);
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Runs one event; false when it ended the song.
bool RunEvent(Module* m, const uint8_t* event) {
  const uint8_t code = event[0];
  const auto command = static_cast<mf::EventCommand>(code & mf::kCommandMask);
  const uint32_t parameterBytes = (code & mf::kLengthMask) + 1u;
  const uint8_t p = event[2];
  // Tested before the channel lookup, so the song ends whatever the channel byte holds.
  if (command == mf::EventCommand::EndOfSong) {
    StopModule();
    // Nothing more of this stream runs, even when the module is started again.
    m->streamPos = m->header->streamLength;
    return false;
  }
  Channel* c = ChannelOf(m, event[1]);
  if (!c) return true;
  Voice& voice = c->voice;
  switch (command) {
    case mf::EventCommand::SetVolume:
      c->channelVolume = static_cast<uint16_t>(p << 8);
      break;
    case mf::EventCommand::VolumeSlide: {
      // The signed parameter moves the high byte only and the low byte is kept: 0x8040 with
      // parameter 0xF0 (-16) becomes 0x7040. Results outside 0..255 clamp to the ends instead of
      // wrapping.
      const int32_t high = (c->channelVolume >> 8) + static_cast<int8_t>(p);
      if (high > 255) c->channelVolume = 0xFFFF;
      else if (high < 0) c->channelVolume = 0;
      else c->channelVolume = static_cast<uint16_t>(high << 8 | (c->channelVolume & 0xFF));
      break;
    }
    case mf::EventCommand::SetPan:
      voice.pan = static_cast<int16_t>(static_cast<uint16_t>(p << 8));
      break;
    case mf::EventCommand::SetStereoOffset:
      voice.offsetAmount = static_cast<uint16_t>(p << 8);
      break;
    case mf::EventCommand::NoteOn:
      NoteOn(m, c, p);
      break;
    case mf::EventCommand::NoteOnRelative: {
      // Addition modulo 256 lets the unsigned parameter step downwards: note 60 with 0xF4 gives
      // 304 & 0xFF = 48. A step below key 0 lands near 255 and is dropped by the range test.
      const uint32_t key = (c->note + p) & 0xFF;
      if (key < mf::kKeyCount) NoteOn(m, c, key);
      break;
    }
    case mf::EventCommand::PitchBend: {
      if (parameterBytes < 2 || !voice.sample) break;
      // Bends accumulate, since the ratio multiplies the pitch the voice has now: 3072 doubles it,
      // and a second 3072 doubles it again.
      const int64_t ratio = PitchRatio(static_cast<int16_t>(Word(event + 2)), true);
      voice.pitch = static_cast<int32_t>((ratio * voice.pitch) >> 16);
      voice.flags |= VoiceActive;
      break;
    }
    case mf::EventCommand::SetInstrument: {
      if (p > m->header->instrumentCount) break;
      // The old note is switched off before the envelope fields change under it. Instrument 0
      // stops there and leaves the envelope fields as they were.
      voice.flags &= ~VoiceActive;
      c->instrument = p;
      if (p == 0) break;
      const Instrument* instrument = m->instruments[p - 1];
      for (uint32_t slot = 0; slot < mf::kEnvelopeSlots; ++slot) {
        c->envelopeIndex[slot] = instrument->envelopeIndex[slot];
        c->slots[slot] = instrument->slots[slot];
        c->envelopePos[slot] = 0;
        c->envelopeFrac[slot] = 0;
      }
      break;
    }
    case mf::EventCommand::SetPosition:
      if (parameterBytes < 2) break;
      voice.position = Word(event + 2);
      voice.fraction = 0;
      break;
    case mf::EventCommand::KeyOff:
      if (c->envelopeIndex[0] != 0) {
        AdvanceEnvelope(c, 0);  // off a sustain point: the release starts
      } else {
        // Without an envelope there is no release to run, so the voice stops at once. Clearing the
        // instrument also makes NoteOn do nothing until the next SetInstrument.
        voice.flags &= ~VoiceActive;
        c->instrument = 0;
      }
      break;
    default:
      break;  // other codes are skipped by their length
  }
  return true;
}

}  // namespace

uint32_t PitchRatio(int32_t pitch, bool bend) {
  if (!PitchTables) return 0x10000;
  uint32_t u = static_cast<uint32_t>(static_cast<int16_t>(pitch) + 49152);
  if (bend) u &= 0xFFFF;
  // Splits the pitch into whole octaves (n) and a 16-bit fraction of an octave (f), 3072 being 12
  // x 256. Pitch 0 gives u = 49152 and n = 16, f = 0, which the final shift by 16 brings back to
  // exactly 0x10000.
  const uint32_t q = static_cast<uint32_t>(uint64_t{u} * 65536 / 3072);
  const uint32_t n = q >> 16, f = q & 0xFFFF;
  const uint64_t a = 65536 + PitchTables[f >> 8];
  const uint64_t b = 65536 + PitchTables[kTableSize + (f & 0xFF)];
  const uint64_t m = (a * b) >> 16;
  return static_cast<uint32_t>((m << n) >> 16);
}

int PlayerInit() {
  if (!SoundAvailable()) return 0;
  if (!PitchTables) {
    PitchTables = static_cast<uint16_t*>(MemAlloc(2 * kTableSize * sizeof(uint16_t)));
    if (!PitchTables) return 0;
    BuildTable(PitchTables, kRootFactors);
    BuildTable(PitchTables + kTableSize, kRootFactors + 8);
  }
  return 1;
}

int PlayerShutdown() {
  if (!SoundAvailable()) return 0;
  // Playback stops before the tables are freed, because note and bend events read them through
  // PitchRatio.
  StopModule();
  MemFree(PitchTables);
  PitchTables = nullptr;
  return 1;
}

int StartModule(Module* module) {
  if (!SoundAvailable() || !module || playingModule.load() || !(module->flags & ModulePlayable)) return 0;
  // The stream position is left alone, so a stopped module resumes where it was; one that reached
  // its end of song runs no more events until it is rewound.
  playingModule.store(module);
  for (uint32_t i = 0; i < module->header->channelCount; ++i) VoiceLink(&module->channels[i]->voice);
  return 1;
}

int StopModule() {
  if (!SoundAvailable()) return 0;
  // The exchange hands the module to one caller only, so its voices are unlinked once even if the
  // program and an end-of-song event stop it together.
  Module* module = playingModule.exchange(nullptr);
  if (!module) return 0;
  for (uint32_t i = 0; i < module->header->channelCount; ++i) VoiceUnlink(&module->channels[i]->voice);
  return 1;
}

Module* PlayingModule() { return playingModule.load(); }

void PlayerSettle() {
  if (!pc::InterruptsEnabled()) return;
  const uint32_t seen = tickSequence.load();
  if ((seen & 1) == 0) return;
  // Waits for any change rather than for an even value, so a new tick starting right away does not
  // prolong the wait. From inside a tick this would spin forever, as that tick could not finish.
  while (tickSequence.load() == seen) {
  }
}

void PlayerTick() {
  pc::EnableInterrupts();
  tickSequence.fetch_add(1);
  Module* m = playingModule.load();
  if (m) {
    const uint8_t* stream = ModuleStream(m);
    const uint32_t length = m->header->streamLength;
    bool ended = false;
    uint32_t pos = m->streamPos;
    // The counter restarts at 0 with each event run and is raised at the end of the tick, so a
    // group with delay 3 runs three ticks after the last event. Delay 0 acts like 1, because only
    // one group runs per tick. The subtraction cannot wrap, since pos <= length is tested first.
    if (pos <= length && length - pos >= mf::kGroupHeaderSize && m->tickCounter >= stream[pos]) {
      uint32_t count = stream[pos + 1];
      pos += mf::kGroupHeaderSize;
      m->streamPos = pos;
      while (count-- > 0 && !ended) {
        // The loader checked that every event lies inside the stream; this keeps it so.
        if (pos >= length || length - pos < mf::EventLength(stream[pos])) {
          m->streamPos = length;
          break;
        }
        const uint8_t* event = stream + pos;
        pos += mf::EventLength(event[0]);
        // Stored before the event runs, so that the end position written by EndOfSong is not
        // overwritten.
        m->streamPos = pos;
        m->tickCounter = 0;
        ended = !RunEvent(m, event);
      }
    }
    if (!ended) {
      ++m->tickCounter;
      UpdateChannels(m);
    }
  }
  tickSequence.fetch_add(1);
}

void NoteOn(Module* module, Channel* c, uint32_t key) {
  const ModuleHeader& h = *module->header;
  // Every check comes before the first write, so a key that cannot be played leaves the current
  // note sounding and c->note unchanged.
  if (c->instrument == 0 || c->instrument > h.instrumentCount || key >= mf::kKeyCount) return;
  // An entry of 0x01000003 selects sampleSettings[2] and key pitch 256, one semitone up.
  const uint32_t entry = module->instruments[c->instrument - 1]->keyMap[key];
  const uint32_t settingIndex = entry & 0xFFFF;
  const int16_t keyPitch = static_cast<int16_t>(entry >> 16);
  if (settingIndex == 0 || settingIndex > h.sampleSettingCount) return;
  const SampleSetting& s = *module->sampleSettings[settingIndex - 1];
  if (s.sample == 0 || s.sample > h.sampleCount) return;

  Voice& v = c->voice;
  c->note = static_cast<uint8_t>(key);
  v.flags &= ~VoiceActive;  // the mixer never sees the voice half set up
  for (uint32_t slot = 0; slot < mf::kEnvelopeSlots; ++slot) {
    c->envelopePos[slot] = 0;
    c->envelopeFrac[slot] = 0;
  }
  v.sample = module->samples[s.sample - 1];
  v.position = s.startPosition;
  v.fraction = 0;
  // Only the channel volume is set here; voice.volume keeps its old value until UpdateChannels
  // runs, which for a note from the stream is later in the same tick.
  c->channelVolume = s.volume;
  v.pan = s.pan;
  v.reserved = s.reserved;
  v.offsetAmount = s.offsetAmount;
  v.offsetScale = s.offsetScale;
  v.loopStart = s.loopStart;
  v.loopEnd = s.loopEnd;
  // The setting's flags come from the file, so VoiceActive is masked out; otherwise the voice
  // could start before its pitch is set.
  v.flags = s.flags & ~VoiceActive;
  v.pitch = static_cast<int32_t>((int64_t{PitchRatio(keyPitch)} * s.pitchFactor) >> 16);
  v.flags |= VoiceActive;
}

void UpdateChannels(Module* module) {
  for (uint32_t i = 0; i < module->header->channelCount; ++i) {
    Channel* c = module->channels[i];
    const EnvelopeCurve* curve = VolumeEnvelope(module, c);
    if (!curve) {
      c->voice.volume = c->channelVolume;
      continue;
    }
    // The hold needs an exact hit: at speed 0x10000 a sustainPosition of 5 is met, while 0x20000
    // steps from 4 to 6 and runs on. While held, the volume is the plain channel volume, not
    // scaled by the curve's level. KeyOff ends the hold by advancing the position once.
    if (c->envelopeFrac[0] == 0 && c->envelopePos[0] == curve->sustainPosition) {
      c->voice.volume = c->channelVolume;
      continue;
    }
    AdvanceEnvelope(c, 0);
    c->voice.volume = EnvelopeVolume(curve, c->envelopePos[0], c->envelopeFrac[0], c->channelVolume);
  }
}
