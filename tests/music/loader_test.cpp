/*
 * Loads music modules that were built byte by byte in the fixture and checks what LoadModule makes
 * of them. Typical() supplies one small valid module; tests load it as it is, change a field
 * before building it, or damage its bytes afterwards. Loaded records are checked for place, order
 * and content inside the module's single block. Refused files and failed allocations are judged by
 * a null result and by Leaked(), which counts from the latest Install. A loaded module is kept in
 * module_ so that the fixture frees it.
 */
#include <cstring>
#include <functional>

#include "music_fixture.h"

using namespace music_test;

namespace {

// Two instruments, three settings, two envelopes, three samples: an 8-bit mono sample of 5
// frames, a sample of 0 frames, a 16-bit mono sample of 7 frames.
BuildModule Typical() {
  BuildModule m;
  m.channels = 3;
  // This group takes 5 bytes: delay, event count, event code, channel and one parameter. The next
  // group therefore starts at offset 5 and the stream is 10 bytes long, which other tests rely on.
  Group(m.stream, 5, {Event(mf::EventCommand::SetVolume, 0, {0x40})});
  Group(m.stream, 0, {Event(mf::EventCommand::EndOfSong, 0, {0})});
  m.instruments.resize(2);
  m.instruments[0].envelopeIndex[0] = 2;
  m.instruments[0].envelopeSpeed[0] = 0xDFD1;
  m.instruments[0].keyMap[48] = (uint32_t{0xFFE4} << 16) | 3;
  m.instruments[1].extraBody = 2;  // a body that is not a multiple of 4
  m.settings.resize(3);
  m.settings[2].pitchFactor = 0x80C7;
  m.settings[2].loopEnd = 7;
  m.settings[2].pan = -4096;
  m.envelopes.push_back({mf::kNoSustain, 0xFFFF, {{50, 0xE400}, {29, 0x4000}, {168, 0}}});
  m.envelopes.push_back({0, 0xFFFF, {{5, 0x4000}, {62, 0}}});
  m.samples.push_back({5, 22050, 8, 1, {}, 0});
  m.samples.push_back({0, 22050, 8, 1, {}, 3});  // no data; body ends off a 4-byte boundary
  m.samples.push_back({7, 22050, 16, 1, {}, 0});
  return m;
}

// The end is exclusive, so a range that stops exactly at blockSize still counts as inside.
bool Inside(const Module* m, const void* p, size_t bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(m);
  const auto* q = static_cast<const uint8_t*>(p);
  return q >= b && q + bytes <= b + m->blockSize;
}

TEST_F(MusicTest, LoadsEveryRecordOnFourByteBoundariesWithTheNamesLeftOut) {
  const BuildModule wanted = Typical();
  Module* m = Load(wanted);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->header->streamDistance, 0x20u);
  EXPECT_EQ(m->header->channelCount, 3);
  EXPECT_EQ(m->header->format, mf::kFormatWord);
  EXPECT_EQ(m->header->streamLength, wanted.stream.size());
  EXPECT_EQ(std::memcmp(ModuleStream(m), wanted.stream.data(), wanted.stream.size()), 0);
  EXPECT_EQ(m->streamPos, 0u);
  EXPECT_EQ(m->tickCounter, 0);
  EXPECT_TRUE(m->flags & ModulePlayable);

