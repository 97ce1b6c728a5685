#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_show.h"
#include "kit/wav.h"

using e2e::BuildShow;
using e2e::RunMirvel;

namespace {

const char* const kEndText = "      M I R\n      V E L\n\n";

TEST(ShowRunTest, NormalRunPlaysEveryMainEntryAndEndsWithTheEndText) {
  e2e::ShowOptions options;
  options.frames = {{"intro", 20}, {"space", 15}, {"car", 10}, {"pond", 10}, {"attic", 10}, {"burns", 9}};
  const std::string show = BuildShow(options, "normal");
  const auto run = RunMirvel(show, {});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find(kEndText), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" Kelwick / Nuvra\n\n    GLOAM '97\n\n"), std::string::npos);
  // Each entry is current for its frame count less one tick; the last one's last frame is never
  // drawn, and one frame is drawn per tick.
  EXPECT_EQ(run.frameHashes.size(), 19u + 14 + 9 + 9 + 9 + 8);
}

TEST(ShowRunTest, HiddenWordPlaysTheHiddenPartOnly) {
  e2e::ShowOptions options;
  options.frames = {{"duck", 7}};
  const std::string show = BuildShow(options, "hidden");
  const auto run = RunMirvel(show, {"qiva"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.frameHashes.size(), 6u);
  for (const auto& words : std::vector<std::vector<std::string>>{{"QIVA"}, {"qiva", "x"}, {"qivaa"}}) {
    const auto normal = RunMirvel(show, words);
    EXPECT_EQ(normal.code, 0) << normal.err;
    EXPECT_EQ(normal.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1)) << words[0];
  }
}

TEST(ShowRunTest, EscapeDuringTheShowEndsItAtOnce) {
  e2e::ShowOptions options;
  options.frames = {{"intro", 500}};
  const auto run = RunMirvel(BuildShow(options, "escape"), {"--keys", "\\e"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find(kEndText), std::string::npos);
  EXPECT_LT(run.frameHashes.size(), 10u);
}

TEST(ShowRunTest, MissingTextureFileDoesNotStopTheShow) {
  e2e::ShowOptions options;
  options.withTextures = false;
  const auto run = RunMirvel(BuildShow(options, "notex"), {});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1));
}

TEST(ShowRunTest, StartUpErrorsSayWhatFailedAndExitWithOne) {
  struct Case {
    std::set<std::string> leaveOut;
    const char* message;
  };
  const Case cases[] = {
      {{"car.scn"}, "Error: Could not load scene file\n"},
      {{"pond.anm"}, "Error: Could not load keyframe file\n"},
      {{"sky.scn"}, "Error: Could not load scene file\n"},
      // The main list is tested before the background list, each scene before its set.
      {{"sky.scn", "burns.anm"}, "Error: Could not load keyframe file\n"},
      {{"tri.3do"}, "Error: Could not load scene file\n"},
  };
  for (const Case& c : cases) {
    e2e::ShowOptions options;
    options.leaveOut = c.leaveOut;
    const auto run = RunMirvel(BuildShow(options, "broken"), {});
    EXPECT_EQ(run.code, 1) << *c.leaveOut.begin();
    EXPECT_EQ(run.err, c.message) << *c.leaveOut.begin();
    EXPECT_TRUE(run.frameHashes.empty());
    EXPECT_EQ(run.out.find(kEndText), std::string::npos);
  }
}

TEST(ShowRunTest, DamagedMembersAreRefusedLikeMissingOnes) {
  struct Case {
    const char* member;
    const char* message;  // null: the show plays without it
  };
  const Case cases[] = {
      {"car.scn", "Error: Could not load scene file\n"},
      {"pond.anm", "Error: Could not load keyframe file\n"},
      {"tri.3do", "Error: Could not load scene file\n"},
      {"t_mirvel.tex", nullptr},
  };
  for (const Case& c : cases) {
    e2e::ShowOptions options;
    options.damage = {c.member};
    const auto run = RunMirvel(BuildShow(options, "damaged"), {"--card", "none"});
    if (!c.message) {
      EXPECT_EQ(run.code, 0) << c.member << ": " << run.err;
      EXPECT_EQ(run.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1)) << c.member;
      continue;
    }
    EXPECT_EQ(run.code, 1) << c.member;
    EXPECT_EQ(run.err, c.message) << c.member;
    EXPECT_TRUE(run.frameHashes.empty()) << c.member;
  }
}

TEST(ShowRunTest, AProgramFileCutShortIsRefusedAtStartUp) {
  // Inside the directory, and inside the last member.
  for (size_t cut : {size_t{20}, size_t{3000}}) {
    e2e::ShowOptions options;
    options.cutTo = cut;
    const auto run = RunMirvel(BuildShow(options, "cut"), {"--card", "none"});
    EXPECT_EQ(run.code, 1) << cut;
    EXPECT_EQ(run.out + run.err, "Could not allocate required DOS memory\n") << cut;
    EXPECT_TRUE(run.frameHashes.empty()) << cut;
  }
}

