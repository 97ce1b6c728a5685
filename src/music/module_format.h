// The music module file (".dms"): a header, one time-ordered event stream, then the instrument,
// sample setting, envelope curve and sample records (each sample followed by its data). All
// numbers are little-endian; offsets count from the start of the file. Shared by the loader and
// the kit's writer.
#pragma once

#include <cstdint>

namespace module_file {

// ---- header
constexpr uint8_t kMagic[4] = {'D', 'M', 'S', 0x1A};
constexpr uint32_t kHeaderSizeOffset = 4;  // u32: bytes from offset 4 to the end of the header
constexpr uint32_t kTitleOffset = 8;       // 32 bytes of space- or zero-padded text, not loaded
constexpr uint32_t kTitleSize = 32;
constexpr uint32_t kFormatOffset = 40;  // u16, kept, not read
constexpr uint32_t kChannelCountOffset = 42;
constexpr uint32_t kInstrumentCountOffset = 44;
constexpr uint32_t kSampleSettingCountOffset = 46;
constexpr uint32_t kSampleCountOffset = 48;
constexpr uint32_t kEnvelopeCountOffset = 50;
constexpr uint32_t kTickRateOffset = 52;  // u16, kept, not read
constexpr uint32_t kReservedOffset = 54;  // u16, kept, not read
constexpr uint32_t kStreamLengthOffset = 56;
constexpr uint32_t kStartOffsetOffset = 60;
constexpr uint32_t kHeaderSize = 0x40;         // the usual headerSize: a 68-byte header
constexpr uint32_t kMinimumHeaderSize = 60;    // up to and including the start offset
constexpr uint32_t kHeaderCopySkip = 32;       // header bytes the copy leaves out (magic, size, title)
constexpr uint16_t kFormatWord = 0x0100;
constexpr uint16_t kTickRateWord = 70;
constexpr uint32_t kChannelLimit = 16;  // channels the writer accepts; the player takes any count

// ---- records: u32 recordSize (counted from itself, name included, sample data excluded), a
// 32-byte name that is not loaded, then the body.
constexpr uint32_t kRecordNameSize = 32;
constexpr uint32_t kRecordPrefixSize = 4 + kRecordNameSize;
// Bytes a record keeps in memory: its size word and the body.
constexpr uint32_t kStoredRecordOverhead = kRecordNameSize;  // stored = recordSize - 32

// Instrument body.
constexpr uint32_t kEnvelopeSlots = 5;  // slot 0 is the volume envelope
constexpr uint32_t kKeyCount = 96;
constexpr uint32_t kInstrumentEnvelopeIndexOffset = 0;  // u16 x 5
constexpr uint32_t kInstrumentReservedOffset = 10;      // u16, not read
constexpr uint32_t kInstrumentSlotOffset = 12;          // 5 x (u32 parameter, u32 envelopeSpeed)
constexpr uint32_t kInstrumentKeyMapOffset = 52;        // u32 x 96: low 16 setting index, high 16 key pitch
constexpr uint32_t kInstrumentBodySize = 436;
constexpr uint16_t kInstrumentReservedWord = 0x6000;  // bytes 0x00 0x60
constexpr uint32_t kSlotParameterUsed = 0x10000;
constexpr uint32_t kDefaultEnvelopeSpeed = 0xDFD1;  // unsigned 16.16 envelope ticks per player tick

// Sample setting body.
constexpr uint32_t kSettingSampleOffset = 0;          // u16 sample index
constexpr uint32_t kSettingPitchFactorOffset = 4;     // u32 unsigned 16.16
constexpr uint32_t kSettingStartPositionOffset = 8;   // u32 frame
constexpr uint32_t kSettingOffsetScaleOffset = 12;    // u32
constexpr uint32_t kSettingVolumeOffset = 16;         // u16
constexpr uint32_t kSettingPanOffset = 18;            // i16
constexpr uint32_t kSettingReservedOffset = 20;       // u16, copied into the voice
constexpr uint32_t kSettingOffsetAmountOffset = 22;   // u16
constexpr uint32_t kSettingLoopStartOffset = 24;      // u32
constexpr uint32_t kSettingLoopEndOffset = 28;        // u32, one past the loop's last frame
constexpr uint32_t kSettingFlagsOffset = 32;          // u32
constexpr uint32_t kSampleSettingBodySize = 36;
constexpr uint32_t kSettingLoop = 1 << 0;
constexpr uint32_t kSettingPingPong = 1 << 1;  // with kSettingLoop
constexpr uint32_t kSettingStereoOffset = 1 << 2;

// Envelope curve body: a fixed part, then pointCount points of (u16 duration, u16 level).
constexpr uint32_t kEnvelopePointCountOffset = 0;
constexpr uint32_t kEnvelopeSustainOffset = 12;
constexpr uint32_t kEnvelopeInitialTimeOffset = 20;   // u16, not read
constexpr uint32_t kEnvelopeInitialLevelOffset = 22;  // u16
constexpr uint32_t kEnvelopePointsOffset = 24;
constexpr uint32_t kEnvelopeFixedBodySize = 24;
constexpr uint32_t kEnvelopePointSize = 4;
constexpr uint32_t kNoSustain = 0xFFFFFFFF;
constexpr uint32_t kEnvelopeUnusedWord = 0xFFFFFFFF;  // the two unread words after pointCount

// Sample body; the data follows the record directly.
constexpr uint32_t kSampleFrameCountOffset = 0;  // u32
constexpr uint32_t kSampleRateOffset = 4;        // u32 Hz at pitch ratio 1.0
constexpr uint32_t kSampleBitsOffset = 8;        // u8: 8 or 16
constexpr uint32_t kSampleChannelsOffset = 9;    // u8: 1 or 2 (left first)
constexpr uint32_t kSampleBodySize = 10;

// Bytes of sample data: frameCount x bits x channels / 8, rounded up.
constexpr uint64_t SampleDataSize(uint32_t frameCount, uint32_t bits, uint32_t channels) {
  return (uint64_t{frameCount} * bits * channels + 7) / 8;
}

// ---- event stream: groups of (u8 delay, u8 count, count events). An event is a command byte, a
// channel byte and (command & 3) + 1 parameter bytes; 16-bit parameters are little-endian.
constexpr uint32_t kGroupHeaderSize = 2;
constexpr uint8_t kCommandMask = 0xFC;
constexpr uint8_t kLengthMask = 0x03;
constexpr uint32_t EventLength(uint8_t code) { return (code & kLengthMask) + 3u; }

enum class EventCommand : uint8_t {
  SetVolume = 0x00,
  VolumeSlide = 0x04,
  SetPan = 0x20,
  SetStereoOffset = 0x60,
  NoteOn = 0x80,
  NoteOnRelative = 0x84,
  PitchBend = 0xB4,  // two parameter bytes
  SetInstrument = 0xB8,
  SetPosition = 0xBC,  // two parameter bytes
  EndOfSong = 0xE4,
  KeyOff = 0xFC,
};

// The code byte of a command with `parameterBytes` (1..4) parameter bytes.
constexpr uint8_t EventCode(EventCommand command, uint32_t parameterBytes) {
  return static_cast<uint8_t>(static_cast<uint8_t>(command) | ((parameterBytes - 1) & kLengthMask));
}

}  // namespace module_file
