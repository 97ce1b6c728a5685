#include "host/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace host {

namespace {

// What the handlers need, kept where a signal handler may read it.
volatile sig_atomic_t rawActive = 0;
int rawFd = -1;
struct termios saved;

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGABRT};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

void Restore() {
  if (!rawActive) return;
  rawActive = 0;
  tcsetattr(rawFd, TCSANOW, &saved);
}

void RestoreAndDie(int sig) {
  Restore();
  // Die of the same signal, as the shell expects.
  signal(sig, SIG_DFL);
  raise(sig);
}

void RestoreAtExit() { Restore(); }

}  // namespace

RawTerminal::RawTerminal(int fd) {
  if (rawActive || !isatty(fd) || tcgetpgrp(fd) != getpgrp()) return;
  if (tcgetattr(fd, &saved) != 0) return;
  static const bool registered = std::atexit(RestoreAtExit) == 0;
  (void)registered;

  struct termios raw = saved;
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);  // signals stay: Ctrl-C still ends the run
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // a stopped job would leave the terminal raw

  rawFd = fd;
  struct sigaction action = {};
  action.sa_handler = RestoreAndDie;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &previous[i]);
  rawActive = 1;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    rawActive = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &previous[i], nullptr);
    return;
  }
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  Restore();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &previous[i], nullptr);
}

}  // namespace host
