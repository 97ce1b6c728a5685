// The frame loop: catches up with the 70 Hz ticks, switches each list to its next entry when its
// keyframe set has played, draws the background and then the main scene, and presents the image.
#include "anim/keyframe_step.h"
#include "main/demo.h"
#include "main/frame.h"
#include "music/player.h"
#include "pc/machine.h"
#include "platform/timer.h"
#include "video/keyboard.h"
#include "video/surface.h"

std::atomic<uint32_t> frameTicks{0};
int32_t animFrame = -1;

namespace {

constexpr int kEscape = 27;
constexpr int32_t kTickRate = 70;

void StartSequence(SceneSequence& s) {
  s.currentEntry = 0;
  s.currentScene = s.scenes[0];
  s.currentSet = s.sets[0];
}

// Moves to the next entry; false when there is none.
bool NextEntry(SceneSequence& s) {
  ++s.currentEntry;
  if (s.currentEntry < s.count) {
    s.currentScene = s.scenes[s.currentEntry];
    s.currentSet = s.sets[s.currentEntry];
    return true;
  }
  s.currentScene = nullptr;
  s.currentSet = nullptr;
  return false;
}

void TakeAnimationStep() {
  while (backgroundSequence.currentSet && !StepKeyframes(*backgroundSequence.currentSet)) NextEntry(backgroundSequence);
  while (!StepKeyframes(*mainSequence.currentSet)) {
    if (mainSequence.currentEntry + 1 >= mainSequence.count) Shutdown();  // the show is over
    NextEntry(mainSequence);
  }
  ++animFrame;
}

void DrawScenes() {
  DrawFrame(backBuffer, screenWidth, screenHeight, viewport, *mainSequence.currentScene, *mainSequence.currentSet,
            backgroundSequence.currentScene, backgroundSequence.currentSet);
}

void Present() {
  SelectScreen();
  SetClip(viewport.x, viewport.y, viewport.x + viewport.width - 1, viewport.y + viewport.height - 1);
  Blit(-viewport.x, -viewport.y, screenWidth - viewport.x - 1, screenHeight - viewport.y - 1, backBuffer, 24);
  pc::FramePresented();
}

}  // namespace

uint32_t TimerTick() {
  if (soundOn == 1) PlayerTick();
  return frameTicks.fetch_add(1) + 1;
}

void RunShow() {
  StartSequence(mainSequence);
  StartSequence(backgroundSequence);
  TimerStart(TimerTick, kTickRate);
  for (;;) {
    if (KeyPressed() && GetKey() == kEscape) break;  // other keys are taken and ignored
    const int32_t snapshot = static_cast<int32_t>(frameTicks.load());
    while (snapshot > animFrame) TakeAnimationStep();
    DrawScenes();
    Present();
  }
  while (KeyPressed()) GetKey();
  Shutdown();
}
