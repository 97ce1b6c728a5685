// The frame loop: catches up with the 70 Hz ticks, switches each list to its next entry when its
// keyframe set has played, draws the background and then the main scene, and presents the image.
#include "anim/keyframe_step.h"
#include "anim/scene_eval.h"
#include "main/demo.h"
#include "music/player.h"
#include "pc/machine.h"
#include "platform/timer.h"
#include "render/polylist.h"
#include "render/transform.h"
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
  while (backgroundSequence.currentSet && !StepKeyframes(backgroundSequence.currentSet)) NextEntry(backgroundSequence);
  while (!StepKeyframes(mainSequence.currentSet)) {
    if (mainSequence.currentEntry + 1 >= mainSequence.count) Shutdown();  // the show is over
    NextEntry(mainSequence);
  }
  ++animFrame;
}

void DrawScenes() {
  SetSurface(backBuffer, screenWidth, screenHeight, 24, screenWidth * 3);
  SetClip(viewport.x, viewport.y, viewport.x + viewport.width - 1, viewport.y + viewport.height - 1);
  ApplySceneCamera(mainSequence.currentScene);
  BindRenderTarget();
  FillRect(0, 0, viewport.width - 1, viewport.height - 1, 0);
  if (backgroundSequence.currentSet && backgroundSequence.currentScene) {
    PolyListReset();
    ApplyKeyframes(backgroundSequence.currentSet, backgroundSequence.currentScene);
    CopyCameraRotation(mainSequence.currentSet, backgroundSequence.currentScene);
    UpdateScene(backgroundSequence.currentScene);
    PolyListDraw();
  }
  PolyListReset();
  ApplyKeyframes(mainSequence.currentSet, mainSequence.currentScene);
  UpdateScene(mainSequence.currentScene);
  PolyListDraw();
}

void Present() {
  SelectScreen();
  SetClip(viewport.x, viewport.y, viewport.x + viewport.width - 1, viewport.y + viewport.height - 1);
  Blit(-viewport.x, -viewport.y, screenWidth - viewport.x - 1, screenHeight - viewport.y - 1, backBuffer, 24);
  pc::FramePresented();
}

}  // namespace

int TimerTick() {
  if (soundOn == 1) PlayerTick();
  return static_cast<int>(frameTicks.fetch_add(1) + 1);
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
