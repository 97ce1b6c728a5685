/*
 * Maps the program's system services onto the pc layer. Conventional memory is one block starting
 * at pc::LowMemory(), so a linear address is simply an offset into it, and the allocation, address
 * conversion and program information routines all rely on that base.
 */
#include "platform/extender.h"

#include "platform/ports.h"

void* MemAlloc(uint32_t size) { return pc::HeapAllocate(size); }

void MemFree(void* address) {
  if (!address) return;
  const uint8_t* p = static_cast<const uint8_t*>(address);
  const uint8_t* low = pc::LowMemory();
  // The address alone tells which allocator owns the block; the low-memory one is given the
  // offset, not the pointer.
  if (p >= low && p < low + pc::kLowMemorySize) {
    pc::LowMemoryFree(static_cast<uint32_t>(p - low));
    return;
  }
  pc::HeapFree(address);
}

void* LowMemAlloc(uint32_t size) {
  const uint32_t linear = pc::LowMemoryAllocate(size);
  return linear ? pc::LowMemory() + linear : nullptr;
}

uint32_t LinearAddress(const void* address) {
  // Meaningful only for pointers into low memory; a block from MemAlloc has no such offset.
  return static_cast<uint32_t>(static_cast<const uint8_t*>(address) - pc::LowMemory());
}

void* LinearToAddress(uint32_t linear) { return pc::LowMemory() + linear; }

InterruptVector GetVector(uint8_t n) {
  const pc::Vector v = pc::GetVector(n);
  return {v.selector, v.offset};
}

void SetVector(uint8_t n, InterruptHandler offset, uint16_t selector) {
  pc::SetVector(n, {selector ? selector : pc::CodeSelector(), offset});
}

uint16_t CodeSelector() { return pc::CodeSelector(); }

void* MapPhysical(uint32_t physical, uint32_t size) { return pc::MapPhysical(physical, size); }

void RealModeCall(uint8_t interrupt, RealModeRegisters& regs) { pc::RealModeInterrupt(interrupt, regs); }

const char* CommandTail() {
  return reinterpret_cast<const char*>(pc::LowMemory() + pc::ProgramSegmentPrefix() + 0x81);
}

const char* EnvironmentStrings() { return reinterpret_cast<const char*>(pc::LowMemory() + pc::EnvironmentBlock()); }

const char* ProgramPath() {
  // Past the strings and the empty string that ends them, then past the 16-bit count.
  const char* p = EnvironmentStrings();
  // Stops the scan inside low memory when no pair of zeros turns up.
  const char* end = reinterpret_cast<const char*>(pc::LowMemory()) + pc::kLowMemorySize - 3;
  if (*p == 0) ++p;  // an empty block: the empty string alone
  else {
    while (p < end && !(p[0] == 0 && p[1] == 0)) ++p;
    // For the single string "A=1", p stops at offset 3, moves to the count at 5, and the path
    // starts at 7.
    p += 2;
  }
  return p + 2;
}

void TextScreenPrint(const char* text) {
  auto put = [](char c) {
    RealModeRegisters r;
    // Function 0x0E in AH, the character in AL; the unsigned cast keeps characters above 0x7F from
    // spilling sign bits into AH.
    r.eax = 0x0E00 | static_cast<uint8_t>(c);
    r.ebx = 0x0007;
    RealModeCall(0x10, r);
  };
  for (; *text; ++text) {
    if (*text == '\r') continue;
    put(*text);
    if (*text == '\n') put('\r');
  }
}

void ProcessExit(int code) {
  // The system's time-of-day rate again: divisor 65536, written as 0.
  pc::OutPort(kPitControl, kPitChannel0Square);
  pc::OutPort(kPitChannel0, 0);
  pc::OutPort(kPitChannel0, 0);
  // Larger codes are held at 255, while negative ones pass through unchanged.
  pc::Exit(code >= 255 ? 255 : code);
}
