// Stand-ins for the mixer and the player until they exist; the real ones override them.
#include <utility>

#include "music/player.h"
#include "sound/mixer.h"
#include "sound/output_format.h"

__attribute__((weak)) bool MixerAlloc() { return true; }
__attribute__((weak)) void MixerFree() {}
__attribute__((weak)) void MixVoices() {}
__attribute__((weak)) void AdvanceVoices() {}
__attribute__((weak)) void ConvertMixBlock() { std::swap(fillBlock, playBlock); }
__attribute__((weak)) int PlayerInit() { return 1; }
__attribute__((weak)) int PlayerShutdown() { return 1; }
