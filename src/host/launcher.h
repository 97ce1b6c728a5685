// The launcher: builds the virtual PC from the host options, runs the program on it and passes its
// exit code through.
#pragma once

#include <string>
#include <vector>

#include "host/keys.h"

namespace host {

struct LaunchOptions {
  bool virtualClock = false;
  std::string programPath;          // the file that holds the resource archive
  std::vector<std::string> words;   // what reaches the program's command tail
  bool keysGiven = false;           // --keys: typed for the user, one at a time
  std::vector<KeyStroke> keys;
};

// Parses the host options; the rest reaches the program. Returns false with a one-line message in
// `error` for a bad option.
bool ParseOptions(int argc, char** argv, LaunchOptions& options, std::string& error, bool& help);
void PrintHelp();

int Run(const LaunchOptions& options);
// Run with another entry in place of the program's (tests run small programs this way).
int RunProgram(const LaunchOptions& options, void (*entry)());

}  // namespace host
