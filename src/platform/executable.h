// Where a program file's executable image ends, which is where its resource archive begins.
//
// An "MZ" file gives it in its header: (page count - 1) x 512 + bytes in the last page, a last-page
// count of 0 meaning a full page. An ELF file (our own executable) does not store it in one place;
// its image ends after the last byte that any program header, section or the section header table
// takes, so that is what we compute. Whatever follows is not part of the image.
#pragma once

#include <cstdint>

// Reads `size` bytes at `offset` of the program file into `dest`; false when that fails.
using ExecutableReader = bool (*)(void* context, uint32_t offset, void* dest, uint32_t size);

bool ExecutableImageEnd(ExecutableReader read, void* context, uint32_t* end);
