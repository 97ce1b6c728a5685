// Start-up: the hidden-part word, the rate prompt, loading every resource of the show, the video
// mode and the off-screen image. Every required step that fails ends the program with a message,
// after undoing what was set up so far in the order the normal end uses.
#include <cstring>

#include "main/demo.h"
#include "main/entry.h"
#include "music/module.h"
#include "music/player.h"
#include "platform/console.h"
#include "platform/extender.h"
#include "platform/timer.h"
#include "render/polylist.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/keyframes.h"
#include "scene/scene.h"
#include "scene/textures.h"
#include "sound/sound_blaster.h"
#include "video/keyboard.h"
#include "video/surface.h"
#include "video/vbe.h"

int32_t hiddenPart = 0;
int32_t soundOn = 0;
Module* music = nullptr;
uint8_t* backBuffer = nullptr;
SceneSequence mainSequence = {};
SceneSequence backgroundSequence = {};
Viewport viewport = {};

namespace {

constexpr int kEscape = 27;
constexpr int32_t kPolygonLimit = 4096;
constexpr int32_t kTextureCacheSlots = 8;

struct Resource {
  const char* scene;
  const char* keyframes;
};

constexpr Resource kMainEntries[] = {
    {"anims/intro.scn", "anims/intro.anm"}, {"anims/space.scn", "anims/space.anm"},
    {"anims/car.scn", "anims/car.anm"},     {"anims/pond.scn", "anims/pond.anm"},
    {"anims/attic.scn", "anims/attic.anm"}, {"anims/burns.scn", "anims/burns.anm"},
};
// This list may run out before the main one; its current scene and set are then null and DrawFrame
// leaves the background pass out.
constexpr Resource kBackgroundEntries[] = {{"anims/bspace.scn", "anims/bspace.anm"}, {"anims/sky.scn", "anims/sky.anm"}};
constexpr Resource kHiddenMain[] = {{"anims/duck.scn", "anims/duck.anm"}};
constexpr Resource kHiddenBackground[] = {{"anims/skyduck.scn", "anims/skyduck.anm"}};
// Row length of both stores. LoadSequence does not check its count against it, so a longer entry
// list needs this raised too.
constexpr int kMostEntries = 6;

const char* const kTextureFile = "textures/t_mirvel.tex";
const char* const kMusicFile = "music/mirvel.dms";

// What start-up has set up, so that a fatal exit can undo it.
bool keyboardInstalled = false;
// Set only after SoundInit has succeeded, while soundOn is already 1 once a card is detected.
bool soundStarted = false;
bool videoModeSet = false;

// The first index is LoadSequence's `store`: 0 for the main list, 1 for the background. The
// sequences keep pointers into these rows.
Scene* sceneStore[2][kMostEntries];
KeyframeSet* setStore[2][kMostEntries];

// Each flag is raised right after its step succeeds, so a failure undoes only what is in place.
// Text mode comes back before the message is printed. The timer needs no stop here, since only
// RunShow starts it.
[[noreturn]] void Fatal(const char* message, int first = 0, int second = 0) {
  if (videoModeSet) RestoreTextMode();
  if (soundStarted) SoundShutdown();
  if (keyboardInstalled) KeyboardRemove();
  PrintTo(standardError, message, first, second);
  ExitProgram(1);
}

// Loads every entry first, then tests them in order, each scene before its keyframe set.
void LoadSequence(SceneSequence& sequence, const Resource* entries, int count, int store) {
  sequence.count = count;
  sequence.scenes = sceneStore[store];
  sequence.sets = setStore[store];
  for (int i = 0; i < count; ++i) {
    sequence.scenes[i] = LoadScene(entries[i].scene);
    sequence.sets[i] = LoadKeyframes(entries[i].keyframes);
  }
  for (int i = 0; i < count; ++i) {
    if (!sequence.scenes[i]) Fatal("Error: Could not load scene file\n");
    if (!sequence.sets[i]) Fatal("Error: Could not load keyframe file\n");
  }
}

// The rate prompt. Keys above what the card can do are refused; Escape means no sound.
void ChooseRate() {
  Print("\nSound Blaster detected at port %x, IRQ %d, DMA %d\n", basePort, irq, dmaChannel);
  Print("Select sampling rate:\n");
  Print("  a. 11025 Hz\n");
  if (outputRate > 22049) Print("  b. 22050 Hz\n");
  if (outputRate > 44099) Print("  c. 44100 Hz\n");
  Print("  ESC - no sound\n");
  int key;
  for (;;) {
    key = GetKey();
    // Until a choice is made, outputRate is the upper limit. With 22050, 'c' is refused here,
    // while 'b' passes both tests because 22050 > 22049. Escape (27) is below 'a', so neither test
    // stops it.
    if (key > 'b' && outputRate <= 44099) continue;
    if (key > 'a' && outputRate <= 22049) continue;
    if (key == 'a' || key == 'b' || key == 'c' || key == kEscape) break;
  }
  if (key == kEscape) {
    soundOn = 0;
    return;
  }
  // From here on outputRate is the chosen rate and no longer the limit, so the tests above have to
  // come first.
  outputRate = key == 'a' ? 11025 : key == 'b' ? 22050 : 44100;
  Print("Mixing at %d Hz\n", static_cast<int>(outputRate));
  // A failed SoundInit is not fatal: soundOn drops to 0 and the show runs silent.
  soundOn = SoundInit() ? 1 : 0;
  soundStarted = soundOn == 1;
}

}  // namespace

