#include <functional>

#include "music_fixture.h"

using namespace music_test;
using C = module_file::EventCommand;

namespace {

// Two channels. Instrument 1 maps key k to setting 1 at (k - 48) semitones; a few keys map to
// settings that do not work. Instrument 2 adds a volume envelope that holds at 0.
BuildModule Song(std::vector<uint8_t> stream) {
  BuildModule m;
  m.channels = 2;
  m.stream = std::move(stream);
  for (int i = 0; i < 2; ++i) {
    BuildInstrument in;
    for (uint32_t k = 0; k < 90; ++k) in.keyMap[k] = (((k - 48) * 256) & 0xFFFF) << 16 | 1;
    in.keyMap[90] = 0;        // no sample
    in.keyMap[91] = 7;        // no such setting
    in.keyMap[92] = 2;        // a setting naming no sample
    in.keyMap[93] = 3;        // a setting naming sample 9
    in.keyMap[94] = uint32_t{6116} << 16 | 4;
    if (i == 1) {
      in.envelopeIndex[0] = 1;
      in.envelopeSpeed[0] = 0x10000;
      in.envelopeIndex[3] = 2;
    }
    m.instruments.push_back(in);
  }
  BuildSetting s;
  s.volume = 0xC000;
  s.pan = 0x1000;
  s.startPosition = 3;
  s.loopStart = 10;
  s.loopEnd = 20;
  s.flags = mf::kSettingLoop | mf::kSettingPingPong;
  s.offsetScale = 5;
  s.offsetAmount = 6;
  s.reserved = 7;
  m.settings.push_back(s);
  m.settings.push_back({});
  m.settings.back().sample = 0;
  m.settings.push_back({});
  m.settings.back().sample = 9;
  m.settings.push_back({});
  m.settings.back().pitchFactor = 0x80C7;
  m.envelopes.push_back({0, 0x8000, {{10, 0x4000}, {10, 0}}});
  m.envelopes.push_back({mf::kNoSustain, 0xFFFF, {{50, 0xE400}, {29, 0x4000}, {168, 0}}});
  m.samples.push_back({100, 22050, 8, 1, {}, 0});
  return m;
}

class PlayerTest : public MusicTest {
 protected:
  // Loads the song, initialises the player and starts it.
  Module* Start(std::vector<uint8_t> stream) {
    Module* m = Load(Song(std::move(stream)));
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(PlayerInit(), 1);
    EXPECT_EQ(StartModule(m), 1);
    return m;
  }
  // One group per tick, each due at once.
  Module* StartEachTick(const std::vector<std::vector<uint8_t>>& events) {
    std::vector<uint8_t> stream;
    for (const auto& e : events) Group(stream, 0, {e});
    return Start(stream);
  }
  Channel& Ch(int n) { return *module_->channels[n]; }
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) PlayerTick();
  }
};

TEST_F(PlayerTest, PitchTablesHoldTheStatedEntries) {
  Install({});
  ASSERT_EQ(PlayerInit(), 1);
  EXPECT_EQ(PitchTables[0], 0);
  EXPECT_EQ(PitchTables[128], 0x6A09);
  EXPECT_EQ(PitchTables[255], 0xFE92);
  EXPECT_EQ(PitchTables[256 + 255], 0xAD);
  EXPECT_EQ(PitchTables[256 + 0], 0);
}

TEST_F(PlayerTest, PitchRatioExamples) {
  Install({});
  ASSERT_EQ(PlayerInit(), 1);
  const std::pair<int32_t, uint32_t> cases[] = {{0, 0x10000},    {256, 0x10F33},  {3072, 0x20000}, {-3072, 0x8000},
                                                {-28, 0xFE5C},   {6116, 0x3F970}, {-512, 0xE40C},  {1024, 0x14282}};
  for (auto [pitch, ratio] : cases) EXPECT_EQ(PitchRatio(pitch), ratio) << pitch;
  // A bend wraps its range: +16384 is taken as -49152 + 65536 = 0 octaves from 2^-16.
  EXPECT_EQ(PitchRatio(-512, true), 0xE40Cu);
  EXPECT_LT(PitchRatio(16384, true), PitchRatio(-16384, true));
}

TEST_F(PlayerTest, PlayerCallsNeedSoundAndTheTables) {
  Install({});
  soundMarker = 0;
  EXPECT_EQ(PlayerInit(), 0);
  EXPECT_EQ(PitchTables, nullptr);
  EXPECT_EQ(StopModule(), 0);
  EXPECT_EQ(PlayerShutdown(), 0);
  soundMarker = kSoundMarker;
  machine().FailAllocation(1);
  EXPECT_EQ(PlayerInit(), 0);
  machine().FailAllocation(0);
  EXPECT_EQ(PlayerInit(), 1);
  EXPECT_EQ(PlayerShutdown(), 1);
  EXPECT_EQ(PitchTables, nullptr);
}

