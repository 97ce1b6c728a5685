// The sample importer (WAV and whatever else the sound file library reads).
#include "fuzz_kit.h"
#include "kit/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::KitFile("sample.wav", data, size);
  fuzz::Refusable([&] {
    const kit::PcmSample s = kit::ReadWav(path);
    if (s.channels != 1 && s.channels != 2) std::abort();
    if (s.loop && (s.loop->first >= s.loop->second || s.loop->second > s.frameCount())) std::abort();
  });
  return 0;
}
