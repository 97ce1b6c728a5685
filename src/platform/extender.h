// The services the program takes from its DOS extender: memory, conventional memory, interrupt
// vectors, physical mapping, real-mode calls, program information and the process exit.
#pragma once

#include <cstdint>

#include "pc/machine.h"

using InterruptHandler = pc::InterruptHandler;
using RealModeRegisters = pc::RealModeRegisters;

struct InterruptVector {
  uint16_t selector;
  InterruptHandler offset;
};

void* MemAlloc(uint32_t size);
void MemFree(void* address);  // also blocks of LowMemAlloc; null is ignored
void* LowMemAlloc(uint32_t size);

// Linear (and physical) address of memory below 1 MB, and back.
uint32_t LinearAddress(const void* address);
void* LinearToAddress(uint32_t linear);
inline uint16_t RealSegment(uint32_t linear) { return static_cast<uint16_t>(linear >> 4); }
inline uint16_t RealOffset(uint32_t linear) { return static_cast<uint16_t>(linear & 15); }

InterruptVector GetVector(uint8_t n);
void SetVector(uint8_t n, InterruptHandler offset, uint16_t selector);  // selector 0: our own code
uint16_t CodeSelector();

void* MapPhysical(uint32_t physical, uint32_t size);

// Interrupt 0x10 or 0x21 in real mode.
void RealModeCall(uint8_t interrupt, RealModeRegisters& regs);

// The program segment prefix's command tail (from offset 0x81, ended by a carriage return), the
// environment block, and the program file's path that follows it.
const char* CommandTail();
const char* EnvironmentStrings();
const char* ProgramPath();

// Teletype output of a zero-terminated string: a line feed is followed by a carriage return,
// carriage returns in the string are skipped.
void TextScreenPrint(const char* text);

[[noreturn]] void ProcessExit(int code);
