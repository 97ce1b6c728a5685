/*
 * Shows the card's picture in an SDL window and turns the host's key events into PC scan codes.
 * Start creates the one thread that does the SDL video work; its loop handles events, captures the
 * picture and presents it, and it opens or closes the window as the card enters or leaves graphics
 * modes. Other threads reach the loop through State, under its lock: the mode listener sets the
 * wanted mode, ReadBack leaves a request for a copy of the screen, and the destructor sets the
 * stop flag and joins the thread.
 */
#include "host/window.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "pc/video_card.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace host {

// A variable that is set but empty counts as not set.
bool DisplayPresent() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Returns a set 1 make code, with 0x100 added for keys that send an E0 prefix, or 0 for a key not
// listed here. It goes by the key's place and not its character, so the host's layout does not
// matter. Return gives 0x1C and the keypad's Enter 0x11C.
int ScanCodeOf(int sdlScancode) {
  constexpr int E0 = 0x100;
  const int s = sdlScancode;
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    // Set 1 numbers the letters by their place on the keyboard, row by row.
    static const uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return letters[s - SDL_SCANCODE_A];
  }
  // SDL puts 0 after 9, as set 1 does, so the key 0 gives 0x02 + 9 = 0x0B.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) return 0x02 + (s - SDL_SCANCODE_1);
  // F10 gives 0x3B + 9 = 0x44. F11 and F12 do not follow on from there, so the switch has them.
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return 0x3B + (s - SDL_SCANCODE_F1);
  switch (s) {
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_LCTRL: return 0x1D;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_LSHIFT: return 0x2A;
    case SDL_SCANCODE_BACKSLASH: return 0x2B;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_RSHIFT: return 0x36;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    case SDL_SCANCODE_LALT: return 0x38;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_CAPSLOCK: return 0x3A;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x45;
    case SDL_SCANCODE_SCROLLLOCK: return 0x46;
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_F11: return 0x57;
    case SDL_SCANCODE_F12: return 0x58;
    case SDL_SCANCODE_KP_ENTER: return E0 | 0x1C;
    case SDL_SCANCODE_RCTRL: return E0 | 0x1D;
    case SDL_SCANCODE_KP_DIVIDE: return E0 | 0x35;
    case SDL_SCANCODE_RALT: return E0 | 0x38;
    case SDL_SCANCODE_HOME: return E0 | 0x47;
    case SDL_SCANCODE_UP: return E0 | 0x48;
    case SDL_SCANCODE_PAGEUP: return E0 | 0x49;
    case SDL_SCANCODE_LEFT: return E0 | 0x4B;
    case SDL_SCANCODE_RIGHT: return E0 | 0x4D;
    case SDL_SCANCODE_END: return E0 | 0x4F;
    case SDL_SCANCODE_DOWN: return E0 | 0x50;
    case SDL_SCANCODE_PAGEDOWN: return E0 | 0x51;
    case SDL_SCANCODE_INSERT: return E0 | 0x52;
    case SDL_SCANCODE_DELETE: return E0 | 0x53;
    default: return 0;
  }
}

// Shared by the window's thread, the card's mode listener and the launcher.
struct Window::State {
  // The card, the options and the key sink are filled in before the thread starts and not replaced
  // after. The card must outlive the window, because each drawn frame reads it.
  pc::VideoCard* card = nullptr;
  WindowOptions options;
  ScanCodeSink keys;

  std::mutex lock;
  // Serves the loop and ReadBack alike, so each wait tests its own condition and notifications go
  // to all waiters.
  std::condition_variable changed;
  pc::DisplayMode wanted;  // the mode the card last set
  bool stop = false;
  bool readBackWanted = false;
  bool readBackDone = false;
  Picture readBack;
  // Atomic, so that shown() can read it without the lock.
  std::atomic<bool> shown{false};
  std::thread thread;
};

namespace {

using Clock = std::chrono::steady_clock;

// The window, its renderer and the texture the frame buffer is scanned into.
struct Screen {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;  // the texture's size: the mode's

  // Also cleans up after a half-finished Open, as missing parts are skipped. The reset to null
  // pointers is what lets the loop see that no window is open and lets Open run again.
  void Close() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    *this = Screen{};
  }

