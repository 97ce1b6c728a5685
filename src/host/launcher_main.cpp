/*
 * Turns the command line into an exit code: 2 for a bad option, 0 for help, otherwise whatever Run
 * returns.
 */
#include <cstdio>
#include <string>

#include "host/launcher.h"

int main(int argc, char** argv) {
  host::LaunchOptions options;
  std::string error;
  bool help = false;
  if (!host::ParseOptions(argc, argv, options, error, help)) {
    std::fprintf(stderr, "mirvel: %s (see mirvel --help)\n", error.c_str());
    return 2;
  }
  if (help) {
    host::PrintHelp();
    return 0;
  }
  return host::Run(options);
}
