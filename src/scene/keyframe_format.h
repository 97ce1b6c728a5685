// Keyframe files (".anm"): a KEYS chunk of tracks and an optional ENVL chunk of envelopes, every
// value a chain of cubic segments in forward-difference form.
#pragma once

#include <cstdint>

#include "scene/chunk_format.h"

namespace keyframe_format {
constexpr uint32_t kTagKeys = chunk::Tag("KEYS");
constexpr uint32_t kTagEnvelopes = chunk::Tag("ENVL");

// KEYS header: frame count u32, frame rate Fixed (unused), flags u32, track count u32.
constexpr uint32_t kKeysHeaderSize = 16;
constexpr uint32_t kFlagLoop = 0x01;

constexpr uint32_t kChannels = 9;
// Channel block: nine high words (i32) then nine low words (u32).
constexpr uint32_t kChannelBlockSize = 72;
// Track: initial channel block, segment count u32, segments.
constexpr uint32_t kTrackHeaderSize = kChannelBlockSize + 4;
// Segment: frames u32, order u32, order channel blocks.
constexpr uint32_t kSegmentHeaderSize = 8;
constexpr uint32_t kMaxOrder = 3;

// ENVL: envelope count u32, then envelopes.
constexpr uint32_t kEnvelopeCountSize = 4;
// Envelope: target i32, index i32, reserved i32, initial (high i32, low u32), key count u32.
constexpr uint32_t kEnvelopeHeaderSize = 24;
// Key: frames u32, then three differences, each high i32 followed by low u32.
constexpr uint32_t kEnvelopeKeySize = 28;

// Envelope targets.
constexpr int32_t kTargetHide = 0;
constexpr int32_t kTargetLightIntensity = 1;
constexpr int32_t kTargetAmbientLevel = 2;
constexpr int32_t kTargetReserved2 = 3;
constexpr int32_t kTargetReserved3 = 4;
constexpr int32_t kTargetFadeLevel = 5;
constexpr int32_t kTargetReserved4 = 6;
}  // namespace keyframe_format
