// A sound card DSP of the 1.xx to 4.xx generations with its mixer chip (3.xx and 4.xx), as its
// driver sees it through the ports at its base address:
//
//   +0x04 mixer register index   +0x05 mixer data       +0x06 reset
//   +0x0A read data              +0x0C write command / write status (bit 7: busy)
//   +0x0E read status (bit 7: data waiting; reading it acknowledges an 8-bit interrupt)
//   +0x0F acknowledges a 16-bit interrupt (4.xx)
//
// The DSP plays by taking its samples from a DMA channel at its programmed rate and raises its
// interrupt line at the end of every block. The line stays up until the driver acknowledges it,
// so a driver that forgets the acknowledge gets no further interrupts, as on the real card.
//
// Timing: a block ends on the machine clock at an absolute deadline counted from the start of the
// transfer (so the rate never drifts), unless the card's output paces it: a live audio device
// then decides when the next block is due by how much it still has queued.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/board.h"

namespace pc {

class DmaControllers;

enum class DspGeneration { V1, V200, V201, V3, V4 };

// "1", "2.0", "2.01", "3", "4" (and the usual spellings such as 1.xx, 2.00, 3.xx, 4.xx).
bool ParseDspGeneration(const std::string& text, DspGeneration& out);
uint16_t DspVersionOf(DspGeneration generation);

// The format of the samples the card puts out.
struct SoundFormat {
  uint32_t rate = 0;  // frames per second, as the card's clock divides it down
  uint8_t channels = 1;
  uint8_t bits = 8;
  bool isSigned = false;
  bool operator==(const SoundFormat&) const = default;
  uint32_t frameBytes() const { return channels * (bits / 8u); }
};

// Where the card's samples leave the PC. Called with the device lock held.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // One block of samples in the card's format, in the order they were played.
  virtual void Play(const SoundFormat& format, const uint8_t* data, uint32_t bytes) = 0;
  // The card stopped playing (halt or reset): a gap that follows is no underrun.
  virtual void Stopped() {}
  // A live device paces the card: it answers how many frames it has queued beyond the depth it
  // wants (negative when it runs short). Outputs that do not pace answer nothing.
  virtual bool Paces() const { return false; }
  virtual int64_t FramesAhead() const { return 0; }
};

struct SoundCardConfig {
  DspGeneration generation = DspGeneration::V4;
  uint16_t basePort = 0x220;
  int irq = 5;
  int dma8 = 1;
  int dma16 = 5;
  bool hangsAfterReset = false;  // answers the reset, then stays busy for good (a broken card)
};

// The BLASTER string a DOS start-up file would set for this card.
std::string BlasterString(const SoundCardConfig& config);

class SoundCard {
 public:
  SoundCard(Machine& machine, DmaControllers& dma, SoundCardConfig config);

  // Everything below is called with the device lock held.
  void SetOutput(SoundOutput* output) { output_ = output; }
  const SoundCardConfig& config() const { return config_; }

  // A finished block whose interrupt the driver had not yet acknowledged when the next one ended,
  // or a live device that ran dry: either way the listener heard a gap.
  void CountUnderrun() { ++underruns_; }
  uint64_t underruns() const { return underruns_; }
  uint64_t blocksPlayed() const { return blocksPlayed_; }
  uint64_t interruptsRaised() const { return interruptsRaised_; }
  bool playing() const { return transfer_.active; }
  bool highSpeed() const { return highSpeed_; }
  SoundFormat format() const { return transfer_.format; }
  uint8_t mixerRegister(uint8_t index) const { return mixer_[index]; }
  void SetMixerRegister(uint8_t index, uint8_t value) { mixer_[index] = value; }

  // Every complete command the DSP took, with its argument bytes (for tests).
  const std::vector<std::vector<uint8_t>>& commandLog() const { return commandLog_; }
  // Every block the DSP started: the command that started it, its length in transfers and the
  // physical address its DMA channel stood at.
  struct BlockStart {
    uint8_t command;
    uint32_t units;
    uint32_t dmaPhysical;
    Time at;
  };
  const std::vector<BlockStart>& blockLog() const { return blockLog_; }

 private:
  struct Transfer {
    bool active = false;
    bool autoInit = false;
    bool sixteenBit = false;
    uint8_t command = 0;
    uint32_t units = 0;  // per block: bytes (8-bit) or words (16-bit)
    SoundFormat format;
    // Frame rate as the exact fraction rateNum / rateDen frames per second.
    uint64_t rateNum = 1, rateDen = 1;
    Time start = 0;
    uint64_t unitsDone = 0;
    Machine::EventId event = 0;
    Time deadline = 0;
    bool paused = false;
  };

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  void WriteReset(uint8_t value);
  void WriteCommandByte(uint8_t value);
  int ArgumentCount(uint8_t command) const;
  void Execute();
  void Reset();
  void StartTransfer(uint8_t command, uint32_t units, bool autoInit, bool sixteenBit, bool stereo, bool isSigned);
  void ScheduleBlockEnd(bool paced);
  void BlockEnd();
  void CatchUp();
  void StopTransfer();
  void RaiseInterrupt(bool sixteenBit);
  bool Supports(DspGeneration atLeast) const { return config_.generation >= atLeast; }
  bool HasMixer() const { return config_.generation >= DspGeneration::V3; }
  int DmaChannelFor(bool sixteenBit) const { return sixteenBit ? config_.dma16 : config_.dma8; }

  Machine& machine_;
  DmaControllers& dma_;
  SoundCardConfig config_;
  SoundOutput* output_ = nullptr;

  bool resetLine_ = false;
  Time resetRaisedAt_ = 0;
  bool hung_ = false;
  std::deque<uint8_t> readQueue_;
  Time readReadyAt_ = 0;

  std::vector<uint8_t> pending_;  // the command being collected, then its arguments
  int argumentsWanted_ = 0;

  uint8_t timeConstant_ = 0;
  uint32_t rate41_ = 0;  // set by 0x41 on 4.xx; 0 until then
  uint32_t blockUnits_ = 0x800;
  bool speaker_ = false;
  bool highSpeed_ = false;
  bool irq8Up_ = false, irq16Up_ = false;
  Transfer transfer_;

  uint8_t mixerIndex_ = 0;
  uint8_t mixer_[256] = {};

  uint64_t underruns_ = 0, blocksPlayed_ = 0, interruptsRaised_ = 0;
  std::vector<std::vector<uint8_t>> commandLog_;
  std::vector<BlockStart> blockLog_;
  std::vector<uint8_t> scratch_;
};

// Builds the card on the machine (the machine owns it); the DMA controllers must be attached.
SoundCard& AttachSoundCard(Machine& machine, DmaControllers& dma, SoundCardConfig config);

}  // namespace pc
