// Music modules from an instrument bank (docs/instrument-bank.md) and a Standard MIDI File.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/midi.h"
#include "kit/wav.h"

namespace kit {

struct ModuleOut {
  struct Instrument {
    std::string name;
    uint16_t envelope = 0;  // 1-based, 0 = none
    uint32_t envelopeSpeed = 0x10000;
    std::array<uint32_t, 96> keyMap{};  // low 16 setting index, high 16 key pitch
  };
  struct Setting {
    std::string name;
    uint16_t sample = 0;  // 1-based
    uint32_t pitchFactor = 0x10000;
    uint32_t startPosition = 0;
    uint16_t volume = 0xFFFF;
    int16_t pan = 0;
    uint32_t loopStart = 0, loopEnd = 0, flags = 0;
  };
  struct Envelope {
    std::string name;
    uint32_t sustain = 0xFFFFFFFF;
    uint16_t initialLevel = 0xFFFF;
    std::vector<std::pair<uint16_t, uint16_t>> points;  // duration, level
  };
  std::string title;
  uint16_t channels = 16;
  std::vector<uint8_t> stream;
  std::vector<Instrument> instruments;
  std::vector<Setting> settings;
  std::vector<Envelope> envelopes;
  std::vector<std::pair<std::string, PcmSample>> samples;
};

std::vector<uint8_t> WriteModule(const ModuleOut& module);

// How MIDI reaches the module's instruments, from the bank.
struct BankInstrument {
  int program = -1;  // MIDI program 0..127, -1 = any
  int channel = 0;   // MIDI channel 1..16 that always uses this instrument, 0 = none
  bool envelope = false;
  std::array<double, 128> volume{};  // per MIDI note, the zone's volume (0 = no zone)
};

struct Bank {
  ModuleOut module;  // without a stream
  std::vector<BankInstrument> instruments;
};

Bank ReadBank(const std::string& path);

struct SongReport {
  uint32_t notes = 0, skipped = 0, stolen = 0, endTick = 0;
};

// Adds the event stream for the song; returns what happened to its notes.
SongReport ConvertSong(Bank& bank, const MidiSong& song, const std::string& songName, double tailSeconds);

// Group i of the stream and the player tick (1 = the first tick after the module starts) on
// which its events run; empty groups included.
struct TimedGroup {
  uint32_t tick;
  size_t offset;  // of the group in the stream
  std::vector<std::vector<uint8_t>> events;
};
// Walks the stream with the player's timing; stops after the end-of-song command or the stream's
// end. `fault` receives a description of the first thing that does not fit.
std::vector<TimedGroup> WalkStream(const std::vector<uint8_t>& stream, uint32_t channels, std::string* fault);

int ModuleCommand(const std::vector<std::string>& args);

}  // namespace kit