TEST_F(PlayerTest, StartLinksVoicesInReverseChannelOrderAndStopUnlinksThem) {
  Module* m = Start({});
  EXPECT_EQ(PlayingModule(), m);
  EXPECT_EQ(VoiceListHead(), &Ch(1).voice);
  EXPECT_EQ(Ch(1).voice.next, &Ch(0).voice);
  EXPECT_EQ(Ch(0).voice.next, nullptr);
  EXPECT_EQ(StartModule(m), 0);  // already playing
  EXPECT_EQ(StopModule(), 1);
  EXPECT_EQ(VoiceListHead(), nullptr);
  EXPECT_EQ(StopModule(), 0);
  m->flags = 0;
  EXPECT_EQ(StartModule(m), 0);  // not playable
}

// The tick each SetVolume group runs on, from StartModule.
TEST_F(PlayerTest, GroupsRunOnceTheirDelayHasPassed) {
  std::vector<uint8_t> stream;
  auto mark = [](uint8_t n) { return Event(C::SetVolume, 0, {n}); };
  Group(stream, 5, {mark(1)});                  // tick 6
  Group(stream, 0, {mark(2), mark(3)});         // tick 7, both events
  Group(stream, 0, {mark(4)});                  // tick 8, never with the one before
  Group(stream, 1, {mark(5)});                  // tick 9
  Group(stream, 255, {});                       // empty groups reset nothing
  Group(stream, 255, {});
  Group(stream, 10, {mark(6)});                 // 9 + 255 + 1 + 255 + 1 + 10
  Start(stream);
  std::vector<std::pair<int, int>> runs;
  uint16_t last = Ch(0).channelVolume;
  for (int tick = 1; tick <= 600; ++tick) {
    PlayerTick();
    if (Ch(0).channelVolume != last) runs.push_back({tick, Ch(0).channelVolume >> 8});
    last = Ch(0).channelVolume;
  }
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{6, 1}, {7, 3}, {8, 4}, {9, 5}, {531, 6}}));
}

TEST_F(PlayerTest, VolumeSlideSaturatesOrKeepsTheLowByte) {
  const std::tuple<uint16_t, uint8_t, uint16_t> cases[] = {
      {0xF800, 0x10, 0xFFFF}, {0x0800, 0xF0, 0x0000}, {0x1234, 0x01, 0x1334}, {0x12FF, 0xFF, 0x11FF}, {0xFF34, 0x00, 0xFF34}};
  for (auto [before, p, after] : cases) {
    Start({0, 1, mf::EventCode(C::VolumeSlide, 1), 0, p});
    Ch(0).channelVolume = before;
    PlayerTick();
    EXPECT_EQ(Ch(0).channelVolume, after) << std::hex << before << " by " << int(p);
    EXPECT_EQ(Ch(0).voice.volume, after);  // no envelope: the voice takes the channel volume
  }
}

TEST_F(PlayerTest, NoteOnSetsTheVoiceUpFromTheSampleSetting) {
  StartEachTick({Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {60}), Event(C::NoteOn, 1, {60}),
                 Event(C::SetInstrument, 1, {1}), Event(C::NoteOn, 1, {94})});
  Ticks(2);
  const Voice& v = Ch(0).voice;
  EXPECT_TRUE(v.flags & VoiceActive);
  EXPECT_EQ(v.flags & ~VoiceActive, VoiceLoop | VoicePingPong);
  EXPECT_EQ(v.sample, module_->samples[0]);
  EXPECT_EQ(v.position, 3u);
  EXPECT_EQ(v.pitch, static_cast<int32_t>(PitchRatio(12 * 256)));
  EXPECT_EQ(v.pan, 0x1000);
  EXPECT_EQ(v.loopStart, 10u);
  EXPECT_EQ(v.loopEnd, 20u);
  EXPECT_EQ(v.offsetScale, 5u);
  EXPECT_EQ(v.offsetAmount, 6);
  EXPECT_EQ(v.reserved, 7);
  EXPECT_EQ(Ch(0).note, 60);
  EXPECT_EQ(Ch(0).channelVolume, 0xC000);
  EXPECT_EQ(v.volume, 0xC000);  // set by the same tick's channel update
  Ticks(1);
  EXPECT_FALSE(Ch(1).voice.flags & VoiceActive);  // no instrument yet
  Ticks(2);
  EXPECT_EQ(Ch(1).voice.pitch, 0x1FFCE);  // key pitch 6116 with factor 0x80C7
}

