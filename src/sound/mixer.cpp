#include "sound/mixer.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/extender.h"
#include "render/fixed.h"  // NarrowDivide
#include "sound/output_format.h"

int32_t* VolumeTable = nullptr;
int32_t* MixAccumulator = nullptr;

namespace {

constexpr uint32_t kTableEntries = 65536;

// The block format the accumulator was made for.
uint32_t blockFrames = 0;
uint32_t blockChannels = 1;
// True while the accumulator holds the zeros that MixerAlloc or ConvertMixBlock left in it.
bool accumulatorClear = false;

std::atomic<Voice*> voiceListHead{nullptr};
// Odd while MixVoices or AdvanceVoices walks the list.
std::atomic<uint32_t> walkSequence{0};

// Interrupts off for one voice's copy or update; the flag is put back as it was.
class InterruptsOff {
 public:
  InterruptsOff() : wasEnabled_(pc::InterruptsEnabled()) { pc::DisableInterrupts(); }
  ~InterruptsOff() {
    if (wasEnabled_) pc::EnableInterrupts();
  }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool wasEnabled_;
};

void BuildVolumeTable(int32_t* table) {
  for (int32_t v = 0; v < 256; ++v)
    for (int32_t b = 0; b < 256; ++b) table[v * 256 + b] = static_cast<int8_t>(b) * v;
}

// ---------------------------------------------------------------- inner loops

// What one run needs, fixed before its loop. Positions are 48.16 frames.
struct Run {
  const uint8_t* data;
  int64_t pos;
  int64_t step;
  int64_t offsetPos;  // the stereo offset's own read position
  uint32_t lastFrame;
  uint32_t count;
  int32_t* out;
  int32_t level;  // mono output
  int32_t left, right;
};

enum class Kind { Mono8, Mono16, Stereo8, Stereo16 };  // the sample's bits and channels

// A 48.16 read position split into its frame and its fraction, the fraction in the upper half of
// a word: stepping is one add and one add with carry, and the frame needs no shift to be read.
struct Cursor {
  int64_t frame;
  uint32_t fraction;
  int64_t frameStep;
  uint32_t fractionStep;

