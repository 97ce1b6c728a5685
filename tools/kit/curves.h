// Animation curves (keys with smooth, linear or hold interpolation) and their conversion to the
// chains of cubic forward-difference segments that the program steps once per frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kit {

// Quad precision for the curve arithmetic: 113 bits of mantissa leave room for the 48-bit
// fractions of values stepped over many thousand frames.
using Real = __float128;

constexpr uint32_t kChannels = 9;
constexpr int kFramesPerSecond = 70;

enum class Interp { Smooth, Linear, Hold };

struct Key {
  int64_t frame;
  double value;  // in the channel's units: 1.0 = 0x10000 in the file
  Interp interp = Interp::Smooth;  // how the interval after this key is filled
  double tension = 0, continuity = 0, bias = 0;
};

// A curve through keys sorted by frame (at least one key). Before the first key and after the
// last it holds their values.
class Curve {
 public:
  Curve() = default;
  explicit Curve(std::vector<Key> keys);
  bool empty() const { return keys_.empty(); }
  const std::vector<Key>& keys() const { return keys_; }
  // Value at a frame, in channel units.
  Real At(Real frame) const;
  // The same in long double, for checking many frames quickly.
  long double Value(long double frame) const;
  // Frames where the curve stops being one cubic: every key, and the frame before a hold's step.
  void Breaks(std::vector<int64_t>& out) const;

 private:
  struct Piece {
    int64_t start, end;
    Interp interp;
    Real c[4];  // value = c0 + c1 s + c2 s^2 + c3 s^3 with s = frame - start
    long double fast[4];
  };
  std::vector<Key> keys_;
  std::vector<Piece> pieces_;
};

// What the keyframe file holds, in the program's words.
struct SegmentOut {
  uint32_t frames;
  std::array<int64_t, kChannels> d1{}, d2{}, d3{};
};
struct TrackOut {
  std::array<int64_t, kChannels> initial{};
  std::vector<SegmentOut> segments;
};
struct EnvelopeKeyOut {
  uint32_t frames;
  int64_t d1 = 0, d2 = 0, d3 = 0;
};
struct EnvelopeOut {
  int32_t target = 0, index = 0;
  int64_t initial = 0;
  std::vector<EnvelopeKeyOut> keys;
};
struct KeyframesOut {
  uint32_t frameCount = 0;
  uint32_t flags = 0;
  std::vector<TrackOut> tracks;
  std::vector<EnvelopeOut> envelopes;
};

// Builds a track from nine curves (an empty curve holds `rest`), each segment fitted to the
// value actually reached by stepping the segments before it.
TrackOut FitTrack(const std::array<Curve, kChannels>& curves, const std::array<double, kChannels>& rest);
EnvelopeOut FitEnvelope(const Curve& curve, double rest, int32_t target, int32_t index);

// Frame-by-frame values as the program's own stepping produces them: per frame, the high words
// of every track channel and every envelope.
struct SteppedFrame {
  std::vector<std::array<int32_t, kChannels>> tracks;
  std::vector<int32_t> envelopes;
};
void StepWithProgram(const KeyframesOut& set, const std::function<void(uint32_t, const SteppedFrame&)>& visit);

std::vector<uint8_t> WriteKeyframes(const KeyframesOut& set);

// The value the scene sees for a curve value: the wide value is aimed half a step above the
// curve, so that the high word is the curve rounded to the nearest 1/65536.
int64_t WideTarget(Real value);
double ToDouble(Real v);

}  // namespace kit
