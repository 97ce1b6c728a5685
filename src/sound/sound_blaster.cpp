#include "sound/sound_blaster.h"

#include <atomic>
#include <cstring>

#include "music/player.h"
#include "platform/extender.h"
#include "platform/ports.h"
#include "sound/mixer.h"

using pc::DisableInterrupts;
using pc::EnableInterrupts;
using pc::InPort;
using pc::OutPort;

uint16_t dspClass = 0;
uint16_t basePort = 0;
uint8_t irq = 0;
uint8_t dmaChannel = 0;
uint8_t highSpeed = 0;
uint32_t blockBytes = 0;
uint32_t blasterDma8 = 0xFFFFFFFF;
uint32_t blasterDma16 = 0xFFFFFFFF;

namespace {

// DSP port offsets.
constexpr uint16_t kDspMixerIndex = 0x04;
constexpr uint16_t kDspMixerData = 0x05;
constexpr uint16_t kDspReset = 0x06;
constexpr uint16_t kDspReadData = 0x0A;
constexpr uint16_t kDspWriteData = 0x0C;  // also the write status: bit 7 set while busy
constexpr uint16_t kDspReadStatus = 0x0E;  // bit 7 set while data waits; reading acknowledges 8-bit
constexpr uint16_t kDspAck16 = 0x0F;
constexpr uint8_t kDspStatusBit = 0x80;
constexpr uint8_t kDspResetAnswer = 0xAA;
constexpr int kResetPolls = 512;
// About 65 ms of polling; a working DSP answers within microseconds.
constexpr int kDspWaitPolls = 65536;

// DSP commands.
constexpr uint8_t kCmdVersion = 0xE1;
constexpr uint8_t kCmdTimeConstant = 0x40;
constexpr uint8_t kCmdOutputRate = 0x41;
constexpr uint8_t kCmdSpeakerOn = 0xD1;
constexpr uint8_t kCmdSingle8 = 0x14;
constexpr uint8_t kCmdBlockSize = 0x48;
constexpr uint8_t kCmdAuto8 = 0x1C;
constexpr uint8_t kCmdHighSpeedAuto8 = 0x90;
constexpr uint8_t kCmdAuto8Fifo = 0xC6;
constexpr uint8_t kCmdAuto16Fifo = 0xB6;
constexpr uint8_t kCmdSingle16 = 0xB0;
constexpr uint8_t kCmdHalt8 = 0xD0;
constexpr uint8_t kCmdHalt16 = 0xD5;
constexpr uint8_t kModeMono = 0x00;
constexpr uint8_t kModeStereo = 0x20;

// Mixer chip register of the 3.xx cards: bit 1 selects stereo output.
constexpr uint8_t kMixerOutputControl = 0x0E;
constexpr uint8_t kMixerStereo = 0x02;

// Time-constant cards above this run in high-speed mode.
constexpr uint8_t kHighSpeedLimit = 0xD4;

// 8237 ports per channel.
constexpr uint16_t kDmaPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
constexpr uint16_t kDmaAddress[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
constexpr uint16_t kDmaCount[8] = {0x01, 0x03, 0x05, 0x07, 0xC2, 0xC6, 0xCA, 0xCE};
constexpr uint16_t kDmaMask[2] = {0x0A, 0xD4};
constexpr uint16_t kDmaMode[2] = {0x0B, 0xD6};
constexpr uint16_t kDmaClearFlipFlop[2] = {0x0C, 0xD8};
constexpr uint8_t kDmaMaskOn = 0x04;
constexpr uint8_t kDmaSingleRead = 0x48;      // single transfer, memory to device, incrementing
constexpr uint8_t kDmaSingleReadAuto = 0x58;  // the same, auto-initialised

constexpr uint16_t kValidPorts[] = {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x280};
constexpr uint8_t kValidIrqs[] = {2, 3, 5, 7, 10, 11, 12, 15};
constexpr uint8_t kValidDma8[] = {0, 1, 3};
constexpr uint8_t kValidDma16[] = {0, 1, 3, 5, 6, 7};

struct CardClass {
  uint16_t dspClass;
  uint32_t maximumRate;
  uint8_t channels;
  uint8_t bits;
  uint16_t voiceLimit;
};
constexpr CardClass kClasses[] = {
    {kDspClass1, 22050, 1, 8, 16},   {kDspClass2, 22050, 1, 8, 16}, {kDspClass201, 44100, 1, 8, 16},
    {kDspClass3, 22050, 2, 8, 16},   {kDspClass4, 45056, 2, 16, 16},
};

constexpr uint32_t kNotSet = 0xFFFFFFFF;
constexpr const char kBlasterName[] = "BLASTER=";
constexpr int kEnvironmentStringLimit = 256;

// What SoundInit set up, so that shutdown (or a failed set-up) undoes exactly that.
uint8_t* dmaMemory = nullptr;
uint8_t savedMask = 0;
InterruptVector savedVector = {0, nullptr};
uint8_t savedMixer = 0;
bool vectorInstalled = false;
bool mixerSaved = false;
bool outputRunning = false;

std::atomic<uint8_t> irqTestFlag{0};
// Mixing cycles under way: the handler enables interrupts at once, so on a machine whose main flow
// runs beside its handlers a cycle may still be converting when output is stopped.
std::atomic<int> cyclesRunning{0};

uint16_t Port(uint16_t offset) { return static_cast<uint16_t>((basePort & 0xFFF0) + offset); }

template <typename T, size_t N>
bool InList(uint32_t value, const T (&list)[N]) {
  for (T v : list)
    if (value == v) return true;
  return false;
}

uint8_t VectorOf(uint8_t line) { return static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + (line - 8)); }
uint16_t MaskPortOf(uint8_t line) { return line < 8 ? kPicMasterData : kPicSlaveData; }
uint8_t MaskBitOf(uint8_t line) { return static_cast<uint8_t>(1u << (line & 7)); }
bool SixteenBitOutput() { return outputBits == 16; }

void SendEndOfInterrupt() {
  OutPort(kPicMasterCommand, kPicEndOfInterrupt);
  if (irq >= 8) OutPort(kPicSlaveCommand, kPicEndOfInterrupt);
}

void AcknowledgeDsp() { InPort(Port(SixteenBitOutput() ? kDspAck16 : kDspReadStatus)); }

// ---- BLASTER

const char* FindBlaster() {
  const char* p = EnvironmentStrings();
  const char* end = reinterpret_cast<const char*>(pc::LowMemory()) + pc::kLowMemorySize;
  const size_t nameLength = sizeof kBlasterName - 1;
  while (p < end && *p != 0) {
    if (static_cast<size_t>(end - p) > nameLength && std::memcmp(p, kBlasterName, nameLength) == 0)
      return p + nameLength;
    int n = 0;
    while (n < kEnvironmentStringLimit && p + n < end && p[n] != 0) ++n;
    p += n;
    if (p < end && *p == 0) ++p;
  }
  return nullptr;
}

bool EndsNumber(char c) { return static_cast<uint8_t>(c) <= 0x20; }

// A number runs to the first character of 0x20 or below. A character that is no digit of the
// base makes the whole number invalid (kNotSet), as does a value beyond 16 bits.
uint32_t ParseNumber(const char*& p, const char* end, uint32_t base) {
  uint32_t value = 0;
  bool valid = true;
  while (p < end && !EndsNumber(*p)) {
    const char c = *p++;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      valid = false;
      continue;
    }
    if (digit >= base) valid = false;
    if (valid) value = value * base + digit;
    if (value > 0xFFFF) valid = false;
  }
  return valid ? value : kNotSet;
}

