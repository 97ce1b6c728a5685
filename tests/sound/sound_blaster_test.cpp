/*
 * Runs the Sound Blaster driver against an emulated card and checks both what the driver reports
 * and what the card was told. A Rig builds a machine with one card and a BLASTER string;
 * SoundDetect then fills the driver's globals, the test chooses outputRate, and SoundInit starts
 * the output. Virtual time passes only when a test advances it, after which the card's logs, the
 * DMA registers and the captured bytes can be compared. The order matters, because detection
 * overwrites outputRate with the card's maximum. The driver's state is global, so each Rig shuts
 * the sound down when it is destroyed.
 */
#include "sound/sound_blaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/board.h"
#include "pc/dma.h"
#include "pc/sound_card.h"

namespace {

using pc::DspGeneration;

// Joins the data of successive calls into one stream, but keeps only the format of the latest
// call.
struct Capture : pc::SoundOutput {
  std::vector<uint8_t> bytes;
  pc::SoundFormat format;
  void Play(const pc::SoundFormat& f, const uint8_t* data, uint32_t n) override {
    format = f;
    bytes.insert(bytes.end(), data, data + n);
  }
};

pc::MachineConfig ConfigWith(std::vector<std::string> environment, uint32_t lowMemoryFirst) {
  pc::MachineConfig config;
  config.environment = std::move(environment);
  config.lowMemoryFirst = lowMemoryFirst;
  return config;
}

// A machine with one card and the given environment.
struct Rig {
  Rig(pc::SoundCardConfig card, std::vector<std::string> environment, uint32_t lowMemoryFirst = 0x10000)
      : machine(ConfigWith(std::move(environment), lowMemoryFirst)),
        dma(pc::AttachDma(machine)),
        card(pc::AttachSoundCard(machine, dma, card)) {
    // The constructor's parameter hides the member of the same name, so this-> is needed to reach
    // the attached card.
    this->card.SetOutput(&capture);
  }
  // The PATH entry in front makes the driver's search pass over another string before it finds
  // BLASTER.
  Rig(DspGeneration generation, const std::string& blaster, int line = 5)
      : Rig(Card(generation, line), {"PATH=C:\\DOS", "BLASTER=" + blaster}) {}
  // Members are destroyed in reverse order, so capture goes before the machine; the card must let
  // go of it first. The lock is released at the end of this body, while the machine still exists.
  // A test that has already shut the sound down loses nothing, as a second shutdown only returns
  // 0.
  ~Rig() {
    SoundShutdown();
    std::lock_guard lock(machine.deviceLock());
    card.SetOutput(nullptr);
  }
  static pc::SoundCardConfig Card(DspGeneration generation, int line = 5) {
    pc::SoundCardConfig c;
    c.generation = generation;
    c.irq = line;
    return c;
  }
  void PlayBlocks(int n) {
    // A block lasts at most 1/64 second, because its frame count is rounded down. The extra 1/640,
    // a tenth of a block, carries the clock past the end of the last one.
    machine.AdvanceTo(machine.Now() + n * (pc::kSecond / 64) + pc::kSecond / 640);
    machine.DrainInterrupts();
  }
  // Where the DMA channel's base registers point, and how many bytes they cover.
  uint32_t DmaStart(int ch) const {
    const pc::DmaChannel& c = dma.channel(ch);
    if (ch < 4) return (uint32_t{c.page} << 16) | c.baseAddress;
    // Channels from 4 up count in 16-bit words, so the base address is doubled and supplies
    // address bit 16 itself; the page's lowest bit is dropped. Page 0x03 with base 0x8000 gives
    // 0x20000 + 0x10000 = 0x30000.
    return (uint32_t{c.page & 0xFEu} << 16) | (uint32_t{c.baseAddress} << 1);
  }
  // The count register holds one less than the number of transfers: 2755 on channel 5 means 2756
  // words, or 5512 bytes.
  uint32_t DmaBytes(int ch) const { return (uint32_t{dma.channel(ch).baseCount} + 1) * (ch < 4 ? 1 : 2); }
  uint8_t Mask(uint16_t port) { return machine.In(port); }
  // Forgets what the interrupt test played, so that only the output from here on counts.
  void CountFromHere() {
    std::lock_guard lock(machine.deviceLock());
    capture.bytes.clear();
    blocksBefore = card.blocksPlayed();
    // That block is already in the log but belongs to the output being measured, so the index
    // steps back by one to include it.
    logBefore = card.blockLog().size() - 1;  // the block that SoundInit started
  }
  uint64_t blocksSince() const { return card.blocksPlayed() - blocksBefore; }
  uint64_t blocksBefore = 0;
  size_t logBefore = 0;

