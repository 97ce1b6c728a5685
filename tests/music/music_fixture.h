// Music module files built field by field from the format's offsets, a machine whose archive holds
// them, and the driver's output format set as the sound card would leave it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "music/module.h"
#include "music/module_format.h"
#include "music/player.h"
#include "pc/board.h"
#include "platform/file.h"
#include "platform/test_fixture.h"
#include "sound/mixer.h"
#include "sound/output_format.h"

namespace music_test {

namespace mf = module_file;

// An envelope index of 0 means that the slot has no envelope; Bytes then writes 0 for the slot's
// parameter word in place of kSlotParameterUsed.
struct BuildInstrument {
  uint16_t envelopeIndex[5] = {};
  uint32_t envelopeSpeed[5] = {};
  uint32_t keyMap[96] = {};
  uint32_t extraBody = 0;  // bytes beyond the fields
};

// The values go into the file unchecked, so a test can describe a setting that refers to a sample
// the module does not have.
struct BuildSetting {
  uint16_t sample = 1;
  uint32_t pitchFactor = 0x10000;
  uint32_t startPosition = 0;
  uint32_t offsetScale = 0;
  uint16_t volume = 0xFFFF;
  int16_t pan = 0;
  uint16_t reserved = 0;
  uint16_t offsetAmount = 0;
  uint32_t loopStart = 0, loopEnd = 0, flags = 0;
};

struct BuildEnvelope {
  uint32_t sustain = mf::kNoSustain;
  uint16_t initialLevel = 0xFFFF;
  std::vector<std::pair<uint16_t, uint16_t>> points;  // duration, level
};

// Data given here is written as it stands, even when its length does not match frameCount, bits
// and channels.
struct BuildSample {
  uint32_t frameCount = 0;
  uint32_t rate = 22050;
  uint8_t bits = 8, channels = 1;
  std::vector<uint8_t> data;  // empty: SampleDataSize bytes of a ramp
  uint32_t extraBody = 0;
};

// The counts in the header are taken from the lengths of the vectors. headerSize is both the
// number written and the room made for the header, so it must cover the fixed fields, which Bytes
// stores without a bounds check; a larger one adds zero bytes before the stream.
struct BuildModule {
  uint16_t channels = 4;
  uint32_t headerSize = mf::kHeaderSize;
  uint32_t startOffset = 0;
  std::vector<uint8_t> stream;
  std::vector<BuildInstrument> instruments;
  std::vector<BuildSetting> settings;
  std::vector<BuildEnvelope> envelopes;
  std::vector<BuildSample> samples;
};

// Overwrites bytes that must already exist, lowest byte first, and drops whatever does not fit:
// 0x1234 in 2 bytes becomes 34 12.
inline void Put(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A record: size word, a name that must never matter, the body.
inline void PutRecord(std::vector<uint8_t>& out, const std::vector<uint8_t>& body) {
  const size_t at = out.size();
  out.resize(at + mf::kRecordPrefixSize);
  // The size counts the size word and the name as well as the body, so an instrument body of 436
  // bytes gives 472.
  Put(out, at, mf::kRecordPrefixSize + body.size(), 4);
  std::memset(out.data() + at + 4, '#', mf::kRecordNameSize);
  out.insert(out.end(), body.begin(), body.end());
}

// Writes the parts one after another: magic and header, stream, instruments, settings, envelopes
// and samples. There is no table of offsets, so a record is found only by adding up the sizes
// before it, and one wrong size shifts all that follows.
inline std::vector<uint8_t> Bytes(const BuildModule& m) {
  // The header size leaves out the 4 bytes of the magic. Fields that are not set below stay 0.
  std::vector<uint8_t> out(4 + m.headerSize, 0);
  std::memcpy(out.data(), mf::kMagic, 4);
  Put(out, mf::kHeaderSizeOffset, m.headerSize, 4);
  std::memset(out.data() + mf::kTitleOffset, 'T', mf::kTitleSize);
  Put(out, mf::kFormatOffset, mf::kFormatWord, 2);
  Put(out, mf::kChannelCountOffset, m.channels, 2);
  Put(out, mf::kInstrumentCountOffset, m.instruments.size(), 2);
  Put(out, mf::kSampleSettingCountOffset, m.settings.size(), 2);
  Put(out, mf::kSampleCountOffset, m.samples.size(), 2);
  Put(out, mf::kEnvelopeCountOffset, m.envelopes.size(), 2);
  Put(out, mf::kTickRateOffset, mf::kTickRateWord, 2);
  Put(out, mf::kStreamLengthOffset, m.stream.size(), 4);
  Put(out, mf::kStartOffsetOffset, m.startOffset, 4);
  out.insert(out.end(), m.stream.begin(), m.stream.end());
  for (const auto& in : m.instruments) {
    std::vector<uint8_t> b(mf::kInstrumentBodySize + in.extraBody, 0);
    for (int s = 0; s < 5; ++s) {
      Put(b, mf::kInstrumentEnvelopeIndexOffset + 2 * s, in.envelopeIndex[s], 2);
      // A slot takes 8 bytes, the parameter word and then the speed, so slot 2 starts at 16 and
      // its speed is at 20.
      Put(b, mf::kInstrumentSlotOffset + 8 * s, in.envelopeIndex[s] ? mf::kSlotParameterUsed : 0, 4);
      Put(b, mf::kInstrumentSlotOffset + 8 * s + 4, in.envelopeSpeed[s], 4);
    }
    Put(b, mf::kInstrumentReservedOffset, mf::kInstrumentReservedWord, 2);
    for (int k = 0; k < 96; ++k) Put(b, mf::kInstrumentKeyMapOffset + 4 * k, in.keyMap[k], 4);
    PutRecord(out, b);
  }
  for (const auto& s : m.settings) {
    std::vector<uint8_t> b(mf::kSampleSettingBodySize, 0);
    Put(b, mf::kSettingSampleOffset, s.sample, 2);
    Put(b, mf::kSettingPitchFactorOffset, s.pitchFactor, 4);
    Put(b, mf::kSettingStartPositionOffset, s.startPosition, 4);
    Put(b, mf::kSettingOffsetScaleOffset, s.offsetScale, 4);
    Put(b, mf::kSettingVolumeOffset, s.volume, 2);
    // A negative pan is stored in two's complement: -4096 becomes 0xF000.
    Put(b, mf::kSettingPanOffset, static_cast<uint16_t>(s.pan), 2);
    Put(b, mf::kSettingReservedOffset, s.reserved, 2);
    Put(b, mf::kSettingOffsetAmountOffset, s.offsetAmount, 2);
    Put(b, mf::kSettingLoopStartOffset, s.loopStart, 4);
    Put(b, mf::kSettingLoopEndOffset, s.loopEnd, 4);
    Put(b, mf::kSettingFlagsOffset, s.flags, 4);
    PutRecord(out, b);
  }
  for (const auto& e : m.envelopes) {
    std::vector<uint8_t> b(mf::kEnvelopeFixedBodySize + mf::kEnvelopePointSize * e.points.size(), 0);
    Put(b, mf::kEnvelopePointCountOffset, e.points.size(), 4);
    Put(b, 4, mf::kEnvelopeUnusedWord, 4);
    Put(b, 8, mf::kEnvelopeUnusedWord, 4);
    Put(b, mf::kEnvelopeSustainOffset, e.sustain, 4);
    Put(b, mf::kEnvelopeInitialLevelOffset, e.initialLevel, 2);
    for (size_t j = 0; j < e.points.size(); ++j) {
      // A point takes 4 bytes, the duration in the first two and the level in the last two.
      Put(b, mf::kEnvelopePointsOffset + 4 * j, e.points[j].first, 2);
      Put(b, mf::kEnvelopePointsOffset + 4 * j + 2, e.points[j].second, 2);
    }
    PutRecord(out, b);
  }
  for (const auto& s : m.samples) {
    std::vector<uint8_t> b(mf::kSampleBodySize + s.extraBody, 0);
    Put(b, mf::kSampleFrameCountOffset, s.frameCount, 4);
    Put(b, mf::kSampleRateOffset, s.rate, 4);
    b[mf::kSampleBitsOffset] = s.bits;
    b[mf::kSampleChannelsOffset] = s.channels;
    PutRecord(out, b);
    // The data follows the record directly and is not counted in its size word. It is not padded
    // either, so the next record may start at an odd offset in the file.
    if (!s.data.empty()) {
      out.insert(out.end(), s.data.begin(), s.data.end());
    } else {
      const uint64_t n = mf::SampleDataSize(s.frameCount, s.bits, s.channels);
      for (uint64_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
  }
  return out;
}

// Event bytes: a group of (delay, events...).
inline void Group(std::vector<uint8_t>& stream, uint8_t delay, const std::vector<std::vector<uint8_t>>& events) {
  stream.push_back(delay);
  // The event count is a single byte, so a group can hold at most 255 events.
  stream.push_back(static_cast<uint8_t>(events.size()));
  for (const auto& e : events) stream.insert(stream.end(), e.begin(), e.end());
}

inline std::vector<uint8_t> Event(mf::EventCommand c, uint8_t channel, std::vector<uint8_t> parameters) {
  // The event code carries the number of parameters along with the command, so the list passed
  // here has to have a length that EventCode can express.
  std::vector<uint8_t> e = {mf::EventCode(c, static_cast<uint32_t>(parameters.size())), channel};
  e.insert(e.end(), parameters.begin(), parameters.end());
  return e;
}

// A machine with a program file whose archive holds "song.dms", sound output available and a
// 44100 Hz stereo 16-bit output format; every piece of module state is reset around each test.
class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFormat(44100, 2, 16);
    // Even a test that installs nothing itself gets a running machine, with an empty song.dms in
    // its archive.
    Install({});
  }
  void TearDown() override {
    // Has to come before the machine goes, because the module and the archive still use it.
    Reset();
    machine_.reset();
  }

  void Reset() {
    // Without the marker FreeModule would return 0 and do nothing, whatever state the test left
    // behind. It is cleared again once the sound state is gone.
    soundMarker = kSoundMarker;
    if (module_) {
      FreeModule(module_);
      module_ = nullptr;
    }
    PlayerShutdown();
    MixerFree();
    while (Voice* v = VoiceListHead()) VoiceUnlink(v);
    soundMarker = 0;
    // ArchiveShutdown is called only after an ArchiveInit that succeeded, so Reset can run twice
    // in a row or before the first Install.
    if (archiveReady_) ArchiveShutdown();
    archiveReady_ = false;
  }

  static void SetFormat(uint32_t rate, uint8_t channels, uint8_t bits) {
    outputRate = rate;
    outputChannels = channels;
    outputBits = bits;
    // 44100 / 64 is rounded down to 689 frames.
    framesPerBlock = rate / 64;
    masterLevel = 0x8000;
    voiceLimit = 16;
  }

  // A fresh machine whose archive holds `file` as "song.dms".
  void Install(const std::vector<uint8_t>& file) {
    Reset();
    // The old machine is destroyed before the new one is built; the assignment below alone would
    // have both exist for a moment.
    machine_.reset();
    path_ = testing_support::WriteTemp(testing_support::ProgramWithArchive({{"song    .dms", file}}), "music.bin");
    pc::MachineConfig config;
    config.programPath = path_;
    machine_ = std::make_unique<pc::Machine>(config);
    // A failure here leaves Install but not the test that called it, which goes on with
    // archiveReady_ still false.
    ASSERT_TRUE(ArchiveInit());
    archiveReady_ = true;
    soundMarker = kSoundMarker;
    // Taken after the archive is open, so the archive's own blocks do not count as leaks. A second
    // Install starts the count anew on its new machine.
    baseline_ = machine_->liveAllocations();
  }

  // Blocks allocated since the archive was opened.
  int64_t Leaked() const { return machine_->liveAllocations() - baseline_; }

  // The fixture owns the result through module_. A test that frees the module itself must set
  // module_ to null, or Reset would free it a second time.
  Module* Load(const BuildModule& m) {
    Install(Bytes(m));
    module_ = LoadModule("music/song.dms");
    return module_;
  }

  pc::Machine& machine() { return *machine_; }

  std::unique_ptr<pc::Machine> machine_;
  std::string path_;
  Module* module_ = nullptr;
  bool archiveReady_ = false;
  int64_t baseline_ = 0;
};

}  // namespace music_test