int MainRoutine(int argc, char** argv) {
  // The empty program name counts as a word, so argc 2 means exactly one word was given. The
  // hidden part skips sound detection and therefore leaves soundOn at 0.
  if (argc == 2 && std::strcmp(argv[1], "qiva") == 0) hiddenPart = 1;

  int32_t width, height, bpp;
  if (!FindVideoMode(&width, &height, &bpp)) Fatal("Error: VBE linear modes not available\n");

  KeyboardInstall();
  keyboardInstalled = true;

  if (!hiddenPart) {
    soundOn = SoundDetect() ? 1 : 0;
    if (soundOn) ChooseRate();
  }

  if (!PolyListCreate(kPolygonLimit)) Fatal("Error: Out of memory\n");
  LoadTextures(kTextureFile);  // a show without textures still plays

  if (hiddenPart) {
    LoadSequence(mainSequence, kHiddenMain, 1, 0);
    LoadSequence(backgroundSequence, kHiddenBackground, 1, 1);
  } else {
    LoadSequence(mainSequence, kMainEntries, 6, 0);
    LoadSequence(backgroundSequence, kBackgroundEntries, 2, 1);
  }

  if (!TexCacheCreate(kTextureCacheSlots)) Fatal("Error: Out of memory\n");

  if (soundOn) {
    // Has to come after SoundInit, because LoadModule returns null while SoundAvailable is false.
    music = LoadModule(kMusicFile);
    if (!music) Fatal("Error: Could not load music file\n");
  }

  // 32 bits is tried only when 24 is refused. The off-screen image stays 24-bit in both cases, and
  // Present tells Blit so.
  if (!SetVideoMode(screenWidth, screenHeight, 24) && !SetVideoMode(screenWidth, screenHeight, 32))
    Fatal("Error: Could not initialize video mode: %dx%d (24 or 32 bit)\n", screenWidth, screenHeight);
  videoModeSet = true;
  FillRect(0, 0, screenWidth - 1, screenHeight - 1, 0);
  SetAspect(screenWidth, screenHeight);

  viewport.width = screenWidth;
  viewport.height = screenHeight;
  // Centres the viewport: at full size (320 - 320) / 2 gives 0, while a width of 280 would give
  // 20.
  viewport.x = (screenWidth - viewport.width) / 2;
  viewport.y = (screenHeight - viewport.height) / 2;

  // Three bytes a pixel without row padding: 320 * 3 * 200 = 192000 bytes, matching the pitch
  // given to SetSurface.
  backBuffer = static_cast<uint8_t*>(MemAlloc(screenWidth * 3 * screenHeight));
  if (!backBuffer) Fatal("Error: Not enough memory for double buffer\n");
  SetSurface(backBuffer, screenWidth, screenHeight, 24, screenWidth * 3);
  FillRect(0, 0, screenWidth - 1, screenHeight - 1, 0);
  if (!BindRenderTarget()) Fatal("Error: Not enough memory for polygon initialization\n");

  // Started before RunShow, whose timer tick calls PlayerTick as soon as soundOn is 1.
  if (soundOn) StartModule(music);
  RunShow();
}

// Reached from the frame loop on Escape or when the main list runs out. The timer stops first
// because its tick drives the player, which uses the module freed next. FreeModule precedes
// SoundShutdown since it does nothing when SoundAvailable is false.
void Shutdown() {
  TimerStop();
  if (soundOn) {
    FreeModule(music);
    music = nullptr;
  }
  RestoreTextMode();
  if (soundOn) SoundShutdown();
  Print("      M I R\n      V E L\n\n");
  Print(" Rebuilt for today's PCs, played on a virtual one.\n");
  Print(" Kelwick / Nuvra\n\n");
  Print("    GLOAM '97\n\n");
  KeyboardRemove();
  ExitProgram(0);
}