  // Listed in file order, with the data of a sample right after its record. The data of samples[1]
  // is left out because it has no bytes and would share its address with the next record.
  const void* records[] = {m->instruments[0],    m->instruments[1], m->sampleSettings[0],      m->sampleSettings[1],
                           m->sampleSettings[2], m->envelopes[0],   m->envelopes[1],           m->samples[0],
                           SampleData(m->samples[0]), m->samples[1], m->samples[2], SampleData(m->samples[2])};
  const uint8_t* previous = nullptr;
  for (const void* r : records) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 4, 0u);
    EXPECT_TRUE(Inside(m, r, 4));
    EXPECT_GT(static_cast<const uint8_t*>(r), previous);  // file order
    previous = static_cast<const uint8_t*>(r);
  }
  // Size word and body kept, the name dropped; the odd-sized body still rounds up to 4.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->sampleSettings[0]) - reinterpret_cast<const uint8_t*>(m->instruments[1]),
            (4 + 436 + 2 + 3) & ~3);
  // The size word is kept as it was in the file, 36 bytes of size and name plus a body of 436,
  // although the name is no longer in memory. It can't be used to step from one loaded record to
  // the next.
  EXPECT_EQ(m->instruments[0]->recordSize, 472u);
  EXPECT_EQ(m->instruments[0]->envelopeIndex[0], 2);
  EXPECT_EQ(m->instruments[0]->slots[0].envelopeSpeed, 0xDFD1u);
  EXPECT_EQ(m->instruments[0]->keyMap[48], (uint32_t{0xFFE4} << 16) | 3);
  EXPECT_EQ(m->sampleSettings[2]->pitchFactor, 0x80C7u);
  EXPECT_EQ(m->sampleSettings[2]->pan, -4096);
  EXPECT_EQ(m->sampleSettings[2]->loopEnd, 7u);
  EXPECT_EQ(m->envelopes[0]->pointCount, 3u);
  EXPECT_EQ(EnvelopePoints(m->envelopes[0])[1].duration, 29);
  EXPECT_EQ(EnvelopePoints(m->envelopes[0])[1].level, 0x4000);
  EXPECT_EQ(m->envelopes[1]->sustainPosition, 0u);

  // Zero frames take no data: the next record follows the (rounded) body of the empty sample.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->samples[2]) - reinterpret_cast<const uint8_t*>(m->samples[1]),
            (4 + 10 + 3 + 3) & ~3);
  // Five bytes of data are followed by three of padding, so the next record starts 8 bytes on.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(m->samples[1]) - SampleData(m->samples[0]), (5 + 3) & ~3);
  EXPECT_EQ(m->samples[2]->bits, 16);
  // The fixture fills samples with a ramp in which byte i is i * 7 + 1, so byte 4 is 29 here and
  // byte 13 is 92 below.
  EXPECT_EQ(SampleData(m->samples[0])[4], static_cast<uint8_t>(4 * 7 + 1));
  EXPECT_EQ(SampleData(m->samples[2])[13], static_cast<uint8_t>(13 * 7 + 1));
  // The block ends exactly after the last sample's 2 x 7 data bytes.
  EXPECT_EQ(SampleData(m->samples[2]) + 14, reinterpret_cast<const uint8_t*>(m) + m->blockSize);

  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(m->channels[c]->instrument, 0);
    EXPECT_EQ(m->channels[c]->voice.flags, 0u);
    // The voice points at the global level and holds no copy, so a later change of masterLevel
    // reaches it.
    EXPECT_EQ(m->channels[c]->voice.masterLevel, &masterLevel);
    EXPECT_TRUE(Inside(m, m->channels[c], sizeof(Channel)));
  }
}

TEST_F(MusicTest, SampleDataSizesFollowBitsAndChannels) {
  EXPECT_EQ(mf::SampleDataSize(32719, 16, 1), 65438u);
  EXPECT_EQ(mf::SampleDataSize(9, 8, 1), 9u);
  EXPECT_EQ(mf::SampleDataSize(9, 16, 2), 36u);
  EXPECT_EQ(mf::SampleDataSize(0, 16, 2), 0u);
  // Three frames of one bit make 3 bits, which take a whole byte.
  EXPECT_EQ(mf::SampleDataSize(3, 1, 1), 1u);  // rounded up
  // The result needs 64 bits; in 32 bits this product would wrap and a huge frame count could pass
  // for a small one.
  EXPECT_EQ(mf::SampleDataSize(0xFFFFFFFF, 16, 2), uint64_t{0xFFFFFFFF} * 4);
}

TEST_F(MusicTest, StartOffsetAndRewind) {
  BuildModule m = Typical();
  m.startOffset = 5;  // the second group
  Module* module = Load(m);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->streamPos, 5u);
  // Moving the position away first shows that RewindModule goes back to the header's start offset
  // and not to 0.
  module->streamPos = 0;
  EXPECT_EQ(RewindModule(module), 1);
  EXPECT_EQ(module->streamPos, 5u);
}

TEST_F(MusicTest, WithoutSoundNothingLoadsAndNothingIsFreed) {
  Install(Bytes(Typical()));
  soundMarker = 0;
  // The running total of allocations, not the live count, so even a block that was allocated and
  // freed again would show.
  const int64_t before = machine().allocations();
  EXPECT_EQ(LoadModule("song.dms"), nullptr);
  EXPECT_EQ(machine().allocations(), before);
  soundMarker = kSoundMarker;
  module_ = LoadModule("song.dms");
  ASSERT_NE(module_, nullptr);
  // With the marker cleared FreeModule returns 0 and leaves the module alone, which is why the
  // pointer can still be passed to RewindModule and freed later by the fixture.
  soundMarker = 0;
  EXPECT_EQ(FreeModule(module_), 0);
  EXPECT_EQ(RewindModule(module_), 0);
  soundMarker = kSoundMarker;
}

TEST_F(MusicTest, MissingFileAndWrongMagicAreRefused) {
  Install(Bytes(Typical()));
  EXPECT_EQ(LoadModule("other.dms"), nullptr);
  std::vector<uint8_t> file = Bytes(Typical());
  // Changes the last byte of the four-byte magic and leaves the rest of the file valid.
  file[3] = 0x1B;
  Install(file);
  EXPECT_EQ(LoadModule("song.dms"), nullptr);
  EXPECT_EQ(Leaked(), 0);
}

