#include <sndfile.h>

#include <vector>

#include "kit/error.h"
#include "kit/module_wav.h"
#include "music/music_fixture.h"

using namespace music_test;
using C = module_file::EventCommand;

namespace {

// One looping note of a constant 8-bit value for 70 ticks, then the end.
std::vector<uint8_t> OneSecondNote() {
  BuildModule m;
  m.channels = 1;
  Group(m.stream, 0, {Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {48})});
  Group(m.stream, 70, {Event(C::EndOfSong, 0, {0})});
  m.instruments.resize(1);
  m.instruments[0].keyMap[48] = 1;
  BuildSetting s;
  s.loopEnd = 100;
  s.flags = mf::kSettingLoop;
  m.settings.push_back(s);
  m.samples.push_back({100, 22050, 8, 1, std::vector<uint8_t>(100, 64), 0});
  return Bytes(m);
}

std::vector<short> ReadWav(const std::string& path, SF_INFO& info) {
  info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  if (f) {
    sf_read_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
  }
  return samples;
}

TEST(ModuleWav, PlaysTheModuleUntilItsEndInTheCardsFormat) {
  const std::string module = testing_support::WriteTemp(OneSecondNote(), "note.dms");
  const std::string out = std::string(::testing::TempDir()) + "module_wav_test.wav";
  kit::ModuleWavOptions options;
  options.rate = 22050;
  options.channels = 1;
  options.bits = 8;
  // The end runs on the 71st tick, at 70/70 s, in the 65th block of 344 frames.
  EXPECT_EQ(kit::RenderModuleWav(module, out, options), 65u * 344);
  SF_INFO info;
  std::vector<short> s = ReadWav(out, info);
  EXPECT_EQ(info.samplerate, 22050);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
  ASSERT_EQ(s.size(), 65u * 344);
  // 64 at the master level 0x8000 is 8192 in the sum: byte 160, read back as (160 - 128) << 8.
  EXPECT_EQ(s[0], 32 << 8);
  EXPECT_EQ(s[64 * 344 - 1], 32 << 8);
  EXPECT_EQ(s[64 * 344], 0);  // stopped: silent at once

  options.channels = 2;
  options.bits = 16;
  options.maxSeconds = 0;  // one block only
  EXPECT_EQ(kit::RenderModuleWav(module, out, options), 344u);
  s = ReadWav(out, info);
  ASSERT_EQ(s.size(), 2u * 344);
  EXPECT_EQ(s[0], 64 * 64);  // centre pan: half the level on each side
  EXPECT_EQ(s[1], 64 * 64);
}

TEST(ModuleWav, RefusesWhatItCannotPlay) {
  const std::string module = testing_support::WriteTemp({'n', 'o', 'p', 'e'}, "bad.dms");
  const std::string out = std::string(::testing::TempDir()) + "module_wav_bad.wav";
  EXPECT_THROW(kit::RenderModuleWav(module, out, {}), kit::Error);
  kit::ModuleWavOptions options;
  options.bits = 12;
  EXPECT_THROW(kit::RenderModuleWav(module, out, options), kit::Error);
  EXPECT_THROW(kit::ModuleWavCommand({module}), kit::Error);
  EXPECT_THROW(kit::ModuleWavCommand({module, out, "--rate", "x"}), kit::Error);
}

}  // namespace
