/*
 * Reads the command line into LaunchOptions and runs one program on an emulated PC. RunProgram
 * builds the machine, connects keyboard, video card, sound, recorder and window to it, calls the
 * entry function and then shuts the outputs down in order. If sound or recorder cannot start, it
 * returns 2 without calling the entry; a window that cannot open costs only the picture. These
 * parts are locals that refer to one another, so the order of their declarations also fixes the
 * order in which they are destroyed.
 */
#include "host/launcher.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "host/audio.h"
#include "host/key_input.h"
#include "host/recorder.h"
#include "host/window.h"
#include "main/entry.h"
#include "pc/board.h"
#include "pc/keyboard_controller.h"
#include "pc/pit.h"
#include "pc/video_card.h"

extern char** environ;

namespace host {

namespace {

// The program writes DOS text (CR LF); a Linux terminal or file wants LF alone.
class ConsoleTranslator {
 public:
  // Each CR is dropped, not only one before an LF, so nothing has to be remembered when a CR LF
  // pair is split over two calls.
  void Write(pc::ConsoleStream stream, std::string_view text) {
    const int fd = stream == pc::ConsoleStream::StandardError ? 2 : 1;
    std::string out;
    out.reserve(text.size());
    for (char c : text)
      if (c != '\r') out.push_back(c);
    size_t done = 0;
    // A write may take only part of the text, so the loop goes on from where the last one stopped.
    // On an error the rest is dropped.
    while (done < out.size()) {
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

// The path of the running executable, or an empty string when the link cannot be read. readlink
// adds no terminating zero, which is why one byte of the buffer is kept back for it.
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
      "  --headless         no window (the show plays on without a picture)\n"
      "  --fullscreen       show the picture on the whole screen\n"
      "  --scale N          window and video of 320x240 times N (default 3)\n"
      "  --video 24|32|both the true-colour depths the video card offers (default both);\n"
      "                     none: a card without the VESA extensions\n"
      "  --frames DIR       write every frame as DIR/frame_NNNNNN.png\n"
      "  --frame-hashes FILE  write each frame's tick and picture hash to FILE\n"
      "  --record FILE      record the show as a video through ffmpeg\n"
      "  --wav FILE         write the sound card's output to FILE\n"
      "                     (recording options run on the virtual clock)\n"
      "  --card GEN         the sound card: 1, 2.0, 2.01, 3, 4 (default) or none\n"
      "  --fail-allocation N  make the program's Nth memory allocation fail (for testing)\n"
      "  --help             show this text\n"
      "  --version          show the version\n");
}

// Options may come in any order, and a repeated one replaces its earlier value, except that words
// add up. Parsing goes on after --help, so a later bad option still returns false, while --version
// ends the process on the spot.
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
    } else if (a == "--fail-allocation") {
      char* end = nullptr;
      // With no argument left, n is 0 and end stays null; the test of n comes first, so end is not
      // dereferenced then. For "12x" the number is 12 but end points at the x, and the value is
      // refused.
      const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (n < 1 || n > INT32_MAX || *end) {
        error = "option --fail-allocation needs a whole number from 1 to 2147483647";
        return false;
      }
      options.failAllocation = static_cast<int>(n);
      ++i;
    } else if (a == "--headless") {
      options.headless = true;
    } else if (a == "--fullscreen") {
      options.fullscreen = true;
    } else if (a == "--scale" || a == "--video" || a == "--frames" || a == "--frame-hashes" || a == "--record") {
      if (i + 1 >= argc) {
        error = "option " + std::string(a) + " needs a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, so a value may begin with
      // dashes.
      const std::string value = argv[++i];
      if (a == "--scale") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 16) {
          error = "--scale takes a whole number from 1 to 16, not '" + value + "'";
          return false;
        }
        options.scale = static_cast<int>(n);
      } else if (a == "--video") {
        if (value != "24" && value != "32" && value != "both" && value != "none") {
          error = "--video takes 24, 32, both or none, not '" + value + "'";
          return false;
        }
        options.video = value;
      } else if (a == "--frames") {
        options.framesDir = value;
      } else if (a == "--frame-hashes") {
        options.frameHashes = value;
      } else {
        options.recordFile = value;
      }
    } else if (a == "--card" || a == "--wav") {
      if (i + 1 >= argc) {
        error = "option " + std::string(a) + " needs a value";
        return false;
      }
      const std::string value = argv[++i];
      if (a == "--wav") {
        options.wavFile = value;
      } else if (!ValidCardOption(value)) {
        error = "--card takes 1, 2.0, 2.01, 3, 4 or none, not '" + value + "'";
        return false;
      } else {
        options.card = value;
      }
    } else if (a.size() > 2 && a.substr(0, 2) == "--") {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else {
      options.words.emplace_back(a);
    }
  }
  // Done after the loop so that --program counts wherever it stands on the line.
  if (options.programPath.empty()) options.programPath = SelfPath();
  // Recordings are made in virtual time so that they are whole and the same on every run.
  if (!options.framesDir.empty() || !options.frameHashes.empty() || !options.recordFile.empty() ||
      !options.wavFile.empty())
    options.virtualClock = true;
  return true;
}

int Run(const LaunchOptions& options) { return RunProgram(options, ProgramEntry); }

