// mirvel-kit: turns ordinary files into the program's formats and packs them into a program file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/archive_writer.h"
#include "kit/commands.h"
#include "kit/error.h"

namespace {

// The first bare argument is the program and later ones are the files, in the order given. The -o
// pair may stand anywhere, and without it the program's own path is the output.
int Pack(const std::vector<std::string>& args) {
  std::string program, out;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 == args.size()) throw kit::Error("pack: -o needs a file name");
      out = args[++i];
    } else if (program.empty()) {
      program = args[i];
    } else {
      files.push_back(args[i]);
    }
  }
  if (program.empty()) throw kit::Error("pack: usage: mirvel-kit pack PROGRAM FILE... [-o OUT]");
  kit::PackArchive(program, files, out.empty() ? program : out);
  return 0;
}

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) throw kit::Error("list: usage: mirvel-kit list PROGRAM");
  const auto members = kit::ListArchive(args[0]);
  uint64_t total = 0;
  for (const auto& m : members) {
    std::printf("%-12s %10u  at %u\n", m.key.c_str(), m.size, m.offset);
    // Summed in 64 bits, so the total cannot wrap at 4 GiB.
    total += m.size;
  }
  std::printf("%zu members, %llu bytes\n", members.size(), static_cast<unsigned long long>(total));
  return 0;
}

const kit::Command kBuiltIn[] = {
    {"pack", "PROGRAM FILE... [-o OUT]", "append the files as the program's resource archive", Pack},
    {"list", "PROGRAM", "list the members of a program's resource archive", List},
};

void Usage(FILE* to) {
  std::fprintf(to, "usage: mirvel-kit COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : kBuiltIn) std::fprintf(to, "  %-8s %-40s %s\n", c.name, c.usage, c.summary);
  for (const auto& c : kit::Commands()) std::fprintf(to, "  %-8s %-40s %s\n", c.name, c.usage, c.summary);
  std::fprintf(to, "\n'mirvel-kit COMMAND --help' shows the usage of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Running with no arguments is a mistake, so the usage goes to stderr with status 2; asking for
  // help prints it on stdout with status 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  const kit::Command* command = nullptr;
  // Neither loop stops at a match, so the last one wins and an entry from Commands() replaces a
  // built-in of the same name. The pointer refers into the tables, which must therefore outlive
  // the loops.
  for (const auto& c : kBuiltIn)
    if (name == c.name) command = &c;
  for (const auto& c : kit::Commands())
    if (name == c.name) command = &c;
  if (!command) {
    std::fprintf(stderr, "mirvel-kit: unknown command '%s' (see mirvel-kit --help)\n", name.c_str());
    return 2;
  }
  // Help is answered here only when it is the sole argument; otherwise the command itself sees the
  // word.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("usage: mirvel-kit %s %s\n  %s\n", command->name, command->usage, command->summary);
    return 0;
  }
  // Commands report failure by throwing. The text becomes one line on stderr with status 1, while
  // 2 is kept for a missing or unknown command.
  try {
    return command->run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirvel-kit: %s\n", e.what());
    return 1;
  }
}
