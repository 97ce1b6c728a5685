/*
 * Checks the small formatted-output layer: conversions, buffering, line-end translation and
 * failing writes. Text goes from Print or PrintTo into a stream's buffer and reaches the Console
 * capture at a line feed, a full buffer or a flush. The standard streams are shared between tests,
 * so the fixture flushes them before it takes the machine away. Checks on text without a line feed
 * need StreamFlush first.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "test_fixture.h"

using namespace testing_support;

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.programPath = WriteTemp(ProgramWithArchive({{"a       .bin", {1}}}), "console.bin");
    config.console = console_.Sink();
    machine_ = std::make_unique<pc::Machine>(config);
    ASSERT_TRUE(ArchiveInit());
  }
  void TearDown() override {
    StreamFlush(standardOutput);
    StreamFlush(standardError);
    ArchiveShutdown();
    machine_.reset();
  }
  // Declared before machine_ because the machine writes to its sink and so has to be destroyed
  // first.
  Console console_;
  std::unique_ptr<pc::Machine> machine_;
};

TEST_F(ConsoleTest, Conversions) {
  struct Case {
    const char* format;
    int32_t value;
    const char* text;
  };
  // An unknown conversion such as %q and a lone % at the end print nothing. %c keeps the low byte,
  // so 0x141 prints as 'A' (0x41).
  const Case cases[] = {
      {"%x", 0x220, "220"}, {"%x", -1, "ffffffff"}, {"%d", -5, "-5"},     {"%d", 0, "0"},
      {"%i", 2147483647, "2147483647"}, {"%d", INT32_MIN, "-2147483648"}, {"a%qb", 0, "ab"},
      {"%c", 0x141, "A"},   {"end%", 0, "end"},
  };
  for (const Case& c : cases) {
    console_.out.clear();
    const int n = Print(c.format, c.value);
    StreamFlush(standardOutput);
    EXPECT_EQ(console_.out, c.text) << c.format;
    EXPECT_EQ(n, static_cast<int>(std::string(c.text).size())) << c.format;
  }
  console_.out.clear();
  Print("Error: Could not initialize video mode: %dx%d (24 or 32 bit)\n", 320, 200);
  EXPECT_EQ(console_.out, "Error: Could not initialize video mode: 320x200 (24 or 32 bit)\r\n");
  console_.out.clear();
  Print("[%s|%s]", "port", "");
  StreamFlush(standardOutput);
  EXPECT_EQ(console_.out, "[port|]");
}

TEST_F(ConsoleTest, LineFeedBecomesCrLfAndFlushesAtOnce) {
  Print("Mixing at %d Hz\n", 22050);
  EXPECT_EQ(console_.out, "Mixing at 22050 Hz\r\n");  // no flush needed
  PrintTo(standardError, "Error: Out of memory\n");
  EXPECT_EQ(console_.err, "Error: Out of memory\r\n");
}

TEST_F(ConsoleTest, FullBufferIsWrittenInBlocksOf512) {
  const std::string text(600, 'x');
  // The first 512 characters leave when the buffer fills and 88 stay behind. The line feed then
  // adds two bytes and sends 90, for 602 in all.
  Print("%s", text.c_str());
  EXPECT_EQ(console_.out.size(), 512u);
  Print("\n");
  EXPECT_EQ(console_.out.size(), 602u);
  EXPECT_EQ(console_.out.substr(600), "\r\n");
}

TEST_F(ConsoleTest, RawStreamsPassBytesUnchanged) {
  char buffer[kStreamBufferSize];
  // This stream does no translation: the line feed stays one byte and causes no flush, so nothing
  // appears until StreamFlush.
  Stream raw = {1, 1, buffer, kStreamBufferSize, 0};
  EXPECT_EQ(StreamWrite("a\nb", 1, 3, &raw), 3u);
  EXPECT_TRUE(console_.out.empty());
  EXPECT_EQ(StreamFlush(&raw), 0);
  EXPECT_EQ(console_.out, "a\nb");
  EXPECT_EQ(StreamPutChar('x', nullptr), -1);
  EXPECT_EQ(StreamFlush(nullptr), -1);
  EXPECT_EQ(StreamWrite("abc", 0, 3, &raw), 0u);
  // The result is the byte written, 0xFF, and stays distinct from the -1 of a failure.
  EXPECT_EQ(StreamPutChar(0x1FF, &raw), 0xFF);
}

TEST_F(ConsoleTest, FailedWritesKeepTheBufferAndNeverOverflowIt) {
  char buffer[kStreamBufferSize];
  Stream broken = {0x00050007, 1, buffer, kStreamBufferSize, 0};  // a member handle: writes fail
  // The buffer fills and its write fails; the remaining characters are dropped while count stays
  // at the buffer size.
  for (int i = 0; i < 700; ++i) StreamPutChar('y', &broken);
  EXPECT_EQ(broken.count, kStreamBufferSize);
  EXPECT_EQ(StreamFlush(&broken), -1);
  // The formatter cannot see the failure: the character is taken into the full buffer and dropped.
  EXPECT_EQ(PrintTo(&broken, "%d", 5), 1);
}

TEST(IntToTextTest, BasesAndSigns) {
  struct Case {
    int32_t value;
    int base;
    const char* text;
  };
  // Only base 10 shows a sign; other bases take the bits as unsigned, so -8 in octal is 0xFFFFFFF8
  // = 37777777770. Bases outside 2 to 36 give an empty text.
  const Case cases[] = {{255, 16, "ff"}, {-1, 2, "11111111111111111111111111111111"}, {-10, 10, "-10"},
                        {35, 36, "z"},   {7, 1, ""},                                    {7, 37, ""},
                        {-8, 8, "37777777770"}};
  for (const Case& c : cases) {
    // The old content shows that a refused base still writes the terminator. Base 2 is the longest
    // case, with 32 digits plus that terminator.
    char text[40] = "junk";
    IntToText(c.value, text, c.base);
    EXPECT_STREQ(text, c.text) << c.value << " base " << c.base;
  }
}

}  // namespace
