#include "pc/dma.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/board.h"

namespace {

struct DmaRig {
  pc::Machine machine;
  pc::DmaControllers& dma = pc::AttachDma(machine);

  // Programs a channel through its ports the way a driver does.
  void Program(int ch, uint8_t mode, uint8_t page, uint16_t address, uint16_t count) {
    static constexpr uint16_t kAddress[8] = {0x00, 0x02, 0x04, 0x06, 0xC0, 0xC4, 0xC8, 0xCC};
    const bool second = ch >= 4;
    const uint16_t mask = second ? 0xD4 : 0x0A, modePort = second ? 0xD6 : 0x0B, flip = second ? 0xD8 : 0x0C;
    const uint16_t countPort = static_cast<uint16_t>(kAddress[ch] + (second ? 2 : 1));
    machine.Out(mask, static_cast<uint8_t>((ch & 3) | 4));
    machine.Out(flip, 0);
    machine.Out(modePort, static_cast<uint8_t>(mode | (ch & 3)));
    machine.Out(kAddress[ch], static_cast<uint8_t>(address));
    machine.Out(kAddress[ch], static_cast<uint8_t>(address >> 8));
    machine.Out(pc::DmaControllers::kPagePort[ch], page);
    machine.Out(countPort, static_cast<uint8_t>(count));
    machine.Out(countPort, static_cast<uint8_t>(count >> 8));
    machine.Out(mask, static_cast<uint8_t>(ch & 3));
  }

  std::vector<uint8_t> Take(int ch, uint32_t units, uint32_t* got = nullptr, bool* tc = nullptr) {
    std::vector<uint8_t> out(units * (ch >= 4 ? 2 : 1), 0);
    std::lock_guard lock(machine.deviceLock());
    const uint32_t n = dma.Read(ch, out.data(), units, tc);
    if (got) *got = n;
    out.resize(n * (ch >= 4 ? 2 : 1));
    return out;
  }
};

constexpr uint8_t kSingleRead = 0x48, kSingleReadAuto = 0x58;

TEST(DmaTest, TransfersWrapInsideTheirPageAsTheChipDoes) {
  struct Case {
    int channel;
    uint8_t page;
    uint16_t address;
    std::vector<uint32_t> expectPhysical;  // where each transfer reads
  };
  const Case cases[] = {
      // Byte channel: the counter runs past 0xFFFF back to the start of page 1.
      {1, 0x01, 0xFFFE, {0x1FFFE, 0x1FFFF, 0x10000, 0x10001}},
      // Word channel: word address 0xFFFF of page 2 is byte 0x3FFFE; the next word is 0x20000,
      // and bit 16 of the page register is not part of the address.
      {5, 0x03, 0xFFFF, {0x3FFFE, 0x20000, 0x20002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    DmaRig rig;
    uint8_t* low = rig.machine.low();
    for (size_t i = 0; i < c.expectPhysical.size(); ++i) {
      low[c.expectPhysical[i]] = static_cast<uint8_t>(0x10 + i);
      low[c.expectPhysical[i] + 1] = static_cast<uint8_t>(0x20 + i);
    }
    const uint16_t count = static_cast<uint16_t>(c.expectPhysical.size() - 1);
    rig.Program(c.channel, kSingleRead, c.page, c.address, count);
    bool tc = false;
    uint32_t got = 0;
    const std::vector<uint8_t> data = rig.Take(c.channel, 10, &got, &tc);
    ASSERT_EQ(got, c.expectPhysical.size()) << "single-cycle stops at terminal count";
    EXPECT_TRUE(tc);
    const size_t width = c.channel >= 4 ? 2 : 1;
    for (size_t i = 0; i < c.expectPhysical.size(); ++i) {
      EXPECT_EQ(data[i * width], 0x10 + i);
      if (width == 2) {
        EXPECT_EQ(data[i * width + 1], 0x20 + i);
      }
    }
    EXPECT_TRUE(rig.dma.channel(c.channel).masked) << "terminal count masks a single-cycle channel";
    EXPECT_EQ(rig.Take(c.channel, 1).size(), 0u);
  }
}

TEST(DmaTest, AutoInitialiseReloadsAndKeepsGoing) {
  DmaRig rig;
  uint8_t* low = rig.machine.low();
  for (int i = 0; i < 3; ++i) low[0x5000 + i] = static_cast<uint8_t>(i + 1);
  rig.Program(3, kSingleReadAuto, 0x00, 0x5000, 2);
  bool tc = false;
  const std::vector<uint8_t> data = rig.Take(3, 7, nullptr, &tc);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1}));
  EXPECT_TRUE(tc);
  EXPECT_FALSE(rig.dma.channel(3).masked);
  // The status register shows the terminal count once, then clears it.
  EXPECT_EQ(rig.machine.In(0x08) & 0x08, 0x08);
  EXPECT_EQ(rig.machine.In(0x08) & 0x08, 0x00);
  // The current address and count read back low byte first.
  rig.machine.Out(0x0C, 0);
  const uint16_t address = static_cast<uint16_t>(rig.machine.In(0x06) | (rig.machine.In(0x06) << 8));
  const uint16_t count = static_cast<uint16_t>(rig.machine.In(0x07) | (rig.machine.In(0x07) << 8));
  EXPECT_EQ(address, 0x5001);
  EXPECT_EQ(count, 1);
}

TEST(DmaTest, NothingMovesWhenMaskedMisprogrammedOrCascadeBlocked) {
  DmaRig rig;
  rig.Program(1, kSingleReadAuto, 0, 0x1000, 15);
  rig.machine.Out(0x0A, 0x05);  // mask channel 1
  EXPECT_EQ(rig.Take(1, 4).size(), 0u);
  rig.machine.Out(0x0A, 0x01);
  EXPECT_EQ(rig.Take(1, 4).size(), 4u);

  rig.machine.Out(0xD4, 0x04);  // masking the cascade channel cuts off channels 0-3
  EXPECT_EQ(rig.Take(1, 4).size(), 0u);
  rig.machine.Out(0xD4, 0x00);
  EXPECT_EQ(rig.Take(1, 4).size(), 4u);

  rig.Program(1, 0x54 /* write to memory */, 0, 0x1000, 15);
  EXPECT_EQ(rig.Take(1, 4).size(), 0u);
}

}  // namespace
