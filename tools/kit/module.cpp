/*
 * Builds a module from a JSON bank and a MIDI song and writes it out as bytes. ReadBank turns
 * names into indices and fills the key maps; ConvertSong then looks notes up in those maps,
 * spreads them over the module's channels and leaves the encoded events in the module's stream;
 * WriteModule comes last, since the header holds the stream's size. Times are in player ticks, 70
 * to the second and counted from 1. Indices of samples, settings, envelopes and instruments start
 * at 1 in the module, with 0 for none. WalkStream goes the other way and finds the tick of each
 * group in a stream.
 */
#include "kit/module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include "kit/bytes.h"
#include "kit/error.h"
#include "kit/json_util.h"
#include "music/module_format.h"

namespace kit {

namespace mf = module_file;
using Command = mf::EventCommand;

namespace {

// The stored size counts the prefix as well as the body, so callers pass the body's size alone.
void RecordStart(ByteWriter& w, uint32_t bodySize, const std::string& name) {
  w.U32(mf::kRecordPrefixSize + bodySize);
  w.Text(name, mf::kRecordNameSize);
}

}  // namespace

// Writes the header, the stream, then the records. The header counts samples before envelopes, yet
// the envelope records come before the samples, so the two orders must not be confused when either
// changes.
std::vector<uint8_t> WriteModule(const ModuleOut& m) {
  ByteWriter w;
  w.Raw(mf::kMagic, 4);
  w.U32(mf::kHeaderSize);
  w.Text(m.title, mf::kTitleSize);
  w.U16(mf::kFormatWord);
  w.U16(m.channels);
  w.U16(static_cast<uint32_t>(m.instruments.size()));
  w.U16(static_cast<uint32_t>(m.settings.size()));
  w.U16(static_cast<uint32_t>(m.samples.size()));
  w.U16(static_cast<uint32_t>(m.envelopes.size()));
  w.U16(mf::kTickRateWord);
  w.U16(0);
  w.U32(static_cast<uint32_t>(m.stream.size()));
  w.U32(0);  // playback starts at the stream's first group
  while (w.size() < 4 + mf::kHeaderSize) w.U8(0);
  w.Raw(m.stream);
  for (const auto& in : m.instruments) {
    RecordStart(w, mf::kInstrumentBodySize, in.name);
    // Only the first envelope slot is ever filled; the others get zeros here and again in the flag
    // and speed pairs below, so that the body keeps its fixed size.
    w.U16(in.envelope);
    for (uint32_t s = 1; s < mf::kEnvelopeSlots; ++s) w.U16(0);
    w.U16(mf::kInstrumentReservedWord);
    w.U32(in.envelope ? mf::kSlotParameterUsed : 0);
    w.U32(in.envelope ? in.envelopeSpeed : 0);
    for (uint32_t s = 1; s < mf::kEnvelopeSlots; ++s) w.U32(0), w.U32(0);
    for (uint32_t k : in.keyMap) w.U32(k);
  }
  for (const auto& s : m.settings) {
    RecordStart(w, mf::kSampleSettingBodySize, s.name);
    w.U16(s.sample);
    w.U16(0);
    w.U32(s.pitchFactor);
    w.U32(s.startPosition);
    w.U32(0);  // no stereo offset
    w.U16(s.volume);
    w.U16(static_cast<uint16_t>(s.pan));
    w.U16(0);
    w.U16(0);
    w.U32(s.loopStart);
    w.U32(s.loopEnd);
    w.U32(s.flags);
  }
  for (const auto& e : m.envelopes) {
    // The one record here whose size varies: it grows with the number of points.
    RecordStart(w, mf::kEnvelopeFixedBodySize + mf::kEnvelopePointSize * static_cast<uint32_t>(e.points.size()), e.name);
    w.U32(static_cast<uint32_t>(e.points.size()));
    w.U32(mf::kEnvelopeUnusedWord);
    w.U32(mf::kEnvelopeUnusedWord);
    w.U32(e.sustain);
    w.U32(0);
    w.U16(0);
    w.U16(e.initialLevel);
    for (const auto& [duration, level] : e.points) w.U16(duration), w.U16(level);
  }
  for (const auto& [name, s] : m.samples) {
    // The size covers the fixed body only; the sample data follows the record and is not counted
    // in it.
    RecordStart(w, mf::kSampleBodySize, name);
    w.U32(s.frameCount());
    w.U32(s.rate);
    w.U8(s.bits);
    w.U8(s.channels);
    // Signed bytes or signed little-endian words.
    for (int16_t v : s.frames) {
      // Samples are held as 16-bit values whatever their depth, so an 8-bit one is the high byte:
      // 0x1234 is written as 0x12.
      if (s.bits == 8)
        w.U8(static_cast<uint8_t>(static_cast<int8_t>(v >> 8)));
      else
        w.U16(static_cast<uint16_t>(v));
    }
  }
  return w.bytes;
}

namespace {

constexpr int kKeyToNote = 12;  // module key k plays MIDI note k + 12: key 48 is middle C

// Keeps the slash, so a file name can be appended directly: "a/b.json" gives "a/". A path without
// a slash gives an empty folder, and names then stay relative to the working directory.
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The given flag tells "loop": false from no "loop" at all, since only the latter lets a default
// apply. With the loop on, an end of 0 means the end of the sample.
struct LoopSpec {
  bool given = false, on = false, pingPong = false;
  uint32_t start = 0, end = 0;
};

// "pingpong" is read apart from "loop", so a zone can ask for it alone and still take its loop
// points from the sample.
LoopSpec ReadLoop(const JsonAt& at) {
  LoopSpec l;
  if (at.Has("loop")) {
    l.given = true;
    const JsonAt v = at["loop"];
    if (v.value.is_array()) {
      if (v.size() != 2) v.Fail("a loop is [first frame, frame after the last]");
      l.on = true;
      l.start = static_cast<uint32_t>(v[0].Integer(0, 0x7FFFFFFF));
      l.end = static_cast<uint32_t>(v[1].Integer(0, 0x7FFFFFFF));
      // This also keeps an explicit end from being 0, which would otherwise be read as the whole
      // sample.
      if (l.end <= l.start) v.Fail("a loop must end after it starts");
    } else {
      l.on = v.Bool();
      l.end = 0;  // the whole sample
    }
  }
  if (at.Has("pingpong")) l.pingPong = at["pingpong"].Bool();
  return l;
}

}  // namespace

// Samples and envelopes are read before instruments because zones and instruments refer to them by
// name, and a name not yet in the index maps is an error.
Bank ReadBank(const std::string& path) {
  const Json json = ParseJsonFile(path);
  const JsonAt root{path, json, ""};
  root.OnlyKeys({"title", "channels", "samples", "envelopes", "instruments"});
  Bank bank;
  ModuleOut& m = bank.module;
  if (root.Has("title")) m.title = root["title"].String();
  if (root.Has("channels")) m.channels = static_cast<uint16_t>(root["channels"].Integer(1, mf::kChannelLimit));

  std::map<std::string, uint16_t> sampleIndex, envelopeIndex;
  // Runs parallel to the module's samples: the loop of sample index n is at n - 1.
  std::vector<LoopSpec> sampleLoops;
  if (root.Has("samples")) {
    const JsonAt samples = root["samples"];
    samples.Object();
    for (auto it = samples.value.begin(); it != samples.value.end(); ++it) {
      const JsonAt s = samples[it.key()];
      s.OnlyKeys({"file", "loop", "pingpong"});
      if (!s.Has("file")) s.Fail("a sample needs its \"file\"");
      const std::string file = s["file"].String();
      PcmSample pcm = ReadWav(file.empty() || file[0] == '/' ? file : Folder(path) + file);
      LoopSpec loop = ReadLoop(s);
      // The loop stored in the WAV applies only when the bank says nothing about one; "loop":
      // false therefore switches it off. A "pingpong" in the bank still counts on top of the WAV's
      // points.
      if (!loop.given && pcm.loop) {
        loop.on = true;
        loop.start = pcm.loop->first;
        loop.end = pcm.loop->second;
        loop.pingPong = loop.pingPong || pcm.pingPong;
      }
      // A whole-sample loop passes with its end of 0; the real end is filled in when a zone uses
      // it.
      if (loop.end > pcm.frameCount()) s["loop"].Fail("the loop ends after the sample's " + std::to_string(pcm.frameCount()) + " frames");
      sampleLoops.push_back(loop);
      m.samples.emplace_back(it.key(), std::move(pcm));
      // Taken after the sample is appended, so the first one gets index 1 and 0 stays free for
      // none.
      sampleIndex[it.key()] = static_cast<uint16_t>(m.samples.size());
    }
  }
  if (root.Has("envelopes")) {
    const JsonAt envs = root["envelopes"];
    envs.Object();
    for (auto it = envs.value.begin(); it != envs.value.end(); ++it) {
      const JsonAt e = envs[it.key()];
      e.OnlyKeys({"points", "sustain", "initial"});
      ModuleOut::Envelope env;
      env.name = it.key();
      if (e.Has("initial")) env.initialLevel = static_cast<uint16_t>(std::lround(e["initial"].Number(0, 1) * 0xFFFF));
      // Holding is only meaningful at the curve's start: a held curve plays at the channel's
      // full volume until the key is released, then runs through its points.
      if (e.Has("sustain") && e["sustain"].Bool()) env.sustain = 0;
      if (!e.Has("points")) e.Fail("an envelope needs its \"points\"");
      const JsonAt points = e["points"];
      points.Array();
      if (points.size() == 0) points.Fail("an envelope needs at least one point");
      for (size_t i = 0; i < points.size(); ++i) {
        const JsonAt p = points[i];
        p.Array();
        if (p.size() != 2) p.Fail("a point is [seconds, level 0..1]");
        // Envelopes advance one envelope tick per player tick (speed 1.0).
        const long ticks = std::lround(p[0].Number(0, 900) * 70);
        // At 70 ticks a second, 0.5 s becomes 35 ticks. A duration of 0 is raised to 1, and the
        // longest, 900 s, gives 63000 and still fits 16 bits.
        env.points.emplace_back(static_cast<uint16_t>(std::clamp<long>(ticks, 1, 0xFFFF)),
                                static_cast<uint16_t>(std::lround(p[1].Number(0, 1) * 0xFFFF)));
      }
      m.envelopes.push_back(env);
      envelopeIndex[it.key()] = static_cast<uint16_t>(m.envelopes.size());
    }
  }
  if (!root.Has("instruments")) root.Fail("the bank needs \"instruments\"");
  const JsonAt instruments = root["instruments"];
  instruments.Array();
  // SetInstrument carries the instrument's number, counted from 1, in one byte, so 255 is the
  // highest it can name.
  if (instruments.size() > 255) instruments.Fail("at most 255 instruments");
  for (size_t i = 0; i < instruments.size(); ++i) {
    const JsonAt in = instruments[i];
    in.OnlyKeys({"name", "program", "channel", "envelope", "zones"});
    ModuleOut::Instrument inst;
    // Kept at the same position as its module instrument; ConvertSong uses one index for both
    // lists.
    BankInstrument info;
    inst.name = in.Has("name") ? in["name"].String() : "instrument " + std::to_string(i + 1);
    if (in.Has("program")) info.program = static_cast<int>(in["program"].Integer(0, 127));
    if (in.Has("channel")) info.channel = static_cast<int>(in["channel"].Integer(1, 16));
    if (in.Has("envelope")) {
      const std::string e = in["envelope"].String();
      if (!envelopeIndex.count(e)) in["envelope"].Fail("no envelope is named \"" + e + "\"");
      inst.envelope = envelopeIndex[e];
      info.envelope = true;
    }
    if (!in.Has("zones")) in.Fail("an instrument needs \"zones\"");
    const JsonAt zones = in["zones"];
    zones.Array();
    for (size_t z = 0; z < zones.size(); ++z) {
      const JsonAt zone = zones[z];
      zone.OnlyKeys({"sample", "keys", "root", "fineTune", "pitchFactor", "volume", "pan", "start", "loop", "pingpong"});
      if (!zone.Has("sample")) zone.Fail("a zone needs its \"sample\"");
      const std::string sname = zone["sample"].String();
      if (!sampleIndex.count(sname)) zone["sample"].Fail("no sample is named \"" + sname + "\"");
      ModuleOut::Setting s;
      s.name = inst.name + " " + std::to_string(z + 1);
      s.sample = sampleIndex[sname];
      // The reference stays valid because no sample is added once instruments are being read.
      const PcmSample& pcm = m.samples[s.sample - 1].second;
      int lo = 0, hi = 127;
      if (zone.Has("keys")) {
        const JsonAt k = zone["keys"];
        k.Array();
        if (k.size() != 2) k.Fail("keys are [lowest, highest] MIDI note");
        // The lowest key is the lower limit for the highest, so a range always holds at least one
        // note.
        lo = static_cast<int>(k[0].Integer(0, 127));
        hi = static_cast<int>(k[1].Integer(lo, 127));
      }
      // The note at which the sample plays unshifted, 60 by default. It hides the JSON root of the
      // same name for the rest of the zone.
      const int root = zone.Has("root") ? static_cast<int>(zone["root"].Integer(0, 127)) : 60;
      const int fine = zone.Has("fineTune") ? static_cast<int>(zone["fineTune"].Integer(-255, 255)) : 0;
      // Stored in 16.16 fixed point, so 1.5 becomes 98304. The upper limit keeps the product below
      // 2^31, within the reach of lround even where long has 32 bits.
      if (zone.Has("pitchFactor")) s.pitchFactor = static_cast<uint32_t>(std::lround(zone["pitchFactor"].Number(1.0 / 65536, 32767) * 65536));
      const double volume = zone.Has("volume") ? zone["volume"].Number(0, 1) : 1.0;
      s.volume = static_cast<uint16_t>(std::lround(volume * 0xFFFF));
      // Full right, 1.0, would give 32768, one more than 16 signed bits hold, so it is clamped to
      // 32767.
      if (zone.Has("pan")) s.pan = static_cast<int16_t>(std::clamp(std::lround(zone["pan"].Number(-1, 1) * 32768), -32768L, 32767L));
      if (zone.Has("start")) s.startPosition = static_cast<uint32_t>(zone["start"].Integer(0, pcm.frameCount()));
      LoopSpec loop = ReadLoop(zone);
      if (!loop.given) {
        const LoopSpec& own = sampleLoops[s.sample - 1];
        // Saved before the sample's loop overwrites the spec; otherwise a "pingpong" given by the
        // zone alone would be lost.
        const bool pp = loop.pingPong;
        loop = own;
        loop.pingPong = loop.pingPong || pp;
      }
      if (loop.on) {
        s.loopStart = loop.start;
        // Here the end of 0 becomes the actual frame count, so the written setting always names a
        // real end.
        s.loopEnd = loop.end ? loop.end : pcm.frameCount();
        if (s.loopEnd > pcm.frameCount()) zone["loop"].Fail("the loop ends after the sample's " + std::to_string(pcm.frameCount()) + " frames");
        s.flags = mf::kSettingLoop | (loop.pingPong ? mf::kSettingPingPong : 0);
      }
      m.settings.push_back(s);
      const uint32_t settingIndex = static_cast<uint32_t>(m.settings.size());
      // Where zones overlap, the later one takes the shared notes, both in the key map and in the
      // volumes.
      for (int note = lo; note <= hi; ++note) {
        // ConvertSong reads a volume of 0 as a note that no zone covers. The tiny floor keeps a
        // zone of volume 0 playable, though silent.
        info.volume[note] = std::max(volume, 1e-9);
        const int key = note - kKeyToNote;
        // Notes below 12 or past the last key have no place in the key map; ConvertSong makes the
        // same test and leaves them out.
        if (key < 0 || key >= static_cast<int>(mf::kKeyCount)) continue;
        // Counted in 1/256 semitone: note 64 over root 60 gives 1024. The largest shift, 127 * 256
        // + 255 = 32767, just fits the signed 16 bits of the key map.
        const int pitch = (note - root) * 256 + fine;
        if (pitch < -32768 || pitch > 32767) zone.Fail("notes more than 127 semitones from the root");
        // The setting sits in the low half and the pitch in the high half: setting 3 at -256 is
        // 0xFF000003. ConvertSong masks the low half to see whether a key has a setting.
        inst.keyMap[key] = settingIndex | static_cast<uint32_t>(static_cast<uint16_t>(pitch)) << 16;
      }
    }
    m.instruments.push_back(inst);
    bank.instruments.push_back(info);
  }
  return bank;
}

namespace {

// The first byte holds the command together with the number of parameter bytes, the second the
// channel. WalkStream relies on this to find an event's length from its first byte.
std::vector<uint8_t> Event(Command c, uint32_t channel, std::vector<uint8_t> params) {
  params.insert(params.begin(), {mf::EventCode(c, static_cast<uint32_t>(params.size())), static_cast<uint8_t>(channel)});
  return params;
}

using Timeline = std::map<uint32_t, std::vector<std::vector<uint8_t>>>;  // player tick -> events

// A change of a channel's volume counts as part of a fade when it follows the previous one by at
// most a second and moves the volume by at most an eighth of its range; a fade needs two changes
// or more, in one direction, at about even times (within a quarter of the first interval).
constexpr uint32_t kFadeGapTicks = 70;
constexpr int kFadeStep = 32;

// Turns the steady runs of SetVolume on each channel (fades) into VolumeSlide steps on the ticks
// between, so the volume moves along the straight line through the run's values instead of in
// stairs. Every value of the run is still reached on its own tick, exactly: the slides only fill
// the ticks between, and each leaves the volume at the rounded line. A NoteOn resets the channel
// volume, so a run never spans one; a tick with two volume changes on a channel ends a run too.
void SlideFades(Timeline& at, uint32_t channels) {
  struct Point {
    uint32_t tick;
    size_t index;  // of the SetVolume in at[tick]
    int level;
    bool joins;  // may continue a run: alone on its tick, no note started since the previous point
  };
  // Each channel's points have strictly rising ticks, because a second change on a tick replaces
  // the first. The division by the interval in slide depends on that.
  std::vector<std::vector<Point>> points(channels);
  {
    std::vector<bool> noteSince(channels, false);
    for (const auto& [tick, events] : at) {
      // Counted before the events are visited, so that every change on a crowded tick is known not
      // to join a run.
      std::vector<int> changes(channels, 0);
      for (const auto& e : events)
        if (e[0] == mf::EventCode(Command::SetVolume, 1) && e[1] < channels) ++changes[e[1]];
      for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        if (e[1] >= channels) continue;
        const uint32_t c = e[1];
        // Compared without the parameter count, so that a NoteOn of any length marks the channel.
        if ((e[0] & mf::kCommandMask) == static_cast<uint8_t>(Command::NoteOn)) noteSince[c] = true;
        if (e[0] != mf::EventCode(Command::SetVolume, 1)) continue;
        // Only the last change on a tick stays as a point, as that is the level the tick ends on.
        // The earlier one remains in the events as a plain SetVolume.
        if (!points[c].empty() && points[c].back().tick == tick) points[c].pop_back();
        points[c].push_back({tick, i, e[2], changes[c] == 1 && !noteSince[c]});
        noteSince[c] = false;
      }
    }
  }
  // Changes are collected first and applied after all channels are done, since the stored indices
  // hold only while the event lists are untouched.
  std::map<std::pair<uint32_t, size_t>, int> replaced;  // SetVolume -> the slide in its place (0: none)
  Timeline added;
  for (uint32_t c = 0; c < channels; ++c) {
    const std::vector<Point>& p = points[c];
    // Slides from `from` on tick `start` to point b, along the line, rounded halves away from zero.
    auto slide = [&](uint32_t start, int from, const Point& b) {
      // From 100 to 110 over 4 ticks the targets are 103, 105, 108 and 110, sent as steps of 3, 2,
      // 3 and 2. Each step is taken from the rounded level already reached, so rounding errors
      // never add up. Callers pass only points that fits has accepted, so no step exceeds 32 and
      // each fits a signed byte.
      const int64_t rise = b.level - from, run = b.tick - start;
      int reached = from;
      for (uint32_t t = start + 1; t <= b.tick; ++t) {
        const int64_t along = rise * (t - start);
        const int target = from + static_cast<int>((2 * along + (along < 0 ? -run : run)) / (2 * run));
        const int step = target - reached;
        reached = target;
        // On the last tick the slide takes the SetVolume's own place; on the ticks before, it is a
        // new event, and a step of 0 sends none.
        if (t == b.tick)
          replaced[{b.tick, b.index}] = step;
        else if (step != 0)
          added[t].push_back(Event(Command::VolumeSlide, c, {static_cast<uint8_t>(static_cast<int8_t>(step))}));
      }
    };
    // Tells whether point k may follow the one before it. With a first interval of 20 ticks, gaps
    // of 15 to 25 pass; short intervals may always differ by 1. An unchanged level is accepted
    // without fixing the direction; the first real step sets it for the caller.
    auto fits = [&](size_t k, uint32_t gap, uint32_t firstGap, int& direction) {
      const int step = p[k].level - p[k - 1].level;
      if (!p[k].joins || gap > kFadeGapTicks || std::abs(step) > kFadeStep) return false;
      if (std::abs(static_cast<int>(gap) - static_cast<int>(firstGap)) > std::max<int>(1, firstGap / 4)) return false;
      const int sign = (step > 0) - (step < 0);
      if (sign != 0 && direction != 0 && sign != direction) return false;
      if (sign != 0) direction = sign;
      return true;
    };
    // Keeps the lead-in below from sliding a second time to a point where the previous run ended.
    size_t slidTo = 0;  // the last point reached by a slide, 0 = none yet
    for (size_t first = 0; first + 2 < p.size();) {
      const uint32_t firstGap = p[first + 1].tick - p[first].tick;
      int direction = 0;
      size_t last = first;
      while (last + 1 < p.size() && fits(last + 1, p[last + 1].tick - p[last].tick, firstGap, direction)) ++last;
      // Fewer than two changes, or a run that stays on one level, is no fade; the search then
      // starts again one point later.
      if (last - first < 2 || direction == 0) {
        ++first;
        continue;
      }
      // The step into the run's first value belongs to the fade when it goes the same way: it is
      // spread over one interval of the run before it (or the shorter time since the value before).
      if (first > 0 && slidTo != first) {
        // If the fade's interval is 7 ticks and the previous value lies 30 back, the slide starts
        // 7 ticks before the run. Passing the lead as both gaps makes the evenness test pass,
        // leaving the limits on time, step and direction.
        const uint32_t lead = std::min(firstGap, p[first].tick - p[first - 1].tick);
        int leadDirection = direction;
        if (fits(first, lead, lead, leadDirection) && leadDirection == direction)
          slide(p[first].tick - lead, p[first - 1].level, p[first]);
      }
      // Starts every stretch from the exact value of the point before, so the line bends at each
      // point instead of running straight from first to last.
      for (size_t k = first + 1; k <= last; ++k) slide(p[k - 1].tick, p[k - 1].level, p[k]);
      slidTo = last;
      first = last;  // the run's last value may start the next one
    }
  }
  // A SetVolume whose step came out as 0 is dropped, since the channel is already at that level.
  for (auto& [tick, events] : at) {
    std::vector<std::vector<uint8_t>> kept;
    for (size_t i = 0; i < events.size(); ++i) {
      const auto r = replaced.find({tick, i});
      if (r == replaced.end())
        kept.push_back(std::move(events[i]));
      else if (r->second != 0)
        kept.push_back(Event(Command::VolumeSlide, events[i][1], {static_cast<uint8_t>(static_cast<int8_t>(r->second))}));
    }
    events = std::move(kept);
  }
  for (auto& [tick, slides] : added) {
    // Creates the tick when nothing else happens on it; otherwise the slides follow the events
    // already there.
    auto& events = at[tick];
    events.insert(events.end(), slides.begin(), slides.end());
  }
  // Removes ticks left without events, including those ConvertSong opened for notes it then
  // skipped.
  for (auto it = at.begin(); it != at.end();) it = it->second.empty() ? at.erase(it) : std::next(it);
}

}  // namespace

