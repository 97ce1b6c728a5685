/*
 * Drives an emulated Sound Blaster style card through its I/O ports, on a machine whose time moves
 * when a test advances it. A CardRig wires machine, DMA, card and interrupt handler together; a
 * test then resets the DSP, programs a DMA channel, sends DSP commands and advances the clock by
 * whole blocks. Finished audio lands in the rig's Capture, while CardHandler counts interrupts in
 * globals shared by all tests. The DMA channel has to be programmed before the DSP start command,
 * because playback begins with that command.
 */
#include "pc/sound_card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "pc/board.h"
#include "pc/dma.h"

namespace {

constexpr uint16_t kBase = 0x220;

// Appends the samples of every Play call and notes the machine time of each, so times has one
// entry per delivery. The format is overwritten each time and shows the latest one.
struct Capture : pc::SoundOutput {
  std::vector<uint8_t> bytes;
  std::vector<pc::Time> times;
  pc::SoundFormat format;
  void Play(const pc::SoundFormat& f, const uint8_t* data, uint32_t n) override {
    format = f;
    bytes.insert(bytes.end(), data, data + n);
    times.push_back(pc::Machine::Current().Now());
  }
};

std::atomic<int> handled{0};
std::atomic<bool> acknowledge{true};
std::atomic<uint16_t> ackPort{kBase + 0x0E};

// Reading the acknowledge port lowers the card's request; the write to port 0x20 then ends the
// interrupt at the controller. The second step runs even when acknowledge is false, so a missing
// next interrupt is due to the card's line and not to a controller still in service.
void CardHandler() {
  pc::Machine& m = pc::Machine::Current();
  ++handled;
  if (acknowledge) m.In(ackPort);
  m.Out(0x20, 0x20);
}

struct CardRig {
  explicit CardRig(pc::DspGeneration generation) {
    pc::SoundCardConfig config;
    config.generation = generation;
    card = &pc::AttachSoundCard(machine, dma, config);
    card->SetOutput(&capture);
    // The handler's globals outlive a rig, so each new rig puts them back to their defaults. A
    // test that wants other values must set them after building the rig.
    handled = 0;
    acknowledge = true;
    ackPort = kBase + 0x0E;
    machine.SetVector(0x0D, {pc::Machine::kCodeSelector, CardHandler});
    machine.Out(0x21, 0x00);  // the BIOS leaves line 5 masked
  }
  // Members are destroyed in reverse order, so capture goes before machine. The card has to let go
  // of it first, under the device lock.
  ~CardRig() {
    std::lock_guard lock(machine.deviceLock());
    card->SetOutput(nullptr);
  }

  // Pulses the reset port, with holdReads port reads stretching the pulse, then polls the read
  // status up to 512 times. Success needs both bit 7 set and the answer byte 0xAA, which this call
  // consumes.
  bool Reset(int holdReads = 4) {
    machine.Out(kBase + 6, 1);
    for (int i = 0; i < holdReads; ++i) machine.In(kBase + 6);
    machine.Out(kBase + 6, 0);
    for (int i = 0; i < 512; ++i)
      if (machine.In(kBase + 0x0E) & 0x80) return machine.In(kBase + 0x0A) == 0xAA;
    return false;
  }
  void Dsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) machine.Out(kBase + 0x0C, b);
  }
  // Auto-initialised DMA over `bytes` of memory at `physical` on a byte or word channel.
  void ProgramAuto(int ch, uint32_t physical, uint32_t bytes) {
    uint32_t address = physical, count = bytes;
    if (ch >= 4) {
      // Word channels count in 16-bit words inside a 128 KB page: the page keeps address bits 17
      // and up, and the offset is halved. For 0x40000 this gives page 4 and offset 0, and 1764
      // bytes become 882 words.
      address = (physical & 0xFE0000) | ((physical >> 1) & 0xFFFF);
      count /= 2;
    }
    static constexpr uint16_t kAddress[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
    const bool second = ch >= 4;
    // The channel stays masked while its registers change, so no transfer can run on a
    // half-written address or count. The last write of this method unmasks it.
    machine.Out(second ? 0xD4 : 0x0A, static_cast<uint8_t>((ch & 3) | 4));
    // Resets the low/high byte flip-flop, without which the address and count bytes below could
    // land in swapped halves.
    machine.Out(second ? 0xD8 : 0x0C, 0);
    // 0x58 means single transfer, auto-initialise, and read from memory to the device.
    machine.Out(second ? 0xD6 : 0x0B, static_cast<uint8_t>(0x58 | (ch & 3)));
    machine.Out(kAddress[ch], static_cast<uint8_t>(address));
    machine.Out(kAddress[ch], static_cast<uint8_t>(address >> 8));
    machine.Out(pc::DmaControllers::kPagePort[ch], static_cast<uint8_t>(address >> 16));
    const uint16_t countPort = static_cast<uint16_t>(kAddress[ch] + (second ? 2 : 1));
    // The controller runs one transfer more than the programmed count, so 200 bytes are written as
    // 199.
    machine.Out(countPort, static_cast<uint8_t>(count - 1));
    machine.Out(countPort, static_cast<uint8_t>((count - 1) >> 8));
    machine.Out(second ? 0xD4 : 0x0A, static_cast<uint8_t>(ch & 3));
  }

  pc::Machine machine;
  pc::DmaControllers& dma = pc::AttachDma(machine);
  pc::SoundCard* card = nullptr;
  Capture capture;
};

