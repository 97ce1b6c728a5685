// Buffered console output: two text-mode streams over the standard handles and a formatter with
// the conversions %d, %i, %x, %c and %s.
#pragma once

#include <cstdint>

#include "platform/file.h"

constexpr uint32_t kStreamBufferSize = 512;

struct Stream {
  FileHandle handle;
  uint32_t rawMode;  // 0: a line feed goes out as CR LF and flushes; 1: bytes pass unchanged
  char* buffer;
  uint32_t bufferSize;
  uint32_t count;
};

extern Stream* const standardOutput;
extern Stream* const standardError;

int StreamPutChar(int c, Stream* stream);
uint32_t StreamWrite(const void* data, uint32_t size, uint32_t items, Stream* stream);
int StreamFlush(Stream* stream);

// Both return the number of characters produced, or 0 when writing failed. Every argument is one
// 32-bit slot; %s takes a string.
int Print(const char* format, ...);
int PrintTo(Stream* stream, const char* format, ...);

void IntToText(int32_t value, char* text, int base);
