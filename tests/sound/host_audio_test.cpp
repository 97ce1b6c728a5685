#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/audio.h"
#include "pc/board.h"

namespace {

TEST(SetBlasterTest, TheVirtualCardIsAnnouncedUnlessTheUserSetOne) {
  const struct {
    std::vector<std::string> environment;
    std::string card;
    std::vector<std::string> expect;
  } cases[] = {
      {{"PATH=/bin"}, "4", {"PATH=/bin", "BLASTER=A220 I5 D1 H5 T6"}},
      {{}, "2.01", {"BLASTER=A220 I5 D1 T3"}},
      {{}, "1", {"BLASTER=A220 I5 D1 T1"}},
      {{}, "3", {"BLASTER=A220 I5 D1 T4"}},
      {{"BLASTER=A240 I7 D3"}, "4", {"BLASTER=A240 I7 D3"}},
      {{"PATH=/bin", "BLASTER=A220 I5 D1 H5 T6"}, "none", {"PATH=/bin"}},
      {{"NOBLASTER=1"}, "none", {"NOBLASTER=1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.environment;
    host::SetBlaster(env, c.card);
    EXPECT_EQ(env, c.expect) << c.card;
  }
  for (const char* good : {"1", "2.0", "2.01", "3", "4", "none"}) EXPECT_TRUE(host::ValidCardOption(good)) << good;
  for (const char* bad : {"", "5", "2.1", "sb16"}) EXPECT_FALSE(host::ValidCardOption(bad)) << bad;
}

TEST(ToSigned16Test, EveryCardFormatBecomesSignedSixteenBit) {
  std::vector<int16_t> out;
  const uint8_t u8[] = {0x00, 0x80, 0xFF};
  host::ToSigned16({22050, 1, 8, false}, u8, 3, out);
  EXPECT_EQ(out, (std::vector<int16_t>{-32768, 0, 32512}));
  const uint8_t u16[] = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF};
  host::ToSigned16({44100, 1, 16, false}, u16, 6, out);
  EXPECT_EQ(out, (std::vector<int16_t>{-32768, 0, 32767}));
  const uint8_t s16[] = {0x00, 0x80, 0x01, 0x00};
  host::ToSigned16({44100, 1, 16, true}, s16, 4, out);
  EXPECT_EQ(out, (std::vector<int16_t>{-32768, 1}));
}

// The recording's sound starts with its first frame: what the card played before is cut, and a
// card that starts later is preceded by silence, so that sound and pictures stay together.
TEST(RecordedAudioTest, TheRecordersSoundIsAlignedWithTheFirstFrame) {
  pc::Machine machine;
  const pc::SoundFormat format{1000, 1, 8, false};  // one frame a millisecond
  const std::vector<uint8_t> block(100, 0xC0);     // 100 ms of a constant level
  const struct {
    pc::Time firstFrame;
    pc::Time firstBlockEnd;
    size_t silence, sound;  // frames the recorder hears of each after the first frame
  } cases[] = {
      {pc::kSecond / 20, pc::kSecond / 10, 0, 250},  // 50 ms of the first block were before the frame
      {pc::kSecond / 2, pc::kSecond * 7 / 10, 100, 300},  // the card starts 100 ms after the frame
  };
  for (const auto& c : cases) {
    std::vector<int16_t> heard;
    host::RecordedAudio recorded;
    recorded.SetRecorder([&](const int16_t* s, size_t frames, int rate, int channels) {
      EXPECT_EQ(rate, 1000);
      EXPECT_EQ(channels, 1);
      heard.insert(heard.end(), s, s + frames);
    });
    bool framed = false;
    for (pc::Time end = c.firstBlockEnd; end <= c.firstBlockEnd + 2 * pc::kSecond / 10; end += pc::kSecond / 10) {
      if (!framed && c.firstFrame < end - pc::kSecond / 10) {
        machine.AdvanceTo(c.firstFrame);
        recorded.FirstFrame(c.firstFrame);
        framed = true;
      }
      machine.AdvanceTo(end);
      recorded.Play(format, block.data(), static_cast<uint32_t>(block.size()));
      if (!framed && c.firstFrame < end) {
        recorded.FirstFrame(c.firstFrame);
        framed = true;
      }
    }
    ASSERT_EQ(heard.size(), c.silence + c.sound);
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], i < c.silence ? 0 : 0x40 * 256) << i;
  }
}

}  // namespace
