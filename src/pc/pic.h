// The two 8259A interrupt controllers of an AT: the master on ports 0x20/0x21 with lines 0-7, the
// slave on 0xA0/0xA1 with lines 8-15 cascaded into the master's line 2. Fully nested mode: line 0
// has the highest priority, then 1, then the slave's 8-15 (through line 2), then 3-7.
#pragma once

#include <cstdint>

namespace pc {

struct Pic8259 {
  uint8_t irr = 0;  // interrupt request register: edges latched, not yet acknowledged
  uint8_t isr = 0;  // in-service register
  uint8_t imr = 0;  // interrupt mask register
  uint8_t vectorBase = 0;
  uint8_t initStep = 0;  // 0 = operating; otherwise the next initialisation word expected
  bool needIcw4 = false;
  bool readIsr = false;  // OCW3: a read of the command port returns the ISR instead of the IRR

  // Highest-priority requested, unmasked line whose priority is above every line in service;
  // -1 if none.
  int Pending() const;
  // Highest-priority line in service, -1 if none.
  int InService() const;
  void EndOfInterrupt();
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadCommand() const { return readIsr ? isr : irr; }
  uint8_t ReadData() const { return imr; }
};

class InterruptControllers {
 public:
  InterruptControllers();

  static constexpr uint16_t kMasterCommand = 0x20, kMasterData = 0x21;
  static constexpr uint16_t kSlaveCommand = 0xA0, kSlaveData = 0xA1;
  static constexpr uint8_t kEndOfInterrupt = 0x20;
  static constexpr int kCascadeLine = 2;

  void Raise(int line);
  // The line (0-15) that would interrupt the processor now, or -1.
  int Deliverable() const;
  // Acknowledges the deliverable line (in service, request cleared) and returns its vector, or -1.
  int Acknowledge(int* line = nullptr);
  // Highest-priority line in service across both controllers, or -1.
  int InService() const;

  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value);

  Pic8259 master, slave;
};

}  // namespace pc