  bool Open(const WindowOptions& options) {
    const ShownSize size = FourByThree(options.scale);
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window = SDL_CreateWindow("Mirvel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height, flags);
    if (!window) return false;
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    // A machine without accelerated drawing still gets a picture, drawn in software and without
    // the vertical sync asked for above.
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
      Close();
      return false;
    }
    if (options.fullscreen) SDL_ShowCursor(SDL_DISABLE);
    return true;
  }

  // Makes a new texture only when the mode's size changes. If that fails the texture is null, so
  // the next frame tries again.
  bool Size(int w, int h) {
    if (texture && w == width && h == height) return true;
    if (texture) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, w, h);
    width = w;
    height = h;
    return texture != nullptr;
  }

  // The largest 4:3 rectangle in the middle of the window.
  SDL_Rect Picture43() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_Rect r;
    // Compares w / h with 4 / 3 without dividing. At 1920x1080, 5760 > 4320, so the height
    // decides: 1440x1080 with 240 pixels free on each side. At 800x800, 2400 < 3200, so the width
    // decides: 800x600 with 100 above and below.
    if (w * 3 > h * 4) {
      r.h = h;
      r.w = h * 4 / 3;
    } else {
      r.w = w;
      r.h = w * 3 / 4;
    }
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
  }
};

// Sends the bytes a keyboard would: the E0 prefix where needed, then the code, with the top bit
// set on release. Letting go of Up (0x148) sends E0 C8.
void SendKey(const ScanCodeSink& keys, int code, bool released) {
  if (!keys || code == 0) return;
  if (code & 0x100) keys(0xE0);
  keys(static_cast<uint8_t>((code & 0x7F) | (released ? 0x80 : 0)));
}

void HandleEvents(Window::State& s) {
  SDL_Event e;
  // Empties the queue on each round. The repeats of a held key are further SDL_KEYDOWN events and
  // pass as repeated make codes.
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        SendKey(s.keys, ScanCodeOf(e.key.keysym.scancode), e.type == SDL_KEYUP);
        break;
      case SDL_QUIT:
        // Closing the window is the user's Escape.
        SendKey(s.keys, 0x01, false);
        SendKey(s.keys, 0x01, true);
        break;
      default:
        break;
    }
  }
}

void Draw(Window::State& s, Screen& screen, Picture& picture) {
  // With nothing to capture, the window keeps the picture it last presented.
  if (!CapturePicture(*s.card, picture)) return;
  if (!screen.Size(picture.width, picture.height)) return;
  SDL_UpdateTexture(screen.texture, nullptr, picture.rgb.data(), picture.width * 3);
  SDL_SetRenderDrawColor(screen.renderer, 0, 0, 0, 255);
  // Blackens the whole window, since the picture leaves bars free when the window is not 4:3.
  SDL_RenderClear(screen.renderer);
  const SDL_Rect dest = screen.Picture43();
  SDL_RenderCopy(screen.renderer, screen.texture, nullptr, &dest);

  bool wanted;
  {
    std::lock_guard l(s.lock);
    wanted = s.readBackWanted;
  }
  // The pixels must be read before SDL_RenderPresent, after which the back buffer's contents are
  // undefined. The lock is not held during the read; if it fails, the request stays set for the
  // next frame.
  if (wanted) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(screen.renderer, &w, &h);
    Picture back;
    back.width = w;
    back.height = h;
    back.rgb.resize(static_cast<size_t>(w) * h * 3);
    const bool ok = SDL_RenderReadPixels(screen.renderer, nullptr, SDL_PIXELFORMAT_RGB24, back.rgb.data(), w * 3) == 0;
    std::lock_guard l(s.lock);
    if (ok) {
      s.readBack = std::move(back);
      s.readBackWanted = false;
      s.readBackDone = true;
      s.changed.notify_all();
    }
  }
  SDL_RenderPresent(screen.renderer);
}