int RunProgram(const LaunchOptions& options, void (*entry)()) {
  pc::MachineConfig config;
  config.clock = options.virtualClock ? pc::ClockKind::Virtual : pc::ClockKind::Live;
  config.programPath = options.programPath;
  // Words are joined by single spaces with none in front: "a" and "b" become "a b".
  for (size_t i = 0; i < options.words.size(); ++i) {
    if (i) config.commandTail += ' ';
    config.commandTail += options.words[i];
  }
  // Copied before SetBlaster is called, because that works on this list and has to find a BLASTER
  // entry the user may have set.
  for (char** e = environ; e && *e; ++e) config.environment.emplace_back(*e);
  SetBlaster(config.environment, options.card);
  // Shared because std::function copies what it holds: every copy of the callback then writes
  // through the same translator.
  auto translator = std::make_shared<ConsoleTranslator>();
  config.console = [translator](pc::ConsoleStream s, std::string_view t) { translator->Write(s, t); };

  // Declared before the parts that refer to it, so it outlives them. The destructor of keys, for
  // one, still puts the machine's callbacks back.
  pc::Machine machine(config);
  KeyInputOptions keyOptions;
  keyOptions.scripted = options.keysGiven;
  keyOptions.script = options.keys;
  KeyInput keys(machine, keyOptions);

  pc::VideoCardConfig videoConfig;
  // Both "both" and "none" end up with the full list here; "none" takes effect through the vbe
  // flag below.
  videoConfig.modes = pc::StandardVideoModes(options.video == "24"   ? pc::TrueColourModes::Only24
                                             : options.video == "32" ? pc::TrueColourModes::Only32
                                                                     : pc::TrueColourModes::Both);
  videoConfig.vbe = options.video != "none";
  pc::VideoCard& card = pc::AttachVideoCard(machine, videoConfig);

  SoundHost sound;
  {
    std::string error;
    if (!sound.Start(machine, options.card, options.wavFile, error)) {
      std::fprintf(stderr, "mirvel: %s\n", error.c_str());
      return 2;
    }
  }

  RecorderOptions recording;
  recording.framesDir = options.framesDir;
  recording.hashFile = options.frameHashes;
  recording.videoFile = options.recordFile;
  recording.scale = options.scale;
  // A function and not a number, so the divisor is read when the recorder asks and a timer
  // reprogrammed by then is seen. The multiplication comes before the integer division to keep the
  // precision: a divisor equal to kTimerInputClock would give exactly kSecond.
  recording.tickPeriod = [] {
    const uint32_t divisor = pc::MachineTimerChip().divisor();
    return divisor ? static_cast<pc::Time>(divisor) * pc::kSecond / pc::kTimerInputClock : 0;
  };
  Recorder recorder(recording);
  if (recorder.active()) {
    std::string error;
    if (!recorder.Start(error)) {
      std::fprintf(stderr, "mirvel: %s\n", error.c_str());
      return 2;
    }
    recorder.Attach(machine, card);
    // The listener holds recorder by reference, and recorder is destroyed before sound. That is
    // why sound.Finish has to detach the output while recorder still exists.
    sound.SetRecorder([&recorder](const int16_t* samples, size_t frames, int rate, int channels) {
      recorder.Audio(samples, frames, rate, channels);
    });
  }

  std::unique_ptr<Window> window;
  if (!options.headless) {
    const char* noPicture = "playing on without a picture (--record FILE makes a video instead)";
    if (!DisplayPresent()) {
      // When a recording is being made, a missing display is no surprise and goes unmentioned.
      if (!recorder.active()) std::fprintf(stderr, "mirvel: no display (neither X11 nor Wayland); %s\n", noPicture);
    } else {
      WindowOptions windowOptions;
      windowOptions.scale = options.scale;
      windowOptions.fullscreen = options.fullscreen;
      // The window's keys reach the program through the same key input as the terminal's.
      auto typed = [&keys](uint8_t code) { keys.TypeScanCodes(std::span<const uint8_t>(&code, 1)); };
      std::string error;
      window = Window::Start(card, windowOptions, typed, error);
      if (!window) std::fprintf(stderr, "mirvel: cannot open a window (%s); %s\n", error.c_str(), noPicture);
      // Only a window that really opened counts as a keyboard. Without one, the Escape that
      // KeyInput types for a waiting program stays in force.
      keys.SetWindowKeyboard(window != nullptr);
    }
  }

  int code = 0;
  if (options.failAllocation > 0) machine.FailAllocation(options.failAllocation);
  // The program ends either by returning, which leaves the code at 0, or by throwing ExitRequest
  // from any depth. Catching it here lets the closing steps below run in both cases.
  try {
    entry();
  } catch (const pc::ExitRequest& exit) {
    code = exit.code;
  }
  // The window goes first, while card and the keys its callback types into are still there.
  window.reset();
  {
    std::string error;
    if (!sound.Finish(error)) {
      std::fprintf(stderr, "mirvel: %s\n", error.c_str());
      // A failed recording turns success into 1 but does not hide an exit code the program set
      // itself.
      if (code == 0) code = 1;
    }
  }
  // Finished after the sound, which hands its samples to recorder.Audio. It runs even if the WAV
  // file failed, so one bad output does not cost the other.
  if (recorder.active()) {
    std::string error;
    if (!recorder.Finish(error)) {
      std::fprintf(stderr, "mirvel: %s\n", error.c_str());
      if (code == 0) code = 1;
    }
  }
  return code;
}

}  // namespace host