  Cursor(int64_t pos, int64_t step)
      : frame(pos >> 16),
        fraction(static_cast<uint32_t>(pos) << 16),
        frameStep(step >> 16),
        fractionStep(static_cast<uint32_t>(step) << 16) {}
  void Next() {
    uint32_t sum;
    const bool carry = __builtin_add_overflow(fraction, fractionStep, &sum);
    fraction = sum;
    frame += frameStep + carry;
  }
};

// The signed byte the volume table is indexed by: the 8-bit value or the high byte of a 16-bit one.
template <Kind K>
inline int32_t HighByte(const uint8_t* data, int64_t frame) {
  if constexpr (K == Kind::Mono8) return static_cast<int8_t>(data[frame]);
  else return static_cast<int8_t>(data[frame * 2 + 1]);  // little-endian: the high byte follows
}

template <Kind K>
inline int32_t Left(const uint8_t* data, int64_t frame) {
  if constexpr (K == Kind::Stereo8) return reinterpret_cast<const int8_t*>(data)[frame * 2];
  else return reinterpret_cast<const int16_t*>(data)[frame * 2];
}

template <Kind K>
inline int32_t Right(const uint8_t* data, int64_t frame) {
  if constexpr (K == Kind::Stereo8) return reinterpret_cast<const int8_t*>(data)[frame * 2 + 1];
  else return reinterpret_cast<const int16_t*>(data)[frame * 2 + 1];
}

// On stereo output the loops add a frame's two sums as one 64-bit value, left + right * 2^32
// (see MovePairs), so a frame costs one read-modify-write of the accumulator.
inline uint64_t Pair(int64_t left, int64_t right) {
  return static_cast<uint64_t>(left) + (static_cast<uint64_t>(right) << 32);
}

inline void AddPair(int32_t* out, uint64_t pair) {
  uint64_t sums;
  std::memcpy(&sums, out, sizeof sums);
  sums += pair;
  std::memcpy(out, &sums, sizeof sums);
}

template <Kind K>
void MixToMono(const Run& r) {
  const uint8_t* const data = r.data;
  Cursor at(r.pos, r.step);
  int32_t* __restrict out = r.out;
  int32_t* const end = out + r.count;
  if constexpr (K == Kind::Mono8 || K == Kind::Mono16) {
    // A table entry is the byte times the row number: multiplying gives the same sum.
    const int32_t factor = r.level >> 8;
#pragma GCC unroll 4
    for (; out != end; ++out, at.Next()) *out += HighByte<K>(data, at.frame) * factor;
  } else {
    constexpr int shift = K == Kind::Stereo8 ? 8 : 16;
    const int32_t level = r.level;
    for (; out != end; ++out, at.Next()) {
      const int64_t f = at.frame;
      *out += (((Left<K>(data, f) + Right<K>(data, f)) >> 1) * level) >> shift;
    }
  }
}

template <Kind K, bool Offset>
void MixToStereo(const Run& r) {
  const uint8_t* const data = r.data;
  Cursor at(r.pos, r.step);
  int32_t* __restrict out = r.out;
  int32_t* const end = out + 2 * r.count;
  if constexpr (K == Kind::Mono8 || K == Kind::Mono16) {
    // Table entries are the byte times the row number, so both sides are one multiply.
    const int64_t leftFactor = r.left >> 8, rightFactor = r.right >> 8;
    if constexpr (Offset) {
      // The offset position may run past the data (reading the last frame there) and, as its
      // fraction does not carry into it, even one frame below the first.
      const int64_t last = r.lastFrame;
      Cursor offsetAt(r.offsetPos, r.step);
      for (; out != end; out += 2, at.Next(), offsetAt.Next()) {
        int64_t o = offsetAt.frame;
        o = o < 0 ? 0 : o;
        o = o < last ? o : last;
        AddPair(out, Pair(HighByte<K>(data, o) * leftFactor, HighByte<K>(data, at.frame) * rightFactor));
      }
    } else {
      const int64_t factors = static_cast<int64_t>(Pair(leftFactor, rightFactor));
#pragma GCC unroll 4
      for (; out != end; out += 2, at.Next()) AddPair(out, static_cast<uint64_t>(HighByte<K>(data, at.frame) * factors));
    }
  } else {
    constexpr int shift = K == Kind::Stereo8 ? 8 : 16;
    const int32_t left = r.left, right = r.right;
    for (; out != end; out += 2, at.Next()) {
      const int64_t f = at.frame;
      AddPair(out, Pair((Left<K>(data, f) * left) >> shift, (Right<K>(data, f) * right) >> shift));
    }
  }
}

using RunLoop = void (*)(const Run&);

RunLoop ChooseLoop(uint32_t outChannels, Kind kind, bool offset) {
  if (outChannels == 1) {
    switch (kind) {
      case Kind::Mono8: return MixToMono<Kind::Mono8>;
      case Kind::Mono16: return MixToMono<Kind::Mono16>;
      case Kind::Stereo8: return MixToMono<Kind::Stereo8>;
      case Kind::Stereo16: return MixToMono<Kind::Stereo16>;
    }
  }
  switch (kind) {
    case Kind::Mono8: return offset ? MixToStereo<Kind::Mono8, true> : MixToStereo<Kind::Mono8, false>;
    case Kind::Mono16: return offset ? MixToStereo<Kind::Mono16, true> : MixToStereo<Kind::Mono16, false>;
    case Kind::Stereo8: return MixToStereo<Kind::Stereo8, false>;
    case Kind::Stereo16: return MixToStereo<Kind::Stereo16, false>;
  }
  return nullptr;
}

// Two voices of mono samples mixed in one pass: their two products are summed before the one
// read-modify-write of the accumulator. Integer sums, so the order of the voices does not matter.
template <Kind A, Kind B>
void MixPairToMono(const Run& a, const Run& b, uint32_t count, int32_t* __restrict out) {
  const uint8_t* const dataA = a.data;
  const uint8_t* const dataB = b.data;
  Cursor atA(a.pos, a.step), atB(b.pos, b.step);
  const int32_t factorA = a.level >> 8, factorB = b.level >> 8;
  int32_t* const end = out + count;
#pragma GCC unroll 2
  for (; out != end; ++out, atA.Next(), atB.Next())
    *out += HighByte<A>(dataA, atA.frame) * factorA + HighByte<B>(dataB, atB.frame) * factorB;
}

template <Kind A, Kind B>
void MixPairToStereo(const Run& a, const Run& b, uint32_t count, int32_t* __restrict out) {
  const uint8_t* const dataA = a.data;
  const uint8_t* const dataB = b.data;
  Cursor atA(a.pos, a.step), atB(b.pos, b.step);
  const int64_t factorsA = static_cast<int64_t>(Pair(a.left >> 8, a.right >> 8));
  const int64_t factorsB = static_cast<int64_t>(Pair(b.left >> 8, b.right >> 8));
  int32_t* const end = out + 2 * count;
#pragma GCC unroll 2
  for (; out != end; out += 2, atA.Next(), atB.Next()) {
    AddPair(out, static_cast<uint64_t>(HighByte<A>(dataA, atA.frame) * factorsA +
                                       HighByte<B>(dataB, atB.frame) * factorsB));
  }
}

using PairLoop = void (*)(const Run&, const Run&, uint32_t, int32_t*);

// Both kinds Mono8 or Mono16.
PairLoop ChoosePairLoop(uint32_t outChannels, Kind a, Kind b) {
  const bool a8 = a == Kind::Mono8, b8 = b == Kind::Mono8;
  if (outChannels == 1) {
    if (a8) return b8 ? MixPairToMono<Kind::Mono8, Kind::Mono8> : MixPairToMono<Kind::Mono8, Kind::Mono16>;
    return b8 ? MixPairToMono<Kind::Mono16, Kind::Mono8> : MixPairToMono<Kind::Mono16, Kind::Mono16>;
  }
  if (a8) return b8 ? MixPairToStereo<Kind::Mono8, Kind::Mono8> : MixPairToStereo<Kind::Mono8, Kind::Mono16>;
  return b8 ? MixPairToStereo<Kind::Mono16, Kind::Mono8> : MixPairToStereo<Kind::Mono16, Kind::Mono16>;
}

// A frame's left and right sums as the 64-bit value left + right * 2^32, which the stereo loops
// add to: the low word is the left sum, the high word the right sum less one while the left sum
// is negative (the borrow). Unpacking takes the borrow back out; the sums of one block never
// come near the limits of 32 bits, so each word ends as the exact sum of its side.
template <bool Pack>
void MovePairs(int32_t* __restrict sums, uint32_t frames) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Two frames a vector: each left's sign moved into its right's lane.
  auto move = [](__m128i* p) {
    const __m128i v = _mm_loadu_si128(p);
    const __m128i borrow = _mm_slli_epi64(_mm_srai_epi32(v, 31), 32);
    _mm_storeu_si128(p, Pack ? _mm_add_epi32(v, borrow) : _mm_sub_epi32(v, borrow));
  };
  for (; i + 8 <= frames; i += 8) {
    __m128i* const p = reinterpret_cast<__m128i*>(sums + 2 * i);
    move(p);
    move(p + 1);
    move(p + 2);
    move(p + 3);
  }
  for (; i + 2 <= frames; i += 2) move(reinterpret_cast<__m128i*>(sums + 2 * i));
#endif
  for (; i < frames; ++i) sums[2 * i + 1] += Pack ? sums[2 * i] >> 31 : -(sums[2 * i] >> 31);
}

