/*
 * Builds keyframe files byte by byte, puts them in a test archive and checks what the loader makes
 * of them. The builders nest as the file does: channel blocks go into segments, segments into
 * tracks, tracks into a KEYS chunk, and envelopes into an ENVL chunk. Some count arguments can
 * override the true number of records, which is how several damaged files are made. Allocations
 * are counted around the loads, so leaks show on both accepted and refused files.
 */
#include <gtest/gtest.h>

#include "loader_fixture.h"
#include "scene/keyframes.h"

using namespace loader_test;

namespace {

constexpr char kPath[] = "anims/test.anm";

// A channel block whose channel c holds (base + c, low + c).
Bytes Block(int32_t base, uint32_t low = 0) {
  Bytes out;
  // All nine high words come before all nine low words, so the two halves of a channel lie 36
  // bytes apart and the loader has to join them. A block takes 72 bytes.
  for (int c = 0; c < 9; ++c) PutI(out, base + c);
  for (int c = 0; c < 9; ++c) Put(out, low + c);
  return out;
}

// order difference blocks follow, or blocks of them when given (for damaged files).
Bytes SegmentBytes(uint32_t frames, uint32_t order, int32_t base = 100, uint32_t blocks = 0xFFFFFFFF) {
  Bytes out;
  Put(out, frames);
  Put(out, order);
  // Block d starts from base * (d + 1). With base 100, channel 4 of the first block holds 104 and
  // channel 8 of the third holds 308.
  for (uint32_t d = 0; d < (blocks == 0xFFFFFFFF ? order : blocks); ++d) Append(out, Block(base * static_cast<int32_t>(d + 1)));
  return out;
}

// A track is its starting block, a segment count and the segments, with no padding, so the next
// track begins right where the last segment ends.
Bytes TrackBytes(int32_t initial, std::initializer_list<Bytes> segments, uint32_t low = 0) {
  Bytes out = Block(initial, low);
  Put(out, static_cast<uint32_t>(segments.size()));
  for (const Bytes& s : segments) Append(out, s);
  return out;
}

// The KEYS header is four words, 16 bytes, with the track count last. A negative trackCount means
// the real number; the parameter is 64-bit so that an override can be any 32-bit count.
Bytes Keys(uint32_t frames, uint32_t flags, std::initializer_list<Bytes> tracks, int64_t trackCount = -1) {
  Bytes out;
  Put(out, frames);
  Put(out, 0x00460000);
  Put(out, flags);
  Put(out, trackCount < 0 ? static_cast<uint32_t>(tracks.size()) : static_cast<uint32_t>(trackCount));
  for (const Bytes& t : tracks) Append(out, t);
  return Chunk("KEYS", out);
}

Bytes EnvelopeBytes(int32_t target, int32_t index, int32_t high, uint32_t low, uint32_t keys,
                    int64_t keyCount = -1) {
  Bytes out;
  PutI(out, target);
  PutI(out, index);
  PutI(out, 1);
  PutI(out, high);
  Put(out, low);
  Put(out, keyCount < 0 ? keys : static_cast<uint32_t>(keyCount));
  // Unlike a channel block, a key stores each value as its high word followed by its low word. The
  // low words have their top bit set, so a loader that sign-extended them would spoil the high
  // half.
  for (uint32_t k = 0; k < keys; ++k) {
    Put(out, 10 + k);
    for (int d = 0; d < 3; ++d) {
      PutI(out, d == 0 ? -0x10000 : d);
      Put(out, 0x80000000u + static_cast<uint32_t>(d));
    }
  }
  return out;
}

Bytes Envl(std::initializer_list<Bytes> envelopes, int64_t count = -1) {
  Bytes out;
  Put(out, count < 0 ? static_cast<uint32_t>(envelopes.size()) : static_cast<uint32_t>(count));
  for (const Bytes& e : envelopes) Append(out, e);
  return Chunk("ENVL", out);
}

TEST(KeyframesTest, LoadsTracksSegmentsAndEnvelopes) {
  // Track 0 covers 3 frames and track 2 covers 247 while the header says 250: the loader does not
  // require a track's segments to add up to the frame count. A segment of 0 frames is kept too.
  const Bytes file =
      Cat({Keys(250, 1,
                {TrackBytes(6553, {SegmentBytes(3, 3), SegmentBytes(0, 1, -5)}, 0x9999999A), TrackBytes(7, {}),
                 TrackBytes(-1, {SegmentBytes(247, 0)})}),
           Envl({EnvelopeBytes(5, 0, 0x10000, 0, 2), EnvelopeBytes(1, 3, 6553, 0x9999999A, 0)})});
  Archive archive({{kPath, file}});
  ASSERT_TRUE(archive.ok());
  const int64_t before = archive.machine().liveAllocations();
  KeyframeSet* set = LoadKeyframes(kPath);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->frameCount, 250u);
  EXPECT_EQ(set->flags, 1u);
  EXPECT_EQ(set->currentFrame, 0u);
  ASSERT_EQ(set->trackCount, 3u);

