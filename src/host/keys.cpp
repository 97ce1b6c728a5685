/*
 * Maps characters to make codes and keys to the bytes a keyboard sends. CharacterKey is the shared
 * core: ParseKeyScript resolves backslash escapes, TerminalDecoder takes escape sequences apart,
 * and both pass ordinary characters through it. The decoder is a state machine that appends keys
 * as bytes complete them, and its caller has to call Flush when a sequence stays unfinished.
 * AppendScanCodes then turns a KeyStroke into press and release bytes.
 */
#include "host/keys.h"

#include <cstdlib>

namespace host {

namespace {

constexpr uint8_t kExtendedPrefix = 0xE0, kBreakBit = 0x80;
constexpr uint8_t kLeftShift = 0x2A, kLeftControl = 0x1D;
constexpr uint8_t kEnter = 0x1C, kTab = 0x0F, kBackspace = 0x0E, kSpace = 0x39;
constexpr uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kHome = 0x47, kEnd = 0x4F, kInsert = 0x52, kDelete = 0x53, kPageUp = 0x49, kPageDown = 0x51;
constexpr uint8_t kF1 = 0x3B, kF11 = 0x57, kF12 = 0x58;

// The printable keys of the US layout by make code, without and with Shift.
struct Row {
  // The make code of the row's first key; each further character is the next code up. In the row
  // from 0x10, 'e' at index 2 gets 0x12.
  uint8_t first;
  const char* plain;
  // Must be as long as plain: CharacterKey reads both at the same index, and only the end of plain
  // stops its loop.
  const char* shifted;
};
constexpr Row kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

KeyStroke Extended(uint8_t code) { return {code, true, false, false}; }
KeyStroke Plain(uint8_t code) { return {code, false, false, false}; }

// Searches the unshifted characters only, so the result never carries Shift.
std::optional<KeyStroke> LetterKey(char lower) {
  for (const Row& row : kRows)
    for (int i = 0; row.plain[i]; ++i)
      if (row.plain[i] == lower) return Plain(static_cast<uint8_t>(row.first + i));
  return std::nullopt;
}

}  // namespace

std::optional<KeyStroke> CharacterKey(unsigned char c) {
  switch (c) {
    case 27: return Plain(kEscapeCode);
    case '\r':
    case '\n': return Plain(kEnter);
    case '\t': return Plain(kTab);
    case 8:
    case 127: return Plain(kBackspace);
    case ' ': return Plain(kSpace);
    default: break;
  }
  // The switch has already taken 8, 9, 10 and 13, so Ctrl with H, I, J or M comes out as
  // Backspace, Tab or Enter. Of the rest, 3 gives 'a' + 2 = 'c', which is make code 0x2E with
  // control set.
  if (c >= 1 && c <= 26) {  // Ctrl with a letter
    std::optional<KeyStroke> k = LetterKey(static_cast<char>('a' + c - 1));
    if (k) k->control = true;
    return k;
  }
  for (const Row& row : kRows) {
    for (int i = 0; row.plain[i]; ++i) {
      if (static_cast<unsigned char>(row.plain[i]) == c) return Plain(static_cast<uint8_t>(row.first + i));
      if (static_cast<unsigned char>(row.shifted[i]) == c) {
        KeyStroke k = Plain(static_cast<uint8_t>(row.first + i));
        k.shift = true;
        return k;
      }
    }
  }
  return std::nullopt;
}

// The modifiers enclose the key and are released in reverse order. A capital A gives 2A 1E 9E AA.
// The prefix is repeated for the release, so the Up arrow gives E0 48 E0 C8.
void AppendScanCodes(const KeyStroke& key, std::vector<uint8_t>& out) {
  if (key.control) out.push_back(kLeftControl);
  if (key.shift) out.push_back(kLeftShift);
  if (key.extended) out.push_back(kExtendedPrefix);
  out.push_back(key.code);
  if (key.extended) out.push_back(kExtendedPrefix);
  out.push_back(static_cast<uint8_t>(key.code | kBreakBit));
  if (key.shift) out.push_back(kLeftShift | kBreakBit);
  if (key.control) out.push_back(kLeftControl | kBreakBit);
}

// On failure keys still holds what was parsed before the bad character, so callers must go by the
// result.
bool ParseKeyScript(std::string_view text, std::vector<KeyStroke>& keys, std::string& error) {
  keys.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that a byte above 127 reaches CharacterKey and the error message as 128 to 255,
    // not as a negative number.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        error = "--keys ends in a lone backslash (write \\\\ for one)";
        return false;
      }
      // Steps over the second character too, so the pair yields one key. The switch replaces c
      // with the control character that CharacterKey knows the key by.
      const char e = text[++i];
      switch (e) {
        case 'e':
        case 'E': c = 27; break;
        case 'n':
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'b': c = 8; break;
        case '\\': c = '\\'; break;
        default:
          error = std::string("--keys has the unknown escape \\") + e;
          return false;
      }
    }
    const std::optional<KeyStroke> key = CharacterKey(c);
    if (!key) {
      error = "--keys has a character no key types (byte " + std::to_string(c) + ")";
      return false;
    }
    keys.push_back(*key);
  }
  return true;
}

