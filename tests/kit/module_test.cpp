#include <gtest/gtest.h>

#include <cmath>

#include "kit/module.h"
#include "kit/wav.h"
#include "kit_fixture.h"
#include "music/music_fixture.h"

namespace {

using kit_test::ErrorOf;
using kit_test::TempFile;

// A Standard MIDI File written by hand: big-endian fields, variable-length delta times.
struct Smf {
  std::vector<uint8_t> bytes;
  static void Var(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t stack[5];
    int n = 0;
    do stack[n++] = v & 0x7F, v >>= 7;
    while (v);
    while (n--) out.push_back(static_cast<uint8_t>(stack[n] | (n ? 0x80 : 0)));
  }
  static void Be(std::vector<uint8_t>& out, uint32_t v, int n) {
    while (n--) out.push_back(static_cast<uint8_t>(v >> (8 * n)));
  }
  // Events as (absolute tick, bytes); written in order with delta times.
  void Track(std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events) {
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<uint8_t> data;
    uint32_t now = 0;
    for (auto& [tick, e] : events) {
      Var(data, tick - now);
      now = tick;
      data.insert(data.end(), e.begin(), e.end());
    }
    Var(data, 0);
    data.insert(data.end(), {0xFF, 0x2F, 0x00});
    bytes.insert(bytes.end(), {'M', 'T', 'r', 'k'});
    Be(bytes, static_cast<uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  explicit Smf(uint16_t tracks, uint16_t division) {
    bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    Be(bytes, tracks, 2);
    Be(bytes, division, 2);
  }
};

std::vector<uint8_t> Tempo(uint32_t us) { return {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}; }

// Seconds of a tick of the test song: 96 ticks a beat; 120 beats a minute, 240 from tick 384,
// 60 from tick 768.
double SongSeconds(uint32_t tick) {
  if (tick <= 384) return tick * 0.5 / 96;
  if (tick <= 768) return 2.0 + (tick - 384) * 0.25 / 96;
  return 3.0 + (tick - 768) * 1.0 / 96;
}

struct Note {
  uint32_t tick;
  uint8_t channel, key;
};

std::vector<Note> SongNotes() {
  std::vector<Note> notes;
  for (uint32_t k = 0; k < 16; ++k) notes.push_back({k * 48, 0, static_cast<uint8_t>(60 + k % 5)});
  for (uint32_t k : {0u, 1u, 6u, 7u}) notes.push_back({768 + 96 * k, 0, 67});  // a 5 s rest: waits of more than 255 ticks
  for (uint32_t k = 0; k < 8; ++k) notes.push_back({24 + 96 * k, 9, 36});
  return notes;
}

std::vector<uint8_t> Song() {
  Smf smf(3, 96);
  smf.Track({{0, Tempo(500000)}, {384, Tempo(250000)}, {768, Tempo(1000000)}});
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> lead{{0, {0xC0, 0}}, {0, {0xB0, 7, 100}}, {200, {0xE0, 0, 0x50}}, {400, {0xE0, 0, 0x40}}};
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> drums;
  for (const Note& n : SongNotes()) {
    auto& track = n.channel == 0 ? lead : drums;
    track.push_back({n.tick, {static_cast<uint8_t>(0x90 | n.channel), n.key, 100}});
    track.push_back({n.tick + 20, {static_cast<uint8_t>(0x80 | n.channel), n.key, 0}});
  }
  smf.Track(lead);
  smf.Track(drums);
  return smf.bytes;
}

std::string Bank() {
  kit::PcmSample tone;
  for (int i = 0; i < 2205; ++i) tone.frames.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(i * 0.1))));
  kit::WriteWav(testing_support::TempPath("tone.wav"), tone);
  kit::PcmSample click;
  click.bits = 8;
  click.rate = 11025;
  for (int i = 0; i < 300; ++i) click.frames.push_back(static_cast<int16_t>((i % 7) * 4000 - 12000));
  kit::WriteWav(testing_support::TempPath("click.wav"), click);
  return TempFile("bank.json", R"({
    "title": "test song",
    "samples": {"tone": {"file": "tone.wav", "loop": [100, 2205], "pingpong": true}, "click": {"file": "click.wav"}},
    "envelopes": {"pluck": {"points": [[0.2, 0.5], [1.0, 0]], "sustain": true}},
    "instruments": [
      {"name": "lead", "program": 0, "envelope": "pluck",
       "zones": [{"sample": "tone", "keys": [0, 63], "root": 60, "fineTune": -28, "volume": 0.8, "pan": -0.5},
                 {"sample": "tone", "keys": [64, 127], "root": 72, "pitchFactor": 0.5}]},
      {"name": "drums", "channel": 10, "zones": [{"sample": "click"}]}
    ]})");
}

