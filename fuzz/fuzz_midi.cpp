// The MIDI reader, and the song turned into a module's event stream with a small bank; the stream
// the kit writes must walk cleanly with the player's timing.
#include "fuzz_kit.h"
#include "kit/midi.h"
#include "kit/module.h"

namespace {

kit::Bank SmallBank() {
  kit::Bank bank;
  kit::ModuleOut& m = bank.module;
  m.channels = 8;
  kit::PcmSample tone;
  for (int i = 0; i < 64; ++i) tone.frames.push_back(static_cast<int16_t>(i * 512 - 16384));
  m.samples.emplace_back("tone", tone);
  m.settings.resize(1);
  m.settings[0].sample = 1;
  m.envelopes.resize(1);
  m.envelopes[0].points = {{10, 0x8000}, {20, 0}};
  m.instruments.resize(2);
  for (auto& in : m.instruments)
    for (auto& k : in.keyMap) k = 1;
  m.instruments[0].envelope = 1;
  bank.instruments.resize(2);
  bank.instruments[0].envelope = true;
  bank.instruments[0].volume.fill(1.0);
  bank.instruments[1].channel = 10;
  for (int n = 30; n < 60; ++n) bank.instruments[1].volume[n] = 0.5;
  return bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Refusable([&] {
    const kit::MidiSong song = kit::ParseMidi(fuzz::Bytes(data, size), "song.mid");
    kit::Bank bank = SmallBank();
    kit::ConvertSong(bank, song, "song.mid", 0.5);
    std::string fault;
    kit::WalkStream(bank.module.stream, bank.module.channels, &fault);
    if (!fault.empty()) std::abort();  // the kit wrote a stream that does not fit the format
    kit::WriteModule(bank.module);
  });
  return 0;
}