  const Track& t = set->tracks[0];
  // 0.1 is 6553.6 in 16.16: the high word holds 6553, and the remaining 0.6 is 0x9999999A / 2^32.
  EXPECT_EQ(t.initial[0], MakeWide(6553, 0x9999999A));  // 0.1
  EXPECT_EQ(WideHigh(t.initial[0]), 6553);
  EXPECT_EQ(t.initial[8], MakeWide(6553 + 8, 0x9999999A + 8));
  ASSERT_EQ(t.segmentCount, 2u);
  EXPECT_EQ(t.segments[0].frames, 3u);
  EXPECT_EQ(t.segments[0].order, 3u);
  EXPECT_EQ(t.segments[0].deltas[0][4], MakeWide(104, 4));
  EXPECT_EQ(t.segments[0].deltas[2][8], MakeWide(308, 8));
  EXPECT_EQ(t.segments[1].order, 1u);
  EXPECT_EQ(t.segments[1].deltas[0][0], MakeWide(-5, 0));
  EXPECT_EQ(t.segments[1].deltas[1][0], 0);  // blocks past the order stay 0
  // A track without segments is followed directly by the next track.
  EXPECT_EQ(set->tracks[1].segmentCount, 0u);
  EXPECT_EQ(set->tracks[1].segments, nullptr);
  EXPECT_EQ(WideHigh(set->tracks[1].initial[2]), 9);
  EXPECT_EQ(WideHigh(set->tracks[2].initial[0]), -1);
  EXPECT_EQ(set->tracks[2].segments[0].frames, 247u);

  ASSERT_EQ(set->envelopeCount, 2u);
  const Envelope& e = set->envelopes[0];
  EXPECT_EQ(e.target, 5);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(e.initial, MakeWide(0x10000, 0));
  ASSERT_EQ(e.keyCount, 2u);
  EXPECT_EQ(e.keys[1].frames, 11u);
  EXPECT_EQ(e.keys[1].delta1, MakeWide(-0x10000, 0x80000000u));  // each value's two words stand together
  EXPECT_EQ(e.keys[1].delta3, MakeWide(2, 0x80000002u));
  EXPECT_EQ(set->envelopes[1].target, 1);
  EXPECT_EQ(set->envelopes[1].index, 3);
  EXPECT_EQ(set->envelopes[1].keys, nullptr);
  EXPECT_EQ(WideHigh(set->envelopes[1].initial), 6553);

  FreeKeyframes(set);
  EXPECT_EQ(archive.machine().liveAllocations(), before);
  EXPECT_TRUE(archive.silent());
}

