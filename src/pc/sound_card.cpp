/*
 * Simulates a Sound Blaster's DSP, mixer and interrupt flags behind sixteen I/O ports. Command
 * bytes gather in pending_ until their arguments are complete, then Execute runs them, and the
 * play commands go through StartTransfer to ScheduleBlockEnd. No sample moves until the block's
 * time is up: BlockEnd then fetches the whole block by DMA, hands it to the output, schedules the
 * next block if the transfer is auto-init, and raises the interrupt. The driver acknowledges by
 * reading a port, which clears the matching flag.
 */
#include "pc/sound_card.h"

#include <algorithm>
#include <cstdio>

#include "pc/dma.h"

namespace pc {

namespace {

// Port offsets from the base address.
constexpr uint16_t kMixerIndex = 0x04;
constexpr uint16_t kMixerData = 0x05;
constexpr uint16_t kReset = 0x06;
constexpr uint16_t kReadData = 0x0A;
constexpr uint16_t kWrite = 0x0C;
constexpr uint16_t kReadStatus = 0x0E;
constexpr uint16_t kAck16 = 0x0F;

constexpr uint8_t kResetAnswer = 0xAA;
// The reset line must stay up about 3 us; the answer follows after the DSP has started again.
constexpr Time kResetPulse = 3'000;
constexpr Time kResetAnswerDelay = 20'000;

constexpr uint8_t kMixerOutputControl = 0x0E;
constexpr uint8_t kMixerStereo = 0x02;

// Both logs stop growing at this many entries; playback goes on.
constexpr size_t kLogLimit = 1 << 17;
constexpr uint32_t kPacedUnits = 64;

// Commands.
enum : uint8_t {
  kDirectOutput = 0x10,
  kSingle8 = 0x14,
  kAuto8 = 0x1C,
  kTimeConstant = 0x40,
  kOutputRate = 0x41,
  kInputRate = 0x42,
  kBlockSize = 0x48,
  kHighSpeedAuto8 = 0x90,
  kHighSpeedSingle8 = 0x91,
  kHalt8 = 0xD0,
  kSpeakerOn = 0xD1,
  kSpeakerOff = 0xD3,
  kContinue8 = 0xD4,
  kHalt16 = 0xD5,
  kContinue16 = 0xD6,
  kSpeakerStatus = 0xD8,
  kExitAuto16 = 0xD9,
  kExitAuto8 = 0xDA,
  kIdentify = 0xE0,
  kVersion = 0xE1,
  kForceIrq8 = 0xF2,
  kForceIrq16 = 0xF3,
};

// Bits of the 4.xx generic output commands 0xBx (16-bit) and 0xCx (8-bit) and their mode byte.
constexpr uint8_t kGenericInput = 0x08;
constexpr uint8_t kGenericAutoInit = 0x04;
constexpr uint8_t kModeSigned = 0x10;
constexpr uint8_t kModeStereo = 0x20;

}  // namespace

// Only an exact match counts; otherwise out is left as it was.
bool ParseDspGeneration(const std::string& text, DspGeneration& out) {
  static const struct {
    const char* name;
    DspGeneration generation;
  } kNames[] = {
      {"1", DspGeneration::V1},     {"1.xx", DspGeneration::V1},   {"2", DspGeneration::V200},
      {"2.0", DspGeneration::V200}, {"2.00", DspGeneration::V200}, {"2.01", DspGeneration::V201},
      {"3", DspGeneration::V3},     {"3.xx", DspGeneration::V3},   {"4", DspGeneration::V4},
      {"4.xx", DspGeneration::V4},
  };
  for (const auto& n : kNames) {
    if (text == n.name) {
      out = n.generation;
      return true;
    }
  }
  return false;
}

uint16_t DspVersionOf(DspGeneration generation) {
  switch (generation) {
    case DspGeneration::V1: return 0x0105;
    case DspGeneration::V200: return 0x0200;
    case DspGeneration::V201: return 0x0201;
    case DspGeneration::V3: return 0x0302;
    case DspGeneration::V4: return 0x0405;
  }
  return 0x0105;
}

std::string BlasterString(const SoundCardConfig& config) {
  // The card type numbers the cards' own installers wrote.
  int type = 1;
  switch (config.generation) {
    case DspGeneration::V1: type = 1; break;
    case DspGeneration::V200:
    case DspGeneration::V201: type = 3; break;
    case DspGeneration::V3: type = 4; break;
    case DspGeneration::V4: type = 6; break;
  }
  char text[64];
  // The port is printed in hexadecimal and the rest in decimal, as in A220 I5 D1 H5 T6. The H
  // field is written for the 4.xx alone.
  if (config.generation == DspGeneration::V4) {
    std::snprintf(text, sizeof text, "BLASTER=A%x I%d D%d H%d T%d", config.basePort, config.irq, config.dma8,
                  config.dma16, type);
  } else {
    std::snprintf(text, sizeof text, "BLASTER=A%x I%d D%d T%d", config.basePort, config.irq, config.dma8, type);
  }
  return text;
}

SoundCard::SoundCard(Machine& machine, DmaControllers& dma, SoundCardConfig config)
    : machine_(machine), dma_(dma), config_(config) {
  speaker_ = config_.generation == DspGeneration::V4;
  // Rounding down to a multiple of 16 lets Read and Write take the offset from the low four bits
  // of the port.
  const uint16_t base = config_.basePort & 0xFFF0;
  machine.MapPorts(
      base, base + 0x0F, [this](uint16_t port) { return Read(port); },
      [this](uint16_t port, uint8_t v) { Write(port, v); });
}

uint8_t SoundCard::Read(uint16_t port) {
  // Runs first so that a block end already due raises its interrupt before this read can
  // acknowledge it.
  CatchUp();
  const uint16_t offset = port & 0x0F;
  // Reset sets readReadyAt_, which holds back its answer; once that time has passed, other answers
  // are readable as soon as they are queued.
  const bool dataWaiting = !readQueue_.empty() && machine_.Now() >= readReadyAt_;
  switch (offset) {
    case kMixerIndex:
      return HasMixer() ? mixerIndex_ : 0xFF;
    case kMixerData:
      return HasMixer() ? mixer_[mixerIndex_] : 0xFF;
    case kReadData: {
      if (!dataWaiting) return 0xFF;
      const uint8_t v = readQueue_.front();
      readQueue_.pop_front();
      return v;
    }
    case kWrite:
      // Bit 7 set means the DSP cannot take a command byte now.
      return (hung_ || highSpeed_) ? 0xFF : 0x7F;
    case kReadStatus:
      // Reading the status acknowledges the 8-bit interrupt, even when the driver is only polling
      // for data.
      irq8Up_ = false;
      return dataWaiting ? 0xFF : 0x7F;
    case kAck16:
      if (config_.generation != DspGeneration::V4) return 0xFF;
      irq16Up_ = false;
      return 0xFF;
    default:
      return 0xFF;
  }
}

void SoundCard::Write(uint16_t port, uint8_t value) {
  switch (port & 0x0F) {
    case kMixerIndex:
      if (HasMixer()) mixerIndex_ = value;
      break;
    case kMixerData:
      if (!HasMixer()) break;
      // Any value written to register 0 clears the whole mixer.
      if (mixerIndex_ == 0) {
        std::fill(std::begin(mixer_), std::end(mixer_), uint8_t{0});
      } else {
        mixer_[mixerIndex_] = value;
      }
      break;
    case kReset:
      WriteReset(value);
      break;
    case kWrite:
      WriteCommandByte(value);
      break;
    default:
      break;
  }
}

// The reset happens on the falling edge, and only if the line was up for at least kResetPulse.
// resetLine_ is updated last because both tests compare against the previous level.
void SoundCard::WriteReset(uint8_t value) {
  const bool up = value & 1;
  if (up && !resetLine_) resetRaisedAt_ = machine_.Now();
  if (!up && resetLine_ && machine_.Now() - resetRaisedAt_ >= kResetPulse) Reset();
  resetLine_ = up;
}

// Brings the DSP back to its starting state and is the way out of auto-init high-speed mode. The
// mixer registers and the time constant are left as they are.
void SoundCard::Reset() {
  StopTransfer();
  highSpeed_ = false;
  pending_.clear();
  argumentsWanted_ = 0;
  readQueue_.clear();
  readQueue_.push_back(kResetAnswer);
  readReadyAt_ = machine_.Now() + kResetAnswerDelay;
  irq8Up_ = irq16Up_ = false;
  speaker_ = config_.generation == DspGeneration::V4;
  blockUnits_ = 0x800;
  rate41_ = 0;
  // Such a card still answers the reset, then ignores every command byte.
  hung_ = config_.hangsAfterReset;
}

// Gives the number of bytes that must follow command c, or -1 when this generation does not know
// it.
int SoundCard::ArgumentCount(uint8_t c) const {
  const bool v4 = config_.generation == DspGeneration::V4;
  if (c >= 0xB0 && c <= 0xCF) return v4 ? 3 : -1;
  switch (c) {
    case kDirectOutput:
    case kTimeConstant:
      return 1;
    case kSingle8:
      return 2;
    case kIdentify:
      return Supports(DspGeneration::V200) ? 1 : -1;
    case kBlockSize:
      return Supports(DspGeneration::V200) ? 2 : -1;
    case kAuto8:
    case kExitAuto8:
      return Supports(DspGeneration::V200) ? 0 : -1;
    case kHighSpeedAuto8:
    case kHighSpeedSingle8:
      return Supports(DspGeneration::V201) ? 0 : -1;
    case kOutputRate:
    case kInputRate:
      return v4 ? 2 : -1;
    case kHalt16:
    case kContinue16:
    case kExitAuto16:
    case kForceIrq16:
      return v4 ? 0 : -1;
    case kHalt8:
    case kSpeakerOn:
    case kSpeakerOff:
    case kContinue8:
    case kSpeakerStatus:
    case kVersion:
    case kForceIrq8:
      return 0;
    default:
      return -1;
  }
}

void SoundCard::WriteCommandByte(uint8_t value) {
  // In high-speed mode the DSP listens for nothing but a reset.
  if (hung_ || highSpeed_) return;
  // The bytes 0x14 0xFF 0x07 wait for two arguments and run on the third byte with a length of
  // 0x07FF + 1 = 2048. Commands without arguments run at once.
  if (pending_.empty()) {
    const int n = ArgumentCount(value);
    if (n < 0) return;  // not a command of this generation: ignored
    pending_.push_back(value);
    argumentsWanted_ = n;
  } else {
    pending_.push_back(value);
    --argumentsWanted_;
  }
  if (argumentsWanted_ == 0) {
    if (commandLog_.size() < kLogLimit) commandLog_.push_back(pending_);
    Execute();
    pending_.clear();
  }
}

void SoundCard::Execute() {
  const uint8_t c = pending_[0];
  auto word = [&](size_t lowAt) { return static_cast<uint32_t>(pending_[lowAt] | (pending_[lowAt + 1] << 8)); };
  const bool stereo8 = HasMixer() && (mixer_[kMixerOutputControl] & kMixerStereo);
  if (c >= 0xB0 && c <= 0xCF) {
    if (c & kGenericInput) return;  // recording is not modelled
    const uint8_t mode = pending_[1];
    // Lengths are sent as units minus one. The bytes 0xB6 0x30 0xFF 0x03 start a 16-bit,
    // auto-init, stereo, signed transfer of 1024 units.
    StartTransfer(c, word(2) + 1, c & kGenericAutoInit, c < 0xC0, mode & kModeStereo, mode & kModeSigned);
    return;
  }
  switch (c) {
    case kTimeConstant:
      timeConstant_ = pending_[1];
      break;
    case kOutputRate:
      // The high byte comes first, unlike in the lengths: 0x56 0x22 gives 22050.
      rate41_ = static_cast<uint32_t>((pending_[1] << 8) | pending_[2]);
      break;
    case kBlockSize:
      blockUnits_ = word(1) + 1;
      break;
    case kSingle8:
      StartTransfer(c, word(1) + 1, false, false, stereo8, false);
      break;
    case kAuto8:
      StartTransfer(c, blockUnits_, true, false, stereo8, false);
      break;
    case kHighSpeedAuto8:
    case kHighSpeedSingle8:
      // A single block that plays to its end clears this in BlockEnd; auto-init stays in the mode
      // until a reset.
      highSpeed_ = true;
      StartTransfer(c, blockUnits_, c == kHighSpeedAuto8, false, stereo8, false);
      break;
    case kHalt8:
    case kHalt16:
      // Only a halt of the matching width takes effect, and repeating it does nothing.
      if (transfer_.active && transfer_.sixteenBit == (c == kHalt16) && !transfer_.paused) {
        machine_.Cancel(transfer_.event);
        transfer_.paused = true;
      }
      break;
    case kContinue8:
    case kContinue16:
      if (transfer_.active && transfer_.sixteenBit == (c == kContinue16) && transfer_.paused) {
        transfer_.paused = false;
        // The block's data is read only at its end, so a resumed block takes its full time again
        // from now.
        transfer_.start = machine_.Now();
        transfer_.unitsDone = 0;
        ScheduleBlockEnd(false);
      }
      break;
    case kExitAuto8:
    case kExitAuto16:
      // The block in progress still plays and interrupts; BlockEnd then stops instead of
      // scheduling another.
      if (transfer_.active && transfer_.sixteenBit == (c == kExitAuto16)) transfer_.autoInit = false;
      break;
    case kSpeakerOn:
      speaker_ = true;
      break;
    case kSpeakerOff:
      speaker_ = config_.generation == DspGeneration::V4;  // the 4.xx output ignores it
      break;
    case kSpeakerStatus:
      readQueue_.push_back(speaker_ ? 0xFF : 0x00);
      break;
    case kIdentify:
      readQueue_.push_back(static_cast<uint8_t>(~pending_[1]));
      break;
    case kVersion: {
      const uint16_t v = DspVersionOf(config_.generation);
      readQueue_.push_back(static_cast<uint8_t>(v >> 8));
      readQueue_.push_back(static_cast<uint8_t>(v));
      break;
    }
    case kForceIrq8:
    case kForceIrq16:
      RaiseInterrupt(c == kForceIrq16);
      break;
    default:
      break;
  }
}

void SoundCard::StartTransfer(uint8_t command, uint32_t units, bool autoInit, bool sixteenBit, bool stereo,
                              bool isSigned) {
  // The old block's event must be gone before the fields are reused, or it would end the new block
  // early.
  StopTransfer();
  Transfer& t = transfer_;
  t.active = true;
  t.paused = false;
  t.autoInit = autoInit;
  t.sixteenBit = sixteenBit;
  t.command = command;
  t.units = units;
  t.format.channels = stereo ? 2 : 1;
  t.format.bits = sixteenBit ? 16 : 8;
  t.format.isSigned = isSigned;
  // The 4.xx takes its rate from 0x41 once set; the others divide 1 MHz by the time constant,
  // one sample of one channel per period.
  if (config_.generation == DspGeneration::V4 && rate41_ != 0) {
    t.rateNum = rate41_;
    t.rateDen = 1;
  } else {
    t.rateNum = 1'000'000;
    // A time constant of 211 gives 1000000 / 45, about 22222 samples a second, and half as many
    // frames in stereo.
    t.rateDen = uint64_t{256u - timeConstant_} * t.format.channels;
  }
  // Rounded down for the output; block timing uses the exact fraction.
  t.format.rate = static_cast<uint32_t>(t.rateNum / t.rateDen);
  t.start = machine_.Now();
  t.unitsDone = 0;
  if (blockLog_.size() < kLogLimit)
    blockLog_.push_back({command, units, dma_.CurrentPhysical(DmaChannelFor(sixteenBit)), t.start});
  // A transfer of a few samples (a driver's interrupt test) runs on the card's own clock.
  ScheduleBlockEnd(units >= kPacedUnits);
}

void SoundCard::StopTransfer() {
  if (transfer_.active && output_) output_->Stopped();
  // A paused transfer's event was already cancelled by the halt command.
  if (transfer_.active && !transfer_.paused && transfer_.event) machine_.Cancel(transfer_.event);
  transfer_.active = false;
  transfer_.paused = false;
  transfer_.event = 0;
}

void SoundCard::ScheduleBlockEnd(bool paced) {
  Transfer& t = transfer_;
  // Time is counted in transfers (units) from the start so that rounding never accumulates.
  auto unitsToTime = [&](uint64_t units) {
    // A unit is one sample of one channel, so stereo uses up units twice as fast: at a rate of
    // 22050, 2048 units last about 92.9 ms in mono and 46.4 ms in stereo. The 128-bit type leaves
    // room for the product with kSecond.
    return static_cast<Time>(static_cast<__int128>(units) * t.rateDen * kSecond / (t.rateNum * t.format.channels));
  };
  Time when;
  if (paced && output_ && output_->Paces()) {
    // A live device: the next block is due when what it has queued has drained to the depth it
    // wants, and not sooner than half a block from now.
    const int64_t ahead = std::max<int64_t>(output_->FramesAhead(), 0);
    // For a 100 ms block, 80 ms queued gives a wait of 80 ms, and 20 ms queued gives 50 ms.
    const Time wait = std::max(unitsToTime(uint64_t(ahead) * t.format.channels), unitsToTime(t.units) / 2);
    t.start = machine_.Now() + wait - unitsToTime(t.units);
    t.unitsDone = 0;
    when = machine_.Now() + wait;
  } else {
    when = t.start + unitsToTime(t.unitsDone + t.units);
  }
  t.deadline = when;
  t.event = machine_.ScheduleAt(when, [this] { BlockEnd(); });
}

void SoundCard::CatchUp() {
  // On the live clock the event may be late (the host wakes its interrupt thread when it can); a
  // driver polling the card must see the block end when it is due, as on the real bus.
  Transfer& t = transfer_;
  if (machine_.virtualClock() || !t.active || t.paused || t.event == 0 || machine_.Now() < t.deadline) return;
  // Without this the scheduled event would still fire and cut the next block short.
  machine_.Cancel(t.event);
  BlockEnd();
}

void SoundCard::BlockEnd() {
  Transfer& t = transfer_;
  t.event = 0;
  if (!t.active || t.paused) return;
  const uint32_t width = t.sixteenBit ? 2 : 1;
  scratch_.resize(size_t{t.units} * width);
  const uint32_t got = dma_.Read(DmaChannelFor(t.sixteenBit), scratch_.data(), t.units);
  // An incomplete frame at the end is dropped: 5 stereo units make 2 frames.
  const uint32_t frames = got / t.format.channels;
  const uint32_t bytes = frames * t.format.frameBytes();
  if (!speaker_) {
    // The DAC is cut off from the output: silence in the card's format.
    for (uint32_t i = 0; i < bytes; ++i) {
      // Unsigned 16-bit silence is 0x8000, stored low byte first, so only the odd bytes get 0x80.
      const bool high = t.sixteenBit && (i & 1);
      scratch_[i] = t.format.isSigned ? 0 : (t.sixteenBit ? (high ? 0x80 : 0x00) : 0x80);
    }
  }
  if (output_ && bytes) output_->Play(t.format, scratch_.data(), bytes);
  // What did arrive has been passed on above, but no interrupt follows and nothing more is
  // scheduled.
  if (got < t.units) {
    // The DMA channel stopped delivering: the DSP waits for data that never comes.
    t.active = false;
    return;
  }
  ++blocksPlayed_;
  const bool sixteen = t.sixteenBit;
  t.unitsDone += t.units;
  if (t.autoInit) {
    ScheduleBlockEnd(true);
  } else {
    t.active = false;
    if (t.command == kHighSpeedSingle8) highSpeed_ = false;
  }
  // Raised last, so the transfer is already in its next state when the interrupt goes out.
  RaiseInterrupt(sixteen);
}

// Both widths share one interrupt line, and it is raised only when neither flag was up. If a block
// ends before the previous one of its width was acknowledged, the underrun is counted and no new
// request is sent.
void SoundCard::RaiseInterrupt(bool sixteenBit) {
  bool& up = sixteenBit ? irq16Up_ : irq8Up_;
  const bool lineWasUp = irq8Up_ || irq16Up_;
  if (up) ++underruns_;  // the last block's interrupt is still waiting for its acknowledge
  up = true;
  ++interruptsRaised_;
  if (!lineWasUp) machine_.RaiseIrq(config_.irq);
}

SoundCard& AttachSoundCard(Machine& machine, DmaControllers& dma, SoundCardConfig config) {
  return machine.Attach<SoundCard>(machine, dma, config);
}

}  // namespace pc
