// The launcher: builds the virtual PC from the host options, runs the program on it and passes its
// exit code through.
#pragma once

#include <string>
#include <vector>

namespace host {

struct LaunchOptions {
  bool virtualClock = false;
  std::string programPath;          // the file that holds the resource archive
  std::vector<std::string> words;   // what reaches the program's command tail
};

// Parses the host options; the rest reaches the program. Returns false with a one-line message in
// `error` for a bad option.
bool ParseOptions(int argc, char** argv, LaunchOptions& options, std::string& error, bool& help);
void PrintHelp();

int Run(const LaunchOptions& options);

}  // namespace host
