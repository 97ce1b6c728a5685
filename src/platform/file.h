// The file interface of every loader: members of the resource archive opened by path (only the
// base name counts), plus the console's plain handles.
#pragma once

#include <cstdint>

// High 16 bits: the member's directory index, or 0xFFFF for a plain file; low 16 bits: the
// system's handle.
using FileHandle = uint32_t;
constexpr uint32_t kPlainFile = 0xFFFF;
constexpr FileHandle kNoFile = 0;  // FileOpen's failure: index 0 with handle 0 is never handed out

struct ArchiveEntry {
  uint32_t offset;
  char name[12];
};

struct ArchiveDirectory {
  ArchiveEntry* entries;  // count entries, followed by the end offset
  uint32_t count;
};

bool ArchiveInit();
void ArchiveShutdown();

FileHandle FileOpen(const char* path);
bool FileRead(FileHandle handle, void* dest, uint32_t count);
bool FileSeek(FileHandle handle, uint32_t position);
uint32_t FileTell(FileHandle handle);
uint32_t FileSize(FileHandle handle);
bool FileClose(FileHandle handle);
bool FileWrite(FileHandle handle, const void* src, uint32_t count);

// The 12-character key FileOpen looks up for a path, such as "attic   .3do"; false for an empty
// path. Shared with the kit, which must name members the same way.
bool ArchiveKey(const char* path, char key[12]);
