/*
 * Checks the software mixer sum by sum, with small hand-made samples whose results can be worked
 * out on paper. A test sets the output format, links voices into the mixer's global list, lets
 * MixVoices add them into MixAccumulator, and then either moves them on with AdvanceVoices or
 * turns the sums into output bytes with ConvertMixBlock. Mixing and advancing are separate steps,
 * so a block can be mixed repeatedly from the same positions. The format variables, the list and
 * the block pointers are globals shared by the tests, and voices are linked by address, so they
 * are unlinked before they go out of scope.
 */
#include <cstring>
#include <vector>

#include "music/music_fixture.h"

using namespace music_test;

namespace {

// A Sample record with its data at the place the loader puts it (16 bytes in).
struct TestSample {
  // Words instead of bytes give the storage the four-byte alignment that the cast to Sample relies
  // on.
  std::vector<uint32_t> words;
  TestSample(uint8_t bits, uint8_t channels, const std::vector<int32_t>& values, uint32_t rate = 8000) {
    const uint32_t frames = static_cast<uint32_t>(values.size() / channels);
    const size_t bytes = values.size() * bits / 8;
    // Four words of header, the data rounded up to whole words, and one spare word: five 8-bit
    // values take 4 + 2 + 1 = 7 words.
    words.assign(4 + (bytes + 3) / 4 + 1, 0);
    Sample* s = sample();
    s->recordSize = 46;
    s->frameCount = frames;
    s->rate = rate;
    s->bits = bits;
    s->channels = channels;
    uint8_t* data = const_cast<uint8_t*>(SampleData(s));
    for (size_t i = 0; i < values.size(); ++i) {
      if (bits == 8) data[i] = static_cast<uint8_t>(values[i]);
      else std::memcpy(data + 2 * i, &values[i], 2);  // little-endian low half
    }
  }
  Sample* sample() { return reinterpret_cast<Sample*>(words.data()); }
};

// The voice keeps a pointer into the TestSample, which must therefore outlive it. Fields not set
// here are zero, so it starts at frame 0 with the pan centred. Full volume gives a level of
// 0x8000, which multiplies a sample byte by 128 on mono output.
Voice MakeVoice(TestSample& s, int32_t pitch = 0x10000, uint32_t flags = 0) {
  Voice v{};
  v.sample = s.sample();
  v.pitch = pitch;
  v.volume = 0xFFFF;
  v.masterLevel = &masterLevel;
  v.flags = flags | VoiceActive;
  return v;
}

class MixerTest : public MusicTest {
 protected:
  // The sample's rate equals the output rate, so pitch 0x10000 steps one frame per output frame.
  void Format(uint8_t channels, uint8_t bits, uint32_t frames) {
    // The accumulator's size depends on the channels and frames, so the old buffers are released
    // before the format changes.
    MixerFree();
    outputRate = 8000;
    outputChannels = channels;
    outputBits = bits;
    framesPerBlock = frames;
    // The 0xEE filler differs from silence, so a byte that the conversion failed to write shows up
    // in a comparison.
    block_[0].assign(frames * channels * bits / 8, 0xEE);
    block_[1] = block_[0];
    fillBlock = block_[0].data();
    playBlock = block_[1].data();
    ASSERT_TRUE(MixerAlloc());
  }
  void TearDown() override {
    // Both globals point into block_, which is destroyed with the fixture, so they are cleared
    // before then.
    fillBlock = playBlock = nullptr;
    MusicTest::TearDown();
  }
  std::vector<int32_t> Sums() const {
    return std::vector<int32_t>(MixAccumulator, MixAccumulator + framesPerBlock * outputChannels);
  }
  std::vector<uint8_t> block_[2];
};

TEST_F(MixerTest, VolumeTableHoldsSignedByteTimesLevel) {
  Format(1, 8, 4);
  // The index has the level in its high byte and the sample byte, read as signed, in its low byte:
  // 0x807F is 128 * 127 = 16256 and 0x8080 is 128 * -128 = -16384.
  EXPECT_EQ(VolumeTable[0x807F], 16256);
  EXPECT_EQ(VolumeTable[0x8080], -16384);
  EXPECT_EQ(VolumeTable[0xFF7F], 127 * 255);
  EXPECT_EQ(VolumeTable[0x01FF], -1);
  EXPECT_EQ(VolumeTable[0x00FF], 0);
  EXPECT_EQ(Sums(), std::vector<int32_t>(4, 0));
}

TEST_F(MixerTest, AllocationFailuresLeaveNeitherPart) {
  outputChannels = 2;
  framesPerBlock = 16;
  machine().FailAllocation(1);
  EXPECT_FALSE(MixerAlloc());
  EXPECT_EQ(VolumeTable, nullptr);
  // Here the first allocation succeeds and the second fails, so MixerAlloc has to give the first
  // one back; the leak count below checks that.
  machine().FailAllocation(2);
  EXPECT_FALSE(MixerAlloc());
  EXPECT_EQ(VolumeTable, nullptr);
  EXPECT_EQ(MixAccumulator, nullptr);
  EXPECT_EQ(Leaked(), 0);
  machine().FailAllocation(0);
  EXPECT_TRUE(MixerAlloc());
  MixerFree();
  EXPECT_EQ(Leaked(), 0);
}

// What the first output frame receives, per combination of output, sample format and pan.
TEST_F(MixerTest, ContributionsOfEveryCombination) {
  struct Case {
    const char* what;
    uint8_t outChannels, bits, sampleChannels;
    std::vector<int32_t> frame;
    int16_t pan;
    int32_t left, right;
  };
  // The level 0x8000 is split by pan on stereo output: the centre gives 0x4000 to each side, and
  // -16384 gives 0x6000 left and 0x2000 right. Mono samples go through the table, so only their
  // high byte counts. Stereo samples are multiplied in full on stereo output and averaged first on
  // mono: (30000 - 1) >> 1 is 14999, which at half scale becomes 7499.
  const Case cases[] = {
      {"16-bit mono 0x7FFF on mono output", 1, 16, 1, {0x7FFF}, 0, 16256, 0},
      {"8-bit mono on mono output", 1, 8, 1, {-3}, 0, -3 * 128, 0},
      {"16-bit mono takes only the high byte", 1, 16, 1, {0x00FF}, 0, 0, 0},
      {"8-bit stereo averaged on mono output", 1, 8, 2, {100, -51}, 0, ((100 - 51) >> 1) * 0x8000 >> 8, 0},
      {"16-bit stereo averaged on mono output", 1, 16, 2, {30000, -1}, 0, 7499, 0},
      {"pan full left", 2, 16, 1, {0x7FFF}, -32768, 16256, 0},
      {"pan nearly full right", 2, 16, 1, {0x7FFF}, 32767, 0, 127 * 127},
      {"pan centre halves the level", 2, 8, 1, {127}, 0, 127 * 64, 127 * 64},
      {"negative 16-bit high byte", 2, 16, 1, {-256}, 0, -64, -64},
      {"8-bit stereo multiplied", 2, 8, 2, {100, -50}, 0, 100 * 0x4000 >> 8, -50 * 0x4000 >> 8},
      {"16-bit stereo multiplied", 2, 16, 2, {-32768, 32767}, -16384, (-32768 * 0x6000) >> 16, (32767 * 0x2000) >> 16},
  };
  for (const Case& c : cases) {
    Format(c.outChannels, 16, 2);
    std::vector<int32_t> values = c.frame;
    // The frame is repeated so that the sample covers both output frames of the block.
    values.insert(values.end(), c.frame.begin(), c.frame.end());
    TestSample s(c.bits, c.sampleChannels, values);
    Voice v = MakeVoice(s);
    v.pan = c.pan;
    VoiceLink(&v);
    MixVoices();
    EXPECT_EQ(MixAccumulator[0], c.left) << c.what;
    if (c.outChannels == 2) {
      EXPECT_EQ(MixAccumulator[1], c.right) << c.what;
    }
    VoiceUnlink(&v);
  }
}

TEST_F(MixerTest, LevelFollowsVolumeAndSilenceSkipsTheVoice) {
  Format(1, 16, 2);
  TestSample s(8, 1, {100, 100});
  Voice v = MakeVoice(s);
  v.volume = 0x8000;  // level 0x4000: table row 64
  VoiceLink(&v);
  MixVoices();
  EXPECT_EQ(MixAccumulator[0], 6400);
  // MixVoices adds to what is already there; the conversion clears the accumulator, so the next
  // sums come from the silent voice alone.
  ConvertMixBlock();
  v.volume = 0;
  MixVoices();
  EXPECT_EQ(Sums(), std::vector<int32_t>(2, 0));
  VoiceUnlink(&v);
}

TEST_F(MixerTest, SampleEndingMidBlockContributesUpToItsEndAndEnds) {
  Format(1, 16, 8);
  TestSample s(8, 1, {1, 2, 3, 4, 5});
  Voice v = MakeVoice(s, 0x18000);  // 1.5 frames per output frame: frames 0, 1, 3, 4
  VoiceLink(&v);
  const Voice before = v;
  MixVoices();
  EXPECT_EQ(std::memcmp(&before, &v, sizeof v), 0);  // mixing never writes the voice
  // The positions are 0, 1.5, 3 and 4.5, which read the values 1, 2, 4 and 5, each times 128. The
  // next position, 6, is past the five frames, so the rest of the block stays zero.
  EXPECT_EQ(Sums(), (std::vector<int32_t>{128, 256, 512, 640, 0, 0, 0, 0}));
  AdvanceVoices();
  EXPECT_FALSE(v.flags & VoiceActive);
  VoiceUnlink(&v);
}

TEST_F(MixerTest, LoopWhoseStartEqualsItsEndHoldsSilently) {
  Format(1, 16, 8);
  TestSample s(8, 1, {9, 9, 9, 9, 9, 9});
  Voice v = MakeVoice(s, 0x10000, VoiceLoop);
  // The voice already stands on the empty loop. It keeps its place and stays active, unlike the
  // "empty loop" case further down, where a voice that runs into such a loop ends.
  v.position = v.loopStart = v.loopEnd = 3;
  VoiceLink(&v);
  MixVoices();
  AdvanceVoices();
  EXPECT_EQ(Sums(), std::vector<int32_t>(8, 0));
  EXPECT_EQ(v.position, 3u);
  EXPECT_EQ(v.fraction, 0);
  EXPECT_TRUE(v.flags & VoiceActive);
  VoiceUnlink(&v);
}

TEST_F(MixerTest, PingPongLoopReadsLoopEndMinusOneNextAndTurnsAgainAtTheStart) {
  Format(1, 16, 8);
  TestSample s(8, 1, {1, 2, 3, 4, 5, 6});
  Voice v = MakeVoice(s, 0x10000, VoiceLoop | VoicePingPong);
  v.loopStart = 2;
  v.loopEnd = 6;
  v.position = 4;
  VoiceLink(&v);
  MixVoices();
  std::vector<int32_t> frames;
  // Frame n holds the value n + 1, so dividing by 128 and subtracting 1 turns each sum back into
  // the index of the frame that was read.
  for (int32_t sum : Sums()) frames.push_back(sum / 128 - 1);
  EXPECT_EQ(frames, (std::vector<int32_t>{4, 5, 5, 4, 3, 2, 2, 3}));
  VoiceUnlink(&v);
}

TEST_F(MixerTest, PlainLoopWrapsToItsStart) {
  Format(1, 16, 6);
  TestSample s(8, 1, {1, 2, 3, 4, 5});
  Voice v = MakeVoice(s, 0x10000, VoiceLoop);
  v.loopStart = 1;
  v.loopEnd = 4;
  v.position = 2;
  VoiceLink(&v);
  MixVoices();
  // The loop covers frames 1 to 3, as loopEnd is exclusive: the reads are frames 2, 3, 1, 2, 3, 1.
  EXPECT_EQ(Sums(), (std::vector<int32_t>{384, 512, 256, 384, 512, 256}));
  AdvanceVoices();
  EXPECT_EQ(v.position, 2u);  // 2 + 6 wraps by two loop lengths
  VoiceUnlink(&v);
}

// The advance by one block, crossing the loop's ends a number of times.
TEST_F(MixerTest, AdvanceWrapsAndNegatesPitchOnOddCrossings) {
  struct Case {
    uint32_t position;
    int32_t pitch;
    uint32_t blockFrames;
    uint32_t flags;
    uint32_t newPosition;
    int32_t newPitch;
  };
  constexpr uint32_t pp = VoiceLoop | VoicePingPong;
  // Ping-pong reflects the position at the end it crossed: 4 + 5 = 9 becomes 2 * 6 - 9 = 3, and 3
  // - 3 = 0 becomes 2 * 2 - 0 = 4. A result equal to loopEnd is pulled back to 5. A plain loop
  // moves by its length of 4 instead, so 9 becomes 5, and the pitch keeps its sign.
  const Case cases[] = {
      {4, 0x10000, 1, pp, 5, 0x10000},     // inside the loop: just moves
      {4, 0x10000, 5, pp, 3, -0x10000},    // past the end once: mirrored, backward
      {4, 0x10000, 8, pp, 4, 0x10000},     // twice: forward again
      {3, -0x10000, 3, pp, 4, 0x10000},    // below the start once
      {3, -0x10000, 5, pp, 5, -0x10000},   // twice; lands on the loop end, kept inside
      {4, 0x10000, 2, pp, 5, -0x10000},    // exactly on the loop end (= sample end): kept inside
      {4, 0x10000, 5, VoiceLoop, 5, 0x10000},
      {3, -0x10000, 3, VoiceLoop, 4, -0x10000},
  };
  for (const Case& c : cases) {
    Format(1, 16, c.blockFrames);
    TestSample s(8, 1, {1, 2, 3, 4, 5, 6});
    Voice v = MakeVoice(s, c.pitch, c.flags);
    v.loopStart = 2;
    v.loopEnd = 6;
    v.position = c.position;
    // The pitch is a whole frame, so this fraction must come through wrapping and mirroring
    // unchanged.
    v.fraction = 0x1234;
    VoiceLink(&v);
    AdvanceVoices();
    EXPECT_EQ(v.position, c.newPosition) << c.position << " by " << c.blockFrames;
    EXPECT_EQ(v.pitch, c.newPitch) << c.position << " by " << c.blockFrames;
    EXPECT_EQ(v.fraction, 0x1234);
    EXPECT_TRUE(v.flags & VoiceActive);
    VoiceUnlink(&v);
  }
}

TEST_F(MixerTest, VoicesEndAtTheirEdges) {
  struct Case {
    const char* what;
    uint32_t position;
    int32_t pitch;
    uint32_t flags, loopStart, loopEnd;
    bool active;
  };
  // Each voice moves three frames through a sample of five. Position 5 is already past the end, so
  // 2 + 3 ends the voice and 1 + 3 does not; going backward, 0 is still a valid frame and -1 is
  // not.
  const Case cases[] = {
      {"forward past the end", 2, 0x10000, 0, 0, 0, false},
      {"forward short of the end", 1, 0x10000, 0, 0, 0, true},
      {"backward below 0", 2, -0x10000, 0, 0, 0, false},
      {"backward to 0", 3, -0x10000, 0, 0, 0, true},
      {"loop beyond the sample is never repeated", 2, 0x10000, VoiceLoop, 1, 9, false},
      {"empty loop", 1, 0x10000, VoiceLoop, 4, 4, false},
      {"position already past the end", 7, 0x10000, VoiceLoop, 0, 5, false},
  };
  for (const Case& c : cases) {
    Format(1, 16, 3);
    TestSample s(8, 1, {1, 2, 3, 4, 5});
    Voice v = MakeVoice(s, c.pitch, c.flags);
    v.position = c.position;
    v.loopStart = c.loopStart;
    v.loopEnd = c.loopEnd;
    VoiceLink(&v);
    MixVoices();
    AdvanceVoices();
    EXPECT_EQ((v.flags & VoiceActive) != 0, c.active) << c.what;
    VoiceUnlink(&v);
  }
}

TEST_F(MixerTest, BackwardVoiceWithoutLoopStopsAfterFrameZero) {
  Format(1, 16, 5);
  TestSample s(8, 1, {1, 2, 3, 4, 5});
  Voice v = MakeVoice(s, -0x10000);
  v.position = 2;
  VoiceLink(&v);
  MixVoices();
  EXPECT_EQ(Sums(), (std::vector<int32_t>{384, 256, 128, 0, 0}));
  VoiceUnlink(&v);
}

TEST_F(MixerTest, StereoOffsetReadsTheLastFramePastTheEnd) {
  Format(2, 16, 4);
  TestSample s(8, 1, {1, 2, 3, 4});
  Voice v = MakeVoice(s, 0x10000, VoiceStereoOffset);
  v.offsetAmount = 2;
  v.offsetScale = 0x10000;  // two frames ahead on the left
  VoiceLink(&v);
  MixVoices();
  // Left and right sums alternate, each at 64 times the sample value. The left side reads frames 2
  // and 3 and then stays on frame 3, while the right side reads 0 to 3.
  EXPECT_EQ(Sums(), (std::vector<int32_t>{3 * 64, 1 * 64, 4 * 64, 2 * 64, 4 * 64, 3 * 64, 4 * 64, 4 * 64}));
  VoiceUnlink(&v);
}

TEST_F(MixerTest, OnlySixteenListEntriesAreMixedButAllAdvance) {
  Format(1, 16, 4);
  TestSample loud(8, 1, std::vector<int32_t>(16, 100));
  TestSample quiet(8, 1, std::vector<int32_t>(16, 1));
  std::vector<Voice> voices;
  voices.push_back(MakeVoice(loud));  // linked first: the 17th entry
  for (int i = 0; i < 16; ++i) voices.push_back(MakeVoice(quiet));
  voices[5].flags &= ~VoiceActive;  // an inactive entry still counts
  // Linking stores addresses inside the vector, so it waits until the vector has stopped growing;
  // a later push_back could move the voices.
  for (Voice& v : voices) VoiceLink(&v);
  MixVoices();
  // Of the sixteen entries considered, fifteen are active and add 1 * 128 each. The loud voice
  // would have added 12800 more.
  EXPECT_EQ(Sums(), std::vector<int32_t>(4, 15 * 128));
  AdvanceVoices();
  EXPECT_EQ(voices[0].position, 4u);
  EXPECT_EQ(voices[16].position, 4u);
  EXPECT_EQ(voices[5].position, 0u);
  for (Voice& v : voices) VoiceUnlink(&v);
  EXPECT_EQ(VoiceListHead(), nullptr);
}

TEST_F(MixerTest, ConversionClipsClearsAndSwapsTheBlocks) {
  // A sum is clipped to the signed 16-bit range and shifted up by 32768, so 0 becomes 32768 and
  // -32769 becomes 0. Output in 8 bits keeps the high byte of that, which makes silence 128.
  const int32_t sums[] = {40000, -40000, 0, 32767, -32768, -32769};
  const uint16_t words[] = {65535, 0, 32768, 65535, 0, 0};
  const uint8_t bytes[] = {255, 0, 128, 255, 0, 0};
  for (uint8_t bits : {8, 16}) {
    Format(2, bits, 3);
    std::memcpy(MixAccumulator, sums, sizeof sums);
    // The conversion exchanges the two pointers, so the block it writes is remembered beforehand.
    uint8_t* filled = fillBlock;
    ConvertMixBlock();
    EXPECT_EQ(playBlock, filled);
    EXPECT_EQ(fillBlock, block_[1].data());
    EXPECT_EQ(Sums(), std::vector<int32_t>(6, 0));
    for (int i = 0; i < 6; ++i) {
      const int got = bits == 16 ? filled[2 * i] | filled[2 * i + 1] << 8 : filled[i];
      EXPECT_EQ(got, bits == 16 ? words[i] : bytes[i]) << i;
    }
  }
}

TEST_F(MixerTest, EmptyListCycleOutputsSilence) {
  Format(1, 8, 4);
  MixVoices();
  AdvanceVoices();
  ConvertMixBlock();
  EXPECT_EQ(block_[0], std::vector<uint8_t>(4, 0x80));
}

TEST_F(MixerTest, StepIsTruncatedTowardZero) {
  Format(1, 16, 4);
  TestSample s(8, 1, {0}, 22050);
  outputRate = 44100;
  // The step is rate * pitch / outputRate: 22050 * 65537 / 44100 is 32768.5. The negative case
  // tells truncation from an arithmetic shift, which would round down to -32769.
  EXPECT_EQ(VoiceStep(MakeVoice(s, 0x10001)), 32768);
  EXPECT_EQ(VoiceStep(MakeVoice(s, -0x10001)), -32768);
  outputRate = 43478;
  EXPECT_EQ(VoiceStep(MakeVoice(s, 0x10000)), static_cast<int32_t>(int64_t{22050} * 0x10000 / 43478));
}

// Voices may share a pass over the accumulator; whatever the grouping, the sums are those of
// each voice mixed alone, added up. Negative left sums on stereo output, a voice that stops
// mid-block, loops that wrap at different frames, and a second mix before the conversion.
TEST_F(MixerTest, VoicesMixedTogetherAddUpToEachMixedAlone) {
  TestSample bytes(8, 1, {-100, 50, -7, 120, -128, 3, 90, -60, 20});
  TestSample words(16, 1, {-30000, 12000, -256, 32767, -32768, 700});
  TestSample pairs(8, 2, {-90, 40, 100, -128, -5, 7});
  for (uint8_t channels : {1, 2}) {
    Format(channels, 16, 23);
    std::vector<Voice> voices = {
        MakeVoice(bytes, 0x18000, VoiceLoop | VoicePingPong),
        MakeVoice(words, 0x9000),  // ends after 10 frames
        MakeVoice(bytes, -0x7000, VoiceLoop),
        MakeVoice(words, 0x10000, VoiceLoop | VoiceStereoOffset),
        MakeVoice(pairs, 0xC000, VoiceLoop),
        MakeVoice(bytes, 0x24000),
    };
    const int16_t pans[] = {-20000, 12000, -32768, 5000, 32767, 0};
    for (size_t i = 0; i < voices.size(); ++i) {
      Voice& v = voices[i];
      v.pan = pans[i];
      // The highest volume, 0x5000 + 5 * 0x2100 = 0xF500, still fits in 16 bits.
      v.volume = static_cast<uint16_t>(0x5000 + i * 0x2100);
      v.offsetAmount = 3;
      v.offsetScale = 0x8000;
      v.loopStart = i % 2 ? 1 : 2;
      v.loopEnd = v.sample->frameCount - (i % 3 == 0 ? 1 : 0);
      // A backward voice starts on the last frame inside its loop, since loopEnd itself is outside
      // it.
      v.position = v.pitch < 0 ? v.loopEnd - 1 : 0;
    }
    std::vector<int32_t> expected(framesPerBlock * channels, 0);
    for (Voice& v : voices) {
      VoiceLink(&v);
      MixVoices();
      const std::vector<int32_t> alone = Sums();
      for (size_t k = 0; k < expected.size(); ++k) expected[k] += alone[k];
      // This empties the accumulator for the next voice. AdvanceVoices is not called, so the
      // voices are still at their starting positions when they are mixed together below.
      ConvertMixBlock();
      VoiceUnlink(&v);
    }
    for (Voice& v : voices) VoiceLink(&v);
    MixVoices();
    EXPECT_EQ(Sums(), expected) << int{channels} << " channels";
    // With no conversion in between, the second mix lands on top of the first and doubles every
    // sum.
    MixVoices();
    for (int32_t& sum : expected) sum *= 2;
    EXPECT_EQ(Sums(), expected) << int{channels} << " channels, mixed twice";
    for (Voice& v : voices) VoiceUnlink(&v);
  }
}

TEST_F(MixerTest, UnlinkKeepsTheNextReferenceForAWalkInProgress) {
  Format(1, 16, 4);
  TestSample s(8, 1, {1});
  Voice a = MakeVoice(s), b = MakeVoice(s), c = MakeVoice(s);
  VoiceLink(&a);
  VoiceLink(&b);
  VoiceLink(&c);  // c -> b -> a
  EXPECT_EQ(VoiceListHead(), &c);
  VoiceUnlink(&b);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(b.next, &a);  // a walk standing on b still reaches a
  VoiceUnlink(&c);
  EXPECT_EQ(VoiceListHead(), &a);
  VoiceUnlink(&a);
  EXPECT_EQ(VoiceListHead(), nullptr);
}

}  // namespace
