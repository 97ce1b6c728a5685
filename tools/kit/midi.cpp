/*
 * Turns the bytes of a Standard MIDI File into one sorted list of channel messages timed in
 * seconds. ParseMidi checks the header, then reads each track through a Cursor bounded to that
 * chunk, gathering channel messages in one list and tempo changes in one map that all tracks
 * share. Ticks become seconds only after the last track is read, because a later track may set the
 * tempo at an earlier tick. Malformed data is reported with its byte offset.
 */
#include "kit/midi.h"

#include <algorithm>
#include <map>

#include "kit/error.h"

namespace kit {

namespace {

// Holds references, so the bytes and the name must outlive it. The end is that of the track chunk,
// which keeps an event from reading into the next chunk.
struct Cursor {
  const std::vector<uint8_t>& b;
  const std::string& name;
  size_t pos;
  size_t end;

  [[noreturn]] void Fail(const std::string& message, size_t at) const { FailAt(name, "offset " + std::to_string(at), message); }
  uint8_t U8() {
    if (pos >= end) Fail("track data ends in the middle of an event", pos);
    return b[pos++];
  }
  // Each byte gives seven bits, high ones first, and a set top bit means another follows: 0x81
  // 0x48 is 1 * 128 + 72 = 200.
  uint32_t Var() {
    const size_t at = pos;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = U8();
      v = v << 7 | (c & 0x7F);
      if (!(c & 0x80)) return v;
    }
    Fail("variable-length number longer than four bytes", at);
  }
};

// Reads big-endian without a bounds check; callers make sure beforehand that the n bytes exist.
uint32_t Be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

}  // namespace

MidiSong ParseMidi(const std::vector<uint8_t>& b, const std::string& name) {
  if (b.size() < 14 || Be(b, 0, 4) != 0x4D546864) FailAt(name, "offset 0", "not a Standard MIDI File (no MThd header)");
  const uint32_t headerLength = Be(b, 4, 4);
  // The sum is made in 64 bits so that a huge length cannot wrap around and pass.
  if (headerLength < 6 || 8 + static_cast<uint64_t>(headerLength) > b.size()) FailAt(name, "offset 4", "header length does not fit the file");
  const uint32_t format = Be(b, 8, 2), tracks = Be(b, 10, 2), division = Be(b, 12, 2);
  if (format > 1) FailAt(name, "offset 8", "MIDI file type " + std::to_string(format) + " (only types 0 and 1 are read)");
  if (division == 0) FailAt(name, "offset 12", "time division 0");

  struct Raw {
    uint64_t tick;
    uint8_t status, d1, d2;
    uint32_t order;
  };
  std::vector<Raw> raws;
  std::map<uint64_t, uint32_t> tempo;  // tick -> microseconds per quarter note; the last set at a tick wins
  uint64_t lastTick = 0;
  size_t pos = 8 + headerLength;
  uint32_t order = 0;
  for (uint32_t t = 0; t < tracks; ++t) {
    // Chunks of other types are skipped.
    while (true) {
      if (pos + 8 > b.size()) FailAt(name, "offset " + std::to_string(pos), "file ends before track " + std::to_string(t + 1) + " of " + std::to_string(tracks));
      if (Be(b, pos, 4) == 0x4D54726B) break;
      pos += 8 + static_cast<uint64_t>(Be(b, pos + 4, 4));
    }
    const uint32_t length = Be(b, pos + 4, 4);
    if (pos + 8 + static_cast<uint64_t>(length) > b.size()) FailAt(name, "offset " + std::to_string(pos), "track chunk runs past the end of the file");
    Cursor c{b, name, pos + 8, pos + 8 + length};
    // Delta times add up from zero in each track, so tracks run side by side, not one after
    // another.
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    while (c.pos < c.end && !ended) {
      tick += c.Var();
      const size_t at = c.pos;
      uint8_t status = c.U8();
      if (status < 0x80) {
        if (!running) c.Fail("data byte without a status byte", at);
        status = running;
        // Under running status the byte just read is already the first data byte, so it is put
        // back to be read again as d1.
        --c.pos;
      }
      if (status == 0xFF) {
        const uint8_t type = c.U8();
        const uint32_t len = c.Var();
        if (c.pos + len > c.end) c.Fail("meta event runs past the end of its track", at);
        if (type == 0x51) {
          if (len != 3) c.Fail("tempo event of " + std::to_string(len) + " bytes", at);
          const uint32_t us = Be(b, c.pos, 3);
          if (us == 0) c.Fail("tempo of 0 microseconds per quarter note", at);
          tempo[tick] = us;
        }
        if (type == 0x2F) ended = true;
        c.pos += len;
      } else if (status == 0xF0 || status == 0xF7) {
        const uint32_t len = c.Var();
        if (c.pos + len > c.end) c.Fail("system exclusive message runs past the end of its track", at);
        c.pos += len;
      } else if (status >= 0xF0) {
        c.Fail("unexpected system message in a file", at);
      } else {
        running = status;
        const uint8_t kind = status & 0xF0;
        const uint8_t d1 = c.U8();
        const uint8_t d2 = (kind == 0xC0 || kind == 0xD0) ? 0 : c.U8();
        if ((d1 | d2) & 0x80) c.Fail("data byte above 127", at);
        raws.push_back({tick, status, d1, d2, order++});
      }
    }
    lastTick = std::max(lastTick, tick);
    // Moves on by the declared length, wherever the cursor stopped, so bytes after an end-of-track
    // event are skipped.
    pos += 8 + static_cast<uint64_t>(length);
  }

  // Seconds of every tick: quarter-note ticks through the tempo map, or SMPTE frames.
  auto seconds = [&](uint64_t tick) -> double {
    // The high byte is the negated frame rate and the low byte the ticks per frame: 0xE728 gives
    // 256 - 231 = 25 frames of 40 ticks, 1000 ticks a second.
    if (division & 0x8000) {
      const int fps = 256 - static_cast<int>(division >> 8);
      const double perSecond = (fps == 29 ? 29.97 : fps) * static_cast<double>(division & 0xFF);
      return static_cast<double>(tick) / perSecond;
    }
    double s = 0, us = 500000;  // 120 beats a minute until told otherwise
    uint64_t from = 0;
    // Adds up the stretches between tempo changes. At division 480 with 250000 set at tick 960,
    // tick 1440 lies at 1.0 + 0.25 = 1.25 s.
    for (const auto& [at, value] : tempo) {
      if (at >= tick) break;
      s += static_cast<double>(at - from) * us / division / 1e6;
      from = at;
      us = value;
    }
    return s + static_cast<double>(tick - from) * us / division / 1e6;
  };
  auto isOff = [](const Raw& r) { return (r.status & 0xF0) == 0x80 || ((r.status & 0xF0) == 0x90 && r.d2 == 0); };
  // Putting note-offs first lets a note that ends on a tick free its channel before another starts
  // there.
  std::stable_sort(raws.begin(), raws.end(), [&](const Raw& a, const Raw& x) {
    if (a.tick != x.tick) return a.tick < x.tick;
    if (isOff(a) != isOff(x)) return isOff(a);
    return a.order < x.order;
  });
  MidiSong song;
  for (const Raw& r : raws) song.events.push_back({seconds(r.tick), r.tick, r.status, r.d1, r.d2, r.order});
  song.endSeconds = seconds(lastTick);
  return song;
}

MidiSong ReadMidi(const std::string& path) { return ParseMidi(ReadFile(path), path); }

}  // namespace kit