// ---------------------------------------------------------------- one voice's block

// Output frames k >= 0 whose read position pos + k * step stays on the near side of `boundary`:
// below it moving forward, at or above it moving backward. A boundary beyond the block needs no
// divide; a nearer one gives a quotient below `most`, which fits 32 bits.
int64_t FramesBefore(int64_t pos, int64_t step, int64_t boundary, int64_t most) {
  if (step > 0) {
    const int64_t distance = boundary - pos;
    if (distance <= 0) return 0;
    if (distance > (most - 1) * step) return most;  // ceil(distance / step) >= most
    return NarrowDivide(static_cast<uint64_t>(distance + step - 1), static_cast<uint32_t>(step));
  }
  if (step < 0) {
    const int64_t distance = pos - boundary;
    if (distance < 0) return 0;
    if (distance >= (most - 1) * -step) return most;  // distance / -step + 1 >= most
    return int64_t{NarrowDivide(static_cast<uint64_t>(distance), static_cast<uint32_t>(-step))} + 1;
  }
  // A standing voice repeats one frame, as long as that frame is on the near side.
  return pos < boundary ? most : 0;
}

// One voice's block as runs: the stretches of output frames between its wraps into its loop.
class VoiceRuns {
 public:
  // False when the voice adds nothing: a sample it cannot read or a level of zero.
  bool Start(const Voice& v);
  // The next run with at least one frame (all of `run` but `out`); false once there is none.
  bool Next(Run& run);

