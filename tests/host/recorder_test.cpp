/*
 * Checks what is recorded of a running show: pictures converted from video memory, their hashes,
 * PNG frames, and a video with sound. The first tests call the conversion and the hash directly on
 * small buffers. The recorder tests go through Start, then Show, which attaches the recorder to a
 * fresh machine and presents three known frames, then Finish, and only afterwards read the files
 * back.
 */
#include "host/recorder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/frame.h"
#include "pc/board.h"
#include "pc/video_card.h"
#include "video/surface.h"
#include "video/vbe.h"

namespace {

std::string Temp(const std::string& name) {
  return std::string(::testing::TempDir()) + "mirvel_rec_" + std::to_string(::getpid()) + "_" + name;
}

TEST(Picture, EveryDepthGivesTheSameColours) {
  // One pixel of red 255, green 128 (132 in 15 bits), blue 8 in every depth, then a padding byte.
  const struct {
    int bpp;
    std::vector<uint8_t> pixel;
    // The expected greens agree with widening by repeating the top bits. In 15 bits, green 16 of
    // 31 becomes 16 * 8 + 16 / 4 = 132, or 0x84. In 16 bits, 32 of 63 becomes 32 * 4 + 32 / 16 =
    // 130, or 0x82.
    uint32_t rgb;
  } cases[] = {
      {15, {0x01, 0x7E}, 0xFF8408},  // 5-5-5 widened
      {16, {0x01, 0xFC}, 0xFF8208},  // 5-6-5: 31, 32, 1
      {24, {0x08, 0x80, 0xFF}, 0xFF8008},
      {32, {0x08, 0x80, 0xFF, 0x99}, 0xFF8008},
      {8, {7}, 0x123456},  // through the palette
  };
  uint32_t palette[256] = {};
  palette[7] = 0x123456;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpp);
    // The stride is one byte more than two pixels need, 7 bytes at 24 bits. A conversion that took
    // the rows as packed would start the second row on the padding byte and get its colours wrong.
    pc::DisplayMode mode{true, 0x100, 2, 2, c.bpp, static_cast<int>(c.pixel.size()) * 2 + 1};
    // The last byte is only padding of the second row, yet the size check further down counts it:
    // a buffer one byte short is refused.
    std::vector<uint8_t> memory(mode.stride * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) std::copy(c.pixel.begin(), c.pixel.end(), &memory[y * mode.stride + x * c.pixel.size()]);
    host::Picture p;
    ASSERT_TRUE(host::ConvertPicture(mode, memory.data(), static_cast<uint32_t>(memory.size()), palette, p));
    ASSERT_EQ(p.rgb.size(), 12u);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(uint32_t{p.rgb[3 * i]} << 16 | p.rgb[3 * i + 1] << 8 | p.rgb[3 * i + 2], c.rgb) << i;
    // The memory must hold the whole mode.
    EXPECT_FALSE(host::ConvertPicture(mode, memory.data(), static_cast<uint32_t>(memory.size()) - 1, palette, p));
  }
  // A default mode is not a graphics mode, so it is refused without any memory to look at.
  pc::DisplayMode text;
  host::Picture p;
  EXPECT_FALSE(host::ConvertPicture(text, nullptr, 0, palette, p));
}

TEST(Picture, HashIsFnv1aOfTheColours) {
  host::Picture p;
  // With no colours to hash, the result is the FNV-1a 64 starting value.
  EXPECT_EQ(host::PictureHash(p), 0xcbf29ce484222325ull);
  // The width and height do not enter the hash, as the expected value is built from the three
  // colour bytes alone.
  p.width = p.height = 1;
  p.rgb = {'a', 0, 0};
  // FNV-1a 64 of "a" is af63dc4c8601ec8c; the two zero bytes follow.
  uint64_t h = 0xaf63dc4c8601ec8cull;
  // FNV-1a XORs in each byte and then multiplies by the prime. XOR with zero changes nothing, so
  // only the multiplication is left.
  for (int i = 0; i < 2; ++i) h *= 0x100000001b3ull;
  EXPECT_EQ(host::PictureHash(p), h);
}

// Returns an empty vector if the file cannot be read. If it cannot even be opened, width and
// height stay as the caller set them, so callers start them at 0.
std::vector<uint8_t> ReadPng(const std::string& path, int& width, int& height) {
  std::vector<uint8_t> rgb;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
  // The format must be set between the two read calls: it makes libpng deliver three bytes per
  // pixel, and PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return rgb;
}

class RecorderTest : public ::testing::Test {
 protected:
  // The video state lies outside the fixture, so it is reset on both sides of a test to keep one
  // test's mode from reaching the next.
  void SetUp() override { VideoReset(); }
  void TearDown() override { VideoReset(); }

  // A fresh machine with a card and three frames of the show: the screen filled with a different colour each time.
  void Show(host::Recorder& recorder, int bpp) {
    // A test may call Show more than once, as the depth test does, so the video state and the
    // machine both start afresh here.
    VideoReset();
    machine.reset();
    machine.emplace();
    pc::VideoCard& card = pc::AttachVideoCard(*machine);
    recorder.Attach(*machine, card);
    // A failed assertion returns from Show only. The calling test carries on and has to notice
    // through its own checks that frames are missing.
    ASSERT_NE(SetVideoMode(320, 200, bpp), nullptr);
    for (uint32_t colour : {0xFF0000u, 0x00FF00u, 0x336699u}) {
      FillRect(0, 0, 319, 199, colour);
      // The corners are inclusive, so this paints the single pixel at x 10, y 20. It lets a test
      // tell whether pixels keep their place.
      FillRect(10, 20, 10, 20, 0xFFFFFF);
      pc::FramePresented();
    }
    RestoreTextMode();
    pc::FramePresented();  // text mode: nothing to record
  }

