// A small program file (an ELF header whose image ends where the archive begins) with an archive
// of given members, and a machine whose program path points at it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/archive_writer.h"
#include "pc/board.h"

namespace testing_support {

inline std::vector<uint8_t> MinimalElf(uint32_t imageSize = 256) {
  std::vector<uint8_t> elf(imageSize, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  // The section header table (one entry of 64 bytes) is the image's last part.
  const uint64_t shoff = imageSize - 64;
  for (int i = 0; i < 8; ++i) elf[0x28 + i] = static_cast<uint8_t>(shoff >> (8 * i));
  elf[0x3A] = 64;
  elf[0x3C] = 1;
  return elf;
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Members as (12-character key, bytes).
inline std::vector<uint8_t> ProgramWithArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                                               uint32_t imageSize = 256) {
  std::vector<kit::MemberData> data;
  for (const auto& [key, bytes] : members) data.push_back({key, bytes});
  return kit::AppendArchive(MinimalElf(imageSize), data, "test program");
}

// A path in a folder of this test process's own, so parallel tests never share files.
inline std::string TempPath(const std::string& name) {
  const std::string dir = std::string(::testing::TempDir()) + "mirvel_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

inline std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Collects what the program writes to the console.
struct Console {
  std::string out, err, screen;
  pc::ConsoleSink Sink() {
    return [this](pc::ConsoleStream s, std::string_view t) {
      (s == pc::ConsoleStream::StandardError ? err : s == pc::ConsoleStream::StandardOutput ? out : screen) += t;
    };
  }
};

}  // namespace testing_support
