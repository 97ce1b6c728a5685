// The archive directory and the member keys: the input is everything after the executable image.
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file = fuzz::ProgramImage();
  file.insert(file.end(), data, data + size);
  fuzz::WriteProgram(file);
  pc::Machine& machine = fuzz::SharedMachine();
  const int64_t before = machine.liveAllocations();
  if (ArchiveInit()) {
    // Paths from the input's first bytes exercise the key rules; the fixed ones find real members.
    char path[40] = {};
    std::memcpy(path, data, size < 39 ? size : 39);
    const char* paths[] = {path, "objects/DUCK.3do", "c:\\x\\a.b", "a", ".", "anims/intro.scn"};
    for (const char* p : paths) {
      const FileHandle h = FileOpen(p);
      if (h == kNoFile) continue;
      const uint32_t length = FileSize(h);
      uint8_t buffer[4096];
      FileSeek(h, length / 2);
      FileRead(h, buffer, sizeof buffer);
      FileSeek(h, 0xFFFFFFFFu);
      FileRead(h, buffer, 1);
      if (FileTell(h) != length) std::abort();
      FileSeek(h, 0);
      FileRead(h, buffer, length < sizeof buffer ? length : sizeof buffer);
      FileClose(h);
    }
    ArchiveShutdown();
  }
  if (machine.liveAllocations() != before) std::abort();
  return 0;
}
