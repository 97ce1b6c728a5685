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
  int failAllocation = 0;           // the Nth allocation fails (tests of every failure path)
  bool keysGiven = false;           // --keys: typed for the user, one at a time
  std::vector<KeyStroke> keys;
  // The screen.
  bool headless = false;            // no window, on purpose
  bool fullscreen = false;
  int scale = 3;                    // the window and the video are 320x240 times this
  std::string video = "both";       // which true-colour depths the video BIOS offers: 24, 32, both
  // Recording (each implies the virtual clock).
  std::string framesDir;            // --frames
  std::string frameHashes;          // --frame-hashes
  std::string recordFile;           // --record
  // The sound card.
  std::string card = "4";           // --card: its generation, or none
  std::string wavFile;              // --wav: its output as a WAV file (virtual clock)
};

// Parses the host options; the rest reaches the program. Returns false with a one-line message in
// `error` for a bad option.
bool ParseOptions(int argc, char** argv, LaunchOptions& options, std::string& error, bool& help);
void PrintHelp();

int Run(const LaunchOptions& options);
// Run with another entry in place of the program's (tests run small programs this way).
int RunProgram(const LaunchOptions& options, void (*entry)());

}  // namespace host
