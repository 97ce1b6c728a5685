/*
 * Tracks which interrupt lines are requested, masked and in service, and decides which one may
 * interrupt next. Raise latches a request, Deliverable picks the winner without changing any
 * state, and Acknowledge moves it from request to service and yields its vector. The line then
 * holds back itself and the lower priorities until an end-of-interrupt command clears its service
 * bit. A slave line marks both chips, so both need that command.
 */
#include "pc/pic.h"

namespace pc {

int Pic8259::Pending() const {
  const uint8_t requested = irr & ~imr;
  for (int line = 0; line < 8; ++line) {
    if (isr & (1u << line)) return -1;  // this or a higher line is in service: hold back the rest
    if (requested & (1u << line)) return line;
  }
  return -1;
}

int Pic8259::InService() const {
  for (int line = 0; line < 8; ++line)
    if (isr & (1u << line)) return line;
  return -1;
}

void Pic8259::EndOfInterrupt() {
  const int line = InService();
  if (line >= 0) isr &= static_cast<uint8_t>(~(1u << line));
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value & 0x10) {  // ICW1 starts the initialisation sequence
    initStep = 2;
    needIcw4 = value & 0x01;
    imr = 0;
    isr = 0;
    irr = 0;
    readIsr = false;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    // Without bit 1 the earlier choice of register stays.
    if (value & 0x02) readIsr = value & 0x01;
    return;
  }
  // OCW2: the non-specific and the specific end-of-interrupt are the ones the program sends.
  const uint8_t op = value & 0xE0;
  if (op == 0x20) EndOfInterrupt();
  else if (op == 0x60) isr &= static_cast<uint8_t>(~(1u << (value & 7)));
}

void Pic8259::WriteData(uint8_t value) {
  switch (initStep) {
    case 2:
      // The low three bits are dropped because the line number is added there.
      vectorBase = value & 0xF8;
      initStep = 3;
      return;
    case 3:
      initStep = needIcw4 ? 4 : 0;
      return;
    case 4:
      initStep = 0;
      return;
    default:
      imr = value;  // OCW1
  }
}

InterruptControllers::InterruptControllers() {
  // As the BIOS leaves them: vectors 8 and 0x70, the timer, keyboard and cascade open.
  master.vectorBase = 0x08;
  slave.vectorBase = 0x70;
  master.imr = 0xB8;
  slave.imr = 0xFF;
}

// Raising a line again before it is acknowledged merges into one request. A masked line keeps its
// request until it is unmasked.
void InterruptControllers::Raise(int line) {
  if (line < 0 || line > 15) return;
  if (line < 8) master.irr |= static_cast<uint8_t>(1u << line);
  else slave.irr |= static_cast<uint8_t>(1u << (line - 8));
}

int InterruptControllers::Deliverable() const {
  // The slave's request shows as a request on the master's cascade line.
  Pic8259 m = master;
  const int s = slave.Pending();
  if (s >= 0) m.irr |= 1u << kCascadeLine;
  const int line = m.Pending();
  if (line == kCascadeLine) return s >= 0 ? 8 + s : -1;
  return line;
}

int InterruptControllers::Acknowledge(int* lineOut) {
  const int line = Deliverable();
  if (lineOut) *lineOut = line;
  if (line < 0) return -1;
  if (line >= 8) {
    const int s = line - 8;
    slave.irr &= static_cast<uint8_t>(~(1u << s));
    slave.isr |= static_cast<uint8_t>(1u << s);
    // While this bit is set, no other slave line gets through, not even one of higher priority.
    master.isr |= 1u << kCascadeLine;
    return slave.vectorBase + s;
  }
  master.irr &= static_cast<uint8_t>(~(1u << line));
  master.isr |= static_cast<uint8_t>(1u << line);
  return master.vectorBase + line;
}

int InterruptControllers::InService() const {
  const int m = master.InService();
  if (m == kCascadeLine) {
    const int s = slave.InService();
    // The slave may have ended its interrupt before the master has; then the cascade line itself
    // is reported.
    return s >= 0 ? 8 + s : m;
  }
  return m;
}

uint8_t InterruptControllers::Read(uint16_t port) const {
  switch (port) {
    case kMasterCommand: return master.ReadCommand();
    case kMasterData: return master.ReadData();
    case kSlaveCommand: return slave.ReadCommand();
    case kSlaveData: return slave.ReadData();
    default: return 0xFF;
  }
}

void InterruptControllers::Write(uint16_t port, uint8_t value) {
  switch (port) {
    case kMasterCommand: master.WriteCommand(value); break;
    case kMasterData: master.WriteData(value); break;
    case kSlaveCommand: slave.WriteCommand(value); break;
    case kSlaveData: slave.WriteData(value); break;
    default: break;
  }
}

}  // namespace pc
