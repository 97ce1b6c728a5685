// The narrow interface between the program and the PC it runs on: memory, interrupt vectors, the
// interrupt flag, I/O ports, real-mode calls, program information, process exit and the two hints
// the program gives about its own pace (a frame was presented; nothing to do until an interrupt).
//
// This is the only pc/ header that program code (src/main ... src/music) may include.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Memory below 1 MB. Offsets into this block are linear and physical addresses.
constexpr uint32_t kLowMemorySize = 0x100000;
uint8_t* LowMemory();

// Conventional memory blocks (as the extender's DOS memory service hands them out). The result is
// a linear address aligned to 16 bytes, or 0 when no block of that size is free.
uint32_t LowMemoryAllocate(uint32_t size);
void LowMemoryFree(uint32_t linear);

// Extended memory. Fails (nullptr) when the heap is exhausted or a test injected a failure.
void* HeapAllocate(size_t size);
void HeapFree(void* p);

// Interrupt vectors of protected mode. A handler is a plain routine; it runs on the interrupt
// thread with interrupts disabled and returns as an interrupt return would.
using InterruptHandler = void (*)();
struct Vector {
  uint16_t selector = 0;
  InterruptHandler offset = nullptr;
};
Vector GetVector(uint8_t number);
void SetVector(uint8_t number, Vector vector);
uint16_t CodeSelector();

// The interrupt flag. Disabling takes the one lock that handlers hold while they run; enabling
// releases it. Both act as the instructions do: a flag, not a counter.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

// I/O ports, each access taking about a microsecond as on the ISA bus.
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// A real-mode software interrupt (0x10 video BIOS, 0x21 DOS) run with the general registers passed
// both ways. Buffers are passed by real-mode segment in es or ds.
struct RealModeRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  uint16_t ds = 0, es = 0;
  bool carry = false;
};
void RealModeInterrupt(uint8_t number, RealModeRegisters& regs);

// Device memory (a video card's frame buffer) through its physical address; nullptr when nothing
// answers there.
uint8_t* MapPhysical(uint32_t physical, uint32_t size);

// Program information: the program segment prefix (command tail at offset 0x81) and the
// environment block (strings, an empty string, a 16-bit count, the program's own path).
uint32_t ProgramSegmentPrefix();
uint32_t EnvironmentBlock();

// Ends the program with the code; never returns.
[[noreturn]] void Exit(int code);

// The frame loop presented a frame (the virtual clock advances by one timer period; nothing
// happens on the live clock).
void FramePresented();
// The program has nothing to do until an interrupt arrives, as a halt instruction would say.
void Idle();

}  // namespace pc
