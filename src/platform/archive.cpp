// The resource archive and the file interface. Every byte read or written passes through one
// 16 KB transfer buffer in conventional memory, because the DOS file calls reach only that memory.
#include <cstring>

#include "platform/archive_format.h"
#include "platform/executable.h"
#include "platform/extender.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kTransferSize = 16384;
constexpr uint16_t kStandardHandles = 3;  // 0, 1, 2: input, output, error

// Shared by every call below, so the contents last only until the next open, read or write.
uint8_t* transferBuffer = nullptr;
uint32_t transferLinear = 0;
// Has count + 1 offsets: the one after the last member marks where that member ends.
ArchiveDirectory directory = {nullptr, 0};
bool ready = false;
char lookupKey[archive::kKeySize];

// ---- DOS calls through the transfer buffer

bool DosCall(RealModeRegisters& r) {
  RealModeCall(0x21, r);
  return !r.carry;
}

int32_t DosOpen(const char* path) {
  const size_t len = std::strlen(path);
  // The path must fit with its terminator, which DOS needs to find the end.
  if (len + 1 > kTransferSize) return -1;
  std::memcpy(transferBuffer, path, len + 1);
  RealModeRegisters r;
  r.eax = 0x3D00;  // open, read only
  r.ds = RealSegment(transferLinear);
  r.edx = RealOffset(transferLinear);
  if (!DosCall(r)) return -1;
  return static_cast<int32_t>(r.eax & 0xFFFF);
}

bool DosClose(uint16_t handle) {
  RealModeRegisters r;
  r.eax = 0x3E00;
  r.ebx = handle;
  return DosCall(r);
}

// Reads up to `count` (at most kTransferSize) bytes into the transfer buffer; -1 on error.
int32_t DosRead(uint16_t handle, uint32_t count) {
  RealModeRegisters r;
  r.eax = 0x3F00;
  r.ebx = handle;
  r.ecx = count;
  r.ds = RealSegment(transferLinear);
  r.edx = RealOffset(transferLinear);
  if (!DosCall(r)) return -1;
  return static_cast<int32_t>(r.eax & 0xFFFF);
}

// The caller puts the data in the transfer buffer first. A count of 0 would make DOS cut the file
// at its position; FileWrite's loop never sends one.
int32_t DosWrite(uint16_t handle, uint32_t count) {
  RealModeRegisters r;
  r.eax = 0x4000;
  r.ebx = handle;
  r.ecx = count;
  r.ds = RealSegment(transferLinear);
  r.edx = RealOffset(transferLinear);
  if (!DosCall(r)) return -1;
  return static_cast<int32_t>(r.eax & 0xFFFF);
}

