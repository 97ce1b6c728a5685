// The window on the virtual screen: open while a graphics mode is set, scanning the frame buffer
// out at the display's refresh as a 4:3 picture; its keys go to the keyboard as scan codes.
//
// All SDL calls happen on the window's own thread; the program and the card never wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/frame.h"

namespace pc {
class VideoCard;
}

namespace host {

struct WindowOptions {
  int scale = 3;          // the picture is 320x240 times this
  bool fullscreen = false;
};

// Receives the keyboard's set-1 scan codes (0xE0 before an extended key's code, bit 7 on release),
// from the window's thread.
using ScanCodeSink = std::function<void(uint8_t code)>;

// True when there is an X11 or Wayland display to open a window on.
bool DisplayPresent();

// The set-1 make code of an SDL scancode, with 0x100 added for keys sent after 0xE0; 0 for keys
// the PC keyboard does not have.
int ScanCodeOf(int sdlScancode);

class Window {
 public:
  // Starts the window's thread; null with the reason in `error` when the display cannot be used.
  static std::unique_ptr<Window> Start(pc::VideoCard& card, WindowOptions options, ScanCodeSink keys,
                                       std::string& error);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A window is on the screen.
  bool shown() const;
  // Waits for the next picture the window draws and reads it back from the window (the whole
  // window, letterbox included). False when nothing was drawn within the timeout.
  bool ReadBack(Picture& out, std::chrono::milliseconds timeout);

  struct State;

 private:
  explicit Window(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace host
