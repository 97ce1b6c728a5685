// Keys as the PC's keyboard sends them: scan code set 1, a make code on press and the same code
// with bit 7 set on release, extended keys behind an 0xE0 prefix. Turns characters, the
// launcher's --keys text and a terminal's byte stream (with its escape sequences) into keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct KeyStroke {
  uint8_t code = 0;       // make code, 0x01-0x7F
  bool extended = false;  // sent behind 0xE0 (grey arrows, keypad Enter, ...)
  bool shift = false;     // typed with the left Shift held
  bool control = false;   // typed with the left Ctrl held
  bool operator==(const KeyStroke&) const = default;
};

constexpr uint8_t kEscapeCode = 0x01;

// The key that types a character on a US keyboard; nothing for characters it has no key for.
std::optional<KeyStroke> CharacterKey(unsigned char c);

// Press and release, with the modifiers around them.
void AppendScanCodes(const KeyStroke& key, std::vector<uint8_t>& out);

// The --keys text: each character is a key; \e (or \E) is Escape, \n and \r Enter, \t Tab, \b
// Backspace, \\ a backslash. False with a message for an unknown escape or a character without a
// key.
bool ParseKeyScript(std::string_view text, std::vector<KeyStroke>& keys, std::string& error);

// A terminal's input bytes to keys. An Escape byte may start a sequence (ESC [ ... or ESC O x)
// or be the Escape key itself; only time tells, so while Pending() the reader waits a moment for
// more and calls Flush() if nothing comes.
class TerminalDecoder {
 public:
  void Feed(uint8_t byte, std::vector<KeyStroke>& out);
  bool Pending() const { return state_ != State::Ground; }
  void Flush(std::vector<KeyStroke>& out);

 private:
  enum class State { Ground, Escape, Csi, Ss3 };
  void Ground(uint8_t byte, std::vector<KeyStroke>& out);
  void FinishCsi(uint8_t final, std::vector<KeyStroke>& out);
  State state_ = State::Ground;
  std::string params_;
};

}  // namespace host