// ---------------------------------------------------------------- terminal input

void TerminalDecoder::Feed(uint8_t byte, std::vector<KeyStroke>& out) {
  switch (state_) {
    case State::Ground: Ground(byte, out); return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
        return;
      }
      if (byte == 'O') {
        state_ = State::Ss3;
        return;
      }
      // Escape, then something that starts no sequence: the Escape key and then that byte.
      out.push_back(Plain(kEscapeCode));
      // Set before the call because Ground() may set it again: two Escape bytes give one Escape
      // key and leave the second one pending.
      state_ = State::Ground;
      Ground(byte, out);
      return;
    case State::Csi:
      if (byte >= 0x20 && byte <= 0x3F) {
        // Beyond 16 characters the parameters are dropped but still consumed, which bounds the
        // memory and keeps the rest of a long sequence from being typed as keys.
        if (params_.size() < 16) params_.push_back(static_cast<char>(byte));
        return;
      }
      state_ = State::Ground;
      if (byte >= 0x40 && byte <= 0x7E) FinishCsi(byte, out);
      return;  // anything else breaks the sequence off
    case State::Ss3: {
      state_ = State::Ground;
      switch (byte) {
        case 'A': out.push_back(Extended(kUp)); break;
        case 'B': out.push_back(Extended(kDown)); break;
        case 'C': out.push_back(Extended(kRight)); break;
        case 'D': out.push_back(Extended(kLeft)); break;
        case 'H': out.push_back(Extended(kHome)); break;
        case 'F': out.push_back(Extended(kEnd)); break;
        case 'M': out.push_back(Extended(kEnter)); break;  // the keypad's Enter
        case 'P':
        case 'Q':
        case 'R':
        // The codes of F1 to F4 are consecutive, as are the letters: 'R' gives 0x3B + 2 = 0x3D,
        // which is F3.
        case 'S': out.push_back(Plain(static_cast<uint8_t>(kF1 + byte - 'P'))); break;
        default: break;
      }
      return;
    }
  }
}

void TerminalDecoder::Flush(std::vector<KeyStroke>& out) {
  // Nothing followed in time: the Escape key itself, then whatever was typed after it.
  const State was = state_;
  state_ = State::Ground;
  if (was == State::Ground) return;
  out.push_back(Plain(kEscapeCode));
  if (was == State::Csi) {
    Ground('[', out);
    // The stored parameters are typed as characters, so ESC [ 1 with nothing after it becomes
    // Escape, '[' and '1'.
    for (char c : params_) Ground(static_cast<uint8_t>(c), out);
  } else if (was == State::Ss3) {
    Ground('O', out);
  }
  params_.clear();
}

void TerminalDecoder::Ground(uint8_t byte, std::vector<KeyStroke>& out) {
  if (byte == 27) {
    state_ = State::Escape;
    return;
  }
  // A byte without a key is dropped silently, while ParseKeyScript reports it as an error.
  if (const std::optional<KeyStroke> key = CharacterKey(byte)) out.push_back(*key);
}

void TerminalDecoder::FinishCsi(uint8_t final, std::vector<KeyStroke>& out) {
  // Modifiers come as a second parameter ("1;5A"); the key is what counts here.
  const int first = std::atoi(params_.c_str());
  switch (final) {
    case 'A': out.push_back(Extended(kUp)); return;
    case 'B': out.push_back(Extended(kDown)); return;
    case 'C': out.push_back(Extended(kRight)); return;
    case 'D': out.push_back(Extended(kLeft)); return;
    case 'H': out.push_back(Extended(kHome)); return;
    case 'F': out.push_back(Extended(kEnd)); return;
    // This is what terminals send for Shift+Tab.
    case 'Z': {
      KeyStroke k = Plain(kTab);
      k.shift = true;
      out.push_back(k);
      return;
    }
    case '~': break;
    default: return;
  }
  // atoi stopped at the first character that is no digit, so "3;5" counts as 3, Delete. Empty
  // parameters give 0, which matches no case.
  switch (first) {
    case 1:
    case 7: out.push_back(Extended(kHome)); return;
    case 2: out.push_back(Extended(kInsert)); return;
    case 3: out.push_back(Extended(kDelete)); return;
    case 4:
    case 8: out.push_back(Extended(kEnd)); return;
    case 5: out.push_back(Extended(kPageUp)); return;
    case 6: out.push_back(Extended(kPageDown)); return;
    case 11: case 12: case 13: case 14: case 15:
      out.push_back(Plain(static_cast<uint8_t>(kF1 + first - 11)));
      return;
    case 17: case 18: case 19: case 20: case 21:
      // The terminal's numbers skip 16, so F6 starts afresh at 17: 0x3B + 5 + 0 = 0x40. F11 and
      // F12 stand apart below because their make codes do not follow on from F10's 0x44.
      out.push_back(Plain(static_cast<uint8_t>(kF1 + 5 + first - 17)));
      return;
    case 23: out.push_back(Plain(kF11)); return;
    case 24: out.push_back(Plain(kF12)); return;
    default: return;
  }
}

}  // namespace host
