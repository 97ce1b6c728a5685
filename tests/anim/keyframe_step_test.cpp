/*
 * Plays small keyframe sets built in memory through StepKeyframes and compares the track and
 * envelope values, return codes and current frame after the calls. A test fills the builder's
 * specs, calls Build to turn them into the Track and Envelope arrays that the set points at, then
 * steps the set one frame per call. The first call shows the initial values as frame 0; later
 * calls add the differences of the running segment or key.
 */
#include "anim/keyframe_step.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr Fixed kOne = 0x10000;

// A whole Fixed with an empty fraction word, so WideHigh gives back exactly what went in.
WideFixed Wide(Fixed high) { return MakeWide(high, 0); }

// A set built in memory; the vectors own what the set points at.
struct SetBuilder {
  struct TrackSpec {
    WideFixed initial[kTrackChannels] = {};
    std::vector<Segment> segments;
  };
  struct EnvelopeSpec {
    WideFixed initial = 0;
    std::vector<EnvelopeKey> keys;
  };
  std::vector<TrackSpec> trackSpecs;
  std::vector<EnvelopeSpec> envelopeSpecs;
  std::vector<Track> tracks;
  std::vector<Envelope> envelopes;
  KeyframeSet set{};

  // The set points into this builder's own vectors, so the specs must be complete before the call
  // and the builder must stay in place, unresized, while the returned reference is used.
  KeyframeSet& Build(uint32_t frameCount, uint32_t flags = 0) {
    tracks.assign(trackSpecs.size(), Track{});
    for (size_t t = 0; t < trackSpecs.size(); ++t) {
      tracks[t].segmentCount = static_cast<uint32_t>(trackSpecs[t].segments.size());
      tracks[t].segments = trackSpecs[t].segments.data();
      for (uint32_t c = 0; c < kTrackChannels; ++c) tracks[t].initial[c] = trackSpecs[t].initial[c];
    }
    envelopes.assign(envelopeSpecs.size(), Envelope{});
    for (size_t e = 0; e < envelopeSpecs.size(); ++e) {
      envelopes[e].keyCount = static_cast<uint32_t>(envelopeSpecs[e].keys.size());
      envelopes[e].keys = envelopeSpecs[e].keys.data();
      envelopes[e].initial = envelopeSpecs[e].initial;
    }
    set = KeyframeSet{frameCount, 0, flags, static_cast<uint32_t>(tracks.size()), tracks.data(),
                      static_cast<uint32_t>(envelopes.size()), envelopes.data()};
    return set;
  }
};

// A segment driving channel 0 only.
Segment Channel0(uint32_t frames, uint32_t order, WideFixed d1, WideFixed d2 = 0, WideFixed d3 = 0) {
  // Zeroing first keeps the other channels still. Row n of deltas holds difference n + 1.
  Segment s{};
  s.frames = frames;
  s.order = order;
  s.deltas[0][0] = d1;
  s.deltas[1][0] = d2;
  s.deltas[2][0] = d3;
  return s;
}

// Channel 0's visible value after each call.
std::vector<Fixed> PlayChannel0(KeyframeSet& set, int calls) {
  // The first call shows the start value, so n calls give frames 0 to n - 1 and only n - 1 steps.
  std::vector<Fixed> shown;
  for (int i = 0; i < calls; ++i) {
    StepKeyframes(set);
    shown.push_back(WideHigh(set.tracks[0].value[0]));
  }
  return shown;
}

TEST(StepKeyframes, ThreeFrameSegmentThenTheNextContinuesFromItsEnd) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].segments = {Channel0(3, 3, Wide(kOne)), Channel0(5, 3, Wide(kOne / 2))};
  KeyframeSet& set = b.Build(10);
  // Calls 2 to 4 add 1.0 each and end the first segment at 3.0; calls 5 and 6 add 0.5 each from
  // there.
  EXPECT_EQ(PlayChannel0(set, 6), (std::vector<Fixed>{0, kOne, 2 * kOne, 3 * kOne, 3 * kOne + kOne / 2, 4 * kOne}));
}