struct BlasterSettings {
  uint32_t port = kNotSet, line = kNotSet;
};

BlasterSettings ParseBlaster(const char* p) {
  BlasterSettings s;
  const char* end = reinterpret_cast<const char*>(pc::LowMemory()) + pc::kLowMemorySize;
  while (p < end && *p != 0) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char letter = static_cast<char>(*p & ~0x20);
    ++p;
    switch (letter) {
      case 'A': s.port = ParseNumber(p, end, 16); break;
      case 'I': s.line = ParseNumber(p, end, 10); break;
      case 'D': blasterDma8 = ParseNumber(p, end, 10); break;
      case 'H': blasterDma16 = ParseNumber(p, end, 10); break;
      default:
        while (p < end && !EndsNumber(*p)) ++p;
        break;
    }
  }
  return s;
}

// ---- set-up and tear-down steps

int ClassIndex(uint16_t version) {
  return (version >= 0x200) + (version >= 0x201) + (version >= 0x300) + (version >= 0x400);
}

int ReadVersion() {
  if (!DspWrite(kCmdVersion)) return -1;
  const int major = DspRead();
  const int minor = DspRead();
  if (major < 0 || minor < 0) return -1;
  return (major << 8) | minor;
}

void IrqTestHandler() {
  irqTestFlag = 1;
  OutPort(kPicMasterCommand, kPicEndOfInterrupt);
  if (irq >= 8) OutPort(kPicSlaveCommand, kPicEndOfInterrupt);
}