// Seeks (0 from the start, 1 from the current position, 2 from the end); the new position or -1.
int64_t DosSeek(uint16_t handle, uint32_t offset, uint8_t whence) {
  RealModeRegisters r;
  r.eax = 0x4200u | whence;
  r.ebx = handle;
  // The offset travels in CX:DX and the new position returns in DX:AX: 0x12345 goes out as CX 1,
  // DX 0x2345.
  r.ecx = offset >> 16;
  r.edx = offset & 0xFFFF;
  if (!DosCall(r)) return -1;
  // 64 bits keep a position of 2 GB or more from looking like the -1 of a failure.
  return int64_t{((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF)};
}

// All or nothing, unlike FileRead: a short read fails, though dest may already be partly filled.
// 40000 bytes go as 16384, 16384 and 7232.
bool DosReadAll(uint16_t handle, void* dest, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  while (count > 0) {
    const uint32_t chunk = count < kTransferSize ? count : kTransferSize;
    const int32_t got = DosRead(handle, chunk);
    if (got < 0) return false;
    if (static_cast<uint32_t>(got) != chunk) return false;
    std::memcpy(out, transferBuffer, chunk);
    out += chunk;
    count -= chunk;
  }
  return true;
}

// ---- the archive

struct ImageReader {
  uint16_t handle;
};

// Reads at an absolute offset, in the form ExecutableImageEnd takes as its callback. It seeks each
// time, so calls may come in any order.
bool ReadImageBytes(void* context, uint32_t offset, void* dest, uint32_t size) {
  const uint16_t handle = static_cast<ImageReader*>(context)->handle;
  return DosSeek(handle, offset, 0) == offset && DosReadAll(handle, dest, size);
}


// A handle carries the member's index in its upper half and the DOS handle in its lower: member 2
// on DOS handle 5 is 0x00020005. kPlainFile in the upper half marks a file outside the archive.
uint32_t MemberIndex(FileHandle handle) { return handle >> 16; }
uint16_t SystemHandle(FileHandle handle) { return static_cast<uint16_t>(handle & 0xFFFF); }
bool IsMember(FileHandle handle) { return MemberIndex(handle) != kPlainFile; }
bool IsValidMember(FileHandle handle) { return MemberIndex(handle) < directory.count; }

// A member ends where the next begins. The index must be below directory.count; the last member
// uses the extra offset.
uint32_t MemberSize(uint32_t index) { return directory.entries[index + 1].offset - directory.entries[index].offset; }

void LowerCaseCopy(char* dest, const char* src, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const char c = src[i];
    dest[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

}  // namespace

// Builds the fixed-width key that directory names are compared with: "data\HERO.PCX" gives "hero",
// spaces up to the dot, then "pcx". The key has no terminator. Longer names are cut, so two that
// differ only beyond the cut share a key.
bool ArchiveKey(const char* path, char key[12]) {
  if (!path || !*path) return false;
  const char* base = path;
  // Keeps moving past separators, so only the part after the last one counts.
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  // Spaces and dot go in first, so a name without an extension still has the full form.
  std::memset(key, ' ', archive::kKeySize);
  key[archive::kDotPosition] = '.';
  uint32_t n = 0;
  while (base[n] && base[n] != '.') ++n;
  LowerCaseCopy(key, base, n < archive::kNameChars ? n : archive::kNameChars);
  if (base[n] == '.') {
    const char* ext = base + n + 1;
    uint32_t e = 0;
    while (e < archive::kExtensionChars && ext[e]) ++e;
    LowerCaseCopy(key + archive::kDotPosition + 1, ext, e);
  }
  return true;
}

bool ArchiveInit() {
  ready = false;
  transferBuffer = static_cast<uint8_t*>(LowMemAlloc(kTransferSize));
  if (!transferBuffer) return false;
  transferLinear = LinearAddress(transferBuffer);

  bool ok = false;
  const int32_t file = DosOpen(ProgramPath());
  if (file >= 0) {
    const uint16_t handle = static_cast<uint16_t>(file);
    ImageReader reader{handle};
    uint32_t start = 0;
    uint8_t head[8];
    // The archive is looked for right behind the executable's own image, in the program file
    // itself.
    if (ExecutableImageEnd(ReadImageBytes, &reader, &start) && ReadImageBytes(&reader, start, head, 8) &&
        std::memcmp(head, archive::kSignature, 4) == 0) {
      uint32_t first;
      std::memcpy(&first, head + 4, 4);
      const uint32_t p = start + 8;
      // The first member follows the directory, so its offset tells the directory's size; a
      // directory that would reach past the end of the file is not one.
      const int64_t fileEnd = DosSeek(handle, 0, 2);
      // Finding the file's end moved the position, so it goes back to the directory for the read
      // below.
      const bool fits = fileEnd >= 0 && first <= fileEnd && DosSeek(handle, p, 0) == p;
      // The directory must be a whole number of entries: first = p + 3 * kEntrySize means three
      // members. first == p is accepted as an empty archive.
      if (fits && first >= p && (first - p) % archive::kEntrySize == 0) {
        const uint32_t m = first - p;
        uint8_t* dir = static_cast<uint8_t*>(MemAlloc(m + 4));
        if (dir) {
          // In the file each name is followed by the offset where its member ends. Putting the
          // first offset in front shifts this into entries of start offset and name, with the last
          // offset left over as the end; hence the 4 extra bytes.
          std::memcpy(dir, &first, 4);
          if (DosReadAll(handle, dir + 4, m)) {
            directory.entries = reinterpret_cast<ArchiveEntry*>(dir);
            directory.count = m / archive::kEntrySize;
            ok = true;
            // Offsets must rise, or a member's size would be negative; and the last member
            // must end inside the file, or its reads would come up short while reporting success.
            for (uint32_t i = 0; i < directory.count && ok; ++i)
              ok = directory.entries[i + 1].offset >= directory.entries[i].offset;
            ok = ok && directory.entries[directory.count].offset <= fileEnd;
            // The directory is dropped before its memory is freed, so no pointer to it remains.
            if (!ok) {
              directory = {nullptr, 0};
              MemFree(dir);
            }
          } else {
            MemFree(dir);
          }
        }
      }
    }
    // Only the directory was needed from this handle; FileOpen opens the program file anew each
    // time.
    DosClose(handle);
  }
  // Without a usable archive the buffer is given back and ready stays false, so the file calls
  // refuse to work.
  if (!ok) {
    MemFree(transferBuffer);
    transferBuffer = nullptr;
    return false;
  }
  ready = true;
  return true;
}

// Files should be closed before this: afterwards FileClose refuses and their DOS handles stay
// open.
void ArchiveShutdown() {
  MemFree(directory.entries);
  directory = {nullptr, 0};
  MemFree(transferBuffer);
  transferBuffer = nullptr;
  ready = false;
}

// Finds archive members only, by the name without its directory; the first matching entry wins.
// Each open gets its own DOS handle, so two opens of one member keep separate positions.
FileHandle FileOpen(const char* path) {
  if (!ready || !ArchiveKey(path, lookupKey)) return kNoFile;
  for (uint32_t i = 0; i < directory.count; ++i) {
    if (std::memcmp(directory.entries[i].name, lookupKey, archive::kKeySize) != 0) continue;
    const int32_t file = DosOpen(ProgramPath());
    if (file < 0) return kNoFile;
    const uint16_t handle = static_cast<uint16_t>(file);
    // Starts the handle at the member's first byte, which FileTell reports as 0.
    if (DosSeek(handle, directory.entries[i].offset, 0) < 0) {
      DosClose(handle);
      return kNoFile;
    }
    return (i << 16) | handle;
  }
  return kNoFile;
}

bool FileRead(FileHandle handle, void* dest, uint32_t count) {
  if (!ready) return false;
  if (IsMember(handle)) {
    if (!IsValidMember(handle)) return false;
    // DOS sees just one large file, so the count is cut here or a read would run on into the next
    // member. Comparing with size - position, once position is known to be below size, avoids the
    // overflow that position + count could have.
    const uint32_t size = MemberSize(MemberIndex(handle));
    const uint32_t position = FileTell(handle);
    if (position >= size) count = 0;
    else if (count > size - position) count = size - position;
  }
  uint8_t* out = static_cast<uint8_t*>(dest);
  while (count > 0) {
    const uint32_t chunk = count < kTransferSize ? count : kTransferSize;
    const int32_t got = DosRead(SystemHandle(handle), chunk);
    if (got < 0) return false;
    std::memcpy(out, transferBuffer, static_cast<uint32_t>(got));
    out += got;
    if (static_cast<uint32_t>(got) < chunk) break;  // end of file: a short read, not an error
    count -= chunk;
  }
  return true;
}

bool FileSeek(FileHandle handle, uint32_t position) {
  if (!ready) return false;
  if (IsMember(handle)) {
    if (!IsValidMember(handle)) return false;
    const uint32_t index = MemberIndex(handle);
    const uint32_t size = MemberSize(index);
    // Clamped to the member, then made absolute: position 400 in a member of 300 bytes at offset
    // 5000 goes to 5300, its end.
    position = (position < size ? position : size) + directory.entries[index].offset;
  }
  return DosSeek(SystemHandle(handle), position, 0) >= 0;
}

uint32_t FileTell(FileHandle handle) {
  if (!ready) return 0;
  // Moving by 0 from the current position reads it without changing it. A failure returns 0, which
  // looks like the start.
  const int64_t at = DosSeek(SystemHandle(handle), 0, 1);
  if (at < 0) return 0;
  if (IsMember(handle) && IsValidMember(handle))
    return static_cast<uint32_t>(at) - directory.entries[MemberIndex(handle)].offset;
  return static_cast<uint32_t>(at);
}

uint32_t FileSize(FileHandle handle) {
  if (!ready) return 0;
  if (IsMember(handle)) return IsValidMember(handle) ? MemberSize(MemberIndex(handle)) : 0;
  const uint16_t h = SystemHandle(handle);
  // A plain file is measured by going to its end, so the old position is noted first and restored
  // afterwards.
  const int64_t old = DosSeek(h, 0, 1);
  const int64_t end = DosSeek(h, 0, 2);
  if (old < 0 || end < 0) return 0;
  DosSeek(h, static_cast<uint32_t>(old), 0);
  return static_cast<uint32_t>(end);
}

bool FileClose(FileHandle handle) {
  if (!ready) return false;
  return DosClose(SystemHandle(handle));
}

bool FileWrite(FileHandle handle, const void* src, uint32_t count) {
  if (!ready) return false;
  // Handles 0 to 2 have an upper half of 0, just like member 0, so they are let through before the
  // member test. Members themselves cannot be written.
  const bool standard = handle < kStandardHandles;
  if (!standard && MemberIndex(handle) != kPlainFile) return false;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  while (count > 0) {
    const uint32_t chunk = count < kTransferSize ? count : kTransferSize;
    std::memcpy(transferBuffer, in, chunk);
    const int32_t put = DosWrite(SystemHandle(handle), chunk);
    // DOS writes less than asked when the disk is full; that counts as failure, though earlier
    // chunks are already in the file.
    if (put < 0 || static_cast<uint32_t>(put) != chunk) return false;
    in += chunk;
    count -= chunk;
  }
  return true;
}