class ModuleKitTest : public music_test::MusicTest {};

TEST(ModuleTailTest, ANegativeTailCutsTheEndShortButNeverBeforeTheStart) {
  kit::MidiSong song;
  song.endSeconds = 2;
  struct Case {
    double tail;
    uint32_t endTick;
  };
  for (const Case c : {Case{0.5, 176}, Case{-1, 71}, Case{-2, 1}, Case{-1e6, 1}}) {
    kit::Bank bank;
    EXPECT_EQ(kit::ConvertSong(bank, song, "song.mid", c.tail).endTick, c.endTick) << c.tail;
    EXPECT_LT(bank.module.stream.size(), 16u) << c.tail;
  }
  EXPECT_EQ(kit::ParseNumber("--tail", "-1.5"), -1.5);
  for (const char* bad : {"", "abc", "2s", "nan", "1e999"})
    EXPECT_THROW(kit::ParseNumber("--tail", bad), kit::Error) << bad;
}

TEST_F(ModuleKitTest, NotesStartOnTheTicksOfTheMidiFilesTempoMap) {
  kit::Bank bank = kit::ReadBank(Bank());
  const std::string midi = testing_support::WriteTemp(Song(), "song.mid");
  const kit::SongReport report = kit::ConvertSong(bank, kit::ReadMidi(midi), midi, 1.0);
  EXPECT_EQ(report.notes, SongNotes().size());
  EXPECT_EQ(report.skipped, 0u);
  Install(kit::WriteModule(bank.module));
  module_ = LoadModule("music/song.dms");
  ASSERT_NE(module_, nullptr);
  EXPECT_EQ(module_->header->instrumentCount, 2);
  EXPECT_EQ(module_->header->sampleSettingCount, 3);
  const SampleSetting* lead = module_->sampleSettings[0];
  EXPECT_EQ(lead->flags, module_file::kSettingLoop | module_file::kSettingPingPong);
  EXPECT_EQ(lead->loopEnd, 2205u);
  EXPECT_EQ(lead->pan, -16384);
  EXPECT_EQ(module_->sampleSettings[1]->pitchFactor, 0x8000u);
  const Instrument* in = module_->instruments[0];
  // MIDI note 60 is key 48 at the sample's own pitch, less the fine tune.
  EXPECT_EQ(in->keyMap[48], 1u | static_cast<uint32_t>(static_cast<uint16_t>(-28)) << 16);
  EXPECT_EQ(in->keyMap[52] & 0xFFFF, 2u);
  EXPECT_EQ(in->envelopeIndex[0], 1);

  // Play the stream in the program's own player and note the tick of every note.
  ASSERT_EQ(PlayerInit(), 1);
  ASSERT_EQ(StartModule(module_), 1);
  std::vector<std::pair<uint32_t, uint8_t>> started;  // tick, key
  const uint8_t* stream = ModuleStream(module_);
  for (uint32_t tick = 1; PlayingModule() && tick < 100000; ++tick) {
    const uint32_t before = module_->streamPos;
    PlayerTick();
    for (uint32_t p = before; p < module_->streamPos;) {
      const uint32_t count = stream[p + 1];
      p += 2;
      for (uint32_t i = 0; i < count; ++i) {
        if ((stream[p] & module_file::kCommandMask) == static_cast<uint8_t>(module_file::EventCommand::NoteOn))
          started.push_back({tick, stream[p + 2]});
        p += module_file::EventLength(stream[p]);
      }
    }
  }
  EXPECT_EQ(PlayingModule(), nullptr) << "the song ends with its end command";
  std::vector<Note> notes = SongNotes();
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.tick < b.tick; });
  ASSERT_EQ(started.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const double want = 1 + SongSeconds(notes[i].tick) * 70;
    EXPECT_LE(std::fabs(started[i].first - want), 1.0) << "note " << i << " at MIDI tick " << notes[i].tick;
    EXPECT_EQ(started[i].second, notes[i].key - 12);
  }
}

