/*
 * Models the PC's two DMA controllers. The program sets up address, count, mode, page and mask
 * through the mapped ports, and a device then calls Read to pull memory through a channel until it
 * has enough or the channel is blocked. Channels 0 to 3 move bytes and 4 to 7 move 16-bit words.
 * Both sides work on the same channel records, so the ports show a transfer's progress.
 */
#include "pc/dma.h"

#include "pc/board.h"

namespace pc {

namespace {

// Registers of one controller, in the order of its ports.
enum Register {
  kStatusCommand = 8,
  kRequest = 9,
  kSingleMask = 10,
  kMode = 11,
  kClearFlipFlop = 12,
  kTemporaryMasterClear = 13,
  kClearMasks = 14,
  kAllMasks = 15,
};

constexpr int kCascadeChannel = 4;

}  // namespace

DmaControllers::DmaControllers(Machine& machine) : machine_(machine) {
  // As the BIOS leaves it: the first controller cascaded through channel 4, every other channel
  // masked.
  ch_[kCascadeChannel].mode = kModeCascade;
  ch_[kCascadeChannel].masked = false;
  // The handlers capture this, so the object must outlive their use by the machine; AttachDma
  // ensures that by letting the machine own it.
  auto read = [this](uint16_t port) { return ReadPort(port); };
  auto write = [this](uint16_t port, uint8_t v) { WritePort(port, v); };
  machine.MapPorts(0x00, 0x0F, read, write);
  machine.MapPorts(0x80, 0x8F, read, write);
  machine.MapPorts(0xC0, 0xDF, read, write);
}

uint8_t DmaControllers::ReadPort(uint16_t port) {
  if (port >= 0x80 && port <= 0x8F) return pages_[port - 0x80];
  if (port <= 0x0F) return ControllerRead(0, port);
  // The second controller's registers sit on every other port: 0xD4 gives (0xD4 - 0xC0) >> 1 = 10,
  // the single mask register.
  return ControllerRead(1, (port - 0xC0) >> 1);
}

void DmaControllers::WritePort(uint16_t port, uint8_t value) {
  if (port >= 0x80 && port <= 0x8F) {
    pages_[port - 0x80] = value;
    // Every page port reads back what was written, but only those listed in kPagePort also change
    // a channel's page.
    for (int c = 0; c < 8; ++c)
      if (kPagePort[c] == port) ch_[c].page = value;
    return;
  }
  if (port <= 0x0F) {
    ControllerWrite(0, port, value);
  } else {
    ControllerWrite(1, (port - 0xC0) >> 1, value);
  }
}

uint8_t DmaControllers::ControllerRead(int controller, int reg) {
  const int first = controller * 4;
  if (reg < 8) {
    // Registers 0 to 7 are address and count pairs, so register 5 is the count of the controller's
    // third channel.
    DmaChannel& c = ch_[first + reg / 2];
    const uint16_t v = (reg & 1) ? c.currentCount : c.currentAddress;
    // One flip-flop per controller serves reads and writes of all its channels, low byte first. An
    // odd number of accesses leaves the next one on the wrong half until the flip-flop is cleared.
    const bool high = flipFlop_[controller];
    flipFlop_[controller] = !high;
    return static_cast<uint8_t>(high ? v >> 8 : v);
  }
  switch (reg) {
    case kStatusCommand: {
      uint8_t status = 0;
      for (int i = 0; i < 4; ++i) {
        if (ch_[first + i].terminalCount) status |= static_cast<uint8_t>(1 << i);
        // Reading the status clears the terminal count bits, so each one is reported once.
        ch_[first + i].terminalCount = false;
      }
      return static_cast<uint8_t>(status | (request_[controller] << 4));
    }
    case kTemporaryMasterClear:
      return temporary_[controller];
    case kAllMasks: {
      uint8_t m = 0xF0;
      for (int i = 0; i < 4; ++i)
        if (ch_[first + i].masked) m |= static_cast<uint8_t>(1 << i);
      return m;
    }
    default:
      return 0xFF;
  }
}

void DmaControllers::ControllerWrite(int controller, int reg, uint8_t value) {
  const int first = controller * 4;
  if (reg < 8) {
    DmaChannel& c = ch_[first + reg / 2];
    const bool high = flipFlop_[controller];
    flipFlop_[controller] = !high;
    uint16_t& base = (reg & 1) ? c.baseCount : c.baseAddress;
    uint16_t& current = (reg & 1) ? c.currentCount : c.currentAddress;
    // Each write replaces one half and reloads the current value: from 0xABCD, writing 0x34 and
    // then 0x12 gives 0xAB34 and then 0x1234.
    base = high ? static_cast<uint16_t>((base & 0x00FF) | (value << 8)) : static_cast<uint16_t>((base & 0xFF00) | value);
    current = base;
    return;
  }
  switch (reg) {
    case kStatusCommand:
      command_[controller] = value;
      break;
    case kRequest:
      // Bit 2 sets or clears and the low two bits pick the channel, so 6 sets the request of
      // channel 2. Requests show up in the status but do not start or block a transfer.
      if (value & 4) {
        request_[controller] = static_cast<uint8_t>(request_[controller] | (1 << (value & 3)));
      } else {
        request_[controller] = static_cast<uint8_t>(request_[controller] & ~(1 << (value & 3)));
      }
      break;
    case kSingleMask:
      ch_[first + (value & 3)].masked = (value & 4) != 0;
      break;
    case kMode:
      ch_[first + (value & 3)].mode = value;
      break;
    case kClearFlipFlop:
      flipFlop_[controller] = false;
      break;
    // On the second controller this also masks the cascade channel, which blocks channels 0 to 3
    // until it is unmasked.
    case kTemporaryMasterClear:
      // Master clear: as after a hardware reset, every channel masked.
      for (int i = 0; i < 4; ++i) ch_[first + i].masked = true;
      flipFlop_[controller] = false;
      command_[controller] = 0;
      request_[controller] = 0;
      temporary_[controller] = 0;
      break;
    case kClearMasks:
      for (int i = 0; i < 4; ++i) ch_[first + i].masked = false;
      break;
    case kAllMasks:
      for (int i = 0; i < 4; ++i) ch_[first + i].masked = (value >> i) & 1;
      break;
    default:
      break;
  }
}

bool DmaControllers::Blocked(int channel) const {
  const DmaChannel& c = ch_[channel];
  if (c.masked) return true;
  if ((c.mode & kModeSelectMask) == kModeCascade) return true;
  if ((c.mode & kModeTransferMask) != kModeReadMemory) return true;
  // A disabled controller (command bit 2) moves nothing.
  if (command_[channel / 4] & 0x04) return true;
  // The first controller reaches the bus only through the cascade channel.
  if (channel < 4 && (ch_[kCascadeChannel].masked || command_[1] & 0x04)) return true;
  return false;
}

uint32_t DmaControllers::CurrentPhysical(int channel) const {
  const DmaChannel& c = ch_[channel & 7];
  if (channel < 4) return (uint32_t{c.page} << 16) | c.currentAddress;
  // Word channels count addresses in words, so the doubled address supplies bit 16 and the page's
  // bit 0 is dropped: page 0x03 with address 0x8000 gives 0x20000 | 0x10000 = 0x30000.
  return (uint32_t{c.page & 0xFEu} << 16) | (uint32_t{c.currentAddress} << 1);
}

// The buffer needs one byte per unit on channels 0 to 3 and two on the others. The result may be
// less than units.
uint32_t DmaControllers::Read(int channel, uint8_t* out, uint32_t units, bool* terminalCount) {
  channel &= 7;
  DmaChannel& c = ch_[channel];
  const uint32_t width = channel < 4 ? 1 : 2;
  if (terminalCount) *terminalCount = false;
  uint32_t done = 0;
  // Checked again for every unit, because reaching the terminal count can mask the channel in the
  // middle of a call.
  while (done < units && !Blocked(channel)) {
    const uint32_t physical = CurrentPhysical(channel);
    for (uint32_t b = 0; b < width; ++b) {
      const uint8_t* p = machine_.MapPhysical(physical + b, 1);
      *out++ = p ? *p : 0xFF;
    }
    ++done;
    // The address wraps within 16 bits without carrying into the page: after 0x03FFFF channel 1
    // goes on at 0x030000.
    c.currentAddress = static_cast<uint16_t>(c.mode & kModeDecrement ? c.currentAddress - 1 : c.currentAddress + 1);
    // The count is tested before it drops, so a count of 3 moves 4 units and a count of 0 moves
    // one. With auto-init the same call carries on from the base address.
    if (c.currentCount-- == 0) {
      c.terminalCount = true;
      if (terminalCount) *terminalCount = true;
      if (c.mode & kModeAutoInit) {
        c.currentAddress = c.baseAddress;
        c.currentCount = c.baseCount;
      } else {
        c.masked = true;
      }
    }
  }
  return done;
}

DmaControllers& AttachDma(Machine& machine) { return machine.Attach<DmaControllers>(machine); }

}  // namespace pc