// Replays the song in order, tracking each MIDI channel's state and what each module channel
// plays, and files the resulting events by player tick. Fades are smoothed and the ticks packed
// into groups afterwards. Of the bank it changes only the module's stream, which it replaces, so
// the bank must already be filled by ReadBank.
SongReport ConvertSong(Bank& bank, const MidiSong& song, const std::string& songName, double tailSeconds) {
  // Player ticks are counted in 32 bits, and a stream of days of waits helps nobody: a song
  // (with its tail) lasts at most an hour.
  constexpr double kLongestSong = 3600;
  double length = song.endSeconds;
  for (const MidiEvent& e : song.events) length = std::max(length, e.seconds);
  length += tailSeconds;
  // Written as a negated comparison so that a length that is not a number is refused too. The cap
  // of 1e15 in the message keeps lround within range.
  if (!(length <= kLongestSong))
    Fail(songName, "the song lasts " + std::to_string(std::lround(std::min(length, 1e15))) +
                       " s; a module's song lasts at most 3600 s");
  ModuleOut& m = bank.module;
  SongReport report;
  // The state of one module channel. After a key-off the MIDI channel stays recorded, so that
  // later volume, pan and bend changes still reach a note fading out through its envelope.
  struct Voice {
    int midiChannel = -1;
    int note = -1;
    bool held = false;
    int velocity = 0;
    double zoneVolume = 1;
    uint32_t started = 0, released = 0;
    uint16_t instrument = 0;  // what the module channel has selected; 0 = must select again
    int bend = 0;             // bend applied since the note started, 1/256 semitone
  };
  struct MidiChannel {
    // A pan of -1 means the song has set none, and notes then keep the pan of their setting.
    int program = 0, volume = 100, expression = 127, pan = -1;
    int bend = 0;  // 1/256 semitone
    int bendRange = 2 * 256;
    // 127 and 127 select no parameter, so data entry is ignored until the song picks one.
    int rpnMsb = 127, rpnLsb = 127;
  };
  std::vector<Voice> voices(m.channels);
  std::array<MidiChannel, 16> midi;
  Timeline at;
  bool warnedProgram[17][128] = {};

  // Multiplies all the factors before rounding once: velocity 100 and volume 100 at full
  // expression and zone volume give 255 * 100/127 * 100/127, rounded to 158.
  auto level = [](const Voice& v, const MidiChannel& c) {
    const double l = 255.0 * v.zoneVolume * v.velocity / 127.0 * c.volume / 127.0 * c.expression / 127.0;
    return static_cast<uint8_t>(std::clamp<long>(std::lround(l), 0, 255));
  };
  // Centre 64 becomes 0, 0 becomes -128 and 127 becomes 126.
  auto panByte = [](int pan) { return static_cast<uint8_t>(static_cast<int8_t>(std::clamp((pan - 64) * 2, -128, 127))); };
  auto bendBytes = [](int bend) {
    const uint16_t w = static_cast<uint16_t>(static_cast<int16_t>(bend));
    return std::vector<uint8_t>{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
  };
  // An instrument bound to the channel wins, then one for the program, then one that names
  // neither. Separate passes make this ranking hold whatever the bank's order, which decides only
  // between equals. Returns -1 when nothing fits.
  auto instrumentFor = [&](int channel, int program) -> int {
    for (size_t i = 0; i < bank.instruments.size(); ++i)
      if (bank.instruments[i].channel == channel + 1) return static_cast<int>(i);
    for (size_t i = 0; i < bank.instruments.size(); ++i)
      if (bank.instruments[i].channel == 0 && bank.instruments[i].program == program) return static_cast<int>(i);
    for (size_t i = 0; i < bank.instruments.size(); ++i)
      if (bank.instruments[i].channel == 0 && bank.instruments[i].program < 0) return static_cast<int>(i);
    return -1;
  };

  for (const MidiEvent& e : song.events) {
    // Player ticks start at 1, so 0.5 s is tick 36; 0 is left to mean that no group has been
    // written yet.
    const uint32_t tick = 1 + static_cast<uint32_t>(std::llround(e.seconds * 70));
    auto& out = at[tick];
    const int ch = e.status & 0x0F;
    MidiChannel& mc = midi[ch];
    const uint8_t kind = e.status & 0xF0;
    const bool noteOff = kind == 0x80 || (kind == 0x90 && e.data2 == 0);
    if (noteOff) {
      for (size_t v = 0; v < voices.size(); ++v) {
        Voice& voice = voices[v];
        // Ends only the first held match, so a note struck twice needs two note-offs. A held voice
        // always has an instrument, which makes the index below valid.
        if (voice.held && voice.midiChannel == ch && voice.note == e.data1) {
          out.push_back(Event(Command::KeyOff, static_cast<uint32_t>(v), {0}));
          voice.held = false;
          voice.released = tick;
          // Without a volume envelope the key-off silences the channel and drops its instrument.
          if (!bank.instruments[voice.instrument - 1].envelope) voice.instrument = 0;
          break;
        }
      }
    } else if (kind == 0x90) {
      const int inst = instrumentFor(ch, mc.program);
      const int key = e.data1 - kKeyToNote;
      // Leaves the note out when no instrument takes it, when the module has no such key, or when
      // no zone covers it.
      if (inst < 0 || key < 0 || key >= static_cast<int>(mf::kKeyCount) || bank.instruments[inst].volume[e.data1] == 0 ||
          (m.instruments[inst].keyMap[key] & 0xFFFF) == 0) {
        ++report.skipped;
        if (inst < 0 && !warnedProgram[ch][mc.program]) {
          warnedProgram[ch][mc.program] = true;
          std::fprintf(stderr, "mirvel-kit: %s: channel %d plays program %d, which no instrument of the bank takes; its notes are left out\n",
                       songName.c_str(), ch + 1, mc.program);
        }
        continue;
      }
      // A free channel, preferably one that has this instrument selected, else the one released
      // longest ago; when all are sounding, the note that started first gives way.
      int best = -1;
      for (size_t v = 0; v < voices.size(); ++v) {
        const Voice& c = voices[v];
        if (c.held) continue;
        if (best < 0) {
          best = static_cast<int>(v);
          continue;
        }
        const Voice& b = voices[best];
        const bool cSame = c.instrument == inst + 1, bSame = b.instrument == inst + 1;
        // The selected instrument counts first and the release time only between equals. A channel
        // not yet used has a release time of 0 and so goes ahead of those released later.
        if (cSame != bSame ? cSame : c.released < b.released) best = static_cast<int>(v);
      }
      // Every channel is held. No KeyOff is sent for the note that gives way; the new NoteOn takes
      // over its channel, and its own note-off later finds no match.
      if (best < 0) {
        best = 0;
        for (size_t v = 1; v < voices.size(); ++v)
          if (voices[v].started < voices[best].started) best = static_cast<int>(v);
        ++report.stolen;
      }
      Voice& voice = voices[best];
      const uint32_t channel = static_cast<uint32_t>(best);
      // Has to be compared before the voice is overwritten below, and sent before the NoteOn that
      // uses it.
      if (voice.instrument != inst + 1) out.push_back(Event(Command::SetInstrument, channel, {static_cast<uint8_t>(inst + 1)}));
      voice = Voice{ch, e.data1, true, e.data2, bank.instruments[inst].volume[e.data1], tick, 0, static_cast<uint16_t>(inst + 1), 0};
      out.push_back(Event(Command::NoteOn, channel, {static_cast<uint8_t>(key)}));
      // The note takes its setting's volume and pan; velocity, channel volume and pan follow.
      out.push_back(Event(Command::SetVolume, channel, {level(voice, mc)}));
      if (mc.pan >= 0) out.push_back(Event(Command::SetPan, channel, {panByte(mc.pan)}));
      // The fresh voice starts with no bend, so the channel's whole current bend is applied and
      // remembered.
      if (mc.bend != 0) {
        out.push_back(Event(Command::PitchBend, channel, bendBytes(mc.bend)));
        voice.bend = mc.bend;
      }
      ++report.notes;
    } else if (kind == 0xB0) {
      const int cc = e.data1, value = e.data2;
      // Reaches the channel's held notes and also released ones whose envelope may still be
      // sounding; voices that lost their instrument are passed over.
      auto forVoices = [&](auto f) {
        for (size_t v = 0; v < voices.size(); ++v)
          if (voices[v].midiChannel == ch && voices[v].instrument != 0 &&
              (voices[v].held || bank.instruments[voices[v].instrument - 1].envelope))
            f(voices[v], static_cast<uint32_t>(v));
      };
      if (cc == 7 || cc == 11) {
        (cc == 7 ? mc.volume : mc.expression) = value;
        forVoices([&](Voice& v, uint32_t c) { out.push_back(Event(Command::SetVolume, c, {level(v, mc)})); });
      } else if (cc == 10) {
        mc.pan = value;
        forVoices([&](Voice&, uint32_t c) { out.push_back(Event(Command::SetPan, c, {panByte(mc.pan)})); });
      } else if (cc == 101) {
        mc.rpnMsb = value;
      } else if (cc == 100) {
        mc.rpnLsb = value;
      } else if (cc == 6 && mc.rpnMsb == 0 && mc.rpnLsb == 0) {
        // Sets the whole semitones and keeps the fraction. The new range counts from the next bend
        // message on.
        mc.bendRange = value * 256 + (mc.bendRange % 256);
      } else if (cc == 38 && mc.rpnMsb == 0 && mc.rpnLsb == 0) {
        // Sets the fraction from hundredths of a semitone: 50 becomes 50 * 256 / 100 = 128, so a
        // range of 2 semitones grows to 640.
        mc.bendRange = (mc.bendRange / 256) * 256 + value * 256 / 100;
      } else if (cc == 121) {
        mc.expression = 127;
        mc.bend = 0;
      } else if (cc == 120 || cc == 123) {
        // Both controllers are treated alike: each held note of the channel gets an ordinary
        // key-off, and an envelope may still play out.
        for (size_t v = 0; v < voices.size(); ++v)
          if (voices[v].held && voices[v].midiChannel == ch) {
            out.push_back(Event(Command::KeyOff, static_cast<uint32_t>(v), {0}));
            voices[v].held = false;
            voices[v].released = tick;
            if (!bank.instruments[voices[v].instrument - 1].envelope) voices[v].instrument = 0;
          }
      }
    } else if (kind == 0xC0) {
      // Affects later notes only; those sounding keep their instrument.
      mc.program = e.data1;
    } else if (kind == 0xE0) {
      const int raw = (e.data1 | e.data2 << 7) - 8192;
      // The 14-bit value is centred on 8192 and scaled by the range: fully up, 8191 / 8192 * 512
      // rounds to 512, two semitones.
      mc.bend = static_cast<int>(std::lround(raw / 8192.0 * mc.bendRange));
      for (size_t v = 0; v < voices.size(); ++v) {
        Voice& voice = voices[v];
        if (voice.midiChannel != ch || voice.instrument == 0 || voice.bend == mc.bend) continue;
        // Bends in the module are relative: each multiplies the pitch the voice has.
        out.push_back(Event(Command::PitchBend, static_cast<uint32_t>(v), bendBytes(mc.bend - voice.bend)));
        // Remembered so that the next message sends only the difference: going from 100 to 300
        // sends 200.
        voice.bend = mc.bend;
      }
    }
    if (out.empty()) at.erase(tick);
  }

  // Must come before grouping, while every event still stands on its own tick; grouping may push
  // events of a crowded tick later.
  SlideFades(at, m.channels);

  // Groups: at most one runs per tick and holds at most 255 events; a crowded tick spills into
  // the next. Waits beyond 255 ticks are made of empty groups of 255, each worth 256 ticks.
  ByteWriter s;
  uint32_t last = 0;  // tick of the previous group with events; 0 before the first
  auto group = [&](uint32_t tick, const std::vector<std::vector<uint8_t>>& events, size_t from, size_t count) {
    // The first group counts from the start (its counter reads tick - 1); later ones from the
    // tick of the previous events.
    const uint32_t wait = last == 0 ? tick - 1 : tick - last;
    // A wait of 600 ticks becomes two empty groups, worth 512, and then a counter value of 88.
    for (uint32_t k = 0; k < wait / 256; ++k) s.U8(255), s.U8(0);
    s.U8(wait % 256);
    s.U8(static_cast<uint32_t>(count));
    for (size_t i = from; i < from + count; ++i) s.Raw(events[i]);
    last = tick;
  };
  for (auto& [tick, events] : at) {
    for (size_t from = 0; from < events.size(); from += 255) {
      // 600 events on tick 10 go out on ticks 10, 11 and 12. Events due on 11 then move to 13, so
      // order is kept at the cost of a short delay.
      const uint32_t t = std::max(tick, last + 1);
      group(t, events, from, std::min<size_t>(255, events.size() - from));
    }
  }
  // A negative tail cuts the song's end short, but never before its last event.
  const long long endTicks = std::max(0LL, std::llround((song.endSeconds + tailSeconds) * 70));
  // The end command needs a tick of its own after the last group, as only one group runs per tick.
  const uint32_t end = std::max(last + 1, 1 + static_cast<uint32_t>(endTicks));
  group(end, {Event(Command::EndOfSong, 0, {0})}, 0, 1);
  report.endTick = end;
  m.stream = s.bytes;
  return report;
}

// Steps through the stream tick by tick with the 8-bit counter that the waits are written for.
// Groups read before a fault are still returned, and only the first fault is kept, so the string
// must be empty on entry; it may also be null. The counter reaches any wait value within 256
// ticks, so the walk always moves forward.
std::vector<TimedGroup> WalkStream(const std::vector<uint8_t>& s, uint32_t channels, std::string* fault) {
  std::vector<TimedGroup> groups;
  uint32_t counter = 0;
  size_t pos = 0;
  auto stop = [&](const std::string& f) {
    if (fault && fault->empty()) *fault = f;
    return groups;
  };
  for (uint32_t tick = 1;; ++tick) {
    if (pos + mf::kGroupHeaderSize > s.size())
      return stop(pos == s.size() ? "the stream ends without the end-of-song command" : "the stream ends inside a group header at byte " + std::to_string(pos));
    if (counter >= s[pos]) {
      TimedGroup g{tick, pos, {}};
      const uint32_t count = s[pos + 1];
      pos += mf::kGroupHeaderSize;
      for (uint32_t i = 0; i < count; ++i) {
        // The position is tested first because the event's length is read from its first byte.
        if (pos >= s.size() || pos + mf::EventLength(s[pos]) > s.size()) {
          groups.push_back(g);
          return stop("the stream ends inside event " + std::to_string(i + 1) + " of the group at byte " + std::to_string(g.offset));
        }
        const uint32_t len = mf::EventLength(s[pos]);
        g.events.emplace_back(s.begin() + static_cast<long>(pos), s.begin() + static_cast<long>(pos + len));
        // A wrong channel is noted but does not stop the walk, as the event's length is still
        // known.
        if (s[pos + 1] >= channels && fault && fault->empty())
          *fault = "event at byte " + std::to_string(pos) + " names channel " + std::to_string(s[pos + 1]) + " of " + std::to_string(channels);
        pos += len;
        // Only an event resets the counter. After an empty group of wait 255 it wraps to 0 by
        // itself, which is why such a group is worth 256 ticks.
        counter = 0;
        // Stops even inside a group; whatever that group still holds counts among the bytes that
        // follow.
        if ((g.events.back()[0] & mf::kCommandMask) == static_cast<uint8_t>(Command::EndOfSong)) {
          groups.push_back(g);
          if (pos != s.size() && fault && fault->empty()) *fault = std::to_string(s.size() - pos) + " bytes follow the end-of-song command";
          return groups;
        }
      }
      groups.push_back(std::move(g));
    }
    counter = (counter + 1) & 0xFF;
  }
}

int ModuleCommand(const std::vector<std::string>& args) {
  std::string bankPath, songPath, out;
  double tail = 2.0;
  // Options may stand anywhere among the arguments; the first plain one is the bank and the second
  // the song.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--tail" && i + 1 < args.size())
      tail = ParseNumber("module: --tail", args[++i]);
    else if (bankPath.empty())
      bankPath = args[i];
    else if (songPath.empty())
      songPath = args[i];
    else
      throw Error("module: unexpected argument " + args[i]);
  }
  if (bankPath.empty() || songPath.empty() || out.empty())
    throw Error("module: usage: mirvel-kit module BANK.json SONG.mid -o OUT.dms [--tail SECONDS]");
  Bank bank = ReadBank(bankPath);
  const MidiSong song = ReadMidi(songPath);
  const SongReport r = ConvertSong(bank, song, songPath, tail);
  // Writing comes last, so a bank or song that cannot be converted leaves no new output file.
  WriteFileAtomic(out, WriteModule(bank.module));
  std::printf("%s: %zu instruments, %zu samples, %u notes (%u left out, %u cut short for want of channels), %zu stream bytes, ends on tick %u (%.1f s)\n",
              out.c_str(), bank.module.instruments.size(), bank.module.samples.size(), r.notes, r.skipped, r.stolen,
              bank.module.stream.size(), r.endTick, r.endTick / 70.0);
  return 0;
}

}  // namespace kit
