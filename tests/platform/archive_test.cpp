/*
 * Checks the read-only archive appended to the program file: opening members by path, reading and
 * seeking inside them, and refusing damaged files. ArchiveInit finds the archive through the
 * current machine's program path, so each test writes a program file, builds a machine on it and
 * only then initialises. The file calls work on handles from FileOpen until ArchiveShutdown. The
 * ArchiveInitTest cases build their own machines and use its count of live allocations to prove
 * that nothing leaks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/extender.h"
#include "platform/file.h"
#include "test_fixture.h"

using namespace testing_support;

namespace {

// Byte i holds base + i modulo 256, so a value read back tells its position in the member.
std::vector<uint8_t> Bytes(size_t n, uint8_t base) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(base + i);
  return v;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Member names are twelve characters: eight for the name, padded with spaces, a dot, and three
    // for the extension.
    path_ = WriteTemp(ProgramWithArchive({{"duck    .3do", Bytes(256, 1)},
                                          {"intro   .scn", Bytes(40, 100)},
                                          {"intro   .anm", Bytes(77, 7)}}),
                      "archive_test.bin");
    pc::MachineConfig config;
    config.programPath = path_;
    machine_ = std::make_unique<pc::Machine>(config);
    ASSERT_TRUE(ArchiveInit());
  }
  // Shuts the archive down while the machine that counts its allocations still exists. One test
  // has already shut it down by then, so a second call must do no harm.
  void TearDown() override {
    ArchiveShutdown();
    machine_.reset();
  }
  std::string path_;
  std::unique_ptr<pc::Machine> machine_;
};

TEST_F(ArchiveTest, PathsFindMembersByBaseNameAndLowerCaseKey) {
  struct Case {
    const char* path;
    bool found;
  };
  // A path matches when its twelve-character key does. The extension is cut to three characters,
  // so "intro.scnx" finds intro.scn, while "duck.3d" is padded with a space and misses.
  const Case cases[] = {
      {"objects/DUCK.3do", true}, {"DUCK.3DO", true},       {"c:\\demo\\duck.3do", true},
      {"anims/intro", false},     {"intro.scnx", true},     {"", false},
      {"duck.3d", false},         {"anims/intro.anm", true}, {"ducks.3do", false},
  };
  for (const Case& c : cases) {
    const FileHandle h = FileOpen(c.path);
    EXPECT_EQ(h != kNoFile, c.found) << c.path;
    if (h != kNoFile) {
      EXPECT_TRUE(FileClose(h));
    }
  }
}

TEST_F(ArchiveTest, KeyBuilding) {
  // The key fills all twelve bytes and has no terminator, so the comparisons pass the length
  // explicitly.
  char key[12];
  ASSERT_TRUE(ArchiveKey("objects/DUCK.3do", key));
  EXPECT_EQ(std::string(key, 12), "duck    .3do");
  ASSERT_TRUE(ArchiveKey("anims/intro", key));
  EXPECT_EQ(std::string(key, 12), "intro   .   ");
  ASSERT_TRUE(ArchiveKey("x:Ab_9.T1z", key));  // only A to Z change case
  EXPECT_EQ(std::string(key, 12), "ab_9    .t1z");
  EXPECT_FALSE(ArchiveKey("", key));
}

TEST_F(ArchiveTest, ReadsStopAtTheMemberEnd) {
  const FileHandle h = FileOpen("duck.3do");
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileSize(h), 256u);
  ASSERT_TRUE(FileSeek(h, 246));
  uint8_t buf[100];
  std::memset(buf, 0xEE, sizeof buf);
  // Ten bytes remain after the seek to 246. A read for 100 still returns true, and the position
  // tells how much arrived: 256 - 246 = 10.
  ASSERT_TRUE(FileRead(h, buf, 100));
  EXPECT_EQ(FileTell(h), 256u);
  EXPECT_EQ(buf[0], static_cast<uint8_t>(1 + 246));
  EXPECT_EQ(buf[9], static_cast<uint8_t>(1 + 255));
  EXPECT_EQ(buf[10], 0xEE);  // nothing of the next member
  // A read at the very end also succeeds and moves nothing, so callers can't take the return value
  // as a sign of more data.
  ASSERT_TRUE(FileRead(h, buf, 100));
  EXPECT_EQ(FileTell(h), 256u);
  EXPECT_TRUE(FileClose(h));
}

TEST_F(ArchiveTest, SeekIsClampedToTheMemberSize) {
  const FileHandle h = FileOpen("duck.3do");
  // A seek past the end reports success and stops at the size, 256.
  ASSERT_TRUE(FileSeek(h, 1000000));
  EXPECT_EQ(FileTell(h), 256u);
  ASSERT_TRUE(FileSeek(h, 3));
  EXPECT_EQ(FileTell(h), 3u);
  FileClose(h);
}

TEST_F(ArchiveTest, LastMemberSizeIsEndOffsetMinusItsOffset) {
  // intro.anm is the last member, so no following entry marks where it ends; its size has to come
  // from the end offset.
  const FileHandle h = FileOpen("intro.anm");
  EXPECT_EQ(FileSize(h), 77u);
  std::vector<uint8_t> all(200, 0);
  ASSERT_TRUE(FileRead(h, all.data(), 200));
  EXPECT_EQ(FileTell(h), 77u);
  EXPECT_EQ(all[76], static_cast<uint8_t>(7 + 76));
  FileClose(h);
}

TEST_F(ArchiveTest, TwoHandlesOnOneMemberReadIndependently) {
  const FileHandle a = FileOpen("intro.scn");
  const FileHandle b = FileOpen("INTRO.SCN");
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  // Opening one member twice, in any letter case, gives two handles with positions of their own.
  EXPECT_NE(a, b);
  EXPECT_EQ(a >> 16, 1u);
  uint8_t x[10], y[4];
  ASSERT_TRUE(FileRead(a, x, 10));
  ASSERT_TRUE(FileRead(b, y, 4));
  EXPECT_EQ(FileTell(a), 10u);
  EXPECT_EQ(FileTell(b), 4u);
  EXPECT_EQ(x[0], 100);
  EXPECT_EQ(y[0], 100);
  FileClose(a);
  FileClose(b);
}

TEST_F(ArchiveTest, MembersRefuseWritesAndEverythingFailsAfterShutdown) {
  const FileHandle h = FileOpen("duck.3do");
  EXPECT_FALSE(FileWrite(h, "x", 1));
  FileClose(h);
  ArchiveShutdown();
  EXPECT_EQ(FileOpen("duck.3do"), kNoFile);
  EXPECT_FALSE(FileWrite(1, "x", 1));
}

TEST(ArchiveInitTest, RefusesDamagedProgramFiles) {
  auto good = ProgramWithArchive({{"a       .bin", {1, 2, 3}}});
  auto badSignature = good;
  // The archive starts at byte 256, behind the program image; this spoils the third byte of its
  // signature.
  badSignature[256 + 2] = 'X';
  auto cutShort = good;
  // Keeps the four signature bytes and eight of the first 16-byte directory entry.
  cutShort.resize(256 + 12);
  auto backwards = ProgramWithArchive({{"a       .bin", {1, 2, 3}}, {"b       .bin", {4}}});
  // second entry's offset below the first's
  backwards[256 + 4 + 16] = 0;
  auto noArchive = MinimalElf();
  // A first offset far past the end of the file would ask for a directory of 4 GB.
  auto huge = MinimalElf();
  huge.insert(huge.end(), {'A', 'R', 'C', 0x1A, 0x28, 0x3D, 0xFF, 0xFF, 0xFF, 0x41, 0x52});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  const Case cases[] = {{"good", good, true},
                        {"signature", badSignature, false},
                        {"cut", cutShort, false},
                        {"backwards", backwards, false},
                        {"none", noArchive, false},
                        {"huge", huge, false}};
  for (const Case& c : cases) {
    pc::MachineConfig config;
    config.programPath = WriteTemp(c.bytes, std::string("init_") + c.name);
    pc::Machine machine(config);
    EXPECT_EQ(ArchiveInit(), c.ok) << c.name;
    // Runs after refused files too, so shutdown must accept an archive that was never opened. The
    // count below then covers both outcomes.
    ArchiveShutdown();
    EXPECT_EQ(machine.liveAllocations(), 0) << c.name;
  }
  pc::MachineConfig missing;
  missing.programPath = "/nonexistent/program";
  pc::Machine machine(missing);
  EXPECT_FALSE(ArchiveInit());
  EXPECT_EQ(machine.liveAllocations(), 0);
}

TEST(ArchiveInitTest, AProgramFileCutShortAnywhereIsRefused) {
  const auto whole = ProgramWithArchive({{"a       .bin", {1, 2, 3}}, {"b       .bin", {4, 5}}});
  // Tries each length from zero to one byte short of the whole. Losing just the last data byte
  // must be refused as well, so the end of the data is checked when the archive opens and not at
  // the first read.
  for (size_t length = 0; length < whole.size(); ++length) {
    pc::MachineConfig config;
    config.programPath = WriteTemp(std::vector<uint8_t>(whole.begin(), whole.begin() + length), "cut.bin");
    pc::Machine machine(config);
    EXPECT_FALSE(ArchiveInit()) << length;
    ArchiveShutdown();
    EXPECT_EQ(machine.liveAllocations(), 0) << length;
  }
}

TEST(ArchiveInitTest, FindsItsFileBehindALongPathAndALargeEnvironment) {
  // A desktop's environment passes 4 KB easily, and build folders can be deep: neither may cost the
  // program its file or the BLASTER string that comes last.
  std::string dir = TempPath("");
  // mkdir creates one level at a time, so each folder is made as the path grows. Its result is
  // ignored because the folders may exist from an earlier run.
  for (int i = 0; dir.size() < 400; ++i) {
    dir += "a_rather_long_folder_name_" + std::to_string(i) + "/";
    ::mkdir(dir.c_str(), 0755);
  }
  pc::MachineConfig config;
  config.programPath = dir + "program.bin";
  const auto bytes = ProgramWithArchive({{"a       .bin", {1, 2, 3}}});
  std::ofstream(config.programPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Forty strings of about 206 bytes make roughly 8 KB, twice the size named above.
  for (int i = 0; i < 40; ++i) config.environment.push_back("VAR" + std::to_string(i) + "=" + std::string(200, 'x'));
  config.environment.push_back("BLASTER=A220 I5 D1 H5 T6");
  pc::Machine machine(config);
  std::string seen;
  // The strings lie end to end, each with its terminator, and an empty one closes the block. After
  // the loop, seen holds the last.
  for (const char* e = EnvironmentStrings(); *e; e += std::strlen(e) + 1) seen = e;
  EXPECT_EQ(seen, "BLASTER=A220 I5 D1 H5 T6");
  EXPECT_EQ(std::string(ProgramPath()), config.programPath);
  ASSERT_TRUE(ArchiveInit());
  const FileHandle f = FileOpen("a.bin");
  EXPECT_NE(f, kNoFile);
  FileClose(f);
  ArchiveShutdown();
}

// Makes the first and then the second allocation fail. Unlike the tests above, it does not call
// ArchiveShutdown before counting, so a failed ArchiveInit has to release what it already got.
TEST(ArchiveInitTest, EveryAllocationFailureIsReleased) {
  const std::string path = WriteTemp(ProgramWithArchive({{"a       .bin", {1}}}), "alloc.bin");
  for (int nth = 1; nth <= 2; ++nth) {
    pc::MachineConfig config;
    config.programPath = path;
    pc::Machine machine(config);
    machine.FailAllocation(nth);
    EXPECT_FALSE(ArchiveInit()) << nth;
    EXPECT_EQ(machine.liveAllocations(), 0) << nth;
  }
}

}  // namespace