  Kind kind() const { return kind_; }
  RunLoop loop() const { return loop_; }
  // Mono samples without a stereo offset can share a pass with another such voice.
  bool pairs() const { return (kind_ == Kind::Mono8 || kind_ == Kind::Mono16) && !offset_; }

 private:
  Run fixed_{};  // the fields every run shares
  Kind kind_ = Kind::Mono8;
  RunLoop loop_ = nullptr;
  bool offset_ = false;
  bool loops_ = false, pingPong_ = false;
  bool done_ = false;
  uint32_t stereoOffset_ = 0;
  int64_t frameCount_ = 0, frameEnd_ = 0;
  int64_t loopStart_ = 0, loopEnd_ = 0, loopLength_ = 0;
  int64_t pos_ = 0, step_ = 0, left_ = 0;
};

bool VoiceRuns::Start(const Voice& v) {
  const Sample& s = *v.sample;
  if ((s.channels != 1 && s.channels != 2) || (s.bits != 8 && s.bits != 16)) return false;

  const uint32_t master = *v.masterLevel;
  uint64_t level64 = v.volume == 0xFFFF ? master : uint64_t{master} * v.volume / 65536;
  if (level64 == 0) return false;
  if (level64 > 0xFFFF) level64 = 0xFFFF;  // the table has 256 rows
  const int32_t level = static_cast<int32_t>(level64);

  fixed_.data = SampleData(&s);
  fixed_.level = level;
  const bool stereoOut = blockChannels == 2;
  if (stereoOut) {
    fixed_.left = static_cast<int32_t>(int64_t{level} * (32768 - v.pan) / 65536);
    fixed_.right = static_cast<int32_t>(int64_t{level} * (32768 + v.pan) / 65536);
  }
  kind_ = s.channels == 1 ? (s.bits == 8 ? Kind::Mono8 : Kind::Mono16) : (s.bits == 8 ? Kind::Stereo8 : Kind::Stereo16);
  offset_ = stereoOut && s.channels == 1 && (v.flags & VoiceStereoOffset);
  loop_ = ChooseLoop(blockChannels, kind_, offset_);
  stereoOffset_ = uint32_t{v.offsetAmount} * v.offsetScale;
  fixed_.lastFrame = s.frameCount - 1;

  loops_ = v.flags & VoiceLoop;
  pingPong_ = loops_ && (v.flags & VoicePingPong);
  frameCount_ = s.frameCount;
  frameEnd_ = int64_t{s.frameCount} << 16;
  loopStart_ = v.loopStart;
  loopEnd_ = v.loopEnd;
  loopLength_ = loopEnd_ - loopStart_;
  pos_ = (int64_t{v.position} << 16) | v.fraction;
  step_ = VoiceStep(v);
  left_ = blockFrames;
  done_ = false;
  return true;
}