TEST(ShowRunTest, VideoBiosWithout24BitModesPlaysIn32Bits) {
  const std::string show = BuildShow({}, "video32");
  const auto both = RunMirvel(show, {});
  const auto only32 = RunMirvel(show, {"--video", "32"});
  const auto only24 = RunMirvel(show, {"--video", "24"});
  EXPECT_EQ(only32.code, 0) << only32.err;
  ASSERT_EQ(only32.frameHashes.size(), both.frameHashes.size());
  // The same picture whichever depth the frame buffer has.
  EXPECT_EQ(both.frameHashes, only24.frameHashes);
  EXPECT_EQ(both.frameHashes, only32.frameHashes);
}

TEST(ShowRunTest, SameShowSameFrames) {
  const std::string show = BuildShow({}, "repeat");
  const auto a = RunMirvel(show, {});
  const auto b = RunMirvel(show, {});
  EXPECT_FALSE(a.frameHashes.empty());
  EXPECT_EQ(a.frameHashes, b.frameHashes);
}

}  // namespace

namespace {

TEST(ShowRunTest, VideoBiosWithoutLinearModesIsRefusedFirst) {
  e2e::ShowOptions options;
  options.leaveOut = {"car.scn"};  // not reached: the video check comes before any load
  const auto run = RunMirvel(BuildShow(options, "novbe"), {"--video", "none"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: VBE linear modes not available\n");
}

TEST(ShowRunTest, EveryFailedAllocationOfStartUpEndsWithItsMessage) {
  const std::string show = BuildShow({}, "alloc");
  const std::set<std::string> messages = {
      "Could not allocate required DOS memory\n", "Error: VBE linear modes not available\n",
      "Error: Out of memory\n",
      "Error: Could not load scene file\n",       "Error: Could not load keyframe file\n",
      "Error: Not enough memory for double buffer\n",
      "Error: Not enough memory for polygon initialization\n",
      "Error: Could not initialize video mode: 320x200 (24 or 32 bit)\n"};
  int played = 0;
  for (int nth = 1; nth <= 600 && played < 10; ++nth) {
    const auto run = RunMirvel(show, {"--fail-allocation", std::to_string(nth)});
    if (run.code == 0) {
      // Past start-up (or a failure start-up may shrug off, as a missing texture file): the show plays.
      EXPECT_EQ(run.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1)) << nth;
      ++played;
      continue;
    }
    played = 0;
    EXPECT_EQ(run.code, 1) << nth;
    EXPECT_TRUE(messages.count(run.err + run.out)) << nth << ": " << run.err << run.out;
  }
  EXPECT_EQ(played, 10);  // start-up's allocations are all behind us
}

}  // namespace

namespace {

const char* const kPromptHead = "\nSound Blaster detected at port 220, IRQ 5, DMA 5\nSelect sampling rate:\n";

TEST(RatePromptTest, EscapeAtThePromptPlaysTheShowSilentWithoutTheMusicFile) {
  // The fixture has no music file: reading it would end start-up with an error.
  const auto run = RunMirvel(BuildShow({}, "prompt_escape"), {"--card", "4", "--keys", "\\e"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.rfind(std::string(kPromptHead) +
                              "  a. 11025 Hz\n  b. 22050 Hz\n  c. 44100 Hz\n  ESC - no sound\n      M I R\n",
                          0),
            0u)
      << run.out;
  EXPECT_EQ(run.out.find("Mixing at"), std::string::npos);
  EXPECT_EQ(run.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1));
}

TEST(RatePromptTest, ChosenRateIsAnnouncedAndTheMusicFileRequired) {
  const auto run = RunMirvel(BuildShow({}, "prompt_c"), {"--card", "4", "--keys", "c"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("  ESC - no sound\nMixing at 44100 Hz\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Error: Could not load music file\n");
  EXPECT_TRUE(run.frameHashes.empty());
}

TEST(RatePromptTest, KeysAboveTheCardsMaximumAreRefused) {
  // A 3.xx card tops out at 22050 Hz: "c" is not on the menu and is not taken.
  const auto run = RunMirvel(BuildShow({}, "prompt_22k"), {"--card", "3", "--keys", "cx\\e"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("  a. 11025 Hz\n  b. 22050 Hz\n  ESC - no sound\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("c. 44100"), std::string::npos);
  EXPECT_EQ(run.out.find("Mixing at"), std::string::npos);
  const auto b = RunMirvel(BuildShow({}, "prompt_22k_b"), {"--card", "3", "--keys", "cb"});
  EXPECT_NE(b.out.find("Mixing at 22050 Hz\n"), std::string::npos) << b.out;
}

TEST(RatePromptTest, EveryFailedAllocationOfStartUpWithSoundEndsWithItsMessageOrPlaysSilent) {
  e2e::ShowOptions options;
  options.withMusic = true;
  const std::string show = BuildShow(options, "alloc_sound");
  const std::set<std::string> messages = {
      "Could not allocate required DOS memory\n", "Error: VBE linear modes not available\n",
      "Error: Out of memory\n", "Error: Could not load music file\n",
      "Error: Could not load scene file\n", "Error: Could not load keyframe file\n",
      "Error: Not enough memory for double buffer\n",
      "Error: Not enough memory for polygon initialization\n",
      "Error: Could not initialize video mode: 320x200 (24 or 32 bit)\n"};
  const auto whole = RunMirvel(show, {"--card", "4", "--keys", "a"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  ASSERT_NE(whole.out.find("Mixing at 11025 Hz\n"), std::string::npos) << whole.out;
  int played = 0, silent = 0;
  for (int nth = 1; nth <= 600 && played < 10; ++nth) {
    const auto run = RunMirvel(show, {"--card", "4", "--keys", "a", "--fail-allocation", std::to_string(nth)});
    if (run.code == 0) {
      // Past start-up, or the sound driver's set-up failed and the show plays without sound.
      EXPECT_EQ(run.frameHashes.size(), 6u * (e2e::kDefaultFrames - 1)) << nth;
      if (run.out.find("Mixing at") != std::string::npos && run.frameHashes == whole.frameHashes) ++played;
      else ++silent;
      continue;
    }
    played = 0;
    EXPECT_EQ(run.code, 1) << nth;
    const std::string said = run.err.empty() ? run.out : run.err;
    EXPECT_TRUE(messages.count(said)) << nth << ": " << run.err << run.out;
  }
  EXPECT_EQ(played, 10);  // start-up's allocations are all behind us
  EXPECT_GT(silent, 0);    // the driver's own allocations turn sound off, not the show
}

TEST(RatePromptTest, HiddenPartAsksNothing) {
  const auto run = RunMirvel(BuildShow({}, "prompt_hidden"), {"--card", "4", "qiva"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find("Sound Blaster"), std::string::npos);
  EXPECT_EQ(run.frameHashes.size(), e2e::kDefaultFrames - 1);
}

}  // namespace

namespace {

TEST(SoundRunTest, ChosenRatePlaysTheMusicForAsLongAsTheShow) {
  e2e::ShowOptions options;
  options.withMusic = true;
  options.frames = {{"intro", 150}};  // a little over two seconds of the song
  const std::string wav = e2e::TempFile("run.wav");
  const auto run = RunMirvel(BuildShow(options, "sound"), {"--card", "3", "--keys", "b", "--wav", wav});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("Mixing at 22050 Hz\n"), std::string::npos);
  const kit::PcmSample w = kit::ReadWav(wav);
  EXPECT_EQ(w.rate, 21739u);  // the rate a 3.xx card really runs at for 22050 Hz in stereo
  EXPECT_EQ(w.channels, 2u);
  // The show lasts as many ticks as it drew frames; the sound follows it to within a block or two.
  const double seconds = static_cast<double>(run.frameHashes.size()) / 70.0;
  EXPECT_NEAR(static_cast<double>(w.frameCount()) / w.rate, seconds, 0.1);
  // Music, not silence, and not clipped: no sample at the ends of the card's 8-bit range.
  ASSERT_EQ(w.bits, 8u);
  int16_t lo = 0, hi = 0;
  for (int16_t s : w.frames) {
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  EXPECT_LT(lo, -200);
  EXPECT_GT(hi, 200);
  EXPECT_GT(lo, -128 * 256);
  EXPECT_LT(hi, 127 * 256);
}

}  // namespace

#include "main/entry.h"
#include "pc/board.h"
#include "pc/video_card.h"

namespace {

// A card whose linear modes are all there but whose memory holds neither a 24- nor a 32-bit
// screen: the mode is found, cannot be set, and start-up says so after loading everything.
TEST(ShowRunTest, AVideoModeThatCannotBeSetIsReported) {
  const std::string show = BuildShow({}, "smallcard");
  std::string out, err;
  pc::MachineConfig config;
  config.programPath = show;
  config.console = [&](pc::ConsoleStream s, std::string_view t) {
    (s == pc::ConsoleStream::StandardError ? err : out) += t;
  };
  pc::Machine machine(config);
  pc::VideoCardConfig small;
  small.memory = 64 << 10;
  pc::VideoCard card(machine, small);
  int code = -1;
  try {
    ProgramEntry();
  } catch (const pc::ExitRequest& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Error: Could not initialize video mode: 320x200 (24 or 32 bit)\r\n");  // a DOS text stream
  EXPECT_FALSE(card.mode().graphics);
}

}  // namespace
