#include "music/module.h"

#include <cstring>

#include "music/player.h"
#include "platform/extender.h"
#include "sound/output_format.h"

namespace mf = module_file;

namespace {

// Channels beyond this cannot be named by an event's channel byte.
constexpr uint32_t kMostChannels = 256;

enum RecordKind { InstrumentRecord, SampleSettingRecord, EnvelopeRecord, SampleRecord, RecordKinds };

constexpr uint32_t kBodySize[RecordKinds] = {mf::kInstrumentBodySize, mf::kSampleSettingBodySize,
                                             mf::kEnvelopeFixedBodySize, mf::kSampleBodySize};

constexpr uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The reads and seeks of one load, each checked against the file's size first, since a read
// past the end comes back short without an error.
struct Reader {
  FileHandle file;
  uint32_t size;
  uint32_t pos;

  bool Fits(uint64_t count) const { return uint64_t{pos} + count <= size; }
  bool Seek(uint64_t to) {
    if (to > size || !FileSeek(file, static_cast<uint32_t>(to))) return false;
    pos = static_cast<uint32_t>(to);
    return true;
  }
  bool Read(void* dest, uint64_t count) {
    if (!Fits(count) || !FileRead(file, dest, static_cast<uint32_t>(count))) return false;
    pos += static_cast<uint32_t>(count);
    return true;
  }
  bool Skip(uint64_t count) { return Fits(count) && Seek(pos + count); }
};

// A record is refused unless its size covers the name and every field the player and mixer read.
// `body` holds the body's first bytes (the fixed part).
bool RecordFits(RecordKind kind, uint32_t recordSize, const uint8_t* body) {
  if (recordSize < mf::kRecordPrefixSize + kBodySize[kind]) return false;
  if (kind == EnvelopeRecord) {
    const uint64_t points = Get32(body + mf::kEnvelopePointCountOffset);
    if (uint64_t{mf::kRecordPrefixSize} + mf::kEnvelopeFixedBodySize + points * mf::kEnvelopePointSize > recordSize)
      return false;
  }
  return true;
}

uint64_t SampleDataBytes(const uint8_t* body) {
  return mf::SampleDataSize(Get32(body + mf::kSampleFrameCountOffset), body[mf::kSampleBitsOffset],
                            body[mf::kSampleChannelsOffset]);
}

struct Counts {
  uint32_t headerSize;
  uint32_t channels;
  uint32_t records[RecordKinds];  // in file order
  uint32_t streamLength;
  uint32_t startOffset;
};

bool ParseHeader(const ModuleHeader& h, uint32_t headerSize, Counts& counts) {
  counts.headerSize = headerSize;
  counts.channels = h.channelCount;
  counts.records[InstrumentRecord] = h.instrumentCount;
  counts.records[SampleSettingRecord] = h.sampleSettingCount;
  counts.records[EnvelopeRecord] = h.envelopeCount;
  counts.records[SampleRecord] = h.sampleCount;
  counts.streamLength = h.streamLength;
  counts.startOffset = h.startOffset;
  return counts.channels <= kMostChannels && counts.startOffset <= counts.streamLength;
}

uint64_t TablesSize(const Counts& c) {
  uint64_t total = sizeof(Module) + uint64_t{c.channels} * (sizeof(Channel) + sizeof(Channel*));
  for (uint32_t n : c.records) total += uint64_t{n} * sizeof(void*);
  return total;
}

// First pass: the block size, or 0 when the file does not hold what its header says.
uint64_t Measure(Reader& in, const Counts& c) {
  uint64_t total = TablesSize(c) + (c.headerSize - mf::kHeaderCopySkip) + c.streamLength;
  if (!in.Seek(4 + uint64_t{c.headerSize}) || !in.Skip(c.streamLength)) return 0;
  for (int kind = 0; kind < RecordKinds; ++kind) {
    for (uint32_t i = 0; i < c.records[kind]; ++i) {
      const uint32_t start = in.pos;
      uint8_t head[mf::kSampleBodySize];  // the most of a fixed part the checks look at
      uint32_t recordSize;
      if (!in.Read(&recordSize, 4) || recordSize < mf::kRecordPrefixSize || !in.Skip(mf::kRecordNameSize)) return 0;
      const uint32_t peek = recordSize - mf::kRecordPrefixSize < sizeof head ? recordSize - mf::kRecordPrefixSize : sizeof head;
      if (!in.Read(head, peek)) return 0;
      if (peek < sizeof head) std::memset(head + peek, 0, sizeof head - peek);
      if (!RecordFits(static_cast<RecordKind>(kind), recordSize, head)) return 0;
      total = Align4(total) + (recordSize - mf::kStoredRecordOverhead);
      if (!in.Seek(uint64_t{start} + recordSize)) return 0;
      if (kind == SampleRecord) {
        const uint64_t data = SampleDataBytes(head);
        total = Align4(total) + data;
        if (!in.Skip(data)) return 0;
      }
    }
  }
  return total;
}

// The stream is walked once from where playback begins: every group and event must lie inside it,
// so the player never reads past its end.
bool StreamFits(const uint8_t* stream, uint32_t length, uint32_t pos) {
  while (pos < length) {
    if (length - pos < mf::kGroupHeaderSize) return false;
    uint32_t count = stream[pos + 1];
    pos += mf::kGroupHeaderSize;
    while (count-- > 0) {
      if (pos >= length || length - pos < mf::EventLength(stream[pos])) return false;
      pos += mf::EventLength(stream[pos]);
    }
  }
  return true;
}

// Second pass: fills the block of `blockSize` bytes; false when the file no longer agrees with
// the first pass.
bool Fill(Reader& in, const Counts& c, uint8_t* block, uint64_t blockSize) {
  Module* module = reinterpret_cast<Module*>(block);
  uint8_t* at = block + sizeof(Module);
  Channel* channels = reinterpret_cast<Channel*>(at);
  at += sizeof(Channel) * c.channels;
  module->channels = reinterpret_cast<Channel**>(at);
  at += sizeof(Channel*) * c.channels;
  void** tables[RecordKinds];
  for (int kind = 0; kind < RecordKinds; ++kind) {
    tables[kind] = reinterpret_cast<void**>(at);
    at += sizeof(void*) * c.records[kind];
  }
  module->instruments = reinterpret_cast<Instrument**>(tables[InstrumentRecord]);
  module->sampleSettings = reinterpret_cast<SampleSetting**>(tables[SampleSettingRecord]);
  module->envelopes = reinterpret_cast<EnvelopeCurve**>(tables[EnvelopeRecord]);
  module->samples = reinterpret_cast<Sample**>(tables[SampleRecord]);

  uint8_t* const end = block + blockSize;
  auto room = [&](uint64_t n) { return n <= static_cast<uint64_t>(end - at); };

  // The header copy: its size word, then the fields from offset 40 on, then the stream.
  module->header = reinterpret_cast<ModuleHeader*>(at);
  const uint32_t copySize = c.headerSize - mf::kHeaderCopySkip;
  if (!room(uint64_t{copySize} + c.streamLength) || !in.Seek(mf::kHeaderSizeOffset) || !in.Read(at, 4) ||
      !in.Seek(mf::kFormatOffset) || !in.Read(at + 4, copySize - 4))
    return false;
  Counts again;
  if (Get32(at) != c.headerSize || !ParseHeader(*module->header, c.headerSize, again) ||
      std::memcmp(&again, &c, sizeof again) != 0)
    return false;
  module->header->streamDistance = copySize;
  at += copySize;
  if (!in.Read(at, c.streamLength) || !StreamFits(at, c.streamLength, c.startOffset)) return false;
  at += c.streamLength;

  for (uint32_t i = 0; i < c.channels; ++i) {
    Channel* channel = &channels[i];
    std::memset(channel, 0, sizeof *channel);
    channel->voice.masterLevel = &masterLevel;
    module->channels[i] = channel;
  }

  for (int kind = 0; kind < RecordKinds; ++kind) {
    for (uint32_t i = 0; i < c.records[kind]; ++i) {
      at = block + Align4(static_cast<uint64_t>(at - block));
      uint32_t recordSize;
      if (!in.Read(&recordSize, 4) || recordSize < mf::kRecordPrefixSize + kBodySize[kind]) return false;
      const uint32_t stored = recordSize - mf::kStoredRecordOverhead;
      if (!room(stored)) return false;
      std::memcpy(at, &recordSize, 4);
      if (!in.Skip(mf::kRecordNameSize) || !in.Read(at + 4, stored - 4) ||
          !RecordFits(static_cast<RecordKind>(kind), recordSize, at + 4))
        return false;
      tables[kind][i] = at;
      const uint8_t* body = at + 4;
      at += stored;
      if (kind == SampleRecord) {
        at = block + Align4(static_cast<uint64_t>(at - block));
        const uint64_t data = SampleDataBytes(body);
        if (!room(data) || !in.Read(at, data)) return false;
        at += data;
      }
    }
  }
  module->blockSize = static_cast<uint32_t>(blockSize);
  module->streamPos = c.startOffset;
  module->tickCounter = 0;
  module->flags = ModulePlayable;
  return true;
}

}  // namespace