bool VoiceRuns::Next(Run& run) {
  while (!done_) {
    const int64_t frame = pos_ >> 16;
    if (frame >= frameCount_) break;
    if (loops_ && loopStart_ == loopEnd_ && frame == loopStart_ && (pos_ & 0xFFFF) == 0) break;

    int64_t n;
    if (step_ >= 0) {
      const int64_t boundary = loops_ && loopEnd_ <= frameCount_ ? loopEnd_ << 16 : frameEnd_;
      n = FramesBefore(pos_, step_, boundary, left_);
    } else {
      const int64_t boundary = loops_ && frame >= loopStart_ ? loopStart_ << 16 : 0;
      n = FramesBefore(pos_, step_, boundary, left_);
    }
    if (n > 0) {
      run = fixed_;
      run.pos = pos_;
      run.step = step_;
      run.count = static_cast<uint32_t>(n);
      if (offset_) {
        run.offsetPos = ((frame + (stereoOffset_ >> 16)) << 16) | ((pos_ + stereoOffset_) & 0xFFFF);
      }
      pos_ += n * step_;
      left_ -= n;
    }
    // Wrap into the loop; a ping-pong loop mirrors the position and turns round.
    if (left_ == 0 || !loops_ || loopLength_ <= 0) {
      done_ = true;
    } else {
      const int64_t r = ((pos_ >> 16) - loopStart_) % loopLength_;
      int64_t fraction = pos_ & 0xFFFF;
      int64_t frameNow = r < 0 ? loopEnd_ + r : loopStart_ + r;
      if (pingPong_) {
        frameNow = loopStart_ + loopEnd_ - 1 - frameNow;
        fraction = 0xFFFF - fraction;
        step_ = -step_;
      }
      pos_ = (frameNow << 16) | fraction;
    }
    if (n > 0) return true;
  }
  done_ = true;
  return false;
}

// The rest of a voice's block from `out` on, `run` being its current run.
void MixRest(VoiceRuns& voice, Run& run, int32_t* out) {
  do {
    run.out = out;
    voice.loop()(run);
    out += size_t{run.count} * blockChannels;
  } while (voice.Next(run));
}

void MixAlone(VoiceRuns& voice) {
  Run run;
  if (voice.Next(run)) MixRest(voice, run, MixAccumulator);
}

// Two pairing voices: their runs start together at the block's first frame and each goes on
// without gaps, so while both have frames they share one pass; the one that lasts longer
// finishes alone.
void MixTogether(VoiceRuns& a, VoiceRuns& b) {
  const PairLoop pair = ChoosePairLoop(blockChannels, a.kind(), b.kind());
  Run ra, rb;
  bool hasA = a.Next(ra), hasB = b.Next(rb);
  int32_t* out = MixAccumulator;
  while (hasA && hasB) {
    const uint32_t n = ra.count < rb.count ? ra.count : rb.count;
    pair(ra, rb, n, out);
    out += size_t{n} * blockChannels;
    ra.pos += n * ra.step;
    rb.pos += n * rb.step;
    ra.count -= n;
    rb.count -= n;
    if (ra.count == 0) hasA = a.Next(ra);
    if (rb.count == 0) hasB = b.Next(rb);
  }
  if (hasA) MixRest(a, ra, out);
  if (hasB) MixRest(b, rb, out);
}

// Moves the voice on by one block: it ends, wraps into its loop (a ping-pong loop that turned
// round an odd number of times negates the pitch) or simply moves.
void AdvanceVoice(Voice& v) {
  if (!v.sample) return;
  const Sample& s = *v.sample;
  const int64_t frameCount = s.frameCount;
  if (v.position >= frameCount) {
    v.flags &= ~VoiceActive;
    return;
  }
  const bool loops = v.flags & VoiceLoop;
  const bool pingPong = loops && (v.flags & VoicePingPong);
  if (loops && v.loopStart == v.loopEnd && v.position == v.loopStart && v.fraction == 0) return;

  const int64_t step = VoiceStep(v);
  const int64_t moved = ((int64_t{v.position} << 16) | v.fraction) + int64_t{blockFrames} * step;
  int64_t frame = moved >> 16;
  const int64_t fraction = moved & 0xFFFF;
  const int64_t loopStart = v.loopStart, loopEnd = v.loopEnd, length = loopEnd - loopStart;
  auto end = [&v] { v.flags &= ~VoiceActive; };

  if (!loops) {
    if (step >= 0 ? frame >= frameCount : moved < 0) return end();
  } else if (step >= 0) {
    if (loopEnd <= frameCount && frame >= loopEnd) {
      if (length <= 0) return end();
      const int64_t d = frame - loopStart, q = d / length, r = d % length;
      if (pingPong && (q & 1)) {
        frame = loopEnd - r;
        v.pitch = -v.pitch;
      } else {
        frame = loopStart + r;
      }
    } else if (frame >= frameCount) {
      return end();
    }
  } else {
    if (frame < loopStart) {
      if (length <= 0) return end();
      const int64_t d = frame - loopEnd, q = d / length, r = d % length;
      if (pingPong && (q & 1)) {
        frame = loopStart - r;
        v.pitch = -v.pitch;
      } else {
        frame = loopEnd + r;
      }
    } else if (moved < 0) {
      return end();
    }
  }
  // A wrap that lands exactly on the loop end (r = 0) would leave the loop, and where the loop
  // ends with the sample the voice would stop; it takes the loop's last frame instead.
  if (loops && frame == loopEnd && length > 0) frame = loopEnd - 1;
  v.position = static_cast<uint32_t>(frame);
  v.fraction = static_cast<uint16_t>(fraction);
}

}  // namespace

