// Checked reads of the chunked data files.
#include "scene/chunk_reader.h"

#include "scene/chunk_format.h"

bool ChunkOpen(ChunkReader& reader, const char* path) {
  reader = {};
  reader.file = FileOpen(path);
  if (reader.file == kNoFile) return false;
  reader.fileSize = FileSize(reader.file);
  reader.position = 0;
  return true;
}

// Clearing the handle makes a second close do nothing.
void ChunkClose(ChunkReader& reader) {
  if (reader.file != kNoFile) FileClose(reader.file);
  reader.file = kNoFile;
}

bool ChunkReadRaw(ChunkReader& reader, void* dest, uint32_t count) {
  // position never passes fileSize, so the subtraction cannot wrap, whereas position + count
  // could.
  if (count > reader.fileSize - reader.position) return false;
  if (count == 0) return true;
  if (!FileRead(reader.file, dest, count)) return false;
  reader.position += count;
  return true;
}

ChunkStep ChunkNext(ChunkReader& reader) {
  // One to seven trailing bytes cannot hold a header and count as a normal end, not a failure.
  if (reader.fileSize - reader.position < chunk::kHeaderSize) return ChunkStep::End;
  uint8_t header[chunk::kHeaderSize];
  if (!ChunkReadRaw(reader, header, sizeof header)) return ChunkStep::Failed;
  reader.tag = LoadU32(header);
  reader.size = LoadU32(header + 4);
  const uint32_t left = reader.fileSize - reader.position;
  // A size of 100 with 40 bytes left ends the chunk after 40; reader.size still says 100.
  reader.chunkEnd = reader.position + (reader.size < left ? reader.size : left);
  return ChunkStep::Chunk;
}

bool ChunkRead(ChunkReader& reader, void* dest, uint32_t count) {
  // Refuses the whole read rather than shortening it, and leaves the position where it was.
  if (count > ChunkLeft(reader)) return false;
  return ChunkReadRaw(reader, dest, count);
}

bool ChunkReadU32(ChunkReader& reader, uint32_t& value) {
  uint8_t b[4];
  // On failure value keeps what it had.
  if (!ChunkRead(reader, b, 4)) return false;
  value = LoadU32(b);
  return true;
}

bool ChunkReadI32(ChunkReader& reader, int32_t& value) {
  uint8_t b[4];
  if (!ChunkRead(reader, b, 4)) return false;
  value = LoadI32(b);
  return true;
}

bool ChunkSkip(ChunkReader& reader) {
  if (reader.position == reader.chunkEnd) return true;
  // A chunk reaching to or past the member's end leaves nothing to read after it.
  if (reader.chunkEnd == reader.fileSize) {
    // No seek is needed: the next ChunkNext sees nothing left and returns End.
    reader.position = reader.fileSize;
    return true;
  }
  if (!FileSeek(reader.file, reader.chunkEnd)) return false;
  // Updated only after the seek succeeds, so position stays in step with the file.
  reader.position = reader.chunkEnd;
  return true;
}