TEST(KeyframesTest, WellFormedFiles) {
  const Bytes keys = Keys(100, 0, {TrackBytes(1, {SegmentBytes(100, 3)}), TrackBytes(2, {})});
  const Bytes envl = Envl({EnvelopeBytes(0, 1, 0, 0, 1)});
  struct Case {
    const char* name;
    Bytes file;
    uint32_t frames, tracks, envelopes;
  };
  // An empty file gives a valid set with zero counts, not null. KEYS and ENVL may come in either
  // order, the first of each wins, and spare bytes after the last record are ignored. An unknown
  // chunk whose stated size runs past the end does not make the load fail.
  const Case cases[] = {
      {"empty file", {}, 0, 0, 0},
      {"shorter than a header", Bytes(7, 'K'), 0, 0, 0},
      {"no ENVL", keys, 100, 2, 0},
      {"ENVL first", Cat({envl, keys}), 100, 2, 1},
      {"all tracks without segments", Keys(70, 0, {TrackBytes(0, {}), TrackBytes(0, {}), TrackBytes(0, {})}), 70, 3, 0},
      {"no tracks", Keys(5, 0, {}), 5, 0, 0},
      {"other chunks skipped", Cat({Chunk("INFO", Bytes(9, 1)), keys, Chunk("KEYX", Bytes(4, 0)), envl}), 100, 2, 1},
      {"first chunk of a tag wins", Cat({keys, envl, Keys(3, 0, {}), Envl({})}), 100, 2, 1},
      {"chunk larger than its content", Cat({Chunk("KEYS", Cat({Bytes(keys.begin() + 8, keys.end()), Bytes(5, 0)})), envl}),
       100, 2, 1},
      {"other chunk reaching past the end", Cat({keys, Chunk("JUNK", Bytes(2, 0), 0xFFFFFFFF)}), 100, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    KeyframeSet* set = LoadKeyframes(kPath);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->frameCount, c.frames);
    EXPECT_EQ(set->trackCount, c.tracks);
    EXPECT_EQ(set->envelopeCount, c.envelopes);
    EXPECT_EQ(set->currentFrame, 0u);
    FreeKeyframes(set);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
}

TEST(KeyframesTest, DamagedFilesAreRefusedWithoutLeaksOrLargeAllocations) {
  const Bytes keys = Keys(100, 0, {TrackBytes(1, {SegmentBytes(100, 3)})});
  // The chunk itself is whole, its content is not.
  const Bytes truncated = Chunk("KEYS", Bytes(keys.begin() + 8, keys.end() - 4));
  struct Case {
    const char* name;
    Bytes file;
  };
  // The order 4 case carries all four blocks, so only the limit of 3 can reject it. In the ENVL
  // cases the KEYS chunk is good, so tracks that were already loaded have to be released again.
  const Case cases[] = {
      {"segment order 4", Keys(10, 0, {TrackBytes(1, {SegmentBytes(10, 4)})})},
      {"segment order far beyond 3", Keys(10, 0, {TrackBytes(1, {SegmentBytes(10, 0xFFFFFFFF, 1, 4)})})},
      {"KEYS past the end", Chunk("KEYS", Bytes(keys.begin() + 8, keys.end()), static_cast<int64_t>(keys.size()))},
      {"KEYS content cut short", truncated},
      {"KEYS shorter than its header", Chunk("KEYS", Bytes(12, 0))},
      {"track count past the end", Keys(10, 0, {TrackBytes(1, {})}, 1000000)},
      {"segment count past the end", Keys(10, 0, {Cat({Block(0), Bytes{0x40, 0x42, 0x0F, 0}})})},
      {"envelope count past the end", Cat({keys, Envl({EnvelopeBytes(0, 0, 0, 0, 1)}, 2000000)})},
      {"key count past the end", Cat({keys, Envl({EnvelopeBytes(0, 0, 0, 0, 1, 0x7FFFFFFF)})})},
      {"ENVL past the end", Cat({keys, Chunk("ENVL", Bytes(4, 0), 64)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive archive({{kPath, c.file}});
    ASSERT_TRUE(archive.ok());
    const int64_t before = archive.machine().liveAllocations();
    EXPECT_EQ(LoadKeyframes(kPath), nullptr);
    EXPECT_EQ(archive.machine().liveAllocations(), before);
    EXPECT_TRUE(archive.silent());
  }
  Archive archive({});
  // A missing file gives null, unlike an empty one, which loads as an empty set.
  EXPECT_EQ(LoadKeyframes(kPath), nullptr);
}

TEST(KeyframesTest, CountsBeyondTheChunkAllocateNothingForThem) {
  Archive archive({{kPath, Keys(10, 0, {TrackBytes(1, {})}, 1000000)}});
  const int64_t allocationsBefore = archive.machine().allocations();
  EXPECT_EQ(LoadKeyframes(kPath), nullptr);
  // The chunk holds 76 bytes after its header, exactly one track without segments. The claimed
  // 1000000 tracks must be checked against the bytes left before an array is allocated for them.
  EXPECT_EQ(archive.machine().allocations() - allocationsBefore, 1);  // the set record only
}

TEST(KeyframesTest, EveryAllocationFailureIsReleased) {
  Archive archive({{kPath, Cat({Keys(100, 0,
                                     {TrackBytes(1, {SegmentBytes(50, 3), SegmentBytes(50, 3)}), TrackBytes(2, {}),
                                      TrackBytes(3, {SegmentBytes(100, 2)})}),
                                Envl({EnvelopeBytes(0, 0, 0, 0, 2), EnvelopeBytes(2, 0, 0, 0, 0),
                                      EnvelopeBytes(5, 0, 0, 0, 3)})})}});
  // Allocations 1 to 7 fail in turn and the eighth attempt succeeds, which makes the result 7. The
  // middle track and the middle envelope are empty and allocate nothing.
  const int allocations = SweepAllocationFailures<KeyframeSet>(
      archive.machine(), [] { return LoadKeyframes(kPath); }, [](KeyframeSet* s) { FreeKeyframes(s); });
  EXPECT_EQ(allocations, 7);  // set, tracks, two segment arrays, envelopes, two key arrays
  EXPECT_TRUE(archive.silent());
}

}  // namespace