int32_t VoiceStep(const Voice& voice) {
  if (!voice.sample || outputRate == 0) return 0;
  const int64_t n = int64_t{voice.sample->rate} * voice.pitch;
  const uint64_t magnitude = static_cast<uint64_t>(n < 0 ? -n : n);
  // Truncated toward zero either way; the narrow divide wherever its quotient fits.
  const uint64_t q = (magnitude >> 32) < outputRate ? NarrowDivide(magnitude, outputRate) : magnitude / outputRate;
  return static_cast<int32_t>(n < 0 ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
}

bool MixerAlloc() {
  if (!VolumeTable) {
    VolumeTable = static_cast<int32_t*>(MemAlloc(kTableEntries * sizeof(int32_t)));
    if (!VolumeTable) return false;
    BuildVolumeTable(VolumeTable);
  }
  MemFree(MixAccumulator);
  blockFrames = framesPerBlock;
  blockChannels = outputChannels == 2 ? 2 : 1;
  const uint32_t sums = blockFrames * blockChannels;
  MixAccumulator = static_cast<int32_t*>(MemAlloc(sums ? sums * sizeof(int32_t) : sizeof(int32_t)));
  if (!MixAccumulator) {
    MemFree(VolumeTable);
    VolumeTable = nullptr;
    blockFrames = 0;
    return false;
  }
  std::memset(MixAccumulator, 0, sums * sizeof(int32_t));
  accumulatorClear = true;
  return true;
}

void MixerFree() {
  MemFree(VolumeTable);
  MemFree(MixAccumulator);
  VolumeTable = nullptr;
  MixAccumulator = nullptr;
  blockFrames = 0;
}

void MixVoices() {
  if (!MixAccumulator) return;
  walkSequence.fetch_add(1);
  bool packed = false;
  // A voice that could share a pass waits in its slot for the next such voice.
  VoiceRuns slots[2];
  VoiceRuns* held = nullptr;
  Voice* at = voiceListHead.load();
  for (uint32_t taken = 0; at && taken < voiceLimit; ++taken) {
    Voice copy;
    {
      InterruptsOff off;
      copy = *at;
    }
    at = copy.next;
    if (!(copy.flags & VoiceActive) || !copy.sample || !copy.masterLevel) continue;
    if (blockChannels == 2 && !packed) {
      // Zeros read the same either way: a cleared accumulator needs no packing.
      if (!accumulatorClear) MovePairs<true>(MixAccumulator, blockFrames);
      packed = true;
    }
    accumulatorClear = false;
    VoiceRuns& voice = held == &slots[0] ? slots[1] : slots[0];
    if (!voice.Start(copy)) continue;
    if (!voice.pairs()) {
      MixAlone(voice);
    } else if (held) {
      MixTogether(*held, voice);
      held = nullptr;
    } else {
      held = &voice;
    }
  }
  if (held) MixAlone(*held);
  if (packed) MovePairs<false>(MixAccumulator, blockFrames);
  walkSequence.fetch_add(1);
}

void AdvanceVoices() {
  if (!MixAccumulator) return;
  walkSequence.fetch_add(1);
  // The advance is short, so the tick waits for all of it rather than for each voice: its
  // changes and the write-back never interleave on a voice.
  InterruptsOff off;
  for (Voice* at = voiceListHead.load(); at; at = at->next)
    if (at->flags & VoiceActive) AdvanceVoice(*at);
  walkSequence.fetch_add(1);
}

namespace {

inline uint32_t Clip(int32_t sum) {
  const int32_t v = sum + 32768;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Clips sums [i, n) into the block and clears them; returns n.
size_t ConvertTail(int32_t* __restrict acc, uint8_t* __restrict block, size_t i, size_t n, bool words) {
  for (; i < n; ++i) {
    const uint32_t clipped = Clip(acc[i]);
    acc[i] = 0;
    if (words) {
      block[2 * i] = static_cast<uint8_t>(clipped);  // little-endian, as the card reads it
      block[2 * i + 1] = static_cast<uint8_t>(clipped >> 8);
    } else {
      block[i] = static_cast<uint8_t>(clipped >> 8);
    }
  }
  return n;
}

// Clip(sum) is the sum saturated to a signed word with its top bit flipped, and its high byte
// the saturated word's high byte with its top bit flipped: the saturating packs do the clipping.
// Returns how many sums were converted and cleared, a multiple of 16.
size_t ConvertVector(int32_t* __restrict acc, uint8_t* __restrict block, size_t sums, bool words) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto take = [&](size_t at) {
    __m128i* const p = reinterpret_cast<__m128i*>(acc + at);
    const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
    _mm_storeu_si128(p, zero);
    _mm_storeu_si128(p + 1, zero);
    return _mm_packs_epi32(a, b);
  };
  if (words) {
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; i + 16 <= sums; i += 16) {
      __m128i* const out = reinterpret_cast<__m128i*>(block + 2 * i);
      _mm_storeu_si128(out, _mm_xor_si128(take(i), flip));
      _mm_storeu_si128(out + 1, _mm_xor_si128(take(i + 8), flip));
    }
  } else {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (; i + 16 <= sums; i += 16) {
      const __m128i high = _mm_packs_epi16(_mm_srai_epi16(take(i), 8), _mm_srai_epi16(take(i + 8), 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_xor_si128(high, flip));
    }
  }
#else
  (void)acc, (void)block, (void)sums, (void)words;
#endif
  return i;
}

}  // namespace

void ConvertMixBlock() {
  if (!MixAccumulator) return;
  const size_t sums = size_t{blockFrames} * blockChannels;
  int32_t* const acc = MixAccumulator;
  uint8_t* const block = fillBlock;
  if (block) {
    // The block and the accumulator never overlap.
    const bool words = outputBits == 16;
    ConvertTail(acc, block, ConvertVector(acc, block, sums, words), sums, words);
  } else {
    std::memset(acc, 0, sums * sizeof(int32_t));
  }
  accumulatorClear = true;
  uint8_t* const played = playBlock;
  playBlock = fillBlock;
  fillBlock = played;
}

Voice* VoiceListHead() { return voiceListHead.load(); }

void VoiceLink(Voice* voice) {
  InterruptsOff off;
  // The voice knows its successor before the head makes it reachable.
  voice->next = voiceListHead.load();
  voiceListHead.store(voice);
}

void VoiceUnlink(Voice* voice) {
  InterruptsOff off;
  Voice* at = voiceListHead.load();
  if (at == voice) {
    voiceListHead.store(voice->next);
    return;
  }
  for (; at; at = at->next) {
    if (at->next == voice) {
      // The unlinked voice keeps its next reference, so a walk standing on it goes on.
      at->next = voice->next;
      return;
    }
  }
}

void VoiceListSettle() {
  if (!pc::InterruptsEnabled()) return;  // a walk could not finish while we hold the flag
  const uint32_t seen = walkSequence.load();
  if ((seen & 1) == 0) return;
  while (walkSequence.load() == seen) {
  }
}
