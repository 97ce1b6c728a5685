/*
 * Finds the image end from the file's headers, fetching every byte through the caller's reader.
 * The first six bytes tell the two formats apart and already hold all the MZ sum needs; an ELF
 * file has its full header read again and its tables walked. On failure the caller's end value is
 * left untouched.
 */
#include "platform/executable.h"

#include <cstring>

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint64_t U64(const uint8_t* p) { return uint64_t{U32(p)} | uint64_t{U32(p + 4)} << 32; }

constexpr uint32_t kElfHeaderSize = 64;
constexpr uint32_t kSectionNoBits = 8;

bool ElfImageEnd(ExecutableReader read, void* context, const uint8_t* h, uint32_t* end) {
  if (h[4] != 2 || h[5] != 1) return false;  // 64-bit little-endian only
  const uint64_t phoff = U64(h + 0x20), shoff = U64(h + 0x28);
  const uint16_t phentsize = U16(h + 0x36), phnum = U16(h + 0x38);
  const uint16_t shentsize = U16(h + 0x3A), shnum = U16(h + 0x3C);
  uint64_t last = kElfHeaderSize;
  auto extend = [&](uint64_t offset, uint64_t size) { last = offset + size > last ? offset + size : last; };
  extend(phoff, uint64_t{phentsize} * phnum);
  extend(shoff, uint64_t{shentsize} * shnum);
  // The reader takes 32-bit offsets, so tables ending beyond that range are turned down before
  // their entries are read.
  if (last > 0xFFFFFFFFu) return false;
  uint8_t entry[64];
  if (phentsize >= 56 && phentsize <= sizeof entry) {
    for (uint32_t i = 0; i < phnum; ++i) {
      if (!read(context, static_cast<uint32_t>(phoff + uint64_t{i} * phentsize), entry, 56)) return false;
      extend(U64(entry + 8), U64(entry + 32));  // p_offset, p_filesz
    }
  }
  if (shentsize >= 64 && shentsize <= sizeof entry) {
    for (uint32_t i = 0; i < shnum; ++i) {
      if (!read(context, static_cast<uint32_t>(shoff + uint64_t{i} * shentsize), entry, 64)) return false;
      // A no-bits section such as .bss has a size but takes no bytes in the file; counting it
      // could move the end past the real image.
      if (U32(entry + 4) != kSectionNoBits) extend(U64(entry + 24), U64(entry + 32));  // sh_offset, sh_size
    }
  }
  if (last > 0xFFFFFFFFu) return false;
  *end = static_cast<uint32_t>(last);
  return true;
}

}  // namespace

bool ExecutableImageEnd(ExecutableReader read, void* context, uint32_t* end) {
  uint8_t h[kElfHeaderSize];
  if (!read(context, 0, h, 6)) return false;
  if (h[0] == 'M' && h[1] == 'Z') {
    // With 3 pages and 80 bytes in the last, the end is 2 * 512 + 80 = 1104; with 0 in the last,
    // it is 1536.
    const uint32_t lastPage = U16(h + 2), pages = U16(h + 4);
    if (pages == 0) return false;
    *end = (pages - 1) * 512 + (lastPage == 0 ? 512 : lastPage);
    return true;
  }
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  if (std::memcmp(h, "\x7f" "ELF", 4) == 0) {
    if (!read(context, 0, h, kElfHeaderSize)) return false;
    return ElfImageEnd(read, context, h, end);
  }
  return false;
}