TEST(SoundCardTest, ResetAnswersAndVersionNamesTheGeneration) {
  const struct {
    pc::DspGeneration generation;
    uint8_t major, minor;
  } cases[] = {
      {pc::DspGeneration::V1, 1, 5},   {pc::DspGeneration::V200, 2, 0}, {pc::DspGeneration::V201, 2, 1},
      {pc::DspGeneration::V3, 3, 2},   {pc::DspGeneration::V4, 4, 5},
  };
  for (const auto& c : cases) {
    CardRig rig(c.generation);
    EXPECT_FALSE(rig.Reset(0)) << "a pulse shorter than 3 us is no reset";
    ASSERT_TRUE(rig.Reset());
    EXPECT_EQ(rig.machine.In(kBase + 0x0C) & 0x80, 0) << "ready for a command";
    rig.Dsp({0xE1});
    ASSERT_NE(rig.machine.In(kBase + 0x0E) & 0x80, 0);
    EXPECT_EQ(rig.machine.In(kBase + 0x0A), c.major);
    EXPECT_EQ(rig.machine.In(kBase + 0x0A), c.minor);
    EXPECT_EQ(rig.machine.In(kBase + 0x0E) & 0x80, 0) << "nothing more to read";
  }
}

TEST(SoundCardTest, PlaysDmaMemoryAtTheTimeConstantRateOneInterruptPerBlock) {
  CardRig rig(pc::DspGeneration::V201);
  ASSERT_TRUE(rig.Reset());
  uint8_t* low = rig.machine.low();
  for (int i = 0; i < 200; ++i) low[0x30000 + i] = static_cast<uint8_t>(i);
  rig.ProgramAuto(1, 0x30000, 200);
  // Speaker on, time constant 0xD2, block length 99 + 1 = 100 (low byte first), then start 8-bit
  // auto-initialised output. The time constant gives 256 - 210 = 46 microseconds per sample.
  rig.Dsp({0xD1, 0x40, 0xD2, 0x48, 99, 0, 0x1C});
  ASSERT_TRUE(rig.card->playing());
  const pc::Time start = rig.card->blockLog().at(0).at;
  const pc::Time block = 100 * 46'000;  // 100 samples of 1e6 / (256 - 0xD2) Hz
  rig.machine.AdvanceTo(start + 3 * block);
  rig.machine.DrainInterrupts();

  EXPECT_EQ(handled.load(), 3);
  ASSERT_EQ(rig.capture.times.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rig.capture.times[k], start + (k + 1) * block);
  EXPECT_EQ(rig.capture.format, (pc::SoundFormat{21739, 1, 8, false}));
  ASSERT_EQ(rig.capture.bytes.size(), 300u);
  // Three blocks of 100 read past the 200-byte buffer, so byte 200 must be value 0 again: the DMA
  // channel has wrapped to its start by itself.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(rig.capture.bytes[i], (i % 200)) << i;
  EXPECT_EQ(rig.card->underruns(), 0u);
}

