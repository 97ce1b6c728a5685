// A loaded music module: one memory block holding the module's fields, its channels, the record
// tables, a copy of the header with the event stream, and the records themselves. Each record is
// kept as its size word followed by its body exactly as stored in the file (the name is dropped),
// on a 4-byte boundary, so the structures below overlay the block directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "music/module_format.h"
#include "platform/file.h"

struct Channel;  // music/player.h

// Per envelope slot: a word copied and never read, and the slot's speed in unsigned 16.16
// envelope ticks per player tick.
struct EnvelopeSlot {
  uint32_t parameter;
  uint32_t envelopeSpeed;
};

struct Instrument {
  uint32_t recordSize;
  uint16_t envelopeIndex[module_file::kEnvelopeSlots];  // 1-based EnvelopeCurve, 0 = none
  uint16_t reserved;
  EnvelopeSlot slots[module_file::kEnvelopeSlots];
  uint32_t keyMap[module_file::kKeyCount];  // low 16: SampleSetting index, high 16: key pitch (1/256 semitone)
};

struct SampleSetting {
  uint32_t recordSize;
  uint16_t sample;  // 1-based Sample index
  uint16_t reserved0;
  uint32_t pitchFactor;  // unsigned 16.16
  uint32_t startPosition;
  uint32_t offsetScale;
  uint16_t volume;
  int16_t pan;
  uint16_t reserved;
  uint16_t offsetAmount;
  uint32_t loopStart;
  uint32_t loopEnd;
  uint32_t flags;  // module_file::kSettingLoop, kSettingPingPong, kSettingStereoOffset
};

struct EnvelopePoint {
  uint16_t duration;  // envelope ticks of the segment that ends here; never 0 in a sound curve
  uint16_t level;
};

struct EnvelopeCurve {
  uint32_t recordSize;
  uint32_t pointCount;  // points after the initial one; they follow this record
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t sustainPosition;  // module_file::kNoSustain when the curve never holds
  uint32_t reserved2;
  uint16_t initialTime;
  uint16_t initialLevel;
};

inline const EnvelopePoint* EnvelopePoints(const EnvelopeCurve* curve) {
  return reinterpret_cast<const EnvelopePoint*>(curve + 1);
}

struct Sample {
  uint32_t recordSize;
  uint32_t frameCount;
  uint32_t rate;
  uint8_t bits;
  uint8_t channels;
};

// The sample's data: signed bytes or signed little-endian words, left first for stereo; it starts
// at the next 4-byte boundary after the body.
inline const uint8_t* SampleData(const Sample* sample) {
  return reinterpret_cast<const uint8_t*>(sample) + ((sample->recordSize - module_file::kStoredRecordOverhead + 3) & ~3u);
}

// The header copy: the distance to the event stream (headerSize - 32), then the header's fields
// from file offset 40 on; the event stream follows at `streamDistance`.
struct ModuleHeader {
  uint32_t streamDistance;
  uint16_t format;
  uint16_t channelCount;
  uint16_t instrumentCount;
  uint16_t sampleSettingCount;
  uint16_t sampleCount;
  uint16_t envelopeCount;
  uint16_t tickRate;
  uint16_t reservedWord;
  uint32_t streamLength;
  uint32_t startOffset;
};

constexpr uint32_t ModulePlayable = 1 << 0;

struct Module {
  ModuleHeader* header;
  uint32_t blockSize;
  Channel** channels;
  Instrument** instruments;
  SampleSetting** sampleSettings;
  Sample** samples;
  EnvelopeCurve** envelopes;
  uint32_t streamPos;
  FileHandle file;
  uint8_t tickCounter;
  uint32_t flags;
};

inline const uint8_t* ModuleStream(const Module* module) {
  return reinterpret_cast<const uint8_t*>(module->header) + module->header->streamDistance;
}

static_assert(sizeof(Instrument) == 4 + module_file::kInstrumentBodySize);
static_assert(offsetof(Instrument, keyMap) == 4 + module_file::kInstrumentKeyMapOffset);
static_assert(sizeof(SampleSetting) == 4 + module_file::kSampleSettingBodySize);
static_assert(offsetof(SampleSetting, flags) == 4 + module_file::kSettingFlagsOffset);
static_assert(sizeof(EnvelopeCurve) == 4 + module_file::kEnvelopeFixedBodySize);
static_assert(offsetof(Sample, channels) == 4 + module_file::kSampleChannelsOffset);
static_assert(sizeof(ModuleHeader) == module_file::kMinimumHeaderSize - module_file::kHeaderCopySkip);

// Null when sound output is not available, the file cannot be opened, does not fit the format
// or memory runs out. The module keeps its file open until FreeModule.
Module* LoadModule(const char* path);
// 1, or 0 when sound output is not available. Stops the module first when it is playing.
int FreeModule(Module* module);
// Playback starts over at the stream's start offset. 1, or 0 when sound output is not available.
int RewindModule(Module* module);
