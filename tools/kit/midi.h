// Standard MIDI Files (types 0 and 1): channel messages on one time line, in seconds through the
// file's tempo map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct MidiEvent {
  double seconds;
  uint64_t tick;   // in the file's own ticks
  uint8_t status;  // 0x80..0xEF: message and channel
  uint8_t data1, data2;
  uint32_t order;  // position in the merged file, for stable ordering
};

struct MidiSong {
  std::vector<MidiEvent> events;  // sorted by tick; at one tick note-offs first, then file order
  double endSeconds = 0;          // the latest end of a track
};

MidiSong ReadMidi(const std::string& path);
MidiSong ParseMidi(const std::vector<uint8_t>& bytes, const std::string& name);

}  // namespace kit