  std::optional<pc::Machine> machine;
};

TEST_F(RecorderTest, FramesAndHashesOnePerPresentedFrame) {
  const std::string dir = Temp("frames"), hashes = Temp("hashes.txt");
  // Files left by an earlier run could otherwise be taken for this run's frames.
  std::filesystem::remove_all(dir);
  host::RecorderOptions options;
  options.framesDir = dir;
  options.hashFile = hashes;
  host::Recorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Start(error)) << error;
  Show(recorder, 32);
  ASSERT_TRUE(recorder.Finish(error)) << error;
  EXPECT_EQ(recorder.framesRecorded(), 3u);

  std::ifstream in(hashes);
  std::vector<std::pair<uint64_t, std::string>> lines;
  uint64_t tick;
  std::string hash;
  while (in >> tick >> hash) lines.emplace_back(tick, hash);
  ASSERT_EQ(lines.size(), 3u);
  // The first tick is left open; what counts is that each frame comes exactly one tick after the
  // one before.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].first, lines[i - 1].first + 1);

  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x336699};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06d.png", i);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = ReadPng(dir + name, w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    ASSERT_EQ(rgb.size(), 320u * 200 * 3);
    EXPECT_EQ(uint32_t{rgb[0]} << 16 | rgb[1] << 8 | rgb[2], colours[i]);
    // The red byte of the white pixel, at (20 * 320 + 10) * 3 = 19230. The first frame is red all
    // over and would pass anyway, so it is the green and blue-grey frames that prove the position.
    EXPECT_EQ(rgb[(20 * 320 + 10) * 3], 0xFF);
    // Hashing the pixels read back from the PNG ties the two outputs together: both must describe
    // the same picture.
    host::Picture picture{320, 200, rgb};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(host::PictureHash(picture)));
    EXPECT_EQ(lines[i].second, hex);
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove(hashes);
}

// Both depths keep eight bits per colour, so nothing is rounded. The whole text is compared, ticks
// included, which works because each Show starts on a fresh machine.
TEST_F(RecorderTest, HashesDoNotDependOnTheScreensDepth) {
  std::vector<std::string> runs;
  for (int bpp : {24, 32}) {
    const std::string hashes = Temp("depth" + std::to_string(bpp));
    {
      host::RecorderOptions options;
      options.hashFile = hashes;
      host::Recorder recorder(options);
      std::string error;
      ASSERT_TRUE(recorder.Start(error)) << error;
      Show(recorder, bpp);
      ASSERT_TRUE(recorder.Finish(error)) << error;
    }
    std::stringstream text;
    text << std::ifstream(hashes).rdbuf();
    runs.push_back(text.str());
    std::filesystem::remove(hashes);
  }
  // Two empty files would be equal as well, so this makes sure that something was recorded.
  EXPECT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(RecorderTest, RecordsAVideoWithItsSound) {
  if (!host::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  // A name that ffmpeg would take for an option if it were passed as it is, in a folder that
  // already holds a file named like the old fixed temporary: both must be left alone.
  const std::filesystem::path dir = Temp("video_dir");
  std::filesystem::create_directories(dir);
  const std::filesystem::path before = std::filesystem::current_path();
  // The option-like name starts with a dash only when it is relative, so the test works from
  // inside the folder. The current folder belongs to the whole process and is put back after
  // recording.
  std::filesystem::current_path(dir);
  const std::string file = "-show.mp4";
  std::ofstream(file + ".video.mkv") << "the user's own";
  host::RecorderOptions options;
  options.videoFile = file;
  options.scale = 1;
  {
    host::Recorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Start(error)) << error;
    // One second of stereo: 22050 frames of two samples each.
    std::vector<int16_t> sound(22050 * 2);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>((i % 100) * 300 - 15000);
    recorder.Audio(sound.data(), 22050, 22050, 2);
    Show(recorder, 24);
    ASSERT_TRUE(recorder.Finish(error)) << error;
  }
  std::filesystem::current_path(before);

  // The file: prefix makes ffprobe take what follows as a file name. It prints one line per
  // stream.
  const std::string probe = "ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 'file:" +
                            (dir / file).string() + "'";
  std::FILE* p = ::popen(probe.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  // The 200 lines are stretched to 240 even at scale 1, which gives the picture a 4:3 shape.
  EXPECT_NE(out.find("video,320,240"), std::string::npos) << out;
  EXPECT_NE(out.find("audio"), std::string::npos) << out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"-show.mp4", "-show.mp4.video.mkv"})) << "no temporary is left behind";
  std::stringstream kept;
  kept << std::ifstream(dir / (file + ".video.mkv")).rdbuf();
  EXPECT_EQ(kept.str(), "the user's own");
  std::filesystem::remove_all(dir);
}

}  // namespace