bool SetRate() {
  if (outputRate == 0) return false;
  if (dspClass >= kDspClass4) {
    if (outputRate > 0xFFFF) return false;
    highSpeed = 0;
    return DspWrite(kCmdOutputRate) && DspWrite(static_cast<uint8_t>(outputRate >> 8)) &&
           DspWrite(static_cast<uint8_t>(outputRate));
  }
  const uint32_t perSecond = outputRate * outputChannels;
  const uint32_t divisor = 256000000u / perSecond;
  if (divisor == 0 || divisor > 65536) return false;
  const uint16_t tc = static_cast<uint16_t>(65536u - divisor);
  const uint8_t h = static_cast<uint8_t>(tc >> 8);
  if (!DspWrite(kCmdTimeConstant) || !DspWrite(h)) return false;
  highSpeed = h > kHighSpeedLimit;
  outputRate = 1000000u / ((256u - h) * outputChannels);
  return true;
}

void HookInterrupt() {
  const uint16_t maskPort = MaskPortOf(irq);
  savedMask = InPort(maskPort);
  OutPort(maskPort, static_cast<uint8_t>(savedMask & ~MaskBitOf(irq)));
  savedVector = GetVector(VectorOf(irq));
  SetVector(VectorOf(irq), SoundInterrupt, CodeSelector());
  vectorInstalled = true;
}

void UnhookInterrupt() {
  if (!vectorInstalled) return;
  SetVector(VectorOf(irq), savedVector.offset, savedVector.selector);
  // Mask the line again only if it was masked before; never unmask it here.
  if (savedMask & MaskBitOf(irq)) {
    const uint16_t maskPort = MaskPortOf(irq);
    OutPort(maskPort, static_cast<uint8_t>(InPort(maskPort) | MaskBitOf(irq)));
  }
  vectorInstalled = false;
}

// Places the two blocks inside memory of 4 x blockBytes so that no DMA transfer crosses a page
// of the controller: 64 KiB for the byte channels, 128 KiB for the word channels.
uint8_t* PlaceBlocks(uint8_t* memory) {
  const uint32_t boundary = dmaChannel >= 4 ? 0x20000 : 0x10000;
  const uint32_t start = LinearAddress(memory);
  const uint32_t last = start + 2 * blockBytes - 1;
  if (start / boundary == last / boundary) return memory;
  const uint32_t next = (start / boundary + 1) * boundary;
  return memory + (next - start);
}

bool StartOutput() {
  if (!DspWrite(kCmdSpeakerOn)) return false;
  const uint32_t n = framesPerBlock * outputChannels - 1;
  const uint8_t lo = static_cast<uint8_t>(n), hi = static_cast<uint8_t>(n >> 8);
  if (dspClass < kDspClass2) return DspWrite(kCmdSingle8) && DspWrite(lo) && DspWrite(hi);
  if (dspClass < kDspClass4) {
    if (dspClass == kDspClass3) {
      OutPort(Port(kDspMixerIndex), kMixerOutputControl);
      savedMixer = InPort(Port(kDspMixerData));
      mixerSaved = true;
      OutPort(Port(kDspMixerData), static_cast<uint8_t>(savedMixer | kMixerStereo));
    }
    const uint8_t start = (dspClass > kDspClass2 && highSpeed) ? kCmdHighSpeedAuto8 : kCmdAuto8;
    return DspWrite(kCmdBlockSize) && DspWrite(lo) && DspWrite(hi) && DspWrite(start);
  }
  return DspWrite(SixteenBitOutput() ? kCmdAuto16Fifo : kCmdAuto8Fifo) &&
         DspWrite(outputChannels == 2 ? kModeStereo : kModeMono) && DspWrite(lo) && DspWrite(hi);
}