TEST(ModuleStreamTest, LongWaitsAndCrowdedTicksKeepTheirTiming) {
  // One note, a rest of 1000 ticks and 300 events on one tick: the walk sees the second group on
  // tick 1001 and the crowded tick split over two ticks.
  kit::Bank bank;
  bank.module.channels = 16;
  bank.module.instruments.resize(1);
  bank.module.instruments[0].keyMap.fill(1);
  bank.module.settings.resize(1);
  bank.instruments.resize(1);
  bank.instruments[0].program = -1;
  bank.instruments[0].volume.fill(1.0);
  kit::MidiSong song;
  uint32_t order = 0;
  song.events.push_back({0, 0, 0x90, 60, 100, order++});
  for (int i = 0; i < 300; ++i) song.events.push_back({1000 / 70.0, 0, 0xB0, 7, static_cast<uint8_t>(i % 128), order++});
  song.events.push_back({1000 / 70.0, 0, 0x80, 60, 0, order++});
  kit::ConvertSong(bank, song, "test", 0);
  std::string fault;
  const auto groups = kit::WalkStream(bank.module.stream, 16, &fault);
  EXPECT_EQ(fault, "");
  std::vector<uint32_t> ticks;
  for (const auto& g : groups)
    if (!g.events.empty()) ticks.push_back(g.tick);
  EXPECT_EQ(ticks, (std::vector<uint32_t>{1, 1001, 1002, 1003}));
  EXPECT_EQ(groups.back().events.back()[0], 0xE4);
}