TEST(StepKeyframes, CubicDifferencesReproduceTheCurve) {
  // p(t) = t^3: first difference 1, second difference p(1) - 2p(0) + p(-1) = 0, third 6.
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].segments = {Channel0(10, 3, Wide(kOne), 0, Wide(6 * kOne))};
  KeyframeSet& set = b.Build(20);
  // After each step the second difference grows by 6 before it is added to the first, so the steps
  // are 1, 7, 19, 37 and 61. Updating the first before the second would make the second step 1
  // instead of 7.
  EXPECT_EQ(PlayChannel0(set, 6),
            (std::vector<Fixed>{0, kOne, 8 * kOne, 27 * kOne, 64 * kOne, 125 * kOne}));
}

TEST(StepKeyframes, LowerOrdersStepAsLinearAndQuadraticChainsIgnoringStaleDifferences) {
  // The first segment leaves large second and third differences behind; orders 1 and 2 must not
  // use the differences they do not carry.
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].segments = {Channel0(1, 3, 0, Wide(50 * kOne), Wide(70 * kOne)),
                              Channel0(3, 2, Wide(kOne), Wide(2 * kOne)),
                              Channel0(2, 1, Wide(3 * kOne)),
                              Channel0(2, 0, Wide(99 * kOne))};
  // The order 2 segment adds 1, 3 and 5. If the 70 left behind were still added to its second
  // difference, its second step would be 73 instead of 3.
  KeyframeSet& set = b.Build(20);
  // Frame 1: order 3 adds the first difference 0. Frames 2..4: t^2. Frames 5, 6: +3 each.
  // Frames 7, 8: order 0 holds; afterwards the track has run out and holds.
  EXPECT_EQ(PlayChannel0(set, 11),
            (std::vector<Fixed>{0, 0, kOne, 4 * kOne, 9 * kOne, 12 * kOne, 15 * kOne, 15 * kOne, 15 * kOne,
                                15 * kOne, 15 * kOne}));
}

TEST(StepKeyframes, TrackWithoutSegmentsShowsItsInitialValues) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  // The 7 in the low word shows that the whole wide value is copied, not just its visible half.
  for (uint32_t c = 0; c < kTrackChannels; ++c) b.trackSpecs[0].initial[c] = MakeWide(static_cast<Fixed>(c) * kOne, 7);
  KeyframeSet& set = b.Build(4);
  for (int frame = 0; frame < 4; ++frame) {
    StepKeyframes(set);
    for (uint32_t c = 0; c < kTrackChannels; ++c) EXPECT_EQ(set.tracks[0].value[c], MakeWide(static_cast<Fixed>(c) * kOne, 7));
  }
}

// One empty track so that envelopes are evaluated, and the given envelopes.
struct EnvelopeSet {
  SetBuilder b;
  explicit EnvelopeSet(std::vector<SetBuilder::EnvelopeSpec> specs) {
    // Without a track the step ends before it reaches the envelopes.
    b.trackSpecs.resize(1);
    b.envelopeSpecs = std::move(specs);
  }
};

TEST(StepKeyframes, EnvelopeHoldsForItsFirstKeyThenStepsDownInOneFrame) {
  EnvelopeSet e({{Wide(kOne), {{1212, 0, 0, 0}, {1, Wide(-kOne), 0, 0}}}});
  KeyframeSet& set = e.b.Build(1300);
  // Frame 0 is the start value and the key's 1212 steps add nothing, so 1.0 lasts through frame
  // 1212 inclusive. The second key's single step then takes it to 0, where it stays once the keys
  // run out.
  for (uint32_t frame = 0; frame <= 1212; ++frame) {
    StepKeyframes(set);
    ASSERT_EQ(WideHigh(set.envelopes[0].value), kOne) << "frame " << frame;
  }
  for (uint32_t frame = 1213; frame < 1300; ++frame) {
    StepKeyframes(set);
    ASSERT_EQ(WideHigh(set.envelopes[0].value), 0) << "frame " << frame;
  }
}

TEST(StepKeyframes, LowWordCarriesIntoTheHighWord) {
  const WideFixed tenth = MakeWide(6553, 0x9999999A);
  EnvelopeSet e({{tenth, {{100, tenth, 0, 0}}}});
  KeyframeSet& set = e.b.Build(10);
  StepKeyframes(set);
  EXPECT_EQ(WideHigh(set.envelopes[0].value), 6553);
  StepKeyframes(set);
  // Twice the low word is 0x133333334: the carry makes the high word 2 * 6553 + 1 = 13107.
  EXPECT_EQ(WideHigh(set.envelopes[0].value), 13107);
  EXPECT_EQ(WideLow(set.envelopes[0].value), 0x33333334u);
}

