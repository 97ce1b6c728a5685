#include "host/launcher.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/key_input.h"
#include "main/entry.h"
#include "pc/board.h"

extern char** environ;

namespace host {

namespace {

// The program writes DOS text (CR LF); a Linux terminal or file wants LF alone.
class ConsoleTranslator {
 public:
  void Write(pc::ConsoleStream stream, std::string_view text) {
    const int fd = stream == pc::ConsoleStream::StandardError ? 2 : 1;
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (c != '\r') out.push_back(c);
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

}  // namespace

void PrintHelp() {
  std::printf(
      "usage: mirvel [host options] [word]\n"
      "\n"
      "Plays the Mirvel show. The word is passed to the program as typed.\n"
      "\n"
      "host options:\n"
      "  --virtual          run on the virtual clock (deterministic, as fast as the machine allows)\n"
      "  --program FILE     read the resource archive from FILE instead of this program\n"
      "  --keys STRING      type STRING's keys for the user, each once the program has taken the\n"
      "                     previous one (\\e is Escape, \\n Enter, \\\\ a backslash)\n"
      "  --help             show this text\n"
      "  --version          show the version\n");
}

bool ParseOptions(int argc, char** argv, LaunchOptions& options, std::string& error, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      std::printf("mirvel %s\n", MIRVEL_VERSION);
      std::exit(0);
    } else if (a == "--virtual") {
      options.virtualClock = true;
    } else if (a == "--program") {
      if (i + 1 >= argc) {
        error = "option --program needs a file";
        return false;
      }
      options.programPath = argv[++i];
    } else if (a == "--keys") {
      if (i + 1 >= argc) {
        error = "option --keys needs a string";
        return false;
      }
      if (!ParseKeyScript(argv[++i], options.keys, error)) return false;
      options.keysGiven = true;
    } else if (a.size() > 2 && a.substr(0, 2) == "--") {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else {
      options.words.emplace_back(a);
    }
  }
  if (options.programPath.empty()) options.programPath = SelfPath();
  return true;
}

int Run(const LaunchOptions& options) { return RunProgram(options, ProgramEntry); }

int RunProgram(const LaunchOptions& options, void (*entry)()) {
  pc::MachineConfig config;
  config.clock = options.virtualClock ? pc::ClockKind::Virtual : pc::ClockKind::Live;
  config.programPath = options.programPath;
  for (size_t i = 0; i < options.words.size(); ++i) {
    if (i) config.commandTail += ' ';
    config.commandTail += options.words[i];
  }
  for (char** e = environ; e && *e; ++e) config.environment.emplace_back(*e);
  auto translator = std::make_shared<ConsoleTranslator>();
  config.console = [translator](pc::ConsoleStream s, std::string_view t) { translator->Write(s, t); };

  pc::Machine machine(config);
  KeyInputOptions keyOptions;
  keyOptions.scripted = options.keysGiven;
  keyOptions.script = options.keys;
  KeyInput keys(machine, keyOptions);
  try {
    entry();
  } catch (const pc::ExitRequest& exit) {
    return exit.code;
  }
  return 0;
}

}  // namespace host