TEST_F(PlayerTest, NoteOnRelativeStaysWithinTheKeys) {
  StartEachTick({Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {50}), Event(C::NoteOnRelative, 0, {0xFE}),
                 Event(C::NoteOn, 0, {1}), Event(C::NoteOnRelative, 0, {0xFE})});
  Ticks(3);
  EXPECT_EQ(Ch(0).note, 48);
  EXPECT_EQ(Ch(0).voice.pitch, 0x10000);
  Ticks(1);
  Ch(0).voice.position = 77;
  Ticks(1);
  EXPECT_EQ(Ch(0).note, 1);
  EXPECT_EQ(Ch(0).voice.position, 77u);  // key 255: nothing happened
}

TEST_F(PlayerTest, PitchBendMultipliesAndTruncates) {
  StartEachTick({Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {48}), Event(C::PitchBend, 0, {0x00, 0xFE}),
                 Event(C::PitchBend, 0, {0x00, 0xFE}), Event(C::PitchBend, 0, {0x00, 0x04})});
  Ticks(2);
  EXPECT_EQ(Ch(0).voice.pitch, 0x10000);
  Ticks(1);
  EXPECT_EQ(Ch(0).voice.pitch, 0xE40C);
  Ticks(1);
  EXPECT_EQ(Ch(0).voice.pitch, 0xCB25);
  Ch(0).voice.flags &= ~VoiceActive;
  Ticks(1);
  EXPECT_EQ(Ch(0).voice.pitch, 0xFFEB);
  EXPECT_TRUE(Ch(0).voice.flags & VoiceActive);
}

TEST_F(PlayerTest, SetPanSetPositionAndStereoOffset) {
  std::vector<uint8_t> stream;
  Group(stream, 0, {Event(C::SetPan, 0, {0x80}), Event(C::SetPan, 1, {0x7F}), Event(C::SetPosition, 1, {0x34, 0x12}),
                    Event(C::SetStereoOffset, 0, {3})});
  Start(stream);
  Ch(1).voice.fraction = 0x5555;
  PlayerTick();
  EXPECT_EQ(Ch(0).voice.pan, -32768);
  EXPECT_EQ(Ch(1).voice.pan, 0x7F00);
  EXPECT_EQ(Ch(1).voice.position, 0x1234u);
  EXPECT_EQ(Ch(1).voice.fraction, 0);
  EXPECT_EQ(Ch(0).voice.offsetAmount, 0x300);
}

TEST_F(PlayerTest, KeyOffReleasesAnEnvelopeOrSilencesTheChannel) {
  StartEachTick({Event(C::SetInstrument, 0, {2}), Event(C::NoteOn, 0, {48}), Event(C::SetVolume, 1, {0}),
                 Event(C::KeyOff, 0, {0}), Event(C::SetInstrument, 1, {1}), Event(C::NoteOn, 1, {48}),
                 Event(C::KeyOff, 1, {0}), Event(C::NoteOn, 1, {48}), Event(C::SetInstrument, 1, {1}),
                 Event(C::NoteOn, 1, {48})});
  Ticks(3);
  EXPECT_EQ(Ch(0).envelopeIndex[3], 2);  // the unplayed slots are kept
  EXPECT_EQ(Ch(0).envelopePos[0], 0u);   // holding at the sustain point
  EXPECT_EQ(Ch(0).voice.volume, 0xC000);
  Ticks(1);  // KeyOff: moved off the hold, and advanced again by the same tick's update
  EXPECT_EQ(Ch(0).envelopePos[0], 2u);
  EXPECT_EQ(Ch(0).voice.volume, (0x8000 * 0xC000) >> 16);
  EXPECT_TRUE(Ch(0).voice.flags & VoiceActive);

  Ticks(3);  // channel 1 without envelope: KeyOff silences it
  EXPECT_FALSE(Ch(1).voice.flags & VoiceActive);
  EXPECT_EQ(Ch(1).instrument, 0);
  Ticks(1);
  EXPECT_FALSE(Ch(1).voice.flags & VoiceActive);  // NoteOn ignored without an instrument
  Ticks(2);
  EXPECT_TRUE(Ch(1).voice.flags & VoiceActive);
}

TEST_F(PlayerTest, EndOfSongStopsAtOnceForGood) {
  std::vector<uint8_t> stream;
  Group(stream, 0, {Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {48})});
  Group(stream, 0, {Event(C::SetVolume, 0, {0x10}), Event(C::EndOfSong, 0, {0}), Event(C::SetVolume, 0, {0x20})});
  Group(stream, 0, {Event(C::SetVolume, 0, {0x30})});
  Module* m = Start(stream);
  Ticks(1);
  const uint16_t volume = Ch(0).voice.volume;
  Ticks(1);
  EXPECT_EQ(PlayingModule(), nullptr);
  EXPECT_EQ(VoiceListHead(), nullptr);
  EXPECT_EQ(Ch(0).channelVolume, 0x1000);
  EXPECT_EQ(Ch(0).voice.volume, volume);  // the rest of the tick was skipped
  Ticks(3);
  ASSERT_EQ(StartModule(m), 1);  // started again without a rewind: nothing more runs
  Ticks(3);
  EXPECT_EQ(Ch(0).channelVolume, 0x1000);
  StopModule();
  RewindModule(m);
  StartModule(m);
  Ticks(1);
  EXPECT_EQ(Ch(0).channelVolume, 0xC000);
}

