// The texture file loader and the program's one TextureSet.
#include "scene/textures.h"

#include <cstring>

#include "platform/extender.h"
#include "scene/chunk_reader.h"

namespace {

using namespace texture_format;

TextureSet textures{};

bool PowerOfTwoSize(uint32_t size) { return size >= 1 && size <= kMaxTextureSize && (size & (size - 1)) == 0; }

// The texture's square (size rows of size texels from its offset, within one atlas row each)
// must lie inside the atlas, so that no lookup can read past it.
bool EntryInside(const TextureEntry& entry, uint32_t atlasSize) {
  if (!PowerOfTwoSize(entry.size) || entry.offset % kTexelSize != 0) return false;
  const uint32_t column = (entry.offset / kTexelSize) % kAtlasWidth;
  if (column + entry.size > kAtlasWidth) return false;
  const uint64_t end = static_cast<uint64_t>(entry.offset) + static_cast<uint64_t>(entry.size - 1) * kRowBytes +
                       static_cast<uint64_t>(entry.size) * kTexelSize;
  return end <= atlasSize;
}

}  // namespace

int LoadTextures(const char* path) {
  ChunkReader reader;
  if (!ChunkOpen(reader, path)) return 0;
  TextureSet loaded{};
  bool ok = false;
  uint8_t header[chunk::kHeaderSize];
  uint8_t countBytes[kCountSize];
  // The two chunks are taken by position; their tags are not looked at.
  if (ChunkReadRaw(reader, header, sizeof header) && ChunkReadRaw(reader, countBytes, sizeof countBytes)) {
    const uint32_t count = LoadU32(countBytes);
    // The count must fit in what remains before the directory is allocated.
    if (static_cast<uint64_t>(count) * kEntrySize <= reader.fileSize - reader.position) {
      loaded.textureCount = count;
      loaded.directory = static_cast<TextureEntry*>(MemAlloc(count * kEntrySize));
      if (loaded.directory && ChunkReadRaw(reader, loaded.directory, count * kEntrySize) &&
          ChunkReadRaw(reader, header, sizeof header)) {
        const uint32_t atlasSize = LoadU32(header + chunk::kTagSize);
        if (atlasSize <= reader.fileSize - reader.position) {
          loaded.atlasSize = atlasSize;
          loaded.atlas = static_cast<uint8_t*>(MemAlloc(atlasSize));
          ok = loaded.atlas && ChunkReadRaw(reader, loaded.atlas, atlasSize);
        }
      }
    }
  }
  ChunkClose(reader);
  for (uint32_t n = 0; ok && n < loaded.textureCount; ++n) ok = EntryInside(loaded.directory[n], loaded.atlasSize);
  if (!ok) {
    MemFree(loaded.directory);
    MemFree(loaded.atlas);
    return 0;
  }
  FreeTextures();
  textures = loaded;
  return 1;
}

const TextureSet& Textures() { return textures; }

void FreeTextures() {
  MemFree(textures.directory);
  MemFree(textures.atlas);
  textures = {};
}
