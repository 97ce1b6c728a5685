/*
 * Appends an archive of files to an executable and lists the members of one already there. The
 * archive starts where the executable image ends: a signature, a directory of offset and key
 * pairs, one closing offset, then the members' bytes back to back. No count or size is stored; the
 * first offset shows where the directory ends, and each member ends where the next offset points.
 * PackArchive and ListArchive both find the start through ImageEnd.
 */
#include "kit/archive_writer.h"

#include <sys/stat.h>

#include <cstring>
#include <map>

#include "platform/archive_format.h"
#include "platform/executable.h"
#include "platform/file.h"

namespace kit {

namespace {

// Least significant byte first, whatever the host's byte order; Get32 is the inverse and leaves
// the bounds check to its caller.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadBytes(void* context, uint32_t offset, void* dest, uint32_t size) {
  const auto& file = *static_cast<const std::vector<uint8_t>*>(context);
  // The sum is taken in 64 bits; in 32 bits, offset 0xFFFFFFFF with size 2 would wrap to 1 and
  // pass.
  if (uint64_t{offset} + size > file.size()) return false;
  std::memcpy(dest, file.data() + offset, size);
  return true;
}

}  // namespace

// Splits at the first dot, so "a.b.c" has the extension "b.c" and is refused, as is a name that
// starts with a dot.
std::string MemberKey(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find('.');
  const std::string name = base.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  if (name.empty() || name.size() > archive::kNameChars || ext.size() > archive::kExtensionChars ||
      ext.find('.') != std::string::npos)
    Fail(path, "member name must be at most 8 characters, a dot and at most 3 characters");
  char key[archive::kKeySize];
  ArchiveKey(base.c_str(), key);
  return std::string(key, archive::kKeySize);
}

uint32_t ImageEnd(const std::vector<uint8_t>& file, const std::string& name) {
  uint32_t end = 0;
  if (!ExecutableImageEnd(ReadBytes, const_cast<std::vector<uint8_t>*>(&file), &end) || end > file.size())
    Fail(name, "not an executable whose image end can be found (ELF or MZ)");
  return end;
}

std::vector<uint8_t> AppendArchive(std::vector<uint8_t> image, const std::vector<MemberData>& members,
                                   const std::string& name) {
  const uint64_t start = image.size();
  // The 8 bytes are the signature and the closing offset. Members of 10 and 20 bytes get offsets
  // first and first + 10, and the closing offset is first + 30.
  uint64_t offset = start + 8 + uint64_t{archive::kEntrySize} * members.size();
  std::vector<uint8_t> directory(archive::kSignature, archive::kSignature + 4);
  for (const MemberData& m : members) {
    if (offset > 0xFFFFFFFFu) Fail(name, "archive would pass 4 GB");
    Put32(directory, static_cast<uint32_t>(offset));
    directory.insert(directory.end(), m.key.begin(), m.key.end());
    offset += m.bytes.size();
  }
  if (offset > 0xFFFFFFFFu) Fail(name, "archive would pass 4 GB");
  Put32(directory, static_cast<uint32_t>(offset));
  image.insert(image.end(), directory.begin(), directory.end());
  for (const MemberData& m : members) image.insert(image.end(), m.bytes.begin(), m.bytes.end());
  return image;
}

void PackArchive(const std::string& program, const std::vector<std::string>& files, const std::string& out) {
  std::vector<uint8_t> image = ReadFile(program);
  // Cuts off whatever follows the image, so packing a program that already has an archive replaces
  // it.
  image.resize(ImageEnd(image, program));
  std::vector<MemberData> members;
  std::map<std::string, std::string> seen;
  for (const std::string& f : files) {
    const std::string key = MemberKey(f);
    // Keys ignore directories, so files of the same name from two places collide.
    if (auto it = seen.find(key); it != seen.end()) Fail(f, "same member name as " + it->second);
    seen[key] = f;
    members.push_back({key, ReadFile(f)});
  }
  const std::vector<uint8_t> packed = AppendArchive(std::move(image), members, out);
  struct stat st {};
  // Taken before the write, since out may name the program itself.
  const bool executable = ::stat(program.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
  WriteFileAtomic(out, packed);
  if (executable) ::chmod(out.c_str(), st.st_mode & 07777);
}

std::vector<ArchiveMember> ListArchive(const std::string& program) {
  const std::vector<uint8_t> file = ReadFile(program);
  const uint32_t start = ImageEnd(file, program);
  if (uint64_t{start} + 8 > file.size() || std::memcmp(file.data() + start, archive::kSignature, 4) != 0)
    FailAt(program, "offset " + std::to_string(start), "no archive after the executable image");
  const uint32_t first = Get32(file, start + 4);
  const uint32_t p = start + 8;
  // The directory must fill the gap up to the first member with whole entries; a gap of 0 is an
  // archive without members.
  if (first < p || (first - p) % archive::kEntrySize != 0 || first > file.size())
    FailAt(program, "offset " + std::to_string(start + 4), "first member offset does not end a directory");
  const uint32_t n = (first - p) / archive::kEntrySize;
  std::vector<ArchiveMember> members;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = start + 4 + size_t{i} * archive::kEntrySize;
    const uint32_t offset = Get32(file, at);
    // For the last member this reads the closing offset, which the check on first keeps inside the
    // file. Equal offsets mean an empty member.
    const uint32_t next = Get32(file, at + archive::kEntrySize);
    if (next < offset || next > file.size())
      FailAt(program, "offset " + std::to_string(at), "member " + std::to_string(i) + " ends outside the file");
    members.push_back({std::string(reinterpret_cast<const char*>(file.data() + at + 4), archive::kKeySize), offset,
                       next - offset});
  }
  return members;
}

}  // namespace kit
