#include "host/window.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/board.h"
#include "pc/video_card.h"
#include "video/surface.h"
#include "video/vbe.h"

// SDL, the desktop bus and the GL driver keep some memory until the process ends (SDL_Quit would
// free SDL's, but the window leaves the other SDL subsystems alone); the leak checker does not count it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libSDL2\nleak:libdbus-1\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libLLVM\n";
}

// SDL loads the X11 and GL libraries itself and unloads some when its video ends, which would
// leave what they keep without a name to suppress it by; loaded here for good, they keep their names.
void KeepX11Libraries() {
  for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXrandr.so.2",
                          "libXfixes.so.3", "libXss.so.1", "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                          "libGLdispatch.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}

namespace {

using namespace std::chrono_literals;

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A private X server for the test; it picks a free display number and tells it on a pipe.
class VirtualDisplay {
 public:
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server goes when the test does, even when the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      if (fds[1] != 3) {
        ::dup2(fds[1], 3);
        ::close(fds[1]);
      }
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    KeepX11Libraries();
    ASSERT_TRUE(display.Start());
    VideoReset();
  }
  void TearDown() override { VideoReset(); }

  VirtualDisplay display;
};

// Waits until the window is shown or hidden as asked.
bool WaitShown(const host::Window& window, bool shown) {
  for (int i = 0; i < 500 && window.shown() != shown; ++i) std::this_thread::sleep_for(10ms);
  return window.shown() == shown;
}

TEST_F(WindowTest, ShowsTheBlittedFrameAsA43PictureAndClosesInTextMode) {
  const struct {
    int bpp;
    uint32_t colours[4];  // what the program draws in the four quarters
    uint32_t shown[4];    // what the window shows there
  } cases[] = {
      {32, {0xFF0000, 0x00FF00, 0x0000FF, 0x808040}, {0xFF0000, 0x00FF00, 0x0000FF, 0x808040}},
      {24, {0x102030, 0xFFFFFF, 0x000000, 0xC0A080}, {0x102030, 0xFFFFFF, 0x000000, 0xC0A080}},
      // Through the colour cube and the palette: level 5 is the 6-bit value 60.
      {8, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, {0xF30000, 0x00F300, 0x0000F3, 0xF3F3F3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpp);
    pc::Machine machine;
    pc::VideoCard& card = pc::AttachVideoCard(machine);
    std::string error;
    host::WindowOptions options;
    options.scale = 1;
    auto window = host::Window::Start(card, options, nullptr, error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_FALSE(window->shown());

    // The program's present: a 24-bit image blitted to the screen.
    ASSERT_NE(SetVideoMode(320, 200, c.bpp), nullptr);
    std::vector<uint8_t> image(320 * 200 * 3);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint32_t colour = c.colours[(y >= 100) * 2 + (x >= 160)];
        uint8_t* p = &image[(y * 320 + x) * 3];
        p[0] = colour & 0xFF;
        p[1] = (colour >> 8) & 0xFF;
        p[2] = colour >> 16;
      }
    Blit(0, 0, 319, 199, image.data(), 24);
    ASSERT_TRUE(WaitShown(*window, true));

    host::Picture back;
    ASSERT_TRUE(window->ReadBack(back, 5s));
    // 320x200 shown at 4:3: the window is 320x240 and the picture fills it.
    ASSERT_EQ(back.width, 320);
    ASSERT_EQ(back.height, 240);
    const int points[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
    for (int q = 0; q < 4; ++q) {
      const uint8_t* p = &back.rgb[(points[q][1] * 320 + points[q][0]) * 3];
      EXPECT_EQ(uint32_t{p[0]} << 16 | p[1] << 8 | p[2], c.shown[q]) << "quarter " << q;
    }

    RestoreTextMode();
    EXPECT_TRUE(WaitShown(*window, false));
  }
}

TEST_F(WindowTest, KeysAndClosingTheWindowReachTheKeyboard) {
  pc::Machine machine;
  pc::VideoCard& card = pc::AttachVideoCard(machine);
  std::mutex lock;
  std::vector<uint8_t> codes;
  std::string error;
  auto window = host::Window::Start(
      card, {}, [&](uint8_t code) {
        std::lock_guard l(lock);
        codes.push_back(code);
      },
      error);
  ASSERT_NE(window, nullptr) << error;
  ASSERT_NE(SetVideoMode(320, 200, 24), nullptr);
  ASSERT_TRUE(WaitShown(*window, true));

  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_LEFT;
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  const std::vector<uint8_t> want = {0xE0, 0x4B, 0xE0, 0xCB, 0x01, 0x81};
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard l(lock);
      if (codes.size() >= want.size()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard l(lock);
    EXPECT_EQ(codes, want);
  }
  RestoreTextMode();
}

TEST(ScanCodes, KeysMapToSetOneCodes) {
  const struct {
    int sdl, code;
  } cases[] = {{SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_Q, 0x10},
               {SDL_SCANCODE_M, 0x32},      {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_0, 0x0B},
               {SDL_SCANCODE_SPACE, 0x39},  {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F12, 0x58},
               {SDL_SCANCODE_UP, 0x148},    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_APPLICATION, 0}};
  for (const auto& c : cases) EXPECT_EQ(host::ScanCodeOf(c.sdl), c.code) << c.sdl;
}

}  // namespace
