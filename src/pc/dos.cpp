#include "pc/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pc/board.h"

namespace pc {

namespace {

// Files opened for reading only keep their position here and are read through a host-side
// buffer: the program's loaders make many small reads and seeks, and a host call for each costs
// far more than the copy. What the program sees (bytes, positions, errors, and the time each
// call takes on the machine's clock) is the same as reading the host file directly.
struct ReadBuffer {
  static constexpr size_t kSize = 64 * 1024;
  int64_t position = 0;  // the handle's file position
  int64_t start = 0;     // file offset of data[0]
  size_t length = 0;     // bytes of data valid
  std::vector<uint8_t> data;
};

struct DosFiles {
  std::array<int, dos::kMaxHandles> fds;  // host descriptor per DOS handle, -1 when closed
  std::array<std::unique_ptr<ReadBuffer>, dos::kMaxHandles> reading;  // read-only handles
  DosFiles() { fds.fill(-1); }
  ~DosFiles() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // A write anywhere may change what a buffer holds.
  void ForgetBuffered() {
    for (auto& b : reading)
      if (b) b->length = 0;
  }
};

// Reads up to `count` bytes at the handle's position, as read() on the host file would; -1 on error.
int64_t BufferedRead(int fd, ReadBuffer& b, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (b.position < b.start || b.position >= b.start + static_cast<int64_t>(b.length)) {
      if (b.data.empty()) b.data.resize(ReadBuffer::kSize);
      const ssize_t n = ::pread(fd, b.data.data(), b.data.size(), b.position);
      if (n < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
      b.start = b.position;
      b.length = static_cast<size_t>(n);
      if (n == 0) break;  // end of file
    }
    const size_t offset = static_cast<size_t>(b.position - b.start);
    size_t take = b.length - offset;
    if (take > count - done) take = count - done;
    std::memcpy(out + done, b.data.data() + offset, take);
    done += take;
    b.position += static_cast<int64_t>(take);
  }
  return static_cast<int64_t>(done);
}

uint32_t Linear(uint16_t segment, uint32_t offset) { return (uint32_t{segment} << 4) + (offset & 0xFFFF); }

void Fail(RealModeRegisters& r, uint16_t code) {
  r.carry = true;
  r.eax = (r.eax & 0xFFFF0000u) | code;
}

void Succeed(RealModeRegisters& r, uint16_t ax) {
  r.carry = false;
  r.eax = (r.eax & 0xFFFF0000u) | ax;
}

// The longest path a file call takes: the host's own limit, since the names are the host's.
constexpr size_t kMaxPath = 4095;

// A zero-terminated string in conventional memory; false when it is longer than `limit` or runs
// off the end of that memory, so that a long name is refused instead of opening a shorter one.
bool StringAt(Machine& m, uint32_t linear, size_t limit, std::string& s) {
  s.clear();
  while (linear < kLowMemorySize && m.low()[linear] != 0) {
    if (s.size() == limit) return false;
    s.push_back(static_cast<char>(m.low()[linear++]));
  }
  return linear < kLowMemorySize;
}

void Service(Machine& m, DosFiles& files, RealModeRegisters& r) {
  const uint8_t ah = static_cast<uint8_t>(r.eax >> 8);
  const uint16_t bx = static_cast<uint16_t>(r.ebx);
  const uint16_t cx = static_cast<uint16_t>(r.ecx);
  const uint16_t dx = static_cast<uint16_t>(r.edx);
  auto hostFd = [&](uint16_t handle) -> int {
    if (handle >= dos::kMaxHandles) return -1;
    if (handle <= 2 && files.fds[handle] < 0) return 1000 + handle;  // the console
    return files.fds[handle];
  };
  switch (ah) {
    case dos::kCreate:
    case dos::kOpen: {
      std::string path;
      if (!StringAt(m, Linear(r.ds, dx), kMaxPath, path)) return Fail(r, dos::kPathNotFound);
      int flags = O_RDONLY;
      if (ah == dos::kCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
      else if ((r.eax & 3) == 1) flags = O_WRONLY;
      else if ((r.eax & 3) == 2) flags = O_RDWR;
      int handle = 5;
      while (handle < dos::kMaxHandles && files.fds[handle] >= 0) ++handle;
      if (handle == dos::kMaxHandles) return Fail(r, dos::kTooManyOpenFiles);
      const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd < 0) return Fail(r, errno == ENOENT ? dos::kFileNotFound : dos::kAccessDenied);
      files.fds[handle] = fd;
      if (flags == O_RDONLY) files.reading[handle] = std::make_unique<ReadBuffer>();
      else files.ForgetBuffered();  // creating truncates
      return Succeed(r, static_cast<uint16_t>(handle));
    }
    case dos::kClose: {
      const int fd = hostFd(bx);
      if (fd < 0) return Fail(r, dos::kInvalidHandle);
      if (fd < 1000) ::close(fd);
      files.fds[bx] = -1;
      if (bx < dos::kMaxHandles) files.reading[bx].reset();
      return Succeed(r, 0);
    }
    case dos::kRead: {
      const int fd = hostFd(bx);
      const uint32_t at = Linear(r.ds, dx);
      if (fd < 0) return Fail(r, dos::kInvalidHandle);
      if (at + cx > kLowMemorySize) return Fail(r, dos::kAccessDenied);
      if (fd >= 1000) return Succeed(r, 0);  // no console input through DOS here
      const int64_t n = files.reading[bx] ? BufferedRead(fd, *files.reading[bx], m.low() + at, cx)
                                          : ::read(fd, m.low() + at, cx);
      if (n < 0) return Fail(r, dos::kAccessDenied);
      return Succeed(r, static_cast<uint16_t>(n));
    }
    case dos::kWrite: {
      const int fd = hostFd(bx);
      const uint32_t at = Linear(r.ds, dx);
      if (fd < 0) return Fail(r, dos::kInvalidHandle);
      if (at + cx > kLowMemorySize) return Fail(r, dos::kAccessDenied);
      if (fd >= 1000) {
        if (fd != 1000) {
          m.WriteConsole(fd == 1002 ? ConsoleStream::StandardError : ConsoleStream::StandardOutput,
                         std::string_view(reinterpret_cast<const char*>(m.low() + at), cx));
        }
        return Succeed(r, cx);
      }
      files.ForgetBuffered();
      const ssize_t n = ::write(fd, m.low() + at, cx);
      if (n < 0) return Fail(r, dos::kAccessDenied);
      return Succeed(r, static_cast<uint16_t>(n));
    }
    case dos::kSeek: {
      const int fd = hostFd(bx);
      if (fd < 0 || fd >= 1000) return Fail(r, dos::kInvalidHandle);
      const int whence = (r.eax & 0xFF) == 0 ? SEEK_SET : (r.eax & 0xFF) == 1 ? SEEK_CUR : SEEK_END;
      int64_t offset = static_cast<int64_t>((uint32_t{cx} << 16) | dx);
      if (whence != SEEK_SET) offset = static_cast<int32_t>((uint32_t{cx} << 16) | dx);
      int64_t pos;
      if (ReadBuffer* b = files.reading[bx].get()) {
        int64_t base = 0;
        if (whence == SEEK_CUR) base = b->position;
        if (whence == SEEK_END) {
          struct stat st {};
          if (::fstat(fd, &st) != 0) return Fail(r, dos::kAccessDenied);
          base = st.st_size;
        }
        pos = base + offset;
        if (pos < 0) return Fail(r, dos::kAccessDenied);  // as lseek refuses it
        b->position = pos;
      } else {
        pos = ::lseek(fd, offset, whence);
        if (pos < 0) return Fail(r, dos::kAccessDenied);
      }
      r.edx = (r.edx & 0xFFFF0000u) | ((static_cast<uint32_t>(pos) >> 16) & 0xFFFF);
      return Succeed(r, static_cast<uint16_t>(pos & 0xFFFF));
    }
    default:
      return Fail(r, 1);  // invalid function
  }
}

}  // namespace

void AttachDos(Machine& machine) {
  auto files = std::make_shared<DosFiles>();
  machine.SetRealModeService(0x21, [&machine, files](RealModeRegisters& r) { Service(machine, *files, r); });
}

}  // namespace pc
