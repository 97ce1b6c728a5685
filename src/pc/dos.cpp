#include "pc/dos.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "pc/board.h"

namespace pc {

namespace {

struct DosFiles {
  std::array<int, dos::kMaxHandles> fds;  // host descriptor per DOS handle, -1 when closed
  DosFiles() { fds.fill(-1); }
  ~DosFiles() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

uint32_t Linear(uint16_t segment, uint32_t offset) { return (uint32_t{segment} << 4) + (offset & 0xFFFF); }

void Fail(RealModeRegisters& r, uint16_t code) {
  r.carry = true;
  r.eax = (r.eax & 0xFFFF0000u) | code;
}

void Succeed(RealModeRegisters& r, uint16_t ax) {
  r.carry = false;
  r.eax = (r.eax & 0xFFFF0000u) | ax;
}

// A zero-terminated string in conventional memory, cut at the end of that memory.
std::string StringAt(Machine& m, uint32_t linear) {
  std::string s;
  while (linear < kLowMemorySize && m.low()[linear] != 0 && s.size() < 260) s.push_back(static_cast<char>(m.low()[linear++]));
  return s;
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
      const std::string path = StringAt(m, Linear(r.ds, dx));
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
      return Succeed(r, static_cast<uint16_t>(handle));
    }
    case dos::kClose: {
      const int fd = hostFd(bx);
      if (fd < 0) return Fail(r, dos::kInvalidHandle);
      if (fd < 1000) ::close(fd);
      files.fds[bx] = -1;
      return Succeed(r, 0);
    }
    case dos::kRead: {
      const int fd = hostFd(bx);
      const uint32_t at = Linear(r.ds, dx);
      if (fd < 0) return Fail(r, dos::kInvalidHandle);
      if (at + cx > kLowMemorySize) return Fail(r, dos::kAccessDenied);
      if (fd >= 1000) return Succeed(r, 0);  // no console input through DOS here
      const ssize_t n = ::read(fd, m.low() + at, cx);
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
      const off_t pos = ::lseek(fd, offset, whence);
      if (pos < 0) return Fail(r, dos::kAccessDenied);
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