// Halts and resets the DSP, puts back the mixer register and the interrupt vector and mask, and
// releases the mixer and the DMA memory: everything SoundInit set up after the interrupt test.
void StopOutput() {
  if (!highSpeed) DspWrite(SixteenBitOutput() ? kCmdHalt16 : kCmdHalt8);
  DspReset();  // also the only way out of high-speed mode
  if (dspClass == kDspClass3 && mixerSaved) {
    OutPort(Port(kDspMixerIndex), kMixerOutputControl);
    OutPort(Port(kDspMixerData), savedMixer);
    mixerSaved = false;
  }
  UnhookInterrupt();
  // No cycle starts now; one that already runs must end before its buffers go.
  if (pc::InterruptsEnabled())
    while (cyclesRunning.load() != 0) {
    }
  MixerFree();
  MemFree(dmaMemory);
  dmaMemory = nullptr;
  fillBlock = playBlock = nullptr;
  outputRunning = false;
}

// A set-up that fails after the vector is hooked leaves the machine as it found it.
int FailInit() {
  UnhookInterrupt();
  soundMarker = 0;
  return 0;
}

}  // namespace

// ---- low-level operations

bool DspWrite(uint8_t value) {
  for (int i = 0; i < kDspWaitPolls; ++i) {
    if ((InPort(Port(kDspWriteData)) & kDspStatusBit) == 0) {
      OutPort(Port(kDspWriteData), value);
      return true;
    }
  }
  return false;
}

int DspRead() {
  for (int i = 0; i < kDspWaitPolls; ++i) {
    if (InPort(Port(kDspReadStatus)) & kDspStatusBit) return InPort(Port(kDspReadData));
  }
  return -1;
}

bool DspReset() {
  OutPort(Port(kDspReset), 1);
  for (int i = 0; i < 4; ++i) InPort(Port(kDspReset));  // the reset pulse must last a few microseconds
  OutPort(Port(kDspReset), 0);
  for (int i = 0; i < kResetPolls; ++i) {
    if (InPort(Port(kDspReadStatus)) & kDspStatusBit) return InPort(Port(kDspReadData)) == kDspResetAnswer;
  }
  return false;
}

void ProgramDma(uint32_t physical, uint32_t byteCount) {
  const uint8_t ch = dmaChannel & 7;
  const int controller = ch >= 4 ? 1 : 0;
  uint32_t address = physical, count = byteCount;
  if (ch >= 4) {
    // Word channels count words and take a word address; bit 16 of the byte address moves into
    // the counter, the page register keeps bits 17-23.
    count /= 2;
    address = (physical & 0xFE0000) | ((physical >> 1) & 0xFFFF);
  }
  const uint8_t select = ch & 3;
  OutPort(kDmaMask[controller], select | kDmaMaskOn);
  OutPort(kDmaClearFlipFlop[controller], 0);
  OutPort(kDmaMode[controller], (dspClass >= kDspClass2 ? kDmaSingleReadAuto : kDmaSingleRead) | select);
  OutPort(kDmaAddress[ch], static_cast<uint8_t>(address));
  OutPort(kDmaAddress[ch], static_cast<uint8_t>(address >> 8));
  OutPort(kDmaPage[ch], static_cast<uint8_t>(address >> 16));
  OutPort(kDmaCount[ch], static_cast<uint8_t>(count - 1));
  OutPort(kDmaCount[ch], static_cast<uint8_t>((count - 1) >> 8));
  OutPort(kDmaMask[controller], select);
}

bool IrqTest() {
  if (!InList(basePort, kValidPorts) || !InList(irq, kValidIrqs)) return false;
  if (!(SixteenBitOutput() ? InList(dmaChannel, kValidDma16) : InList(dmaChannel, kValidDma8))) return false;
  if (!DspReset()) return false;
  const int version = ReadVersion();
  if (version < dspClass) return false;

  uint8_t* buffer = static_cast<uint8_t*>(LowMemAlloc(2));
  if (!buffer) return false;
  buffer[0] = buffer[1] = 0x80;  // two samples of silence

  DisableInterrupts();
  ProgramDma(LinearAddress(buffer), 2);
  const uint8_t masterMask = InPort(kPicMasterData);
  const uint8_t slaveMask = InPort(kPicSlaveData);
  if (irq >= 8) {
    OutPort(kPicMasterData, static_cast<uint8_t>(~(1u << 2)));
    OutPort(kPicSlaveData, static_cast<uint8_t>(~MaskBitOf(irq)));
  } else {
    OutPort(kPicMasterData, static_cast<uint8_t>(~MaskBitOf(irq)));
    OutPort(kPicSlaveData, 0xFF);
  }
  irqTestFlag = 0;
  const InterruptVector old = GetVector(VectorOf(irq));
  SetVector(VectorOf(irq), IrqTestHandler, CodeSelector());
  EnableInterrupts();

  bool started;
  if (SixteenBitOutput()) {
    started = DspWrite(kCmdOutputRate) && DspWrite(0x56) && DspWrite(0x22) && DspWrite(kCmdSingle16) &&
              DspWrite(kModeMono) && DspWrite(0) && DspWrite(0);
  } else {
    started = DspWrite(kCmdTimeConstant) && DspWrite(0xD2) && DspWrite(kCmdSingle8) && DspWrite(0) && DspWrite(0);
  }
  for (int i = 0; i < 256; ++i) InPort(Port(kDspMixerIndex));

  DisableInterrupts();
  AcknowledgeDsp();
  SetVector(VectorOf(irq), old.offset, old.selector);
  OutPort(kPicMasterData, masterMask);
  OutPort(kPicSlaveData, slaveMask);
  EnableInterrupts();
  // The one-sample transfer is over (or never started); nothing reads this memory any more.
  MemFree(buffer);
  return started && irqTestFlag.load() != 0;
}