void Run(Window::State& s) {
  Screen screen;
  Picture picture;
  // 1,000,000 / 60 gives 16,666 microseconds a round.
  const auto refresh = std::chrono::microseconds(1'000'000 / 60);
  while (true) {
    pc::DisplayMode wanted;
    {
      std::unique_lock l(s.lock);
      if (s.stop) break;
      wanted = s.wanted;
    }
    if (wanted.graphics && !screen.window) {
      if (!screen.Open(s.options)) {
        // Without a window the show goes on; try again at the next mode set.
        std::unique_lock l(s.lock);
        // Retrying on each round would be pointless, so the thread sleeps until it must stop, the
        // mode number changes or graphics mode ends; `continue` then reads the wanted mode afresh.
        s.changed.wait(l, [&] { return s.stop || s.wanted.number != wanted.number || !s.wanted.graphics; });
        continue;
      }
      s.shown = true;
    } else if (!wanted.graphics && screen.window) {
      screen.Close();
      s.shown = false;
    }
    const auto start = Clock::now();
    HandleEvents(s);
    if (screen.window) Draw(s, screen, picture);
    // Vertical sync paces the loop on a real display; where presenting does not wait, the loop
    // keeps to about the display's rate by itself.
    const auto spent = Clock::now() - start;
    if (spent < refresh) {
      std::unique_lock l(s.lock);
      // Waits out the round: after 4 ms of work, some 12.7 ms. A stop, or a mode that calls for
      // opening or closing the window, ends the wait early.
      s.changed.wait_for(l, refresh - spent, [&] { return s.stop || s.wanted.graphics != (screen.window != nullptr); });
    }
  }
  // The window must go before the caller shuts down SDL's video subsystem.
  screen.Close();
  s.shown = false;
}

}  // namespace

Window::Window(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Window> Window::Start(pc::VideoCard& card, WindowOptions options, ScanCodeSink keys,
                                      std::string& error) {
  auto state = std::make_shared<State>();
  state->card = &card;
  state->options = options;
  state->keys = std::move(keys);
  // The listener reports only later changes, so the mode already set is taken here.
  state->wanted = card.mode();

  // Carries the result of SDL's start back from the thread: an empty string for success, else the
  // reason. Start waits for it.
  std::promise<std::string> ready;
  auto started = ready.get_future();
  state->thread = std::thread([state, ready = std::move(ready)]() mutable {
#if defined(__SANITIZE_ADDRESS__)
    // The display libraries SDL loads keep (and unload) memory of their own; only this thread
    // calls them, and nothing of ours that could leak is made here.
    __lsan::ScopedDisabler systemLibraries;
#endif
    // Scales with the nearest pixel, so edges stay sharp. SDL applies this hint when a texture is
    // created, so it has to be set before then.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // SDL would otherwise catch Ctrl-C itself and turn it into SDL_QUIT, which HandleEvents passes
    // on as Escape.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      ready.set_value(SDL_GetError());
      return;
    }
    ready.set_value({});
    Run(*state);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  });
  error = started.get();
  if (!error.empty()) {
    // The thread is already returning, but it must be joined: destroying a joinable std::thread
    // ends the process.
    state->thread.join();
    return nullptr;
  }
  // The listener holds the state, not the window, so a card that outlives the window is harmless.
  std::weak_ptr<State> weak = state;
  // The reference is weak, so the listener does not keep the state alive; once the state is gone,
  // lock() gives null and a mode change does nothing.
  card.AddModeListener([weak](const pc::DisplayMode& mode) {
    if (auto s = weak.lock()) {
      std::lock_guard l(s->lock);
      s->wanted = mode;
      s->changed.notify_all();
    }
  });
  return std::unique_ptr<Window>(new Window(std::move(state)));
}

Window::~Window() {
  {
    std::lock_guard l(state_->lock);
    state_->stop = true;
    state_->changed.notify_all();
  }
  // Joined after the lock is released, because the loop needs the lock to see the stop flag.
  state_->thread.join();
}

bool Window::shown() const { return state_->shown; }

// Asks the window's thread for the next drawn frame as it appears in the window, bars included,
// and waits for it. Only Draw answers, so without an open window this runs into the timeout. The
// flags hold one request, so callers must take turns.
bool Window::ReadBack(Picture& out, std::chrono::milliseconds timeout) {
  std::unique_lock l(state_->lock);
  state_->readBackWanted = true;
  state_->readBackDone = false;
  if (!state_->changed.wait_for(l, timeout, [&] { return state_->readBackDone; })) {
    // Withdraws the request, so that no later frame is read back for a caller who has gone.
    state_->readBackWanted = false;
    return false;
  }
  out = std::move(state_->readBack);
  return true;
}

}  // namespace host
