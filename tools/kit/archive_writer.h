// Building and reading the resource archive that follows a program's executable image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/error.h"

namespace kit {

struct ArchiveMember {
  std::string key;   // "name    .ext"
  uint32_t offset;   // absolute, from the start of the program file
  uint32_t size;
};

// The 12-character key of a member file, or an error naming the file when its name does not fit
// eight characters before the dot and three after.
std::string MemberKey(const std::string& path);

// Appends an archive of `files` to the executable image of `program` (an archive it already has
// is replaced) and writes the result to `out` (which may be `program` itself).
void PackArchive(const std::string& program, const std::vector<std::string>& files, const std::string& out);

struct MemberData {
  std::string key;  // "name    .ext"
  std::vector<uint8_t> bytes;
};

// `image` followed by an archive of `members`: offsets absolute from the start of the result.
std::vector<uint8_t> AppendArchive(std::vector<uint8_t> image, const std::vector<MemberData>& members,
                                   const std::string& name);

// The members of the archive in `program`.
std::vector<ArchiveMember> ListArchive(const std::string& program);

// Bytes of the program file that belong to its executable image.
uint32_t ImageEnd(const std::vector<uint8_t>& file, const std::string& name);

}  // namespace kit
