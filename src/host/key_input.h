// Where the virtual PC's keyboard gets its keys: the terminal (raw while the program runs), keys
// scripted on the command line, standard input that is not a terminal (read as typed keys), and
// whatever a window hands in.
//
// Scripted and piped keys are typed one at a time, each only once the keyboard controller has
// delivered the previous one and the program waits again (it idles or presents a frame), so a
// prompt sees them one by one. Keys from the terminal or a window come as the user types them.
// When the program waits for a key and no source can give one any more, it gets Escape so that
// a run never hangs, and the notice says once why.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/keys.h"
#include "host/terminal.h"
#include "pc/board.h"

namespace pc {
class KeyboardController;
}

namespace host {

struct KeyInputOptions {
  std::vector<KeyStroke> script;
  bool scripted = false;  // --keys was given (an empty script counts)
  int inputFd = 0;        // standard input; -1 for none
  std::function<void(std::string_view)> notice;  // default: standard error
};

// How long the program must have been waiting with nothing left to type before it gets Escape.
constexpr pc::Time kWaitBeforeEscape = pc::kSecond / 5;

class KeyInput {
 public:
  KeyInput(pc::Machine& machine, KeyInputOptions options);
  ~KeyInput();
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // Scan codes from a live source (a window): at once on the live clock, at the program's next
  // wait on the virtual clock.
  void TypeScanCodes(std::span<const uint8_t> bytes);
  // A window that takes keys counts as a keyboard: with one open, nothing types Escape for it.
  void SetWindowKeyboard(bool present) { window_ = present; }
  bool terminalActive() const { return terminal_ && terminal_->active(); }

 private:
  void ProgramWaits(bool idle);
  void ReadInput();
  void Deliver(const std::vector<uint8_t>& bytes);
  std::string WhyNothingIsLeft() const;

  pc::Machine& machine_;
  pc::KeyboardController& controller_;
  KeyInputOptions options_;
  std::function<void()> previousIdle_, previousFrame_;

  std::mutex mutex_;
  std::deque<KeyStroke> pending_;   // typed one at a time
  std::vector<uint8_t> liveBytes_;  // virtual clock: live keys held until the program waits
  std::atomic<bool> inputOpen_{false};
  bool inputWasPipe_ = false;
  std::atomic<bool> window_{false};
  std::unique_ptr<RawTerminal> terminal_;
  std::atomic<bool> stop_{false};
  std::thread reader_;

  pc::Time waitingSince_ = -1;
  bool noticed_ = false;
};

}  // namespace host
