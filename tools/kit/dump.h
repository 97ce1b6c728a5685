// Readable listings of every format the kit writes, with the inconsistencies found in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct DumpResult {
  std::string text;
  std::vector<std::string> problems;
};

// `name` decides the format where the bytes do not (its extension); `full` lists every record.
DumpResult DumpBytes(const std::vector<uint8_t>& bytes, const std::string& name, bool full);
int DumpCommand(const std::vector<std::string>& args);

}  // namespace kit
