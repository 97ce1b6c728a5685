// A module played through the whole chain on the virtual clock: player ticks from the interval
// timer, the mixer inside the card's interrupt, the DSP taking the blocks by DMA, a WAV file at
// the end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/audio.h"
#include "music/module.h"
#include "music/player.h"
#include "music/music_fixture.h"
#include "pc/board.h"
#include "pc/dma.h"
#include "pc/sound_card.h"
#include "platform/file.h"
#include "platform/test_fixture.h"
#include "platform/timer.h"
#include "sound/sound_blaster.h"

namespace {

using namespace music_test;

constexpr int kNoteTick = 35;     // the note starts half a second into the song
constexpr int kNoteTicks = 140;   // and lasts two seconds
constexpr int kSongFrames = 280;  // presented frames (70 a second) before the show stops

// One channel, one instrument whose keys all play a looping square wave.
std::vector<uint8_t> SquareSong() {
  BuildModule m;
  m.channels = 1;
  BuildInstrument instrument;
  for (uint32_t& k : instrument.keyMap) k = 1;  // setting 1, no key pitch
  m.instruments.push_back(instrument);
  BuildSetting setting;
  setting.loopStart = 0;
  setting.loopEnd = 100;
  setting.flags = 1;  // loop
  m.settings.push_back(setting);
  BuildSample sample;
  sample.frameCount = 100;
  sample.rate = 22050;
  for (int i = 0; i < 100; ++i) sample.data.push_back(static_cast<uint8_t>(i < 50 ? 100 : -100));
  m.samples.push_back(sample);
  Group(m.stream, 0, {Event(mf::EventCommand::SetInstrument, 0, {1})});
  Group(m.stream, kNoteTick, {Event(mf::EventCommand::NoteOn, 0, {60})});
  Group(m.stream, kNoteTicks, {Event(mf::EventCommand::KeyOff, 0, {0})});
  Group(m.stream, 0, {Event(mf::EventCommand::EndOfSong, 0, {0})});
  return Bytes(m);
}

void Tick() { PlayerTick(); }

struct Wav {
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  w.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(f, w.samples.data(), info.frames);
  sf_close(f);
  return w;
}

class PlaybackTest : public ::testing::TestWithParam<pc::DspGeneration> {};

TEST_P(PlaybackTest, AModulePlaysThroughDriverCardMixerAndPlayerIntoAWav) {
  const pc::DspGeneration generation = GetParam();
  const std::string name = "song_" + std::to_string(static_cast<int>(generation));
  const std::string wavPath = testing_support::TempPath(name + ".wav");
  const std::string program =
      testing_support::WriteTemp(testing_support::ProgramWithArchive({{"song    .dms", SquareSong()}}), name + ".bin");

  pc::SoundCardConfig card;
  card.generation = generation;
  pc::MachineConfig config;
  config.programPath = program;
  config.environment = {pc::BlasterString(card)};
  pc::Machine machine(config);
  pc::DmaControllers& dma = pc::AttachDma(machine);
  pc::SoundCard& sb = pc::AttachSoundCard(machine, dma, card);
  host::RecordedAudio recorded;
  std::string error;
  ASSERT_TRUE(recorded.OpenWav(wavPath, error)) << error;
  {
    std::lock_guard lock(machine.deviceLock());
    sb.SetOutput(&recorded);
  }

  ASSERT_TRUE(ArchiveInit());
  ASSERT_NE(SoundDetect(), 0u);
  outputRate = 22050;
  ASSERT_EQ(SoundInit(), 1);
  const uint32_t rate = outputRate;
  const pc::Time started = machine.Now();
  Module* module = LoadModule("music/song.dms");
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(StartModule(module), 1);
  ASSERT_EQ(TimerStart(Tick, 70), 1);
  for (int i = 0; i < kSongFrames; ++i) pc::FramePresented();
  TimerStop();
  const pc::Time stopped = machine.Now();
  FreeModule(module);
  EXPECT_EQ(SoundShutdown(), 1);
  ArchiveShutdown();
  {
    std::lock_guard lock(machine.deviceLock());
    sb.SetOutput(nullptr);
    EXPECT_EQ(sb.underruns(), 0u);
  }
  ASSERT_TRUE(recorded.Finish(error)) << error;

  const Wav wav = ReadWav(wavPath);
  ASSERT_EQ(wav.rate, static_cast<int>(rate));
  ASSERT_EQ(wav.channels, outputChannels);
  const size_t frames = wav.samples.size() / wav.channels;
  // As long as the card played: from its start to its reset, within a block.
  const double seconds = static_cast<double>(stopped - started) / pc::kSecond;
  EXPECT_NEAR(static_cast<double>(frames) / rate, seconds, 2.0 / 64);

  // Quiet until the note: its tick plus the two blocks the output runs behind the mixer.
  auto loud = [&](size_t frame) {
    for (int c = 0; c < wav.channels; ++c)
      if (std::abs(wav.samples[frame * wav.channels + c]) > 2000) return true;
    return false;
  };
  size_t first = 0;
  while (first < frames && !loud(first)) ++first;
  ASSERT_LT(first, frames) << "the note never sounded";
  const double noteAt = static_cast<double>(first) / rate;
  EXPECT_GT(noteAt, (kNoteTick - 1) / 70.0);
  EXPECT_LT(noteAt, (kNoteTick + 2) / 70.0 + 3.0 / 64);
  size_t last = frames;
  while (last > 0 && !loud(last - 1)) --last;
  EXPECT_NEAR(static_cast<double>(last - first) / rate, kNoteTicks / 70.0, 4.0 / 64);

  // A square wave, not a constant: both half-waves are there, at the level the mixer gives them.
  int16_t low = 0, high = 0;
  for (size_t i = first * wav.channels; i < last * wav.channels; ++i) {
    low = std::min(low, wav.samples[i]);
    high = std::max(high, wav.samples[i]);
  }
  EXPECT_GT(high, 4000);
  EXPECT_LT(low, -4000);
  EXPECT_LT(high, 32000) << "clipped";
  EXPECT_GT(low, -32000) << "clipped";
}

INSTANTIATE_TEST_SUITE_P(EveryGeneration, PlaybackTest,
                         ::testing::Values(pc::DspGeneration::V1, pc::DspGeneration::V200, pc::DspGeneration::V201,
                                           pc::DspGeneration::V3, pc::DspGeneration::V4));

}  // namespace
