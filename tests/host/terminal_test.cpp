// Runs a small program on a pseudo-terminal in a child process and checks that the terminal is
// raw while it runs and exactly as it was after every way the run can end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "host/launcher.h"
#include "platform/extender.h"
#include "video/keyboard.h"

namespace {

enum class Ending { Return, ExitCall, Abort, Forever };
Ending ending = Ending::Return;

// The first key with a character ends the program with that character as its exit code.
void KeyProgram() {
  KeyboardInstall();
  TextScreenPrint("ready\n");  // keys typed before the hook would go to the system's handler
  if (ending == Ending::Forever) {
    for (;;) GetKey();
  }
  uint8_t c = 0;
  while (c == 0) c = GetKey();
  KeyboardRemove();
  if (ending == Ending::ExitCall) std::exit(c);
  if (ending == Ending::Abort) std::abort();
  ProcessExit(c);
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Outcome {
  bool sawRaw = false;
  bool restored = false;
  int status = -1;
};

// Starts KeyProgram on a new terminal, waits until the terminal is raw, then `act`s on it.
template <typename Act>
Outcome RunOnTerminal(Ending how, Act act) {
  int master = -1, slave = -1;
  Outcome out;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return out;
  termios before;
  ::tcgetattr(slave, &before);
  ending = how;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(master);
    host::LaunchOptions options;  // the live clock, keys from the terminal
    options.headless = true;
    ::_exit(host::RunProgram(options, KeyProgram));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::string shown;
  while (std::chrono::steady_clock::now() < deadline && shown.find("ready") == std::string::npos) {
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) shown.append(buf, static_cast<size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  termios now;
  ::tcgetattr(slave, &now);
  out.sawRaw = shown.find("ready") != std::string::npos && !(now.c_lflag & (ICANON | ECHO));
  if (out.sawRaw) act(master, child);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    char drain[256];
    while (::read(master, drain, sizeof drain) > 0) {
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      out.status = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (out.status == -1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::tcgetattr(slave, &now);
  out.restored = SameSettings(before, now);
  ::close(master);
  ::close(slave);
  return out;
}

auto Type(const char* bytes) {
  return [bytes](int master, pid_t) { ASSERT_GT(::write(master, bytes, std::strlen(bytes)), 0); };
}

auto Send(int sig) {
  return [sig](int, pid_t child) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // inside GetKey by now
    ::kill(child, sig);
  };
}

TEST(TerminalTest, KeysTypedOnTheTerminalReachTheProgram) {
  struct Case {
    const char* typed;
    int code;
  };
  // A lone Escape is Escape; the same byte starting a sequence is part of the arrow key.
  const Case cases[] = {{"a", 'a'}, {"\x1b", 27}, {"\x1b[Aq", 'q'}, {"\r", 13}};
  for (const Case& c : cases) {
    const Outcome o = RunOnTerminal(Ending::Return, Type(c.typed));
    EXPECT_TRUE(o.sawRaw) << c.code;
    EXPECT_TRUE(o.restored) << c.code;
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == c.code) << c.code << " status " << o.status;
  }
}

TEST(TerminalTest, TheTerminalIsRestoredOnEveryWayOut) {
  struct Case {
    const char* what;
    Ending how;
    std::function<void(int, pid_t)> act;
    int exitCode;  // -1: killed by `signal`
    int signal;
  };
  const Case cases[] = {
      {"exit from anywhere", Ending::ExitCall, Type("b"), 'b', 0},
      {"abort", Ending::Abort, Type("c"), -1, SIGABRT},
      {"Ctrl-C", Ending::Forever, Type("\x03"), -1, SIGINT},
      {"SIGTERM", Ending::Forever, Send(SIGTERM), -1, SIGTERM},
      {"SIGHUP", Ending::Forever, Send(SIGHUP), -1, SIGHUP},
  };
  for (const Case& c : cases) {
    const Outcome o = RunOnTerminal(c.how, c.act);
    EXPECT_TRUE(o.sawRaw) << c.what;
    EXPECT_TRUE(o.restored) << c.what;
    if (c.exitCode >= 0) {
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == c.exitCode) << c.what << " " << o.status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.signal) << c.what << " " << o.status;
    }
  }
}

}  // namespace
