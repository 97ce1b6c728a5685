/*
 * Feeds keys to the keyboard controller from a reader thread and from hooks on the machine's idle
 * and frame callbacks. ReadInput decodes input bytes: a terminal's keys go through TypeScanCodes,
 * piped ones join the script in pending_. ProgramWaits empties both queues, live bytes first, and
 * types Escape when an idle program has no source left. The two queues are shared between threads
 * under mutex_.
 */
#include "host/key_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "pc/keyboard_controller.h"

namespace host {

namespace {

// How long after an Escape byte the rest of a terminal's sequence may take to come.
constexpr int kSequenceWaitMs = 40;

void StandardErrorNotice(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

KeyInput::KeyInput(pc::Machine& machine, KeyInputOptions options)
    : machine_(machine), controller_(pc::MachineKeyboardController()), options_(std::move(options)) {
  if (!options_.notice) options_.notice = StandardErrorNotice;
  pending_.assign(options_.script.begin(), options_.script.end());

  const int fd = options_.inputFd;
  // F_GETFD fails on a closed descriptor; then no reader starts and inputOpen_ stays false.
  if (fd >= 0 && ::fcntl(fd, F_GETFD) != -1) {
    if (::isatty(fd)) {
      terminal_ = std::make_unique<RawTerminal>(fd);
      inputOpen_ = terminal_->active();  // a background job leaves the terminal alone
    } else {
      inputWasPipe_ = true;
      inputOpen_ = true;
    }
    // Started only once terminal_ and inputOpen_ are set, because the thread reads terminal_
    // without a lock.
    if (inputOpen_) reader_ = std::thread([this] { ReadInput(); });
  }

  previousIdle_ = machine_.onIdle;
  previousFrame_ = machine_.onFramePresented;
  machine_.onIdle = [this] {
    if (previousIdle_) previousIdle_();
    ProgramWaits(true);
  };
  machine_.onFramePresented = [this] {
    if (previousFrame_) previousFrame_();
    ProgramWaits(false);
  };
}

KeyInput::~KeyInput() {
  stop_ = true;
  // The reader uses terminal_, so it must end before the terminal is released. Its poll times out
  // after at most 50 ms, and then it sees stop_.
  if (reader_.joinable()) reader_.join();
  machine_.onIdle = previousIdle_;
  machine_.onFramePresented = previousFrame_;
  terminal_.reset();
}

void KeyInput::TypeScanCodes(std::span<const uint8_t> bytes) {
  if (machine_.virtualClock()) {
    // Held back here because the keys may come from another thread; ProgramWaits hands them over
    // at a point the program has reached.
    std::lock_guard lock(mutex_);
    liveBytes_.insert(liveBytes_.end(), bytes.begin(), bytes.end());
    return;
  }
  controller_.Type(bytes);
}

void KeyInput::Deliver(const std::vector<uint8_t>& bytes) {
  controller_.Type(bytes);
  // On the virtual clock the program takes the key now, not whenever the interrupt thread gets
  // to it.
  machine_.DrainInterrupts();
  waitingSince_ = -1;
}

void KeyInput::ProgramWaits(bool idle) {
  std::vector<uint8_t> bytes;
  {
    // The lock covers only the taking of the bytes. Deliver, which also drains interrupts, runs
    // after it is released.
    std::lock_guard lock(mutex_);
    bytes.swap(liveBytes_);
    // A scripted key goes out only when no live bytes came and the controller has passed on the
    // previous key. One call types one key, press and release together.
    if (bytes.empty() && !pending_.empty() && controller_.Empty()) {
      AppendScanCodes(pending_.front(), bytes);
      pending_.pop_front();
    }
  }
  if (!bytes.empty()) {
    Deliver(bytes);
    return;
  }
  if (!idle) {
    waitingSince_ = -1;  // the frame loop only looks for keys; it does not wait for them
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Scripted keys remain but the controller is still busy: a later call types them, and Escape
    // must not overtake them.
    if (!pending_.empty()) return;
  }
  if (window_.load() || inputOpen_.load() || !controller_.Empty()) {
    waitingSince_ = -1;
    return;
  }
  const pc::Time now = machine_.Now();
  if (waitingSince_ < 0) waitingSince_ = now;
  // The first idle call only sets waitingSince_, so the difference is 0 and it returns. Deliver
  // sets it back to -1, so each further Escape needs another full wait.
  if (now - waitingSince_ < kWaitBeforeEscape) return;
  if (!noticed_) {
    noticed_ = true;
    options_.notice("mirvel: the program waits for a key but no keyboard is left (" + WhyNothingIsLeft() +
                    "): it gets Escape\n");
  }
  std::vector<uint8_t> escape;
  AppendScanCodes(KeyStroke{kEscapeCode}, escape);
  Deliver(escape);
}

std::string KeyInput::WhyNothingIsLeft() const {
  std::string why;
  auto add = [&why](const char* s) {
    if (!why.empty()) why += ", ";
    why += s;
  };
  if (options_.scripted) add("the keys of --keys are used up");
  if (inputWasPipe_) add("standard input has ended");
  else if (terminalActive()) add("the terminal has closed");
  else if (terminal_) add("the terminal belongs to another job");
  else add("standard input is not open");
  return why;
}

void KeyInput::ReadInput() {
  const int fd = options_.inputFd;
  const bool terminal = terminalActive();
  TerminalDecoder decoder;
  std::vector<KeyStroke> keys;
  auto hand = [&] {
    if (keys.empty()) return;
    if (terminal) {
      std::vector<uint8_t> bytes;
      for (const KeyStroke& k : keys) AppendScanCodes(k, bytes);
      TypeScanCodes(bytes);
    } else {
      std::lock_guard lock(mutex_);
      // Piped keys line up behind whatever is left of the script.
      pending_.insert(pending_.end(), keys.begin(), keys.end());
    }
    keys.clear();
  };
  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    // With a sequence begun, the timeout decides that an Escape byte was the key itself. Otherwise
    // it only bounds how long stop_ goes unnoticed.
    const int ready = ::poll(&p, 1, decoder.Pending() ? kSequenceWaitMs : 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (decoder.Pending()) {
        decoder.Flush(keys);
        hand();
      }
      continue;
    }
    uint8_t buf[256];
    const ssize_t n = ready < 0 ? -1 : ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // An Escape byte at the very end of the input has nothing after it, so it is turned into a
      // key here.
      decoder.Flush(keys);
      hand();
      break;
    }
    for (ssize_t i = 0; i < n; ++i) decoder.Feed(buf[i], keys);
    hand();
  }
  // Keys already read go first: the input counts as ended only once they are queued.
  inputOpen_ = false;
}

}  // namespace host
