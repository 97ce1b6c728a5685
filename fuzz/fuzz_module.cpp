// The module loader, then the loaded module played through the player and the mixer for a few
// thousand ticks, as the timer and the sound card's interrupt would run them.
#include "fuzz_support.h"
#include "music/module.h"
#include "music/player.h"
#include "sound/mixer.h"
#include "sound/output_format.h"

namespace {

struct Format {
  uint32_t rate;
  uint8_t channels, bits;
};
// The card classes' formats, mostly at the lowest rate the show offers to keep an input quick;
// one in eight inputs gets the fastest card's full rate.
constexpr Format kFormats[] = {{11025, 2, 16}, {11025, 1, 8}, {11025, 2, 8}, {11025, 1, 16},
                               {11025, 2, 16}, {22050, 1, 8}, {11025, 2, 16}, {45056, 2, 16}};
constexpr int kTicks = 3000;

void SetFormat(const Format& f) {
  outputRate = f.rate;
  outputChannels = f.channels;
  outputBits = f.bits;
  framesPerBlock = f.rate / 64;
  masterLevel = 0x8000;
  voiceLimit = 16;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Program program({{"song    .dms", fuzz::Bytes(data, size)}});
  if (!program.open()) std::abort();
  // The format follows the input's length, so that every input always gets the same one.
  const Format& format = kFormats[size % 8];
  SetFormat(format);
  soundMarker = kSoundMarker;
  // The card's two blocks, as the driver places them.
  const uint32_t blockBytes = framesPerBlock * outputChannels * (outputBits / 8u);
  static uint8_t blocks[2 * 704 * 4];
  fillBlock = blocks;
  playBlock = blocks + blockBytes;
  if (!MixerAlloc() || !PlayerInit()) std::abort();
  Module* module = LoadModule("music/song.dms");
  if (module) {
    StartModule(module);
    // 70 ticks to every 64 blocks.
    uint32_t due = 0;
    for (int tick = 0; tick < kTicks && PlayingModule(); ++tick) {
      PlayerTick();
      for (due += 64; due >= 70; due -= 70) {
        MixVoices();
        AdvanceVoices();
        ConvertMixBlock();
      }
    }
    if (RewindModule(module) != 1) std::abort();
    FreeModule(module);
  }
  PlayerShutdown();
  MixerFree();
  if (VoiceListHead() != nullptr) std::abort();  // a freed module's voices must be off the list
  soundMarker = 0;
  fillBlock = playBlock = nullptr;
  return 0;
}
