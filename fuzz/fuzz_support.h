// What every fuzz target needs: a program file whose archive holds the members under test, and a
// virtual PC whose program path points at it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/archive_writer.h"
#include "pc/board.h"
#include "platform/file.h"

namespace fuzz {

// The smallest ELF image whose end ExecutableImageEnd finds: a header and one section header.
inline std::vector<uint8_t> ProgramImage() {
  std::vector<uint8_t> elf(128, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  elf[0x28] = 64;  // section headers at 64
  elf[0x3A] = 64;
  elf[0x3C] = 1;
  return elf;
}

inline std::string ScratchPath() {
  return "/tmp/mirvel_fuzz_" + std::to_string(::getpid()) + ".bin";
}

inline void WriteProgram(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(ScratchPath().c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// One virtual PC for the whole run (building one per input would cost more than the input).
inline pc::Machine& SharedMachine(std::vector<std::string> environment = {}) {
  static pc::Machine* machine = [&] {
    pc::MachineConfig config;
    config.programPath = ScratchPath();
    config.environment = std::move(environment);
    config.console = [](pc::ConsoleStream, std::string_view) {};
    return new pc::Machine(config);
  }();
  return *machine;
}

// The archive of `members` open for one input; closed, and leaks checked, at the end of it.
class Program {
 public:
  explicit Program(const std::vector<kit::MemberData>& members) : machine_(SharedMachine()) {
    WriteProgram(kit::AppendArchive(ProgramImage(), members, "fuzz"));
    before_ = machine_.liveAllocations();
    open_ = ArchiveInit();
  }
  ~Program() {
    ArchiveShutdown();
    if (machine_.liveAllocations() != before_) std::abort();  // something the input made was not released
  }
  bool open() const { return open_; }
  pc::Machine& machine() { return machine_; }

 private:
  pc::Machine& machine_;
  int64_t before_ = 0;
  bool open_ = false;
};

inline std::vector<uint8_t> Bytes(const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); }

}  // namespace fuzz