  pc::Machine machine;
  pc::DmaControllers& dma;
  pc::SoundCard& card;
  Capture capture;
};

TEST(SoundDetectTest, ReadsBlasterAndTellsTheCardClass) {
  // The defaults fill the rows where nothing is found; those rows stop after the marker check and
  // the other fields are not read. For the 4.xx card the expected dma is the H channel, not the D
  // channel.
  const struct {
    DspGeneration generation;
    const char* blaster;
    bool found;
    uint16_t port = 0;
    uint8_t line = 0, dma = 0, channels = 0, bits = 0;
    uint32_t maximumRate = 0;
    uint16_t cls = 0;
  } cases[] = {
      {DspGeneration::V4, "A220 I5 D1 H5 T6", true, 0x220, 5, 5, 2, 16, 45056, 0x400},
      {DspGeneration::V4, "A220 I5 D1 T6", false},  // a 4.xx card needs its 16-bit channel
      {DspGeneration::V201, "A220 I7 D1 T3", true, 0x220, 7, 1, 1, 8, 44100, 0x201},
      {DspGeneration::V4, "a220 i5 d1 h5 t6", true, 0x220, 5, 5, 2, 16, 45056, 0x400},
      {DspGeneration::V200, "a220 p330 i5 d1 t3", true, 0x220, 5, 1, 1, 8, 22050, 0x200},
      {DspGeneration::V1, "A220 I2 D3 T1", true, 0x220, 2, 3, 1, 8, 22050, 0x100},
      {DspGeneration::V3, "T4  A220 I10 D0", true, 0x220, 10, 0, 2, 8, 22050, 0x300},
      {DspGeneration::V201, "A2b0 I5 D1", false},   // lower-case hexadecimal is no port
      {DspGeneration::V201, "A2B0 I5 D1", false},   // not one of the card's ports
      {DspGeneration::V201, "A240 I5 D1", false},   // nothing answers at 0x240
      {DspGeneration::V201, "A220 I4 D1", false},   // not a line the card offers
      {DspGeneration::V201, "A220 D1", false},      // no line at all
      {DspGeneration::V201, "A220 I5 D2", false},   // no 8-bit channel 2
      {DspGeneration::V4, "A220 I5 D1 H4", false},  // channel 4 is the cascade
      {DspGeneration::V201, "A10220 I5 D1", false}, // too large to be a port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blaster);
    Rig rig(c.generation, c.blaster);
    const uint32_t marker = SoundDetect();
    EXPECT_EQ(marker, c.found ? 0x5342u : 0u);
    EXPECT_EQ(soundMarker, marker);
    if (!c.found) continue;
    EXPECT_EQ(basePort, c.port);
    EXPECT_EQ(irq, c.line);
    EXPECT_EQ(dmaChannel, c.dma);
    EXPECT_EQ(outputChannels, c.channels);
    EXPECT_EQ(outputBits, c.bits);
    EXPECT_EQ(outputRate, c.maximumRate);
    EXPECT_EQ(dspClass, c.cls);
    EXPECT_EQ(voiceLimit, 16);
  }
}

TEST(SoundDetectTest, FindsOnlyAStringThatBeginsWithTheName) {
  // The name must match from the first character up to the equals sign, which rules out XBLASTER
  // and BLASTERS. The 300-character string checks that the search gets past a very long entry.
  const struct {
    std::vector<std::string> environment;
    bool found;
  } cases[] = {
      {{}, false},
      {{"XBLASTER=A220 I5 D1", "BLASTERS=A220 I5 D1"}, false},
      {{"COMSPEC=C:\\COMMAND.COM", std::string(300, 'x'), "BLASTER=A220 I5 D1"}, true},
  };
  for (const auto& c : cases) {
    Rig rig(Rig::Card(DspGeneration::V201), c.environment);
    EXPECT_EQ(SoundDetect() != 0, c.found);
  }
}

TEST(SoundDetectTest, ACardThatStopsAnsweringFailsInsteadOfHanging) {
  pc::SoundCardConfig card = Rig::Card(DspGeneration::V4);
  card.hangsAfterReset = true;
  // The string is complete for a 4.xx card, so the zero below comes from the silent card and not
  // from a missing setting.
  Rig rig(card, {"BLASTER=A220 I5 D1 H5"});
  EXPECT_EQ(SoundDetect(), 0u);
}

TEST(SoundInitTest, RateTimeConstantAndStartCommandPerClass) {
  // With command 0x40 the rate is 1000000 / (256 - constant): 0xD2 is 210, and 1000000 / 46 gives
  // 21739. A 3.xx card plays stereo, so its constant covers both channels: 0xE9 gives 43478, or
  // 21739 a channel. Command 0x41 carries the rate itself, high byte first: 0xAC44 is 44100. The
  // frames are the rate divided by 64 and rounded down, so 21739 gives 339.
  const struct {
    DspGeneration generation;
    const char* blaster;
    uint32_t request;
    std::vector<uint8_t> rateCommand;
    uint32_t rate;
    uint8_t highSpeed;
    uint32_t frames;
    std::vector<uint8_t> start;  // the command that starts the output
  } cases[] = {
      {DspGeneration::V201, "A220 I5 D1", 11025, {0x40, 0xA5}, 10989, 0, 171, {0x1C}},
      {DspGeneration::V201, "A220 I5 D1", 22050, {0x40, 0xD2}, 21739, 0, 339, {0x1C}},
      {DspGeneration::V201, "A220 I7 D1 T3", 44100, {0x40, 0xE9}, 43478, 1, 679, {0x90}},
      {DspGeneration::V200, "A220 I5 D1", 22050, {0x40, 0xD2}, 21739, 0, 339, {0x1C}},
      {DspGeneration::V1, "A220 I5 D1", 22050, {0x40, 0xD2}, 21739, 0, 339, {0x14, 0x52, 0x01}},
      {DspGeneration::V3, "A220 I5 D1", 22050, {0x40, 0xE9}, 21739, 1, 339, {0x90}},
      {DspGeneration::V3, "A220 I5 D1", 11025, {0x40, 0xD2}, 10869, 0, 169, {0x1C}},
      {DspGeneration::V4, "A220 I5 D1 H5", 44100, {0x41, 0xAC, 0x44}, 44100, 0, 689, {0xB6, 0x20, 0x61, 0x05}},
      {DspGeneration::V4, "A220 I5 D1 H5", 11025, {0x41, 0x2B, 0x11}, 11025, 0, 172, {0xB6, 0x20, 0x57, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " on " + std::to_string(int(c.generation)));
    // The card has to sit on the line named in the string, or SoundInit would fail its interrupt
    // test.
    const int line = std::string(c.blaster).find("I7") != std::string::npos ? 7 : 5;
    Rig rig(c.generation, c.blaster, line);
    ASSERT_NE(SoundDetect(), 0u);
    outputRate = c.request;
    ASSERT_EQ(SoundInit(), 1);
    rig.CountFromHere();
    // SoundInit replaces the requested rate with the one the card can really produce, so 22050
    // comes back as 21739 on time-constant cards.
    EXPECT_EQ(outputRate, c.rate);
    EXPECT_EQ(highSpeed, c.highSpeed);
    EXPECT_EQ(framesPerBlock, c.frames);
    EXPECT_EQ(blockBytes, c.frames * outputChannels * outputBits / 8);

    std::vector<std::vector<uint8_t>> log;
    {
      std::lock_guard lock(rig.machine.deviceLock());
      log = rig.card.commandLog();
    }
    ASSERT_GE(log.size(), 3u);
    // The last three commands: the rate, speaker on (time-constant cards), the start.
    const size_t n = log.size();
    EXPECT_EQ(log[n - 1], c.start);
    // On these two generations the block length travels inside the start command: 339 bytes less
    // one is 0x0152, sent as 0x52, 0x01. The others receive it beforehand through command 0x48.
    if (c.generation == DspGeneration::V1 || c.generation == DspGeneration::V4) {
      EXPECT_EQ(log[n - 2], (std::vector<uint8_t>{0xD1}));
      EXPECT_EQ(log[n - 3], c.rateCommand);
    } else {
      const uint32_t len = c.frames * outputChannels - 1;
      EXPECT_EQ(log[n - 2], (std::vector<uint8_t>{0x48, uint8_t(len), uint8_t(len >> 8)}));
      EXPECT_EQ(log[n - 3], (std::vector<uint8_t>{0xD1}));
      EXPECT_EQ(log[n - 4], c.rateCommand);
    }

    // The card really plays in that format, and every block's interrupt is answered in time.
    rig.PlayBlocks(8);
    std::lock_guard lock(rig.machine.deviceLock());
    EXPECT_EQ(rig.card.format().rate, c.rate);
    EXPECT_EQ(rig.card.format().channels, outputChannels);
    EXPECT_EQ(rig.card.format().bits, outputBits);
    // One interrupt fewer than the eight block periods is accepted as margin.
    EXPECT_GE(rig.card.interruptsRaised(), 7u);
    EXPECT_EQ(rig.card.underruns(), 0u);
    EXPECT_EQ(rig.capture.bytes.size(), rig.blocksSince() * blockBytes);
  }
}

TEST(SoundInitTest, ACardOnLineTenPassesTheInterruptTest) {
  Rig rig(Rig::Card(DspGeneration::V4, 10), {"BLASTER=A220 I10 D1 H5 T6"});
  ASSERT_NE(SoundDetect(), 0u);
  const uint8_t master = rig.Mask(0x21), slave = rig.Mask(0xA1);
  outputRate = 22050;
  ASSERT_EQ(SoundInit(), 1);
  EXPECT_EQ(rig.Mask(0x21), master) << "the interrupt test puts the masks back";
  EXPECT_EQ(rig.Mask(0xA1), slave & ~0x04) << "only the card's line is opened for good";
  rig.PlayBlocks(4);
  std::lock_guard lock(rig.machine.deviceLock());
  EXPECT_GE(rig.card.interruptsRaised(), 4u);
  EXPECT_EQ(rig.card.underruns(), 0u);
}

TEST(SoundInitTest, AWrongLineFailsTheInterruptTestAndLeavesNothingBehind) {
  Rig rig(Rig::Card(DspGeneration::V201, 7), {"BLASTER=A220 I5 D1 T3"});
  ASSERT_NE(SoundDetect(), 0u);
  const pc::Vector before = rig.machine.GetVector(0x0D);
  const uint8_t master = rig.Mask(0x21), slave = rig.Mask(0xA1);
  // Taken after detection, so the comparison below covers just what SoundInit allocated.
  const int64_t live = rig.machine.liveAllocations();
  outputRate = 22050;
  EXPECT_EQ(SoundInit(), 0);
  EXPECT_EQ(soundMarker, 0u);
  EXPECT_EQ(rig.machine.GetVector(0x0D).offset, before.offset);
  EXPECT_EQ(rig.Mask(0x21), master);
  EXPECT_EQ(rig.Mask(0xA1), slave);
  EXPECT_EQ(rig.machine.liveAllocations(), live);
}

TEST(SoundInitTest, BlocksNeverStraddleADmaPage) {
  // A DMA transfer cannot carry into the page register, so a buffer has to stay within 64 KB on a
  // byte channel and within 128 KB on a word channel.
  const struct {
    DspGeneration generation;
    const char* blaster;
    int channel;
    uint32_t page;
  } cards[] = {
      {DspGeneration::V201, "A220 I5 D1", 1, 0x10000},
      {DspGeneration::V4, "A220 I5 D1 H5", 5, 0x20000},
  };
  for (const auto& card : cards) {
    int moved = 0;
    // Memory that starts anywhere up to a page boundary, and some that starts at one (0x30000 is
    // a boundary for the byte channels only).
    for (uint32_t first = 0x1E000; first < 0x20100; first += 0x1F0) {
      for (uint32_t base : {0u, 0x10000u}) {
        const uint32_t at = first + base;
        SCOPED_TRACE(std::to_string(card.channel) + " from " + std::to_string(at));
        Rig rig(Rig::Card(card.generation), {std::string("BLASTER=") + card.blaster}, at);
        ASSERT_NE(SoundDetect(), 0u);
        outputRate = 44100;
        ASSERT_EQ(SoundInit(), 1);
        const uint32_t start = rig.DmaStart(card.channel);
        const uint32_t bytes = rig.DmaBytes(card.channel);
        EXPECT_EQ(bytes, 2 * blockBytes);
        EXPECT_EQ(start / card.page, (start + bytes - 1) / card.page);
        EXPECT_EQ(rig.machine.low() + start, SoundDmaBlocks());
        EXPECT_GE(start, at);
        // The blocks start at the first 16-byte boundary or move up to the page boundary. That
        // move is shorter than the pair itself, so four block lengths bound the end.
        EXPECT_LE(start + bytes, ((at + 15) & ~15u) + 4 * blockBytes);
        if (start != ((at + 15) & ~15u)) ++moved;
        // The card plays from exactly there.
        rig.PlayBlocks(3);
        std::lock_guard lock(rig.machine.deviceLock());
        EXPECT_EQ(rig.card.underruns(), 0u);
      }
    }
    EXPECT_GT(moved, 0) << "some placements had to move to the boundary";
  }
}

TEST(SoundInitTest, FirstGenerationCardsRestartExactlyOneBlockPerInterrupt) {
  Rig rig(DspGeneration::V1, "A220 I5 D1 T1");
  ASSERT_NE(SoundDetect(), 0u);
  outputRate = 22050;
  ASSERT_EQ(SoundInit(), 1);
  rig.CountFromHere();
  // Bit 0x10 of the DMA mode is auto-initialise. Without it the channel stops after one block, and
  // the interrupt handler has to program the next.
  EXPECT_EQ(rig.dma.channel(1).mode & 0x10, 0) << "no auto-initialise on this card";
  const uint32_t first = rig.DmaStart(1);
  const uint64_t interruptsBefore = rig.card.interruptsRaised();
  rig.PlayBlocks(10);
  std::lock_guard lock(rig.machine.deviceLock());
  const auto& blocks = rig.card.blockLog();
  const size_t starts = blocks.size() - rig.logBefore;
  ASSERT_GE(starts, 10u);
  EXPECT_EQ(starts, rig.card.interruptsRaised() - interruptsBefore + 1)
      << "one start per interrupt, plus the first";
  // The blocks take turns: the one just played is refilled while the other plays.
  for (size_t k = 0; k < starts; ++k) {
    SCOPED_TRACE(k);
    const auto& b = blocks[rig.logBefore + k];
    EXPECT_EQ(b.command, 0x14);
    EXPECT_EQ(b.units, blockBytes);
    // Even starts play the first half of the buffer and odd starts the second, so the address
    // alternates between first and first + blockBytes.
    EXPECT_EQ(b.dmaPhysical, first + (k % 2) * blockBytes);
  }
  EXPECT_EQ(rig.card.underruns(), 0u);
  EXPECT_EQ(rig.capture.bytes.size(), rig.blocksSince() * blockBytes);
}

TEST(SoundShutdownTest, RestoresVectorMaskBitAndMixerRegister) {
  for (bool maskedBefore : {true, false}) {
    SCOPED_TRACE(maskedBefore);
    Rig rig(DspGeneration::V3, "A220 I5 D1 T4");
    {
      std::lock_guard lock(rig.machine.deviceLock());
      // A bit that is set beforehand shows whether the driver changes only its own: 0x20 must
      // become 0x22 while playing and return to 0x20 afterwards.
      rig.card.SetMixerRegister(0x0E, 0x20);
    }
    rig.machine.Out(0x21, maskedBefore ? 0xB8 : 0x98);
    const pc::Vector before = rig.machine.GetVector(0x0D);
    const int64_t live = rig.machine.liveAllocations();
    ASSERT_NE(SoundDetect(), 0u);
    outputRate = 22050;
    ASSERT_EQ(SoundInit(), 1);
    EXPECT_EQ(rig.Mask(0x21) & 0x20, 0);
    EXPECT_EQ(rig.machine.GetVector(0x0D).offset, SoundInterrupt);
    {
      std::lock_guard lock(rig.machine.deviceLock());
      EXPECT_EQ(rig.card.mixerRegister(0x0E), 0x22);
    }
    rig.PlayBlocks(2);

    EXPECT_EQ(SoundShutdown(), 1);
    EXPECT_EQ(rig.machine.GetVector(0x0D).offset, before.offset);
    EXPECT_EQ(rig.Mask(0x21), maskedBefore ? 0xB8 : 0x98);
    EXPECT_EQ(rig.machine.liveAllocations(), live);
    {
      std::lock_guard lock(rig.machine.deviceLock());
      EXPECT_EQ(rig.card.mixerRegister(0x0E), 0x20);
      EXPECT_FALSE(rig.card.playing());
      EXPECT_FALSE(rig.card.highSpeed()) << "high-speed mode ends with the reset";
    }
    EXPECT_EQ(SoundShutdown(), 0) << "a second shutdown has nothing left to undo";
    EXPECT_EQ(rig.machine.GetVector(0x0D).offset, before.offset);
  }
}

TEST(SoundShutdownTest, WithoutOutputThereIsNothingToShutDown) {
  Rig rig(DspGeneration::V4, "A220 I5 D1 H5");
  EXPECT_EQ(SoundShutdown(), 0);
  ASSERT_NE(SoundDetect(), 0u);
  const pc::Vector before = rig.machine.GetVector(0x0D);
  // Detection alone installs no handler, so shutdown reports 0 and the vector checked below is
  // unchanged.
  EXPECT_EQ(SoundShutdown(), 0) << "detected, but never started";
  EXPECT_EQ(rig.machine.GetVector(0x0D).offset, before.offset);
}

TEST(SoundInitTest, EveryFailedAllocationLeavesTheCardSilentAndTheVectorAlone) {
  // Fails the first allocation, then the second, and so on. Once nth exceeds the number SoundInit
  // makes, the call succeeds, and the loop checks instead that shutdown returns all the memory.
  for (int nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    Rig rig(DspGeneration::V4, "A220 I5 D1 H5");
    ASSERT_NE(SoundDetect(), 0u);
    outputRate = 44100;
    const pc::Vector before = rig.machine.GetVector(0x0D);
    const uint8_t master = rig.Mask(0x21);
    const int64_t live = rig.machine.liveAllocations();
    rig.machine.FailAllocation(nth);
    const int result = SoundInit();
    // The failure is switched off at once so that it cannot hit an allocation made later in the
    // pass.
    rig.machine.FailAllocation(0);
    if (result == 1) {
      EXPECT_EQ(SoundShutdown(), 1);
      EXPECT_EQ(rig.machine.liveAllocations(), live);
      continue;
    }
    EXPECT_EQ(soundMarker, 0u);
    EXPECT_EQ(rig.machine.GetVector(0x0D).offset, before.offset);
    EXPECT_EQ(rig.Mask(0x21), master);
    EXPECT_EQ(rig.machine.liveAllocations(), live);
    // Time moves on by two blocks, so that output left running or an interrupt still pending would
    // have a chance to show.
    rig.PlayBlocks(2);
    std::lock_guard lock(rig.machine.deviceLock());
    EXPECT_FALSE(rig.card.playing());
  }
}

}  // namespace
