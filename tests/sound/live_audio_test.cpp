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

TEST(LiveAudioTest, AnIdleMachinePlaysOnTheDeviceWithoutRunningDry) {
  // SDL picks its driver from the environment when its audio starts, so both variables are set
  // before LiveAudio is constructed.
  const std::string file = testing_support::TempPath("live_audio.raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

  pc::SoundCardConfig card;  // 4.xx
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

  ASSERT_NE(SoundDetect(), 0u);
  outputRate = 22050;
  ASSERT_EQ(SoundInit(), 1) << "the interrupt test passes on the live clock too";
  const auto start = std::chrono::steady_clock::now();
  // The interrupt test in SoundInit has already used the card, so the count is taken from a
  // baseline and not from zero.
  uint64_t blocksAtStart;
  {
    std::lock_guard lock(machine.deviceLock());
    blocksAtStart = sb.blocksPlayed();
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The elapsed time is measured because sleep_for may overrun the two seconds.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t blocks, underruns, starved;
  {
    std::lock_guard lock(machine.deviceLock());
    blocks = sb.blocksPlayed() - blocksAtStart;
    underruns = sb.underruns();
    starved = live->starved();
    EXPECT_TRUE(live->Paces()) << live->failure();
  }
  EXPECT_EQ(SoundShutdown(), 1);
  {
    std::lock_guard lock(machine.deviceLock());
    // The card was given a raw pointer to the output, so it is detached under the lock before
    // live.reset() destroys the object.
    sb.SetOutput(nullptr);
  }
  live.reset();

  EXPECT_EQ(underruns, 0u) << starved << " of them with the device's queue empty";
  // The device takes 22050 frames a second; the card follows it, a block at a time.
  const double expected = seconds * 22050 / framesPerBlock;
  // At 344 frames a block, two seconds come to about 128 blocks; 15 percent plus 4 then allows
  // about 23 either way.
  EXPECT_NEAR(static_cast<double>(blocks), expected, expected * 0.15 + 4);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A file with bytes in it shows that SDL's disk driver took the sound.
  EXPECT_GT(st.st_size, 0);
}

}  // namespace