Module* LoadModule(const char* path) {
  if (!SoundAvailable()) return nullptr;
  Reader in{FileOpen(path), 0, 0};
  if (in.file == kNoFile) return nullptr;
  in.size = FileSize(in.file);
  uint8_t magic[4];
  uint32_t headerSize;
  if (!in.Read(magic, 4) || std::memcmp(magic, mf::kMagic, 4) != 0 || !in.Read(&headerSize, 4) ||
      headerSize < mf::kMinimumHeaderSize || !in.Fits(uint64_t{headerSize} - 4)) {
    FileClose(in.file);
    return nullptr;
  }

  // The header's fields, laid out as the copy keeps them, in a temporary buffer.
  const uint32_t copySize = headerSize - mf::kHeaderCopySkip;
  uint8_t* temporary = static_cast<uint8_t*>(MemAlloc(copySize));
  Counts counts{};
  uint64_t blockSize = 0;
  if (temporary && in.Seek(mf::kFormatOffset) && in.Read(temporary + 4, copySize - 4) &&
      ParseHeader(*reinterpret_cast<const ModuleHeader*>(temporary), headerSize, counts))
    blockSize = Measure(in, counts);
  MemFree(temporary);
  if (blockSize == 0 || blockSize > 0xFFFFFFFFu) {
    FileClose(in.file);
    return nullptr;
  }

  uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(blockSize)));
  if (!block || !Fill(in, counts, block, blockSize)) {
    MemFree(block);
    FileClose(in.file);
    return nullptr;
  }
  Module* module = reinterpret_cast<Module*>(block);
  module->file = in.file;
  return module;
}

int FreeModule(Module* module) {
  if (!SoundAvailable() || !module) return 0;
  if (PlayingModule() == module) StopModule();
  // A tick or mixing cycle that was running when the voices left the list may still hold one.
  PlayerSettle();
  VoiceListSettle();
  FileClose(module->file);
  MemFree(module);
  return 1;
}

int RewindModule(Module* module) {
  if (!SoundAvailable() || !module) return 0;
  module->streamPos = module->header->startOffset;
  return 1;
}
