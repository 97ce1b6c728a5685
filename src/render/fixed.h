// 16.16 fixed point, angles in turns, the 48-bit-fraction wide values of the animation, and the
// sine table. Every low bit here is part of the picture: keep the rounding rules exact.
#pragma once

#include <cstdint>

// Signed 16.16: 1.0 = 0x10000.
using Fixed = int32_t;
// A Fixed measured in turns: 0x10000 is a full turn; only the low 16 bits count.
using Angle = Fixed;
// Signed 64-bit, 48 fraction bits; the high 32 bits are the Fixed value the scene sees.
using WideFixed = int64_t;

constexpr Fixed kFixedOne = 0x10000;
constexpr Angle kQuarterTurn = 0x4000;
constexpr uint32_t kSineEntries = 1024;

// floor(a*b / 65536); the low 32 bits of the shifted 64-bit product (wraps, no saturation).
inline Fixed FixMul(Fixed a, Fixed b) {
  return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 16)));
}

// a*65536 / b, truncated toward zero. A quotient outside 32 bits is clamped to the 32-bit range,
// and b = 0 gives the clamp in the direction of a's sign (0 for a = 0): never a trap.
inline Fixed FixDiv(Fixed a, Fixed b) {
  const int64_t dividend = static_cast<int64_t>(a) * 65536;
  if (b == 0) return a > 0 ? INT32_MAX : a < 0 ? INT32_MIN : 0;
  const int64_t q = dividend / b;
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<Fixed>(q);
}

// The same clamp for a quotient the caller has already formed in 64 bits.
inline Fixed ClampToFixed(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<Fixed>(v);
}

// floor(n / d) for a quotient that fits 32 bits (n >> 32 below d): the divide of a 64-bit
// dividend by a 32-bit divisor, several times faster on x86-64 than the full 64-bit divide.
inline uint32_t NarrowDivide(uint64_t n, uint32_t d) {
#if defined(__x86_64__) || defined(__i386__)
  uint32_t q, r;
  asm("divl %4" : "=a"(q), "=d"(r) : "a"(static_cast<uint32_t>(n)), "d"(static_cast<uint32_t>(n >> 32)), "rm"(d) : "cc");
  return q;
#else
  return static_cast<uint32_t>(n / d);
#endif
}

// Entry i = sin(2*pi*i/1024) * 65536, rounded to the nearest integer.
extern const Fixed SineTable[kSineEntries];

Fixed FixSin(Angle angle);
inline Fixed FixCos(Angle angle) {
  return FixSin(static_cast<Angle>(static_cast<uint32_t>(angle) + kQuarterTurn));
}

// A wide value from its high word (Fixed) and low word (32 further fraction bits), and back.
constexpr WideFixed MakeWide(Fixed high, uint32_t low) {
  return static_cast<WideFixed>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}
constexpr Fixed WideHigh(WideFixed w) {
  return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uint64_t>(w) >> 32));
}
constexpr uint32_t WideLow(WideFixed w) { return static_cast<uint32_t>(static_cast<uint64_t>(w)); }
// Sums of wide values wrap modulo 2^64, as the 386's add/adc pairs did.
constexpr WideFixed WideAdd(WideFixed a, WideFixed b) {
  return static_cast<WideFixed>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
