// Files for the kit's tests: text and bytes in the test's temporary folder, and a machine whose
// program file holds given members, so that what the kit wrote is read by the program's loaders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/archive_writer.h"
#include "kit/error.h"
#include "kit/mesh.h"
#include "pc/board.h"
#include "platform/file.h"
#include "platform/test_fixture.h"

namespace kit_test {

// A mesh of one flat triangle whose edges are its own, the smallest the kit writes.
inline kit::MeshOut Triangle() {
  kit::MeshOut m;
  m.points = {{0, 0, 0}, {0x10000, 0, 0}, {0, 0x10000, 0}};
  m.normals = {{0, 0, 0x10000}};
  m.texCoords = {{0, 0}};
  m.polygons.resize(1);
  m.polygons[0].point = {0, 1, 2};
  m.polygons[0].normal = {0, 0, 0};
  m.polygons[0].texCoord = {0, 0, 0};
  m.polygons[0].edge = {0, 1, 2};
  return m;
}

inline std::string TempFile(const std::string& name, const std::string& text) {
  return testing_support::WriteTemp(std::vector<uint8_t>(text.begin(), text.end()), name);
}

// The one-line message a kit step fails with, or "" when it succeeds.
inline std::string ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const kit::Error& e) {
    return e.what();
  }
  return "";
}

// A machine with an open archive of (member file name, bytes).
class ProgramFiles {
 public:
  explicit ProgramFiles(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> members;
    for (const auto& [name, bytes] : files) members.emplace_back(kit::MemberKey(name), bytes);
    pc::MachineConfig config;
    config.programPath = testing_support::WriteTemp(testing_support::ProgramWithArchive(members), "kit_program.bin");
    machine_ = std::make_unique<pc::Machine>(config);
    ready_ = ArchiveInit();
  }
  ~ProgramFiles() {
    if (ready_) ArchiveShutdown();
  }
  bool ready() const { return ready_; }
  pc::Machine& machine() { return *machine_; }

 private:
  std::unique_ptr<pc::Machine> machine_;
  bool ready_ = false;
};

}  // namespace kit_test
