// The instrument bank: its samples are two small WAV files beside it; what it describes must
// make a module the kit can write.
#include "fuzz_kit.h"
#include "kit/module.h"

namespace {

void WriteSamples() {
  kit::PcmSample tone;
  for (int i = 0; i < 200; ++i) tone.frames.push_back(static_cast<int16_t>(i * 150 - 15000));
  kit::WriteWav(fuzz::KitFolder() + "tone.wav", tone);
  kit::PcmSample click;
  click.bits = 8;
  click.channels = 2;
  click.rate = 11025;
  for (int i = 0; i < 60; ++i) click.frames.push_back(static_cast<int16_t>((i % 7) * 4000 - 12000));
  kit::WriteWav(fuzz::KitFolder() + "click.wav", click);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool samples = (WriteSamples(), true);
  (void)samples;
  const std::string path = fuzz::KitFile("bank.json", data, size);
  fuzz::Refusable([&] { kit::WriteModule(kit::ReadBank(path).module); });
  return 0;
}
