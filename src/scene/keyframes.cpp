// The keyframe file loader.
#include "scene/keyframes.h"

#include <cstring>

#include "platform/extender.h"
#include "scene/chunk_reader.h"

namespace {

using namespace keyframe_format;

// A count of records that need at least minSize bytes each must fit in what the chunk holds,
// before anything is allocated for them.
void* AllocRecords(const ChunkReader& reader, uint32_t count, uint32_t minSize, uint32_t recordSize) {
  // The product is taken in 64 bits because a 32-bit one could wrap past the check: 0x40000000
  // segments of 8 bytes come to 0x200000000, which would wrap to 0.
  if (static_cast<uint64_t>(count) * minSize > ChunkLeft(reader)) return nullptr;
  // The memory size is checked separately, since a record can be larger in memory than its least
  // size in the file: a Segment has room for three difference blocks even when the file gives it
  // none.
  const uint64_t bytes = static_cast<uint64_t>(count) * recordSize;
  if (bytes > UINT32_MAX) return nullptr;
  void* p = MemAlloc(static_cast<uint32_t>(bytes));
  // Zeroing starts nested pointers and counts at null and 0, so FreeKeyframes can walk records
  // that were never filled.
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// Nine high words, then the nine low words.
bool ReadChannelBlock(ChunkReader& reader, WideFixed* channels) {
  uint8_t block[kChannelBlockSize];
  if (!ChunkRead(reader, block, kChannelBlockSize)) return false;
  // Channel c takes its high word at byte 4c and its low word 36 bytes later; channel 2 is put
  // together from bytes 8 and 44.
  for (uint32_t c = 0; c < kChannels; ++c)
    channels[c] = MakeWide(LoadI32(block + 4 * c), LoadU32(block + 4 * (kChannels + c)));
  return true;
}

// A high word followed by its low word.
bool ReadWide(ChunkReader& reader, WideFixed& value) {
  uint8_t b[8];
  if (!ChunkRead(reader, b, 8)) return false;
  value = MakeWide(LoadI32(b), LoadU32(b + 4));
  return true;
}

// Fills one zeroed track. On failure the segments already allocated stay attached to the track,
// and LoadKeyframes releases them through FreeKeyframes.
bool ReadTrack(ChunkReader& reader, Track& track) {
  uint32_t segmentCount;
  if (!ReadChannelBlock(reader, track.initial) || !ChunkReadU32(reader, segmentCount)) return false;
  if (segmentCount == 0) return true;
  track.segments = static_cast<Segment*>(AllocRecords(reader, segmentCount, kSegmentHeaderSize, sizeof(Segment)));
  if (!track.segments) return false;
  track.segmentCount = segmentCount;
  for (uint32_t s = 0; s < segmentCount; ++s) {
    Segment& segment = track.segments[s];
    if (!ChunkReadU32(reader, segment.frames) || !ChunkReadU32(reader, segment.order)) return false;
    // The playback state holds three difference blocks.
    if (segment.order > kMaxOrder) return false;
    // Blocks from order upwards are not in the file and keep the zeros from AllocRecords, so a
    // segment of order 1 has second and third differences of 0.
    for (uint32_t d = 0; d < segment.order; ++d)
      if (!ReadChannelBlock(reader, segment.deltas[d])) return false;
  }
  return true;
}

bool LoadTracks(ChunkReader& reader, KeyframeSet& set) {
  uint32_t frameRate, trackCount;
  // The reads run left to right in file order, and the frame rate is read just to reach the flags
  // behind it.
  if (!ChunkReadU32(reader, set.frameCount) || !ChunkReadU32(reader, frameRate) ||
      !ChunkReadU32(reader, set.flags) || !ChunkReadU32(reader, trackCount))
    return false;
  if (trackCount == 0) return true;
  set.tracks = static_cast<Track*>(AllocRecords(reader, trackCount, kTrackHeaderSize, sizeof(Track)));
  if (!set.tracks) return false;
  // The count is set once the array exists and before the tracks are read, so a failure partway
  // still releases the segments of the tracks already read.
  set.trackCount = trackCount;
  for (uint32_t t = 0; t < trackCount; ++t)
    if (!ReadTrack(reader, set.tracks[t])) return false;
  return true;
}

bool ReadEnvelope(ChunkReader& reader, Envelope& envelope) {
  int32_t reserved;
  uint32_t keyCount;
  if (!ChunkReadI32(reader, envelope.target) || !ChunkReadI32(reader, envelope.index) ||
      !ChunkReadI32(reader, reserved) || !ReadWide(reader, envelope.initial) || !ChunkReadU32(reader, keyCount))
    return false;
  if (keyCount == 0) return true;
  envelope.keys = static_cast<EnvelopeKey*>(AllocRecords(reader, keyCount, kEnvelopeKeySize, sizeof(EnvelopeKey)));
  if (!envelope.keys) return false;
  envelope.keyCount = keyCount;
  for (uint32_t k = 0; k < keyCount; ++k) {
    EnvelopeKey& key = envelope.keys[k];
    if (!ChunkReadU32(reader, key.frames) || !ReadWide(reader, key.delta1) || !ReadWide(reader, key.delta2) ||
        !ReadWide(reader, key.delta3))
      return false;
  }
  return true;
}

bool LoadEnvelopes(ChunkReader& reader, KeyframeSet& set) {
  uint32_t count;
  if (!ChunkReadU32(reader, count)) return false;
  if (count == 0) return true;
  set.envelopes = static_cast<Envelope*>(AllocRecords(reader, count, kEnvelopeHeaderSize, sizeof(Envelope)));
  if (!set.envelopes) return false;
  set.envelopeCount = count;
  for (uint32_t e = 0; e < count; ++e)
    if (!ReadEnvelope(reader, set.envelopes[e])) return false;
  return true;
}

}  // namespace

KeyframeSet* LoadKeyframes(const char* path) {
  ChunkReader reader;
  if (!ChunkOpen(reader, path)) return nullptr;
  KeyframeSet* set = static_cast<KeyframeSet*>(MemAlloc(sizeof(KeyframeSet)));
  if (!set) {
    ChunkClose(reader);
    return nullptr;
  }
  std::memset(set, 0, sizeof *set);
  // A second chunk of a tag would remake what the first made; the first one wins.
  bool seenKeys = false, seenEnvelopes = false;
  bool ok = true;
  for (;;) {
    const ChunkStep step = ChunkNext(reader);
    if (step == ChunkStep::End) break;
    if (step == ChunkStep::Failed) {
      ok = false;
      break;
    }
    const bool known = reader.tag == kTagKeys || reader.tag == kTagEnvelopes;
    // A known chunk that claims more than the file has left refuses the file, even when it is a
    // repeat that would be skipped; other tags are not held to this.
    if (known && !ChunkFits(reader)) {
      ok = false;
      break;
    }
    if (reader.tag == kTagKeys && !seenKeys) {
      seenKeys = true;
      ok = LoadTracks(reader, *set);
    } else if (reader.tag == kTagEnvelopes && !seenEnvelopes) {
      seenEnvelopes = true;
      ok = LoadEnvelopes(reader, *set);
    }
    if (!ok) break;
    // Chunks of other tags, and what a chunk holds beyond its content, are skipped; a skip
    // that fails ends the file with what was read so far.
    if (!ChunkSkip(reader)) break;
  }
  // After End or a failed skip ok is still true, so a file with neither chunk yields an empty set,
  // not null.
  ChunkClose(reader);
  if (!ok) {
    FreeKeyframes(set);
    return nullptr;
  }
  return set;
}

void FreeKeyframes(KeyframeSet* set) {
  if (!set) return;
  // The inner arrays go first, because their pointers live in the track and envelope arrays freed
  // below.
  for (uint32_t t = 0; t < set->trackCount; ++t) MemFree(set->tracks[t].segments);
  for (uint32_t e = 0; e < set->envelopeCount; ++e) MemFree(set->envelopes[e].keys);
  MemFree(set->tracks);
  MemFree(set->envelopes);
  MemFree(set);
}
