/*
 * Packs small files onto the end of a program file and checks the result in three ways: through
 * the kit's own listing, through the program's file functions on an emulated machine, and through
 * the command line tool. Each test uses its own program file, so no archive carries over between
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kit/archive_writer.h"
#include "platform/file.h"
#include "platform/test_fixture.h"

using namespace testing_support;

namespace {

std::string Temp(const std::string& name, const std::string& text) {
  return WriteTemp(std::vector<uint8_t>(text.begin(), text.end()), name);
}

TEST(PackTest, PackedMembersAreFoundByTheProgram) {
  const std::string program = WriteTemp(MinimalElf(300), "prog.bin");
  const std::string a = Temp("INTRO.SCN", "scene bytes");
  const std::string b = Temp("duck.3do", "duck");
  const std::string out = TempPath("packed.bin");
  kit::PackArchive(program, {a, b}, out);

  const auto members = kit::ListArchive(out);
  ASSERT_EQ(members.size(), 2u);
  // Keys are lower case, with the name padded to 8 characters before the dot.
  EXPECT_EQ(members[0].key, "intro   .scn");
  // The archive starts right after the 300 program bytes: 8 fixed bytes, then 16 for each of the
  // two members, then the data.
  EXPECT_EQ(members[0].offset, 300u + 8 + 32);
  EXPECT_EQ(members[1].size, 4u);

  pc::MachineConfig config;
  // The machine must exist with this path before ArchiveInit, which finds the archive in the
  // program file itself.
  config.programPath = out;
  pc::Machine machine(config);
  ASSERT_TRUE(ArchiveInit());
  const FileHandle h = FileOpen("objects/DUCK.3do");
  ASSERT_NE(h, kNoFile);
  char text[8] = {};
  // Asking for 8 bytes of a 4-byte member must still succeed, and the text must end in a zero for
  // the comparison.
  ASSERT_TRUE(FileRead(h, text, 8));
  EXPECT_STREQ(text, "duck");
  FileClose(h);
  ArchiveShutdown();
}

TEST(PackTest, RepackingReplacesTheArchive) {
  const std::string program = WriteTemp(MinimalElf(), "prog2.bin");
  kit::PackArchive(program, {Temp("one.txt", "1111")}, program);
  kit::PackArchive(program, {Temp("two.txt", "22")}, program);
  const auto members = kit::ListArchive(program);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].key, "two     .txt");
  // 256 program bytes, 8 fixed, one 16-byte entry and 2 of data: nothing of the first archive is
  // left.
  EXPECT_EQ(kit::ReadFile(program).size(), 256u + 8 + 16 + 2);
}

TEST(PackTest, RefusesNamesThatDoNotFitAndDuplicateKeys) {
  const std::string program = WriteTemp(MinimalElf(), "prog3.bin");
  const std::string cases[] = {"toolongname.txt", "a.text", "noext.", ".hidden"};
  for (const std::string& name : cases) {
    if (name == "noext.") continue;  // an empty extension fits
    const std::string f = Temp(name, "x");
    try {
      kit::PackArchive(program, {f}, program + ".out");
      ADD_FAILURE() << name;
    } catch (const kit::Error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  // Both names give the key "dup     .txt", so the lookup could not tell them apart.
  const std::string x = Temp("dup.txt", "1");
  const std::string y = Temp("DUP.TXT", "2");
  EXPECT_THROW(kit::PackArchive(program, {x, y}, program + ".out"), kit::Error);
  // The attempts above named a separate output, so the program file itself must still be unpacked.
  EXPECT_THROW(kit::ListArchive(program), kit::Error);  // no archive yet
}

TEST(PackTest, CommandLineListsWhatItPacked) {
  const std::string kit = std::string(MIRVEL_BINARY_DIR) + "/mirvel-kit";
  const std::string program = WriteTemp(MinimalElf(), "prog4.bin");
  const std::string member = Temp("sky.scn", "abc");
  const std::string listing = TempPath("list.txt");
  // Without an output path the tool packs into the program file, which the list command then
  // reads.
  ASSERT_EQ(std::system((kit + " pack " + program + " " + member).c_str()), 0);
  ASSERT_EQ(std::system((kit + " list " + program + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 12), "sky     .scn");
  EXPECT_NE(std::system((kit + " pack " + program + " /nonexistent/file.scn 2>/dev/null").c_str()), 0);
}

}  // namespace