// Each damage leaves the file not holding what it says; every one is refused without a leak.
TEST_F(MusicTest, DamagedModulesAreRefusedWithoutLeaks) {
  const std::vector<uint8_t> good = Bytes(Typical());
  // Start of the first instrument's record: magic, header and stream come before it.
  const size_t records = 4 + mf::kHeaderSize + Typical().stream.size();
  // Found from the end of the file: the last sample's 14 data bytes, then its body, then its size
  // word and name.
  const size_t lastSample = good.size() - 14 - (mf::kRecordPrefixSize + mf::kSampleBodySize);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Each damage works on a fresh copy. A stream length of 8 cuts the second group, bytes 5 to 9,
  // after its event code. At lastSample + 36 the sample's body begins, with the frame count first
  // and the bits at 8: 7 frames of 255 bits need 224 bytes where 14 are left. An event names its
  // channel in one byte, so 300 channels are too many.
  const Case cases[] = {
      {"file cut inside the last sample's data", [](auto& f) { f.pop_back(); }},
      {"file cut inside the header", [](auto& f) { f.resize(30); }},
      {"header size below the counted fields", [](auto& f) { Put(f, 4, 40, 4); }},
      {"header size past the file", [](auto& f) { Put(f, 4, 0x7FFFFFF0, 4); }},
      {"stream length past the file", [](auto& f) { Put(f, mf::kStreamLengthOffset, 0xFFFFFF00, 4); }},
      {"start offset past the stream", [](auto& f) { Put(f, mf::kStartOffsetOffset, 100, 4); }},
      {"stream with a cut event", [](auto& f) { Put(f, mf::kStreamLengthOffset, 8, 4); }},
      {"one sample more than the file holds", [](auto& f) { Put(f, mf::kSampleCountOffset, 4, 2); }},
      {"65535 instruments", [](auto& f) { Put(f, mf::kInstrumentCountOffset, 0xFFFF, 2); }},
      {"record size below name and body", [=](auto& f) { Put(f, records, 40, 4); }},
      {"record size past the file", [=](auto& f) { Put(f, records, 0xFFFFFFF0, 4); }},
      {"record size wrapping the position", [=](auto& f) { Put(f, records, 0xFFFFFFFF, 4); }},
      {"sample frame count past the file", [=](auto& f) { Put(f, lastSample + 36, 0x40000000, 4); }},
      {"sample bits making the data too large", [=](auto& f) { f[lastSample + 36 + 8] = 255; }},
      {"too many channels for an event to name", [](auto& f) { Put(f, mf::kChannelCountOffset, 300, 2); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.damage(file);
    Install(file);
    EXPECT_EQ(LoadModule("song.dms"), nullptr) << c.what;
    EXPECT_EQ(Leaked(), 0) << c.what;
  }
}

TEST_F(MusicTest, EnvelopeRecordTooShortForItsPointsIsRefused) {
  BuildModule m = Typical();
  std::vector<uint8_t> file = Bytes(m);
  // The first envelope's pointCount follows the instruments and settings.
  const size_t at = 4 + mf::kHeaderSize + m.stream.size() + (36 + 436) + (36 + 436 + 2) + 3 * 72 + 36;
  // Makes sure the offset added up above really hits the point count, since a wrong one would
  // damage some other field and the test would pass for the wrong reason.
  ASSERT_EQ(file[at], 3);
  // The record still has room for three points, so a count of 4 would read past its end. Putting 3
  // back below shows that this count alone caused the refusal.
  Put(file, at, 4, 4);
  Install(file);
  EXPECT_EQ(LoadModule("song.dms"), nullptr);
  Put(file, at, 3, 4);
  Install(file);
  EXPECT_NE(module_ = LoadModule("song.dms"), nullptr);
}

TEST_F(MusicTest, EveryAllocationFailureIsSurvivedWithoutLeaks) {
  Install(Bytes(Typical()));
  // Fails the first allocation, then the second and so on, until nth is beyond the number that a
  // load makes and the load succeeds. FailAllocation(0) turns the failure off again before
  // anything else allocates.
  for (int nth = 1;; ++nth) {
    machine().FailAllocation(nth);
    Module* m = LoadModule("song.dms");
    machine().FailAllocation(0);
    if (m) {
      EXPECT_GT(nth, 2);  // the temporary header buffer and the block
      module_ = m;
      break;
    }
    EXPECT_EQ(Leaked(), 0) << nth;
    // Ends the test if loading never succeeds, as the loop has no other limit.
    ASSERT_LT(nth, 10);
  }
  // The file stays open while loaded and closes with the module.
  const FileHandle file = module_->file;
  uint8_t b;
  EXPECT_TRUE(FileSeek(file, 0));
  EXPECT_TRUE(FileRead(file, &b, 1));
  EXPECT_EQ(b, 'D');
  EXPECT_EQ(FreeModule(module_), 1);
  module_ = nullptr;
  EXPECT_EQ(Leaked(), 0);
}

TEST_F(MusicTest, FreeingThePlayingModuleStopsItFirst) {
  Module* m = Load(Typical());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(PlayerInit(), 1);
  ASSERT_EQ(StartModule(m), 1);
  EXPECT_NE(VoiceListHead(), nullptr);
  // The voices lie in the channels, inside the module's block. If they stayed linked after the
  // free, the mixer's list would point into released memory.
  EXPECT_EQ(FreeModule(m), 1);
  // The test has freed the module itself, so the fixture must not free it again.
  module_ = nullptr;
  EXPECT_EQ(PlayingModule(), nullptr);
  EXPECT_EQ(VoiceListHead(), nullptr);
}

}  // namespace
