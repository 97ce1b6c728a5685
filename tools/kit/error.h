// The kit's errors: one line that says what was wrong and where.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "file: message" or "file:where: message".
[[noreturn]] void Fail(const std::string& file, const std::string& message);
[[noreturn]] void FailAt(const std::string& file, const std::string& where, const std::string& message);

// The one input and the -o output of a subcommand's arguments, or an Error that names `command`
// and gives `usage`.
struct InputOutput {
  std::string in, out;
};
InputOutput ParseInputOutput(const std::string& command, const std::vector<std::string>& args, const std::string& usage);

// A command-line number: the whole of `text` as a finite decimal, or an Error naming `option`.
double ParseNumber(const std::string& option, const std::string& text);

std::vector<uint8_t> ReadFile(const std::string& path);
// Writes through a temporary file beside the target and renames it, so a failure never leaves a
// half-written output.
void WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kit
