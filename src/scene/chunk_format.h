// The container shared by object, scene, keyframe and texture files: chunks of a four-letter
// tag, a u32 little-endian data size and the data, with no file header.
#pragma once

#include <cstdint>

namespace chunk {
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kTagSize = 4;

// A tag as the u32 that its four bytes read as, little-endian.
constexpr uint32_t Tag(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
}
}  // namespace chunk