TEST(SoundCardTest, AnInterruptNotAcknowledgedBlocksTheNextOnes) {
  CardRig rig(pc::DspGeneration::V200);
  ASSERT_TRUE(rig.Reset());
  acknowledge = false;
  rig.ProgramAuto(1, 0x30000, 200);
  rig.Dsp({0x40, 0xD2, 0x48, 99, 0, 0x1C});
  const pc::Time start = rig.card->blockLog().at(0).at;
  rig.machine.AdvanceTo(start + 3 * 100 * 46'000);
  rig.machine.DrainInterrupts();
  EXPECT_EQ(handled.load(), 1) << "the line stays up, so the controller sees no new edge";
  // Of three finished blocks the first raised the interrupt; the second and third ended with it
  // still pending, and each counts as an underrun.
  EXPECT_EQ(rig.card->underruns(), 2u);
  // Acknowledging by hand drops the line, so the end of the fourth block is a new edge and the
  // handler runs a second time.
  rig.machine.In(kBase + 0x0E);
  acknowledge = true;
  rig.machine.AdvanceTo(start + 4 * 100 * 46'000);
  rig.machine.DrainInterrupts();
  EXPECT_EQ(handled.load(), 2);
}

TEST(SoundCardTest, HighSpeedModeTakesNoCommandsUntilReset) {
  CardRig rig(pc::DspGeneration::V201);
  ASSERT_TRUE(rig.Reset());
  rig.ProgramAuto(1, 0x30000, 200);
  // 0x90 starts high-speed auto-initialised output, at 256 - 0xE9 = 23 microseconds per sample.
  rig.Dsp({0x40, 0xE9, 0x48, 99, 0, 0x90});
  EXPECT_TRUE(rig.card->highSpeed());
  EXPECT_NE(rig.machine.In(kBase + 0x0C) & 0x80, 0) << "write status stays busy";
  rig.Dsp({0xD0, 0xE1});
  EXPECT_TRUE(rig.card->playing()) << "the halt command is not heard";
  EXPECT_EQ(rig.machine.In(kBase + 0x0E) & 0x80, 0) << "nor the version command";
  ASSERT_TRUE(rig.Reset());
  EXPECT_FALSE(rig.card->highSpeed());
  EXPECT_FALSE(rig.card->playing());
}

TEST(SoundCardTest, SixteenBitOutputRunsAtItsRateAndIsAcknowledgedOnItsOwnPort) {
  CardRig rig(pc::DspGeneration::V4);
  ASSERT_TRUE(rig.Reset());
  ackPort = kBase + 0x0E;  // the 8-bit acknowledge: wrong for 16-bit output
  rig.ProgramAuto(5, 0x40000, 4 * 441);
  // 0x41 takes the rate high byte first, 0xAC44 = 44100. The length after 0xB6 and its mode byte
  // comes low byte first and is one less than the sample count: 0x0371 = 881.
  rig.Dsp({0x41, 0xAC, 0x44, 0xB6, 0x20, 0x71, 0x03});  // 882 samples = 441 stereo frames
  const pc::Time start = rig.card->blockLog().at(0).at;
  const pc::Time block = pc::kSecond / 100;  // 441 frames at 44100 Hz
  rig.machine.AdvanceTo(start + 2 * block);
  rig.machine.DrainInterrupts();
  EXPECT_EQ(rig.capture.format, (pc::SoundFormat{44100, 2, 16, false}));
  EXPECT_EQ(rig.capture.times.at(0), start + block);
  EXPECT_EQ(rig.capture.bytes.size(), 2u * 4 * 441);
  // The handler ran once but read the 8-bit port, which leaves the 16-bit request up. Block two
  // therefore brings no interrupt and one underrun.
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(rig.card->underruns(), 1u);

  ackPort = kBase + 0x0F;
  // Releases the request left over from block one; blocks three and four then interrupt normally,
  // which makes three in all.
  rig.machine.In(kBase + 0x0F);
  rig.machine.AdvanceTo(start + 4 * block);
  rig.machine.DrainInterrupts();
  EXPECT_EQ(handled.load(), 3);
}

TEST(SoundCardTest, MixerRegisterSelectsStereoOnThirdGeneration) {
  CardRig rig(pc::DspGeneration::V3);
  ASSERT_TRUE(rig.Reset());
  // Port base + 4 selects the mixer register and base + 5 carries its value; bit 1 of register
  // 0x0E switches to stereo.
  rig.machine.Out(kBase + 4, 0x0E);
  rig.machine.Out(kBase + 5, 0x02);
  EXPECT_EQ(rig.machine.In(kBase + 5), 0x02);
  rig.ProgramAuto(1, 0x30000, 400);
  rig.Dsp({0x40, 0xE9, 0x48, 0x57, 0x01, 0x90});  // 344 bytes = 172 stereo frames
  const pc::Time start = rig.card->blockLog().at(0).at;
  rig.machine.AdvanceTo(start + 344 * 23'000);
  // The time constant sets 23 microseconds per byte and a stereo frame takes two bytes, so the
  // frame rate is 1,000,000 / 46 = 21739 Hz.
  EXPECT_EQ(rig.capture.format, (pc::SoundFormat{21739, 2, 8, false}));
  EXPECT_EQ(rig.capture.bytes.size(), 344u);
}

}  // namespace
