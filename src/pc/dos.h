// DOS file services behind interrupt 0x21, mapped onto host files. Handles 0, 1 and 2 are the
// console (1 and 2 reach the machine's console sink); files the program opens get 5 and up.
#pragma once

#include <cstdint>

namespace pc {

class Machine;

// The functions the file layer uses: 0x3C create, 0x3D open, 0x3E close, 0x3F read, 0x40 write,
// 0x42 seek. Errors set the carry flag with the DOS error code in AX.
namespace dos {
constexpr uint8_t kCreate = 0x3C, kOpen = 0x3D, kClose = 0x3E, kRead = 0x3F, kWrite = 0x40, kSeek = 0x42;
constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kTooManyOpenFiles = 4, kAccessDenied = 5, kInvalidHandle = 6;
constexpr int kMaxHandles = 64;
}  // namespace dos

void AttachDos(Machine& machine);

}  // namespace pc
