/*
 * Exercises the emulated PC itself: conventional memory and heap, the DOS environment and command
 * tail, the virtual clock, file calls through interrupt 0x21, and program exit. Each test builds
 * its own pc::Machine, and free functions such as pc::LowMemoryAllocate act on it without being
 * passed it. File calls take paths and buffers as a segment and offset into low memory, so segment
 * 0x2000 is index 0x20000 of low().
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/board.h"

namespace {

TEST(MachineMemoryTest, ConventionalBlocksAreParagraphAlignedAndReused) {
  pc::MachineConfig config;
  config.lowMemoryFirst = 0x12345;
  pc::Machine m(config);
  const uint32_t a = pc::LowMemoryAllocate(100);
  const uint32_t b = pc::LowMemoryAllocate(16);
  // The configured start 0x12345 rounds up to the next multiple of 16. The 100 bytes then take 7
  // paragraphs, 112 bytes, and b follows with no gap.
  EXPECT_EQ(a, 0x12350u);
  EXPECT_EQ(b, a + 112);
  pc::LowMemoryFree(a);
  EXPECT_EQ(pc::LowMemoryAllocate(50), a);
  // A request for 1 MiB cannot fit in conventional memory; failure is reported as address 0.
  EXPECT_EQ(pc::LowMemoryAllocate(0x100000), 0u);
}

TEST(MachineMemoryTest, TheNthAllocationFailsWhenAsked) {
  pc::Machine m;
  m.FailAllocation(2);
  void* first = pc::HeapAllocate(10);
  EXPECT_NE(first, nullptr);
  // Heap and conventional memory share one countdown: the heap call was the first allocation, so
  // this is the second and fails. The failure is spent after that, and the third succeeds.
  EXPECT_EQ(pc::LowMemoryAllocate(10), 0u);
  void* third = pc::HeapAllocate(10);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(m.liveAllocations(), 2);
  pc::HeapFree(first);
  pc::HeapFree(third);
  EXPECT_EQ(m.liveAllocations(), 0);
}

TEST(MachineInfoTest, EnvironmentBlockAndCommandTailAreLaidOutAsDosDoes) {
  pc::MachineConfig config;
  config.environment = {"PATH=C:\\DOS", "BLASTER=A220 I5 D1"};
  config.programPath = "C:\\DEMO\\MIRVEL.EXE";
  config.commandTail = "qiva  x";
  pc::Machine m(config);
  const char* env = reinterpret_cast<const char*>(m.low() + pc::EnvironmentBlock());
  EXPECT_STREQ(env, "PATH=C:\\DOS");
  // 12 is the 11 characters of the first string plus its terminator; the second string takes 18
  // plus 1, hence the 19 below.
  EXPECT_STREQ(env + 12, "BLASTER=A220 I5 D1");
  const char* after = env + 12 + 19;
  EXPECT_EQ(after[0], 0);
  EXPECT_EQ(after[1], 1);  // the 16-bit count
  EXPECT_EQ(after[2], 0);
  EXPECT_STREQ(after + 3, "C:\\DEMO\\MIRVEL.EXE");
  const uint8_t* psp = m.low() + pc::ProgramSegmentPrefix();
  // The length counts the leading space and the 7 characters of the tail, but not the closing
  // carriage return.
  EXPECT_EQ(psp[0x80], 8);
  EXPECT_EQ(std::memcmp(psp + 0x81, " qiva  x\r", 9), 0);
}

TEST(MachineClockTest, VirtualEventsRunInTimeOrderAsTimePasses) {
  pc::Machine m;
  std::vector<int> order;
  m.ScheduleAt(3000, [&] { order.push_back(3); });
  m.ScheduleAt(1000, [&] { order.push_back(1); });
  const auto cancelled = m.ScheduleAt(2000, [&] { order.push_back(2); });
  m.Cancel(cancelled);
  EXPECT_EQ(m.Now(), 0);
  pc::InPort(0x80);  // one bus cycle
  // The port access carried the clock to 1000 or beyond but not to 3000, so only the first event
  // has run.
  EXPECT_EQ(order, (std::vector<int>{1}));
  m.AdvanceTo(10000);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(m.Now(), 10000);
}

TEST(MachineClockTest, IdleJumpsToTheNextEvent) {
  pc::Machine m;
  bool fired = false;
  m.ScheduleAt(5 * pc::kSecond, [&] { fired = true; });
  pc::Idle();
  EXPECT_TRUE(fired);
  EXPECT_EQ(m.Now(), 5 * pc::kSecond);
}

TEST(MachineRealModeTest, DosFilesReadAndSeekThroughConventionalMemory) {
  const std::string path = std::string(::testing::TempDir()) + "mirvel_dos_" + std::to_string(::getpid()) + ".bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs("0123456789", f);
  std::fclose(f);
  pc::Machine m;
  std::strcpy(reinterpret_cast<char*>(m.low() + 0x20000), path.c_str());
  pc::RealModeRegisters r;
  r.eax = 0x3D00;
  r.ds = 0x2000;
  r.edx = 0;
  pc::RealModeInterrupt(0x21, r);
  ASSERT_FALSE(r.carry);
  const uint32_t handle = r.eax & 0xFFFF;
  r = {};
  r.eax = 0x4200;
  r.ebx = handle;
  r.edx = 4;
  pc::RealModeInterrupt(0x21, r);
  EXPECT_EQ(r.eax & 0xFFFF, 4u);
  r = {};
  r.eax = 0x3F00;
  r.ebx = handle;
  r.ecx = 100;
  r.ds = 0x3000;
  pc::RealModeInterrupt(0x21, r);
  EXPECT_FALSE(r.carry);
  // The file holds 10 bytes and the seek went to 4, so a request for 100 returns the 6 that
  // remain, without an error.
  EXPECT_EQ(r.eax & 0xFFFF, 6u);
  EXPECT_EQ(std::memcmp(m.low() + 0x30000, "456789", 6), 0);
  r = {};
  r.eax = 0x3E00;
  r.ebx = handle;
  pc::RealModeInterrupt(0x21, r);
  EXPECT_FALSE(r.carry);
  pc::RealModeInterrupt(0x21, r);  // closed twice
  EXPECT_TRUE(r.carry);
  r = {};
  r.eax = 0x3D00;
  r.ds = 0x4000;  // an empty path
  pc::RealModeInterrupt(0x21, r);
  EXPECT_TRUE(r.carry);
  // Error code 2 is DOS's "file not found".
  EXPECT_EQ(r.eax & 0xFFFF, 2u);
}

TEST(MachineRealModeTest, DosReadsAndSeeksAcrossALargeFileMatchItsBytes) {
  // Reads and seeks of a read-only handle over a file several times the host-side buffer, and a
  // write through a second handle seen by the first.
  const std::string path = std::string(::testing::TempDir()) + "mirvel_dos_big_" + std::to_string(::getpid()) + ".bin";
  std::vector<uint8_t> bytes(200000);
  // i * 7 alone repeats every 256 bytes. Adding i >> 9 changes the pattern every 512, so data
  // taken from 64 KiB away differs by 128 and is caught.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  pc::Machine m;
  std::strcpy(reinterpret_cast<char*>(m.low() + 0x20000), path.c_str());
  auto call = [](pc::RealModeRegisters r) {
    pc::RealModeInterrupt(0x21, r);
    return r;
  };
  auto open = [&](uint32_t mode) {
    pc::RealModeRegisters r;
    r.eax = 0x3D00 | mode;
    r.ds = 0x2000;
    r = call(r);
    EXPECT_FALSE(r.carry);
    return r.eax & 0xFFFF;
  };
  const uint32_t h = open(0);
  // The signed offset is split over CX and DX, so -4 goes in as 0xFFFF and 0xFFFC, and the new
  // position comes back in DX and AX. `expect` is ignored when the seek should fail.
  auto seek = [&](uint8_t whence, int32_t offset, bool ok, int64_t expect) {
    pc::RealModeRegisters r;
    r.eax = 0x4200u | whence;
    r.ebx = h;
    r.ecx = static_cast<uint32_t>(offset) >> 16;
    r.edx = static_cast<uint32_t>(offset) & 0xFFFF;
    r = call(r);
    EXPECT_EQ(r.carry, !ok) << int{whence} << " " << offset;
    if (ok) {
      EXPECT_EQ(((r.edx & 0xFFFF) << 16) | (r.eax & 0xFFFF), expect) << int{whence} << " " << offset;
    }
  };
  // `from` is not passed to DOS. It states where the handle should already stand, so the calls
  // below depend on their order.
  auto read = [&](uint32_t count, size_t from, uint32_t expect) {
    pc::RealModeRegisters r;
    r.eax = 0x3F00;
    r.ebx = h;
    r.ecx = count;
    r.ds = 0x3000;
    r = call(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.eax & 0xFFFF, expect) << count << " at " << from;
    EXPECT_EQ(std::memcmp(m.low() + 0x30000, bytes.data() + from, expect), 0) << count << " at " << from;
  };
  read(10, 0, 10);
  read(65530, 10, 65530);     // ends past the first buffer's end
  read(4, 65540, 4);
  seek(0, 131070, true, 131070);
  read(60000, 131070, 60000);
  seek(1, -191070, true, 0);  // back to the start
  read(3, 0, 3);
  seek(1, -4, false, 0);      // before the start: refused, position kept
  read(3, 3, 3);
  seek(2, -5, true, 199995);
  read(100, 199995, 5);       // short at the end of the file
  read(100, 200000, 0);
  // Seeking past the end is allowed; the read there returns 0 bytes with carry clear.
  seek(0, 300000, true, 300000);
  read(1, 300000, 0);
  // A write through a second handle reaches the first's reads.
  seek(0, 1000, true, 1000);
  // Reads the old bytes first, so the read after the write passes only if the first handle does
  // not serve a stale copy of them.
  read(8, 1000, 8);
  const uint32_t w = open(1);
  pc::RealModeRegisters r;
  r.eax = 0x4200;
  r.ebx = w;
  r.edx = 1000;
  call(r);
  // The expected contents change along with the file, since `read` compares against `bytes`.
  std::memset(bytes.data() + 1000, 0xAB, 16);
  std::memcpy(m.low() + 0x40000, bytes.data() + 1000, 16);
  r = {};
  r.eax = 0x4000;
  r.ebx = w;
  r.ecx = 16;
  r.ds = 0x4000;
  EXPECT_FALSE(call(r).carry);
  seek(0, 1000, true, 1000);
  read(16, 1000, 16);
  for (uint32_t handle : {h, w}) {
    r = {};
    r.eax = 0x3E00;
    r.ebx = handle;
    EXPECT_FALSE(call(r).carry);
  }
  ::unlink(path.c_str());
}

TEST(MachineExitTest, ExitThrowsTheCodeUnlessTheHostTakesIt) {
  pc::Machine m;
  try {
    pc::Exit(3);
    // Reached only if pc::Exit returns instead of throwing.
    FAIL();
  } catch (const pc::ExitRequest& e) {
    EXPECT_EQ(e.code, 3);
  }
}

}  // namespace
