// A keyframe set: one track of nine channels per scene object, per light and for the camera
// (last), plus envelopes driving single scene values; with the playback state of each.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "scene/keyframe_format.h"

constexpr uint32_t kTrackChannels = keyframe_format::kChannels;

struct Segment {
  uint32_t frames;
  uint32_t order;  // 0..3 difference blocks
  // deltas[0] first differences, [1] second, [2] third; blocks past order are 0.
  WideFixed deltas[keyframe_format::kMaxOrder][kTrackChannels];
};

struct Track {
  uint32_t segmentCount;
  Segment* segments;
  // Playback state.
  uint32_t segmentIndex;
  const Segment* segment;
  uint32_t framesLeft;
  uint32_t order;
  WideFixed initial[kTrackChannels];
  WideFixed value[kTrackChannels];
  WideFixed delta1[kTrackChannels];
  WideFixed delta2[kTrackChannels];
  WideFixed delta3[kTrackChannels];
};

struct EnvelopeKey {
  uint32_t frames;
  WideFixed delta1, delta2, delta3;
};

struct Envelope {
  int32_t target;  // keyframe_format::kTarget*
  int32_t index;   // object or light number
  uint32_t keyCount;
  EnvelopeKey* keys;
  // Playback state.
  uint32_t keyIndex;
  const EnvelopeKey* key;
  uint32_t framesLeft;
  WideFixed initial;
  WideFixed value;
  WideFixed delta1, delta2, delta3;
};

struct KeyframeSet {
  uint32_t frameCount;
  uint32_t currentFrame;  // next frame to evaluate
  uint32_t flags;         // keyframe_format::kFlagLoop
  uint32_t trackCount;
  Track* tracks;
  uint32_t envelopeCount;
  Envelope* envelopes;
};

// Null on failure, after releasing everything; prints nothing.
KeyframeSet* LoadKeyframes(const char* path);
void FreeKeyframes(KeyframeSet* set);  // null is ignored
