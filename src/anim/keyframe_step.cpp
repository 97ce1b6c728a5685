#include "anim/keyframe_step.h"

namespace {

// One frame of a cubic chain: the new second difference, the value before this frame's change
// to the first difference, then the first difference from the new second.
inline void StepCubic(WideFixed& value, WideFixed& delta1, WideFixed& delta2, WideFixed delta3) {
  delta2 = WideAdd(delta2, delta3);
  value = WideAdd(value, delta1);
  delta1 = WideAdd(delta1, delta2);
}

void LoadSegment(Track& track, const Segment& segment) {
  track.framesLeft = segment.frames;
  track.order = segment.order;
  // Only the blocks the segment has; the others keep what they held.
  const uint32_t blocks = segment.order < keyframe_format::kMaxOrder ? segment.order : keyframe_format::kMaxOrder;
  WideFixed* deltas[keyframe_format::kMaxOrder] = {track.delta1, track.delta2, track.delta3};
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t c = 0; c < kTrackChannels; ++c) deltas[b][c] = segment.deltas[b][c];
  }
}

void StartTrack(Track& track) {
  track.segmentIndex = 0;
  track.segment = track.segmentCount ? &track.segments[0] : nullptr;
  for (uint32_t c = 0; c < kTrackChannels; ++c) track.value[c] = track.initial[c];
  if (track.segment) LoadSegment(track, *track.segment);
}

void AdvanceTrack(Track& track) {
  if (track.segmentIndex >= track.segmentCount) return;
  // Orders 1 and 2 step as linear and quadratic chains of the same scheme: the highest
  // difference stays constant. Order 0 holds the values.
  switch (track.order) {
    case 0:
      break;
    case 1:
      for (uint32_t c = 0; c < kTrackChannels; ++c) track.value[c] = WideAdd(track.value[c], track.delta1[c]);
      break;
    case 2:
      for (uint32_t c = 0; c < kTrackChannels; ++c) {
        track.value[c] = WideAdd(track.value[c], track.delta1[c]);
        track.delta1[c] = WideAdd(track.delta1[c], track.delta2[c]);
      }
      break;
    default:
      for (uint32_t c = 0; c < kTrackChannels; ++c) {
        StepCubic(track.value[c], track.delta1[c], track.delta2[c], track.delta3[c]);
      }
      break;
  }
  // A segment of 0 frames wraps the counter and so lasts until the set ends.
  if (--track.framesLeft == 0) {
    ++track.segmentIndex;
    if (track.segmentIndex < track.segmentCount) {
      track.segment = &track.segments[track.segmentIndex];
      LoadSegment(track, *track.segment);
    }
  }
}

void LoadKey(Envelope& envelope, const EnvelopeKey& key) {
  envelope.framesLeft = key.frames;
  envelope.delta1 = key.delta1;
  envelope.delta2 = key.delta2;
  envelope.delta3 = key.delta3;
}

void StartEnvelope(Envelope& envelope) {
  envelope.keyIndex = 0;
  envelope.key = envelope.keyCount ? &envelope.keys[0] : nullptr;
  envelope.value = envelope.initial;
  if (envelope.key) LoadKey(envelope, *envelope.key);
}

void AdvanceEnvelope(Envelope& envelope) {
  if (envelope.keyIndex >= envelope.keyCount) return;
  StepCubic(envelope.value, envelope.delta1, envelope.delta2, envelope.delta3);
  if (--envelope.framesLeft == 0) {
    ++envelope.keyIndex;
    if (envelope.keyIndex < envelope.keyCount) {
      envelope.key = &envelope.keys[envelope.keyIndex];
      LoadKey(envelope, *envelope.key);
    }
  }
}

}  // namespace

int StepKeyframes(KeyframeSet& set) {
  if (set.currentFrame >= set.frameCount || set.trackCount == 0) return 0;
  const bool start = set.currentFrame == 0;
  for (uint32_t t = 0; t < set.trackCount; ++t) {
    if (start) {
      StartTrack(set.tracks[t]);
    } else {
      AdvanceTrack(set.tracks[t]);
    }
  }
  for (uint32_t e = 0; e < set.envelopeCount; ++e) {
    if (start) {
      StartEnvelope(set.envelopes[e]);
    } else {
      AdvanceEnvelope(set.envelopes[e]);
    }
  }
  ++set.currentFrame;
  if (set.currentFrame < set.frameCount) return 1;
  if (set.flags & keyframe_format::kFlagLoop) set.currentFrame = 0;
  return 0;
}
