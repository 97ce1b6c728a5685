// The two 8237A DMA controllers of an AT: channels 0-3 move bytes (ports 0x00-0x0F), channels 4-7
// move 16-bit words (ports 0xC0-0xDF, one register every second port), channel 4 cascades the
// first controller into the second. Each channel has a page register in 0x80-0x8F.
//
// The address counter is 16 bits wide and the page register does not take its carry, so a
// transfer that runs past the end of a 64 KiB page (128 KiB for the word channels, whose counter
// counts words) wraps to the start of that same page, as on the real board.
#pragma once

#include <cstdint>

namespace pc {

class Machine;

struct DmaChannel {
  uint16_t baseAddress = 0, currentAddress = 0;  // words on channels 4-7
  uint16_t baseCount = 0, currentCount = 0;      // transfers - 1
  uint8_t page = 0;
  uint8_t mode = 0;
  bool masked = true;
  bool terminalCount = false;  // status bit, cleared when the status register is read
};

class DmaControllers {
 public:
  // Port numbers per channel (the standard AT assignment).
  static constexpr uint16_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

  // Mode register fields.
  static constexpr uint8_t kModeTransferMask = 0x0C;
  static constexpr uint8_t kModeVerify = 0x00, kModeWriteMemory = 0x04, kModeReadMemory = 0x08;
  static constexpr uint8_t kModeAutoInit = 0x10;
  static constexpr uint8_t kModeDecrement = 0x20;
  static constexpr uint8_t kModeSelectMask = 0xC0, kModeCascade = 0xC0;

  explicit DmaControllers(Machine& machine);

  // Memory to device: a device takes up to `units` transfers (bytes on 0-3, words on 4-7, stored
  // little-endian into `out`). Stops early when the channel is masked, is not programmed to read
  // memory, or reaches terminal count without auto-initialisation. Returns the transfers made;
  // `terminalCount` (optional) tells whether the count ran out on the way. Called with the
  // device lock held.
  uint32_t Read(int channel, uint8_t* out, uint32_t units, bool* terminalCount = nullptr);

  // The physical address the channel's next transfer touches.
  uint32_t CurrentPhysical(int channel) const;
  const DmaChannel& channel(int n) const { return ch_[n & 7]; }

 private:
  uint8_t ReadPort(uint16_t port);
  void WritePort(uint16_t port, uint8_t value);
  void ControllerWrite(int controller, int reg, uint8_t value);
  uint8_t ControllerRead(int controller, int reg);
  bool Blocked(int channel) const;

  Machine& machine_;
  DmaChannel ch_[8];
  bool flipFlop_[2] = {false, false};  // false: the next byte is the low one
  uint8_t command_[2] = {0, 0};
  uint8_t request_[2] = {0, 0};
  uint8_t temporary_[2] = {0, 0};
  uint8_t pages_[16] = {};  // 0x80-0x8F, including the ones no channel uses
};

// Gives the machine its DMA controllers (the launcher and tests call this before attaching a
// device that uses DMA).
DmaControllers& AttachDma(Machine& machine);

}  // namespace pc