TEST(StepKeyframes, NegativeWideValueShowsTheFloor) {
  // Just below 0 in the low word shows as -1/65536, the largest Fixed not above it.
  EnvelopeSet e({{0, {{10, MakeWide(-1, 0xFFFFFFFF), 0, 0}}}});
  KeyframeSet& set = e.b.Build(5);
  StepKeyframes(set);
  StepKeyframes(set);
  // Rounding toward zero would show 0 here.
  EXPECT_EQ(WideHigh(set.envelopes[0].value), -1);
}

TEST(StepKeyframes, SegmentOfZeroFramesLastsUntilTheSetEnds) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].segments = {Channel0(0, 3, Wide(kOne)), Channel0(1, 3, Wide(1000 * kOne))};
  KeyframeSet& set = b.Build(60);
  const std::vector<Fixed> shown = PlayChannel0(set, 60);
  for (int frame = 0; frame < 60; ++frame) EXPECT_EQ(shown[frame], frame * kOne);
  // Moving on to the second segment would have added 1000.0 in one frame.
  EXPECT_EQ(set.tracks[0].segmentIndex, 0u);
}

TEST(StepKeyframes, ReportsTheLastFrameAndThenChangesNothing) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].segments = {Channel0(10, 3, Wide(kOne))};
  KeyframeSet& set = b.Build(3);
  EXPECT_EQ(StepKeyframes(set), 1);
  EXPECT_EQ(StepKeyframes(set), 1);
  // The third call still shows frame 2, at 2.0; its 0 says that no frame follows, not that nothing
  // was done.
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(WideHigh(set.tracks[0].value[0]), 2 * kOne);
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(set.currentFrame, 3u);
  EXPECT_EQ(WideHigh(set.tracks[0].value[0]), 2 * kOne);
}

TEST(StepKeyframes, LoopingSetStartsAgainAfterItsLastFrame) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].initial[0] = Wide(5 * kOne);
  b.trackSpecs[0].segments = {Channel0(10, 3, Wide(kOne))};
  KeyframeSet& set = b.Build(3, keyframe_format::kFlagLoop);
  EXPECT_EQ(PlayChannel0(set, 3), (std::vector<Fixed>{5 * kOne, 6 * kOne, 7 * kOne}));
  // The wrap happens in the call that shows the last frame, which leaves 7.0 visible. The next
  // call reloads the initial 5.0 instead of stepping on to 8.0.
  EXPECT_EQ(set.currentFrame, 0u);
  EXPECT_EQ(StepKeyframes(set), 1);
  EXPECT_EQ(WideHigh(set.tracks[0].value[0]), 5 * kOne);
}

TEST(StepKeyframes, OneFrameSetStartsEverythingAndEndsAtOnce) {
  SetBuilder b;
  b.trackSpecs.resize(1);
  b.trackSpecs[0].initial[0] = Wide(3 * kOne);
  b.trackSpecs[0].segments = {Channel0(5, 3, Wide(kOne))};
  b.envelopeSpecs = {{Wide(kOne), {{5, Wide(kOne), 0, 0}}}};
  KeyframeSet& set = b.Build(1);
  // A value unlike the initial one, so that the 3.0 below can only come from the step itself.
  set.tracks[0].value[0] = Wide(-1);
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(WideHigh(set.tracks[0].value[0]), 3 * kOne);
  EXPECT_EQ(WideHigh(set.envelopes[0].value), kOne);
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(WideHigh(set.tracks[0].value[0]), 3 * kOne);
}

TEST(StepKeyframes, SetWithoutTracksNeverEvaluatesItsEnvelopes) {
  SetBuilder b;
  b.envelopeSpecs = {{Wide(kOne), {{5, Wide(kOne), 0, 0}}}};
  KeyframeSet& set = b.Build(10);
  // A marker that evaluation would overwrite with the initial 1.0.
  set.envelopes[0].value = Wide(42);
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(StepKeyframes(set), 0);
  EXPECT_EQ(set.currentFrame, 0u);
  EXPECT_EQ(set.envelopes[0].value, Wide(42));
}

}  // namespace
