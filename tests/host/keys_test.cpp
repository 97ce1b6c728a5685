/*
 * Checks the way from typed input to the keys a program reads. The first tests turn characters,
 * key scripts, terminal bytes and command-line options into key strokes and scan codes without a
 * machine. The later ones attach a host::KeyInput to a pc::Machine and read the result through
 * GetKey and KeyPressed, once on each kind of clock. Their fixture installs the keyboard before a
 * test creates its KeyInput, and collects the notices that KeyInput gives.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "host/key_input.h"
#include "host/keys.h"
#include "host/launcher.h"
#include "pc/board.h"
#include "video/keyboard.h"

namespace {

using host::KeyStroke;

std::vector<uint8_t> Codes(const KeyStroke& k) {
  std::vector<uint8_t> out;
  host::AppendScanCodes(k, out);
  return out;
}

// A break code is the make code with 0x80 added: 0x1E for a gives 0x9E. A modifier encloses the
// key, pressed first and released last, so A is 2A 1E 9E AA.
TEST(ScanCodesTest, CharactersBecomeMakeAndBreakCodesWithTheirModifiers) {
  struct Case {
    unsigned char c;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {'a', {0x1E, 0x9E}},
      {'A', {0x2A, 0x1E, 0x9E, 0xAA}},
      {'c', {0x2E, 0xAE}},
      {' ', {0x39, 0xB9}},
      {'\r', {0x1C, 0x9C}},
      {'\n', {0x1C, 0x9C}},
      {27, {0x01, 0x81}},
      {'1', {0x02, 0x82}},
      {'=', {0x0D, 0x8D}},
      {'/', {0x35, 0xB5}},
      {'?', {0x2A, 0x35, 0xB5, 0xAA}},
      {'\\', {0x2B, 0xAB}},
      {'"', {0x2A, 0x28, 0xA8, 0xAA}},
      {1, {0x1D, 0x1E, 0x9E, 0x9D}},  // Ctrl-A
      {127, {0x0E, 0x8E}},
  };
  for (const Case& c : cases) {
    const auto key = host::CharacterKey(c.c);
    ASSERT_TRUE(key) << int(c.c);
    EXPECT_EQ(Codes(*key), c.codes) << int(c.c);
  }
  EXPECT_FALSE(host::CharacterKey(0xE9));
  // An extended key repeats its E0 prefix before the break code as well.
  EXPECT_EQ(Codes(KeyStroke{0x48, true}), (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
}

TEST(ScanCodesTest, KeyScriptsTakeEscapesAndRefuseWhatNoKeyTypes) {
  std::vector<KeyStroke> keys;
  std::string error;
  // After C++ has read the literal, the script is a, \e, B, \n and \\, which makes five keys.
  ASSERT_TRUE(host::ParseKeyScript("a\\eB\\n\\\\", keys, error));
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[1], KeyStroke{0x01});
  EXPECT_TRUE(keys[2].shift);
  EXPECT_EQ(keys[3], KeyStroke{0x1C});
  EXPECT_EQ(keys[4], KeyStroke{0x2B});
  // An unknown escape, a backslash with nothing after it, and a character outside ASCII. The error
  // is cleared each time so that an old message cannot satisfy the check.
  for (const char* bad : {"\\q", "ab\\", "caf\xC3\xA9"}) {
    error.clear();
    EXPECT_FALSE(host::ParseKeyScript(bad, keys, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// An escape byte may be a key by itself or the start of a sequence, so the decoder holds it back.
// The next byte can settle it, as when x follows, and Flush settles it when no more bytes come. An
// unfinished "ESC [" is then given out as two separate keys. The Ctrl modifier in "ESC [1;5C" is
// dropped, leaving a plain right arrow.
TEST(TerminalDecoderTest, SequencesAreToldApartFromALoneEscape) {
  const KeyStroke esc{0x01}, up{0x48, true}, right{0x4D, true};
  const KeyStroke x = *host::CharacterKey('x'), bracket = *host::CharacterKey('[');
  struct Case {
    const char* bytes;
    bool flush;  // nothing more came in time
    std::vector<KeyStroke> keys;
  };
  const Case cases[] = {
      {"\x1b", false, {}},
      {"\x1b", true, {esc}},
      {"\x1b[A", false, {up}},
      {"\x1b[1;5C", false, {right}},
      {"\x1bOP", false, {KeyStroke{0x3B}}},
      {"\x1b[15~", false, {KeyStroke{0x3F}}},
      {"\x1b[24~", false, {KeyStroke{0x58}}},
      {"\x1b[3~", false, {KeyStroke{0x53, true}}},
      {"\x1bOM", false, {KeyStroke{0x1C, true}}},
      {"\x1bx", false, {esc, x}},
      {"\x1b\x1b", true, {esc, esc}},
      {"\x1b[", true, {esc, bracket}},
      {"x\x1b[Ax", false, {x, up, x}},
  };
  for (const Case& c : cases) {
    host::TerminalDecoder decoder;
    std::vector<KeyStroke> keys;
    for (const char* p = c.bytes; *p; ++p) decoder.Feed(static_cast<uint8_t>(*p), keys);
    if (c.flush) decoder.Flush(keys);
    // The message skips a leading escape byte, so that printing a failure does not send a control
    // sequence to the terminal.
    EXPECT_EQ(keys, c.keys) << c.bytes + (c.bytes[0] == 27);
    // Bytes may still be pending only where no flush was made and no key came out, which here is
    // the lone escape of the first case.
    EXPECT_EQ(decoder.Pending(), !c.flush && c.keys.empty()) << c.bytes + 1;
  }
}

TEST(LauncherOptionsTest, KeysAreParsedForTheRun) {
  // The arguments are taken by value because argv needs pointers to writable characters, and these
  // copies live until the call returns.
  auto parse = [](std::vector<std::string> args, host::LaunchOptions& o, std::string& error) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    bool help = false;
    return host::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error, help);
  };
  host::LaunchOptions o;
  std::string error;
  ASSERT_TRUE(parse({"mirvel", "--keys", "c", "qiva"}, o, error));
  EXPECT_TRUE(o.keysGiven);
  ASSERT_EQ(o.keys.size(), 1u);
  EXPECT_EQ(o.words, (std::vector<std::string>{"qiva"}));
  host::LaunchOptions p;
  EXPECT_FALSE(parse({"mirvel", "--keys"}, p, error));
  // A bad script is refused while the options are parsed, before any machine exists.
  EXPECT_FALSE(parse({"mirvel", "--keys", "\\z"}, p, error));
}

// ---------------------------------------------------------------- key sources on a machine

class KeyInputTest : public ::testing::TestWithParam<pc::ClockKind> {
 protected:
  // The keyboard is installed after machine_ is constructed. It is removed in the destructor's
  // body, which runs before the members are destroyed, so the machine is there for both.
  KeyInputTest() : machine_(Config()) { KeyboardInstall(); }
  ~KeyInputTest() override { KeyboardRemove(); }
  // Static because it runs in the initializer list, before machine_ exists.
  static pc::MachineConfig Config() {
    pc::MachineConfig c;
    c.clock = GetParam();
    return c;
  }
  // A null script means that keys are not scripted at all, while an empty one is a script with no
  // keys left. The notice callback holds this, so a KeyInput must not outlive the fixture.
  host::KeyInputOptions Options(const char* script) {
    host::KeyInputOptions o;
    std::string error;
    if (script) {
      EXPECT_TRUE(host::ParseKeyScript(script, o.script, error));
      o.scripted = true;
    }
    // No descriptor to read, so the test process's own standard input cannot add keys.
    o.inputFd = -1;
    o.notice = [this](std::string_view t) { notices_.emplace_back(t); };
    return o;
  }
  pc::Machine machine_;
  std::vector<std::string> notices_;
};

TEST_P(KeyInputTest, ScriptedKeysComeOneAtATimeThenEscapeWithOneNotice) {
  host::KeyInput input(machine_, Options("ab"));
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(KeyPressed(), 0);  // b waits until the program waits again
  EXPECT_EQ(GetKey(), 'b');
  EXPECT_TRUE(notices_.empty());
  const pc::Time before = machine_.Now();
  EXPECT_EQ(GetKey(), 27);
  // Only a lower bound is checked, since on the live clock the wait can take longer.
  EXPECT_GE(machine_.Now() - before, host::kWaitBeforeEscape);
  EXPECT_EQ(GetKey(), 27);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("--keys"), std::string::npos) << notices_[0];
}

TEST_P(KeyInputTest, AScriptedKeyReachesAFrameLoopThatOnlyPolls) {
  host::KeyInput input(machine_, Options("\\e"));
  pc::FramePresented();
  // The key is handed over at the presented frame, but KeyPressed sees it only after the keyboard
  // interrupt has been handled.
  machine_.DrainInterrupts();
  ASSERT_EQ(KeyPressed(), 1);
  EXPECT_EQ(GetKey(), 27);
  for (int i = 0; i < 50; ++i) pc::FramePresented();
  EXPECT_EQ(KeyPressed(), 0);  // the frame loop never waits, so nothing is made up for it
  EXPECT_TRUE(notices_.empty());
}

TEST_P(KeyInputTest, InputThatIsNotATerminalIsTypedUntilItEnds) {
  // The writing end is closed before any key is read, so the reader meets the end of input right
  // after these bytes.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "xY\x1b[A", 6), 6);
  ::close(fds[1]);
  host::KeyInputOptions o = Options(nullptr);
  o.inputFd = fds[0];
  {
    // The inner block destroys the KeyInput before the descriptor it reads from is closed.
    host::KeyInput input(machine_, o);
    EXPECT_EQ(GetKey(), 'x');
    EXPECT_EQ(GetKey(), 'y');  // Shift and y: the table has no capitals
    // Keys without a character read as 0, so the scan code has to tell which one it was.
    EXPECT_EQ(GetKey(), 0);    // the up arrow
    EXPECT_EQ(lastScancode.load(), 0x48);
    EXPECT_EQ(GetKey(), 27);
  }
  ::close(fds[0]);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("standard input has ended"), std::string::npos) << notices_[0];
}

TEST_P(KeyInputTest, AWindowKeyboardKeepsTheProgramWaitingForItsKeys) {
  host::KeyInput input(machine_, Options(""));
  input.SetWindowKeyboard(true);
  // Twice the usual wait passes without a key. Without the window keyboard, an Escape would have
  // been made up by then.
  const pc::Time until = machine_.Now() + 2 * host::kWaitBeforeEscape;
  while (machine_.Now() < until) pc::Idle();
  EXPECT_EQ(KeyPressed(), 0);
  const uint8_t space[] = {0x39, 0xB9};
  input.TypeScanCodes(space);
  EXPECT_EQ(GetKey(), ' ');
  EXPECT_TRUE(notices_.empty());
}

INSTANTIATE_TEST_SUITE_P(BothClocks, KeyInputTest, ::testing::Values(pc::ClockKind::Virtual, pc::ClockKind::Live),
                         [](const auto& info) { return info.param == pc::ClockKind::Virtual ? "Virtual" : "Live"; });

}  // namespace
