/*
 * Builds the kit's error texts and throws them as Error, and holds the argument, number and
 * whole-file helpers that rely on them. ReadFile loads a file into memory in one go.
 * WriteFileAtomic goes the other way, through a temporary file that takes the target's name only
 * once its contents are complete.
 */
#include "kit/error.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace kit {

void Fail(const std::string& file, const std::string& message) { throw Error(file + ": " + message); }

void FailAt(const std::string& file, const std::string& where, const std::string& message) {
  throw Error(file + ":" + where + ": " + message);
}

InputOutput ParseInputOutput(const std::string& command, const std::vector<std::string>& args, const std::string& usage) {
  InputOutput r;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      r.out = args[++i];
    else if (r.in.empty())
      r.in = args[i];
    else
      throw Error(command + ": unexpected argument " + args[i]);
  }
  if (r.in.empty() || r.out.empty()) throw Error(command + ": usage: " + usage);
  return r;
}

double ParseNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" leaves end on the x. Empty text
  // needs its own test because end then points at a terminator, and 1e999 becomes infinity, which
  // isfinite refuses.
  if (text.empty() || end == nullptr || *end != 0 || !std::isfinite(v))
    throw Error(option + ": not a number: " + text);
  return v;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, std::string("cannot open: ") + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, which the cast below would turn into a huge size.
  if (size < 0) Fail(path, "cannot tell its size");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) Fail(path, "read error");
  return bytes;
}

void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) Fail(path, std::string("cannot write: ") + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only here; the stream is tested after
    // it.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      Fail(path, "write error");
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, since remove may overwrite errno.
    const int err = errno;
    std::remove(temp.c_str());
    Fail(path, std::string("cannot replace: ") + std::strerror(err));
  }
}

}  // namespace kit
