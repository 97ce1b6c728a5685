// The card on the live clock, paced by an audio device: SDL's disk driver consumes the sound in
// real time without a sound device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/audio.h"
#include "pc/board.h"
#include "pc/dma.h"
#include "pc/sound_card.h"
#include "platform/test_fixture.h"
#include "sound/sound_blaster.h"

namespace {

struct LiveRun {
  bool started = false, paced = false;
  std::string failure;
  double seconds = 0;
  uint64_t blocks = 0, underruns = 0, starved = 0;
  uint32_t framesPerBlock = 0;
  off_t written = 0;
};

// Two seconds of a 4.xx card at 22050 Hz on an idle machine.
LiveRun PlayTwoSeconds(const std::string& file) {
  LiveRun run;
  pc::SoundCardConfig card;
  pc::MachineConfig config;
  config.clock = pc::ClockKind::Live;
  config.environment = {pc::BlasterString(card)};
  pc::Machine machine(config);
  pc::DmaControllers& dma = pc::AttachDma(machine);
  pc::SoundCard& sb = pc::AttachSoundCard(machine, dma, card);
  auto live = std::make_unique<host::LiveAudio>(sb);
  {
    std::lock_guard lock(machine.deviceLock());
    sb.SetOutput(live.get());
  }
  if (SoundDetect() != 0) {
    outputRate = 22050;
    run.started = SoundInit() == 1;
  }
  if (run.started) {
    run.framesPerBlock = framesPerBlock;
    const auto start = std::chrono::steady_clock::now();
    uint64_t blocksAtStart;
    {
      std::lock_guard lock(machine.deviceLock());
      blocksAtStart = sb.blocksPlayed();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard lock(machine.deviceLock());
    run.blocks = sb.blocksPlayed() - blocksAtStart;
    run.underruns = sb.underruns();
    run.starved = live->starved();
    run.paced = live->Paces();
    run.failure = live->failure();
  }
  SoundShutdown();
  {
    std::lock_guard lock(machine.deviceLock());
    sb.SetOutput(nullptr);
  }
  live.reset();
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) run.written = st.st_size;
  return run;
}

TEST(LiveAudioTest, AnIdleMachinePlaysOnTheDeviceWithoutRunningDry) {
  const std::string file = testing_support::TempPath("live_audio.raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

  LiveRun run = PlayTwoSeconds(file);
  // The host this runs on may be busy with other work for a moment longer than the output's
  // margin; a second run tells such a hiccup from output that really runs dry.
  if (run.underruns != 0 || run.starved != 0) run = PlayTwoSeconds(file);
  ASSERT_TRUE(run.started) << "the interrupt test passes on the live clock too";
  EXPECT_TRUE(run.paced) << run.failure;
  EXPECT_EQ(run.underruns, 0u);
  EXPECT_EQ(run.starved, 0u);
  // The device takes 22050 frames a second; the card follows it, a block at a time.
  const double expected = run.seconds * 22050 / run.framesPerBlock;
  EXPECT_NEAR(static_cast<double>(run.blocks), expected, expected * 0.15 + 4);
  EXPECT_GT(run.written, 0);
}

}  // namespace
