// The kit's importers read files by path: each input is written to a private folder first. A
// kit::Error is the importer refusing the input, which is fine; anything else escaping is not.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "kit/error.h"

namespace fuzz {

inline const std::string& KitFolder() {
  static const std::string folder = [] {
    std::string f = "/tmp/mirvel_fuzz_kit_" + std::to_string(::getpid());
    ::mkdir(f.c_str(), 0700);
    return f + "/";
  }();
  return folder;
}

inline std::string KitFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = KitFolder() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

inline std::string KitFile(const std::string& name, const std::string& text) {
  return KitFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Runs one import; a kit::Error is a refusal.
template <typename F>
void Refusable(F&& step) {
  try {
    step();
  } catch (const kit::Error&) {
  }
}

}  // namespace fuzz
