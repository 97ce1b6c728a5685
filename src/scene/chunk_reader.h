// Reading a chunked file through the file layer with every read checked against what remains:
// of the member for the chunk headers, and of the current chunk for its contents.
#pragma once

#include <cstdint>

#include "platform/file.h"

struct ChunkReader {
  FileHandle file;
  uint32_t fileSize;
  uint32_t position;  // bytes consumed from the start of the member
  uint32_t tag;       // the current chunk's
  uint32_t size;
  uint32_t chunkEnd;  // position where the current chunk's data end (clamped to the file size)
};

enum class ChunkStep { Chunk, End, Failed };

bool ChunkOpen(ChunkReader& reader, const char* path);
void ChunkClose(ChunkReader& reader);

// The next chunk header; End when fewer than 8 bytes remain.
ChunkStep ChunkNext(ChunkReader& reader);
// Whether the current chunk's stated size fits in what remains of the member.
inline bool ChunkFits(const ChunkReader& reader) { return reader.size <= reader.fileSize - reader.position; }
inline uint32_t ChunkLeft(const ChunkReader& reader) { return reader.chunkEnd - reader.position; }
// Contents of the current chunk; false for a read past its end or a failed read.
bool ChunkRead(ChunkReader& reader, void* dest, uint32_t count);
bool ChunkReadU32(ChunkReader& reader, uint32_t& value);
bool ChunkReadI32(ChunkReader& reader, int32_t& value);
// Moves past the rest of the current chunk; false when the seek fails.
bool ChunkSkip(ChunkReader& reader);
// Bytes outside any chunk structure, checked against the member's end.
bool ChunkReadRaw(ChunkReader& reader, void* dest, uint32_t count);

// Little-endian fields of a record already in memory.
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