TEST(ModuleStreamTest, SongsAndBanksThatDoNotFitAreRefusedWithOneLine) {
  std::vector<uint8_t> cut = Song();
  cut.resize(cut.size() - 10);
  std::vector<uint8_t> type2 = Song();
  type2[9] = 2;
  struct Case {
    std::function<void()> step;
    std::string says;
  };
  const std::string cutPath = testing_support::WriteTemp(cut, "cut.mid");
  const std::string type2Path = testing_support::WriteTemp(type2, "type2.mid");
  const std::string badBank = TempFile("badbank.json", R"({"instruments": [{"zones": [{"sample": "nothing"}]}]})");
  const std::string noWav = TempFile("nowav.json", R"({"samples": {"a": {"file": "missing.wav"}}, "instruments": []})");
  const std::string garbage = TempFile("garbage.wav", "RIFF\x10\0\0\0WAVEfmt nothing that fits");
  const std::string channels = testing_support::TempPath("four.wav");
  kit::PcmSample four;
  four.channels = 4;
  four.frames.assign(40, 0);
  kit::WriteWav(channels, four);
  const Case cases[] = {
      {[&] { kit::ReadMidi(cutPath); }, cutPath + ":offset"},
      {[&] { kit::ReadMidi(type2Path); }, type2Path + ":offset 8: MIDI file type 2"},
      {[&] { kit::ReadBank(badBank); }, badBank + ":instruments[0].zones[0].sample: no sample is named"},
      {[&] { kit::ReadBank(noWav); }, "missing.wav: not a readable sound file"},
      // A slow tempo and long delta times: weeks of waits, refused before any stream is made.
      {[&] {
         kit::Bank bank;
         kit::MidiSong song;
         song.events.push_back({3.2e6, 0, 0x90, 60, 100, 0});
         song.endSeconds = 3.2e6;
         kit::ConvertSong(bank, song, "long.mid", 2);
       },
       "long.mid: the song lasts 3200002 s; a module's song lasts at most 3600 s"},
      {[&] { kit::ReadWav(garbage); }, garbage + ": not a readable sound file"},
      {[&] { kit::ReadWav(channels); }, channels + ": 4 channels; samples are mono or stereo"},
  };
  for (const Case& c : cases) {
    const std::string message = ErrorOf(c.step);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

}  // namespace

namespace {

// Velocity, channel volume, pan and bend of one channel reach its note in this order, and a
// bend while the note sounds is relative to the one it already has.
TEST(ModuleStreamTest, ControllersFollowTheNoteTheyShape) {
  kit::Bank bank = kit::ReadBank(Bank());
  Smf smf(1, 96);
  smf.Track({{0, {0xB0, 7, 127}},
             {0, {0xB0, 10, 0}},
             {0, {0xE0, 0, 0x50}},    // +2048 of 8192: half a semitone, 128/256
             {10, {0x90, 60, 127}},
             {50, {0xE0, 0, 0x40}},   // back to the middle
             {96, {0x80, 60, 0}}});
  const std::string midi = testing_support::WriteTemp(smf.bytes, "controllers.mid");
  kit::ConvertSong(bank, kit::ReadMidi(midi), midi, 0);
  std::string fault;
  const auto groups = kit::WalkStream(bank.module.stream, 16, &fault);
  EXPECT_EQ(fault, "");
  std::vector<std::vector<uint8_t>> events;
  for (const auto& g : groups) events.insert(events.end(), g.events.begin(), g.events.end());
  const std::vector<std::vector<uint8_t>> want = {
      {0xB8, 0, 1},                  // SetInstrument: the lead
      {0x80, 0, 48},                 // NoteOn: MIDI 60
      {0x00, 0, 204},                // SetVolume: zone volume 0.8 x full velocity and volume
      {0x20, 0, 0x80},               // SetPan: full left
      {0xB5, 0, 128, 0},             // PitchBend: the bend in force
      {0xB5, 0, 0x80, 0xFF},         // PitchBend: -128, back to the middle
      {0xFC, 0, 0},                  // KeyOff
      {0xE4, 0, 0},                  // EndOfSong
  };
  EXPECT_EQ(events, want);
}

}  // namespace

namespace {

// A fade of CC 7 and one of CC 11 on a chord, a jump between them and a note that starts in the
// middle of the second fade. Played in the program's player, every voice's channel volume follows
// the straight line through the fade's values: exact on the tick of every controller change,
// between the value in force and the next one on the ticks between, never a whole step at once.
// Outside the fades the volume is the stepped value itself.
TEST_F(ModuleKitTest, FadesSlideFromValueToValue) {
  struct Control {
    uint32_t tick;  // MIDI ticks, 192 a second
    uint8_t number, value;
    bool fade;  // a step of a fade, which the volume approaches over the interval before it
  };
  // CC 7 fades from 120 to 40, jumps to 100 and down to 60; then CC 11 fades from 127 to 47.
  std::vector<Control> controls = {{0, 7, 120, false}, {0, 11, 127, false}, {600, 7, 100, false}, {768, 7, 60, false}};
  for (uint32_t s = 1; s <= 16; ++s) controls.push_back({72 + 24 * s, 7, static_cast<uint8_t>(120 - 5 * s), true});
  for (uint32_t s = 1; s <= 16; ++s) controls.push_back({768 + 12 * s, 11, static_cast<uint8_t>(127 - 5 * s), true});
  std::stable_sort(controls.begin(), controls.end(), [](const Control& a, const Control& b) { return a.tick < b.tick; });
  struct Played {
    uint8_t key, velocity;
    double zone;
    uint32_t on, off;
  };
  // Key 60 is struck again in the first fade, on the channel it had; key 64 starts with a CC 11.
  const std::vector<Played> notes = {{60, 100, 0.8, 0, 300}, {67, 127, 1.0, 0, 1100}, {60, 90, 0.8, 300, 1100}, {64, 90, 1.0, 900, 1100}};
  Smf smf(1, 96);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> track{{0, Tempo(500000)}, {0, {0xC0, 0}}};
  for (const Control& c : controls) track.push_back({c.tick, {0xB0, c.number, c.value}});
  for (const Played& n : notes) track.push_back({n.on, {0x90, n.key, n.velocity}}), track.push_back({n.off, {0x80, n.key, 0}});
  smf.Track(track);
  kit::Bank bank = kit::ReadBank(Bank());
  const std::string midi = testing_support::WriteTemp(smf.bytes, "fades.mid");
  kit::ConvertSong(bank, kit::ReadMidi(midi), midi, 0.5);
  Install(kit::WriteModule(bank.module));
  module_ = LoadModule("music/song.dms");
  ASSERT_NE(module_, nullptr);

  auto playerTick = [](uint32_t midiTick) { return 1 + static_cast<uint32_t>(std::llround(midiTick / 192.0 * 70)); };
  // The volume the stepped events give a note on a player tick: the controllers in force then.
  auto stepped = [&](const Played& n, uint32_t tick) {
    double volume = 100, expression = 127;
    for (const Control& c : controls)
      if (playerTick(c.tick) <= tick) (c.number == 7 ? volume : expression) = c.value;
    return static_cast<int>(std::lround(255 * n.zone * n.velocity / 127 * volume / 127 * expression / 127));
  };

  ASSERT_EQ(PlayerInit(), 1);
  ASSERT_EQ(StartModule(module_), 1);
  const uint8_t* stream = ModuleStream(module_);
  std::vector<int> playing(16, -1);  // note index per channel
  std::vector<int> before(16, -1);
  std::vector<int> channelOf(notes.size(), -1);
  uint32_t slides = 0, setVolumes = 0, checked = 0;
  for (uint32_t tick = 1; PlayingModule() && tick < 1000; ++tick) {
    const uint32_t from = module_->streamPos;
    PlayerTick();
    for (uint32_t p = from; p < module_->streamPos;) {
      const uint32_t count = stream[p + 1];
      p += 2;
      for (uint32_t i = 0; i < count; ++i, p += module_file::EventLength(stream[p])) {
        const auto command = static_cast<module_file::EventCommand>(stream[p] & module_file::kCommandMask);
        slides += command == module_file::EventCommand::VolumeSlide;
        setVolumes += command == module_file::EventCommand::SetVolume;
        if (command != module_file::EventCommand::NoteOn) continue;
        for (size_t n = 0; n < notes.size(); ++n)
          if (notes[n].key - 12 == stream[p + 2] && playerTick(notes[n].on) == tick) {
            playing[stream[p + 1]] = static_cast<int>(n), before[stream[p + 1]] = -1;
            channelOf[n] = stream[p + 1];
          }
      }
    }
    if (!PlayingModule()) break;
    const Control* next = nullptr;
    for (const Control& c : controls)
      if (playerTick(c.tick) > tick) {
        next = &c;
        break;
      }
    const Control* change = nullptr;
    for (const Control& c : controls)
      if (playerTick(c.tick) == tick) change = &c;
    for (uint32_t ch = 0; ch < 16; ++ch) {
      if (playing[ch] < 0) continue;
      const Played& n = notes[playing[ch]];
      const uint16_t volume = module_->channels[ch]->channelVolume;
      const int now = stepped(n, tick);
      const std::string where = "tick " + std::to_string(tick) + " key " + std::to_string(n.key);
      // A fade never moves by more than half its step (or one) in a tick: stairs would.
      auto smooth = [&](int step) {
        if (before[ch] < 0) return;
        EXPECT_LE(2 * std::abs((volume >> 8) - before[ch]), std::max(2, std::abs(step))) << where;
      };
      if (change) {
        EXPECT_EQ(volume, now << 8) << where;
        if (change->fade) smooth(now - stepped(n, tick - 1));
      } else if (next && next->fade) {
        const int then = stepped(n, playerTick(next->tick));
        EXPECT_EQ(volume & 0xFF, 0) << where;
        EXPECT_GE(volume >> 8, std::min(now, then)) << where;
        EXPECT_LE(volume >> 8, std::max(now, then)) << where;
        smooth(then - now);
      } else {
        EXPECT_EQ(volume, now << 8) << where;
      }
      before[ch] = volume >> 8;
      ++checked;
    }
  }
  EXPECT_EQ(PlayingModule(), nullptr);
  EXPECT_GT(checked, 800u);
  EXPECT_EQ(channelOf[2], channelOf[0]) << "the note struck again takes the channel of the fading one";
  // The fades are slides: what stays stepped is each note's start and the two jumps.
  EXPECT_GT(slides, 100u);
  EXPECT_LE(setVolumes, notes.size() + 2 * 3);
}

}  // namespace
