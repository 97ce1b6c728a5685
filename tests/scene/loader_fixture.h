// Builders for small object, scene, keyframe and texture files, and a machine whose archive
// holds them, with leak and allocation-failure checks for the loaders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/test_fixture.h"

namespace loader_test {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes& out, uint32_t v) { testing_support::Put32(out, v); }
inline void PutI(Bytes& out, int32_t v) { testing_support::Put32(out, static_cast<uint32_t>(v)); }
inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A chunk; size overrides the stated size (for damaged files).
inline Bytes Chunk(const char (&tag)[5], const Bytes& data, int64_t size = -1) {
  Bytes out(tag, tag + 4);
  Put(out, size < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size));
  Append(out, data);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}

inline Bytes Triples(std::initializer_list<std::array<int32_t, 3>> values) {
  Bytes out;
  for (const auto& v : values)
    for (int32_t x : v) PutI(out, x);
  return out;
}

struct PolyRecord {
  std::array<int32_t, 3> points{0, 1, 2};
  std::array<int32_t, 3> normals{0, 1, 2};
  std::array<int32_t, 3> texCoords{0, 1, 2};
  std::array<int32_t, 3> edges{-1, -1, -1};
  uint32_t texture = 0;
  std::array<uint8_t, 4> colour{0x81, 0x82, 0x83, 0xFF};
  uint32_t flags = 0x10;
};

inline Bytes Polys(std::initializer_list<PolyRecord> polys) {
  Bytes out;
  for (const PolyRecord& p : polys) {
    for (int32_t x : p.points) PutI(out, x);
    for (int32_t x : p.normals) PutI(out, x);
    for (int32_t x : p.texCoords) PutI(out, x);
    for (int32_t x : p.edges) PutI(out, x);
    Put(out, p.texture);
    out.insert(out.end(), p.colour.begin(), p.colour.end());
    Put(out, p.flags);
  }
  return out;
}

// A triangle object: three points, three normals, three texture coordinates, one polygon.
inline Bytes Triangle(uint32_t flags = 0x10) {
  PolyRecord p;
  p.flags = flags;
  return Cat({Chunk("PNTS", Triples({{0, 0, 0}, {0x10000, 0, 0}, {0, 0x10000, 0}})),
              Chunk("NRMS", Triples({{0, 0, 0x10000}, {0, 0, 0x10000}, {0, 0, 0x10000}})),
              Chunk("ATRS", Triples({{0, 0, 0}, {0x3F0000, 0, 0}, {0, 0x3F0000, 0}})), Chunk("PLYS", Polys({p}))});
}

// The archive key of a path, as the file layer looks it up.
inline std::string Key(const char* path) {
  char key[12];
  EXPECT_TRUE(ArchiveKey(path, key));
  return std::string(key, 12);
}

// A machine with an archive of the given members, by path.
class Archive {
 public:
  explicit Archive(const std::vector<std::pair<std::string, Bytes>>& members) {
    std::vector<std::pair<std::string, Bytes>> keyed;
    for (const auto& [path, bytes] : members) keyed.emplace_back(Key(path.c_str()), bytes);
    const std::string file = testing_support::WriteTemp(testing_support::ProgramWithArchive(keyed), "loader.bin");
    pc::MachineConfig config;
    config.programPath = file;
    config.console = console_.Sink();
    machine_ = std::make_unique<pc::Machine>(config);
    ok_ = ArchiveInit();
  }
  ~Archive() {
    ArchiveShutdown();
    machine_.reset();
  }
  bool ok() const { return ok_; }
  pc::Machine& machine() { return *machine_; }
  // Nothing the loaders do may reach the console.
  bool silent() const { return console_.out.empty() && console_.err.empty() && console_.screen.empty(); }

 private:
  testing_support::Console console_;
  std::unique_ptr<pc::Machine> machine_;
  bool ok_ = false;
};

// Loads with every allocation of the load failing in turn (1, 2, ... until the load succeeds):
// each failed load must leave nothing allocated. Returns the number of allocations the load takes.
template <typename T>
int SweepAllocationFailures(pc::Machine& machine, const std::function<T*()>& load, const std::function<void(T*)>& release) {
  const int64_t before = machine.liveAllocations();
  for (int n = 1; n < 10000; ++n) {
    machine.FailAllocation(n);
    T* result = load();
    machine.FailAllocation(0);
    if (result) {
      release(result);
      EXPECT_EQ(machine.liveAllocations(), before);
      return n - 1;
    }
    EXPECT_EQ(machine.liveAllocations(), before) << "leak after failing allocation " << n;
  }
  ADD_FAILURE() << "load never succeeded";
  return -1;
}

}  // namespace loader_test
