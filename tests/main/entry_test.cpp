/*
 * Checks how a command tail is split into words, and that ProgramEntry, run on a machine whose
 * program file has no archive, ends with a failure code and a message on the text screen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/test_fixture.h"

using namespace testing_support;

namespace {

std::vector<std::string> Split(const std::string& tail) {
  char storage[256];
  char* words[70];
  // The count includes an empty word 0 ahead of the words of the tail, and a null pointer follows
  // the last word.
  const int n = SplitCommandTail(tail.data(), static_cast<int>(tail.size()), storage, words, 64);
  EXPECT_EQ(words[n], nullptr);
  return std::vector<std::string>(words, words + n);
}

TEST(CommandTailTest, WordsAreSplitOnSpacesTabsAndZeroBytes) {
  struct Case {
    std::string tail;
    std::vector<std::string> words;
  };
  // The third case passes its length, 17, because the zero byte inside would otherwise end the
  // string early.
  const Case cases[] = {
      {"\r", {""}},
      {" qiva\r", {"", "qiva"}},
      {std::string(" a\tb\0c  d\rignored", 17), {"", "a", "b", "c", "d"}},
      {" QIVA x\n", {"", "QIVA", "x"}},
      {"   \t ", {""}},
      {"one", {"", "one"}},  // cut by the limit without a carriage return
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.tail), c.words) << c.tail;
}

int RunEntry(pc::MachineConfig config, Console& console) {
  config.console = console.Sink();
  pc::Machine machine(config);
  try {
    ProgramEntry();
  } catch (const pc::ExitRequest& e) {
    return e.code;
  }
  // Reached when ProgramEntry returns without an ExitRequest; -1 keeps that apart from the
  // expected exit code 1.
  return -1;
}

TEST(ProgramEntryTest, MissingArchiveIsReportedOnTheTextScreenAsAFailure) {
  Console console;
  pc::MachineConfig config;
  config.programPath = WriteTemp(MinimalElf(), "no_archive.bin");
  EXPECT_EQ(RunEntry(config, console), 1);
  EXPECT_EQ(console.screen, "Could not allocate required DOS memory\n\r");
  EXPECT_TRUE(console.out.empty());
}

}  // namespace