TEST_F(PlayerTest, EventsNamingWhatTheModuleLacksAreIgnored) {
  struct Case {
    const char* what;
    std::vector<uint8_t> event;
  };
  const Case cases[] = {
      {"channel beyond the module", Event(C::NoteOn, 2, {48})},
      {"instrument beyond the module", Event(C::SetInstrument, 0, {3})},
      {"key 96", Event(C::NoteOn, 0, {96})},
      {"key 255", Event(C::NoteOn, 0, {255})},
      {"key mapped to no sample setting", Event(C::NoteOn, 0, {90})},
      {"key mapped past the settings", Event(C::NoteOn, 0, {91})},
      {"setting without sample", Event(C::NoteOn, 0, {92})},
      {"setting naming a missing sample", Event(C::NoteOn, 0, {93})},
      {"bend without its second byte", Event(C::PitchBend, 0, {0x00})},
      {"unknown code", Event(static_cast<C>(0x24), 0, {1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    StartEachTick({Event(C::SetInstrument, 0, {1}), c.event});
    Ticks(2);
    EXPECT_FALSE(Ch(0).voice.flags & VoiceActive) << c.what;
    EXPECT_EQ(Ch(0).instrument, 1) << c.what;
    EXPECT_EQ(Ch(0).voice.pitch, 0) << c.what;
    EXPECT_EQ(module_->streamPos, module_->header->streamLength) << c.what;
  }
}

// Channel 0 with the 3-point curve (50, 0xE400), (29, 0x4000), (168, 0) from initial level 0xFFFF,
// advanced by one update from the given position.
TEST_F(PlayerTest, EnvelopeLookup) {
  struct Case {
    uint32_t pos;
    uint16_t frac;
    uint32_t speed;
    uint16_t channelVolume;
    uint16_t volume;
  };
  const Case cases[] = {
      {0, 0, 0x8000, 0xFFFF, 0xFFFE},        // first two ticks: the initial level, continuing into the curve
      {1, 0x8000, 0x8000, 0x8000, 0x7FFF},   // P = 2: the curve proper starts at its initial level
      {2, 0x8000, 0x8000, 0xFFFF, 65391},    // 1 tick into the first segment (truncated)
      {51, 0x8000, 0x10000, 0x8000, 28822},  // inside the second segment, with a fraction
      {247, 0xFFFF, 0x10000, 0xFFFF, 0},     // the last tick of the last segment
      {400, 0, 0x10000, 0xFFFF, 0},          // ended: the last level
  };
  for (const Case& c : cases) {
    Start({});
    Channel& ch = Ch(0);
    ch.envelopeIndex[0] = 2;
    ch.slots[0].envelopeSpeed = c.speed;
    ch.envelopePos[0] = c.pos;
    ch.envelopeFrac[0] = c.frac;
    ch.channelVolume = c.channelVolume;
    UpdateChannels(module_);
    EXPECT_EQ(ch.voice.volume, c.volume) << c.pos;
  }
}

TEST_F(PlayerTest, EndedEnvelopeGivesItsLastLevelUnscaledAndSustainHolds) {
  Start({});
  Channel& ch = Ch(0);
  EnvelopeCurve* curve = module_->envelopes[0];  // sustain at 0, levels 0x4000 then 0
  EnvelopePoint* points = const_cast<EnvelopePoint*>(EnvelopePoints(curve));
  points[1].level = 0x1000;
  ch.envelopeIndex[0] = 1;
  ch.slots[0].envelopeSpeed = 0x10000;
  ch.channelVolume = 0x8000;
  ch.envelopePos[0] = 30;
  UpdateChannels(module_);
  EXPECT_EQ(ch.voice.volume, 0x1000);
  ch.envelopePos[0] = 0;
  UpdateChannels(module_);
  EXPECT_EQ(ch.envelopePos[0], 0u);
  EXPECT_EQ(ch.voice.volume, 0x8000);
  ch.envelopeIndex[0] = 9;  // no such curve: plays as without envelope
  ch.channelVolume = 0x1234;
  UpdateChannels(module_);
  EXPECT_EQ(ch.voice.volume, 0x1234);
}

}  // namespace