// ---- the driver

uint32_t SoundDetect() {
  soundMarker = 0;
  blasterDma8 = blasterDma16 = kNotSet;
  const char* value = FindBlaster();
  if (!value) return 0;
  const BlasterSettings s = ParseBlaster(value);
  if (!InList(s.port, kValidPorts) || !InList(s.line, kValidIrqs)) return 0;
  basePort = static_cast<uint16_t>(s.port);
  irq = static_cast<uint8_t>(s.line);
  if (!DspReset()) return 0;
  const int version = ReadVersion();
  if (version < 0) return 0;
  const CardClass& c = kClasses[ClassIndex(static_cast<uint16_t>(version))];
  dspClass = c.dspClass;
  voiceLimit = c.voiceLimit;
  outputRate = c.maximumRate;
  outputChannels = c.channels;
  outputBits = c.bits;
  const uint32_t dma = outputBits == 16 ? blasterDma16 : blasterDma8;
  if (!(outputBits == 16 ? InList(dma, kValidDma16) : InList(dma, kValidDma8))) return 0;
  dmaChannel = static_cast<uint8_t>(dma);
  soundMarker = kSoundMarker;
  return soundMarker;
}

int SoundInit() {
  if (outputRunning || soundMarker != kSoundMarker) return FailInit();
  if (!IrqTest()) return FailInit();
  if (!SetRate()) return FailInit();
  HookInterrupt();

  framesPerBlock = outputRate / 64;
  blockBytes = framesPerBlock * outputChannels * (outputBits / 8u);
  dmaMemory = static_cast<uint8_t*>(LowMemAlloc(4 * blockBytes));
  if (!dmaMemory) return FailInit();
  fillBlock = PlaceBlocks(dmaMemory);
  playBlock = fillBlock + blockBytes;
  std::memset(fillBlock, 0x80, 2 * blockBytes);
  ProgramDma(LinearAddress(fillBlock), dspClass >= kDspClass2 ? 2 * blockBytes : blockBytes);

  if (!MixerAlloc()) {
    MemFree(dmaMemory);
    dmaMemory = nullptr;
    fillBlock = playBlock = nullptr;
    return FailInit();
  }
  outputRunning = true;
  if (!StartOutput()) {
    StopOutput();
    return FailInit();
  }
  // Output runs: every finished block raises the interrupt from here on.
  if (!PlayerInit()) {
    // The card must not go on playing, nor its vector outlive the program.
    StopOutput();
    return FailInit();
  }
  return 1;
}

int SoundShutdown() {
  if (soundMarker != kSoundMarker || !outputRunning) return 0;
  PlayerShutdown();
  StopOutput();
  return 1;
}

void SoundInterrupt() {
  ++cyclesRunning;
  EnableInterrupts();  // the 70 Hz timer may run inside the mixing cycle
  if (dspClass < kDspClass2) {
    // Single-cycle cards stop after each block: start the next one at once.
    ProgramDma(LinearAddress(playBlock), blockBytes);
    DspWrite(kCmdSingle8);
    DspWrite(static_cast<uint8_t>(blockBytes - 1));
    DspWrite(static_cast<uint8_t>((blockBytes - 1) >> 8));
  }
  MixVoices();
  AdvanceVoices();
  ConvertMixBlock();
  AcknowledgeDsp();
  SendEndOfInterrupt();
  DisableInterrupts();
  --cyclesRunning;
}

uint8_t* SoundDmaBlocks() { return fillBlock < playBlock ? fillBlock : playBlock; }
