/*
 * Turns formatted text into buffered output on two fixed streams. Print and PrintTo hand their
 * arguments to Format, which sends literal runs and converted values through StreamWrite to
 * StreamPutChar, byte by byte. The bytes gather in the stream's buffer, and StreamFlush passes
 * them to FileWrite when it fills or, in text mode, at a line feed. Other text waits there until a
 * caller flushes it.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstring>

namespace {

char outputBuffer[kStreamBufferSize];
char errorBuffer[kStreamBufferSize];
Stream outputStream = {1, 0, outputBuffer, kStreamBufferSize, 0};
Stream errorStream = {2, 0, errorBuffer, kStreamBufferSize, 0};

// One block of the formatter; false when it was not written whole.
bool WriteBlock(const char* text, uint32_t size, Stream* stream) {
  return size == 0 || StreamWrite(text, 1, size, stream) == size;
}

// Literal text goes out in runs: run marks the first character not yet written while p scans ahead
// to a percent sign or the end. For "ab%d" with 7, "ab" is written first, then "7", and the result
// is 3. Carriage returns added by the stream are not counted.
int Format(Stream* stream, const char* format, va_list args) {
  if (!stream || !format) return 0;
  int produced = 0;
  char digits[36];
  const char* run = format;
  const char* p = format;
  auto flushRun = [&]() -> bool {
    const uint32_t n = static_cast<uint32_t>(p - run);
    if (!WriteBlock(run, n, stream)) return false;
    produced += static_cast<int>(n);
    return true;
  };
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (!flushRun()) return 0;
    const char conversion = p[1];
    if (conversion == 0) {  // a percent sign at the end produces nothing
      run = ++p;
      break;
    }
    const char* text = nullptr;
    uint32_t length = 0;
    char one;
    switch (conversion) {
      case 'd':
      case 'i':
        IntToText(static_cast<int32_t>(va_arg(args, int)), digits, 10);
        text = digits;
        length = static_cast<uint32_t>(std::strlen(digits));
        break;
      case 'x':
        IntToText(static_cast<int32_t>(va_arg(args, unsigned)), digits, 16);
        text = digits;
        length = static_cast<uint32_t>(std::strlen(digits));
        break;
      case 'c':
        one = static_cast<char>(va_arg(args, int) & 0xFF);
        text = &one;
        length = 1;
        break;
      case 's':
        text = va_arg(args, const char*);
        length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
        break;
      default:  // an unknown conversion drops both characters
        break;
    }
    // An unknown conversion or a null string arrives with length 0, which WriteBlock accepts
    // without touching the null pointer.
    if (!WriteBlock(text, length, stream)) return 0;
    produced += static_cast<int>(length);
    p += 2;
    run = p;
  }
  if (!flushRun()) return 0;
  return produced;
}

}  // namespace

Stream* const standardOutput = &outputStream;
Stream* const standardError = &errorStream;

int StreamPutChar(int c, Stream* stream) {
  if (!stream) return -1;
  const uint8_t byte = static_cast<uint8_t>(c);
  // The carriage return takes the same path and may itself fill and flush the buffer; not being a
  // line feed, it recurses no further.
  if (stream->rawMode == 0 && byte == '\n') StreamPutChar('\r', stream);
  // While writes keep failing the buffer stays full; the newest characters are dropped rather
  // than written past its end.
  if (stream->count >= stream->bufferSize) return byte;
  stream->buffer[stream->count++] = static_cast<char>(byte);
  if (stream->count == stream->bufferSize) StreamFlush(stream);
  else if (stream->rawMode == 0 && byte == '\n') StreamFlush(stream);
  return byte;
}

uint32_t StreamWrite(const void* data, uint32_t size, uint32_t items, Stream* stream) {
  if (!data || size == 0 || items == 0 || !stream) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t item = 0; item < items; ++item) {
    for (uint32_t i = 0; i < size; ++i)
      if (StreamPutChar(bytes[item * size + i], stream) == -1) return item;
  }
  return items;
}

int StreamFlush(Stream* stream) {
  if (!stream) return -1;
  if (stream->count == 0) return 0;
  if (!FileWrite(stream->handle, stream->buffer, stream->count)) return -1;
  // Reset only after a successful write, so text that could not go out stays for the next flush.
  stream->count = 0;
  return 0;
}

int Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Format(standardOutput, format, args);
  va_end(args);
  return n;
}

int PrintTo(Stream* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Format(stream, format, args);
  va_end(args);
  return n;
}

// Only base 10 shows a sign; other bases print the 32-bit pattern, so -1 in base 16 gives
// ffffffff. The caller's buffer needs up to 33 bytes: 32 binary digits and the final zero.
void IntToText(int32_t value, char* text, int base) {
  if (base < 2 || base > 36) {
    text[0] = 0;
    return;
  }
  uint32_t magnitude = static_cast<uint32_t>(value);
  char* p = text;
  if (base == 10 && value < 0) {
    *p++ = '-';
    // Negating as unsigned also works for -2147483648, whose magnitude does not fit int32_t.
    magnitude = 0u - magnitude;
  }
  char reversed[33];
  int n = 0;
  do {
    const uint32_t digit = magnitude % static_cast<uint32_t>(base);
    reversed[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= static_cast<uint32_t>(base);
  } while (magnitude);
  while (n) *p++ = reversed[--n];
  *p = 0;
}
