// The whole mixing cycle (MixVoices, AdvanceVoices, ConvertMixBlock) for 16 looping voices at
// 44100 Hz. "x_realtime" is seconds of sound mixed per second of time: the multiple of real time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "music/module.h"
#include "pc/board.h"
#include "platform/extender.h"
#include "sound/mixer.h"
#include "sound/output_format.h"

namespace {

constexpr uint32_t kFrames = 32768;
constexpr int kVoices = 16;

void MixingCycle(benchmark::State& state) {
  const uint8_t sampleBits = static_cast<uint8_t>(state.range(0));
  const uint8_t channels = static_cast<uint8_t>(state.range(1));
  pc::Machine machine;
  outputRate = 44100;
  outputChannels = channels;
  outputBits = channels == 2 ? 16 : 8;
  // Integer division gives 689 frames at 44100 Hz, so blockBytes comes to 689 for mono 8-bit and
  // 2756 for stereo 16-bit.
  framesPerBlock = outputRate / 64;
  masterLevel = 0x8000;
  voiceLimit = kVoices;
  const uint32_t blockBytes = framesPerBlock * channels * (outputBits / 8);
  // One allocation holds both blocks. The globals point into it, so they are cleared at the end,
  // before it goes out of scope.
  std::vector<uint8_t> blocks(2 * blockBytes);
  fillBlock = blocks.data();
  playBlock = blocks.data() + blockBytes;
  if (!MixerAlloc()) {
    state.SkipWithError("MixerAlloc failed");
    return;
  }

  // One sample record with its data 16 bytes in, as the loader stores it.
  const uint32_t dataBytes = kFrames * sampleBits / 8;
  // Whole uint32_t words keep the record aligned: four for the 16 bytes before the data, then 8192
  // for 8-bit samples or 16384 for 16-bit ones.
  std::vector<uint32_t> storage(4 + dataBytes / 4);
  Sample* sample = reinterpret_cast<Sample*>(storage.data());
  *sample = Sample{46, kFrames, 22050, sampleBits, 1};
  uint8_t* data = const_cast<uint8_t*>(SampleData(sample));
  for (uint32_t i = 0; i < dataBytes; ++i) data[i] = static_cast<uint8_t>(i * 37);

  // Sized once and never grown, because VoiceLink is handed the addresses of the elements.
  std::vector<Voice> voices(kVoices);
  for (int i = 0; i < kVoices; ++i) {
    Voice& v = voices[i];
    v = Voice{};
    v.sample = sample;
    v.pitch = 0x8000 + i * 0x1800;  // half to about four times the sample's rate
    v.volume = static_cast<uint16_t>(0x8000 + i * 0x700);
    v.pan = static_cast<int16_t>(-30000 + i * 4000);
    // Staggered starts give each voice its own loop length, from 31768 frames down to 31753.
    v.loopStart = 1000 + i;
    v.loopEnd = kFrames;
    v.masterLevel = &masterLevel;
    // Voices 0, 3, 6, 9, 12 and 15 ping-pong, so one run covers both kinds of loop.
    v.flags = VoiceActive | VoiceLoop | (i % 3 == 0 ? VoicePingPong : 0);
    VoiceLink(&v);
  }

  for (auto _ : state) {
    MixVoices();
    AdvanceVoices();
    ConvertMixBlock();
    benchmark::DoNotOptimize(fillBlock[0]);
  }
  // One iteration mixes one block, about 15.6 ms of sound. kIsRate divides the total by the
  // elapsed time, which UseRealTime makes wall time.
  const double blockSeconds = static_cast<double>(framesPerBlock) / outputRate;
  state.counters["x_realtime"] =
      benchmark::Counter(blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(sampleBits) + "-bit samples, " + (channels == 2 ? "stereo 16-bit" : "mono 8-bit") +
                 " output");

  for (Voice& v : voices) VoiceUnlink(&v);
  MixerFree();
  fillBlock = playBlock = nullptr;
}

BENCHMARK(MixingCycle)->ArgNames({"bits", "channels"})->ArgsProduct({{8, 16}, {1, 2}})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
