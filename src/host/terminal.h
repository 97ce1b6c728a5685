// The terminal in raw mode while the program runs: keys arrive one by one without echo, and the
// settings the user had come back on every way out: the end of the run, an exit from anywhere
// (atexit), and the signals that end a process from the keyboard or from outside (Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP, an abort).
#pragma once

namespace host {

class RawTerminal {
 public:
  // Takes `fd` into raw mode if it is a terminal this process may use (not a background job).
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace host
