// The resource archive appended to the program file: a signature, a directory of 16-byte entries
// (absolute member offset and a 12-character key), the end offset, then the members.
#pragma once

#include <cstdint>

namespace archive {
constexpr uint8_t kSignature[4] = {'A', 'R', 'C', 0x1A};
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kKeySize = 12;  // "name    .ext"
constexpr uint32_t kNameChars = 8;
constexpr uint32_t kExtensionChars = 3;
constexpr uint32_t kDotPosition = 8;
}  // namespace archive
