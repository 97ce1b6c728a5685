#include "kit/curves.h"

#include <algorithm>
#include <cmath>

#include "kit/bytes.h"
#include "anim/keyframe_step.h"
#include "scene/keyframe_format.h"
#include "scene/keyframes.h"

namespace kit {

namespace {

constexpr int kFractionBits = 48;  // of a wide value
const Real kWideOne = static_cast<Real>(static_cast<int64_t>(1) << kFractionBits);
const Real kHalfStep = static_cast<Real>(static_cast<int64_t>(1) << 31);  // half of 1/65536
const Real kFixedStep = static_cast<Real>(static_cast<int64_t>(1) << 32);  // 1/65536 in wide units

Real Round(Real v) { return v < 0 ? -static_cast<Real>(static_cast<__int128>(-v + Real(0.5))) : static_cast<Real>(static_cast<__int128>(v + Real(0.5))); }
int64_t RoundToInt(Real v) { return static_cast<int64_t>(static_cast<__int128>(Round(v))); }

}  // namespace

double ToDouble(Real v) { return static_cast<double>(v); }

int64_t WideTarget(Real value) { return RoundToInt(value * kWideOne + kHalfStep); }

Curve::Curve(std::vector<Key> keys) : keys_(std::move(keys)) {
  std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.frame < b.frame; });
  const size_t k = keys_.size();
  // Kochanek-Bartels tangents, scaled for unequal key spacing; an end key borrows its one
  // neighbouring interval for the missing side.
  auto tangents = [&](size_t i, Real& incoming, Real& outgoing) {
    const Key& key = keys_[i];
    Real prevDiff = 0, nextDiff = 0, prevN = 1, nextN = 1;
    if (i > 0) {
      prevDiff = Real(key.value) - Real(keys_[i - 1].value);
      prevN = Real(key.frame - keys_[i - 1].frame);
    }
    if (i + 1 < k) {
      nextDiff = Real(keys_[i + 1].value) - Real(key.value);
      nextN = Real(keys_[i + 1].frame - key.frame);
    }
    if (i == 0) prevDiff = nextDiff, prevN = nextN;
    if (i + 1 == k) nextDiff = prevDiff, nextN = prevN;
    const Real t = key.tension, c = key.continuity, b = key.bias;
    const Real half = (1 - t) / 2;
    outgoing = half * ((1 + c) * (1 + b) * prevDiff + (1 - c) * (1 - b) * nextDiff) * 2 * nextN / (prevN + nextN);
    incoming = half * ((1 - c) * (1 + b) * prevDiff + (1 + c) * (1 - b) * nextDiff) * 2 * prevN / (prevN + nextN);
  };
  for (size_t i = 0; i + 1 < k; ++i) {
    Piece p{keys_[i].frame, keys_[i + 1].frame, keys_[i].interp, {}, {}};
    const Real v0 = keys_[i].value, v1 = keys_[i + 1].value, n = Real(p.end - p.start);
    p.c[0] = v0;
    if (p.interp == Interp::Linear) {
      p.c[1] = (v1 - v0) / n;
    } else if (p.interp == Interp::Smooth) {
      Real in0, m0, m1, out1;
      tangents(i, in0, m0);
      tangents(i + 1, m1, out1);
      // Hermite form in s = frame offset / n, turned into powers of the frame offset.
      p.c[1] = m0 / n;
      p.c[2] = (3 * (v1 - v0) - 2 * m0 - m1) / (n * n);
      p.c[3] = (2 * (v0 - v1) + m0 + m1) / (n * n * n);
    }
    for (int j = 0; j < 4; ++j) p.fast[j] = static_cast<long double>(p.c[j]);
    pieces_.push_back(p);
  }
}

long double Curve::Value(long double frame) const {
  if (keys_.empty()) return 0;
  if (frame <= keys_.front().frame) return keys_.front().value;
  if (frame >= keys_.back().frame) return keys_.back().value;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), frame,
                             [](long double f, const Piece& p) { return f < static_cast<long double>(p.end); });
  const long double s = frame - it->start;
  return it->fast[0] + s * (it->fast[1] + s * (it->fast[2] + s * it->fast[3]));
}

Real Curve::At(Real frame) const {
  if (keys_.empty()) return 0;
  if (frame <= Real(keys_.front().frame)) return keys_.front().value;
  if (frame >= Real(keys_.back().frame)) return keys_.back().value;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), frame, [](Real f, const Piece& p) { return f < Real(p.end); });
  const Piece& p = *it;
  const Real s = frame - Real(p.start);
  return p.c[0] + s * (p.c[1] + s * (p.c[2] + s * p.c[3]));
}

void Curve::Breaks(std::vector<int64_t>& out) const {
  for (const Key& k : keys_) out.push_back(k.frame);
  for (const Piece& p : pieces_)
    if (p.interp == Interp::Hold && p.end - p.start > 1) out.push_back(p.end - 1);
}

namespace {

struct Deltas {
  int64_t d1, d2, d3;
};

// Steps one channel as the program does and returns the largest distance, in wide units, of the
// stepped value from the target cubic over frames 1..n; `end` receives the value reached. The
// 64-bit mantissa of long double resolves a wide unit, far below the half step that matters.
long double StepError(int64_t start, const Deltas& d, uint32_t n, const std::array<Real, 4>& q, int64_t& end) {
  uint64_t v = static_cast<uint64_t>(start), d1 = static_cast<uint64_t>(d.d1), d2 = static_cast<uint64_t>(d.d2);
  const uint64_t d3 = static_cast<uint64_t>(d.d3);
  const long double c0 = static_cast<long double>(q[0]), c1 = static_cast<long double>(q[1]),
                    c2 = static_cast<long double>(q[2]), c3 = static_cast<long double>(q[3]);
  long double worst = 0;
  for (uint32_t t = 1; t <= n; ++t) {
    d2 += d3;
    v += d1;
    d1 += d2;
    const long double x = t;
    const long double want = c0 + x * (c1 + x * (c2 + x * c3));
    worst = std::max(worst, std::fabs(static_cast<long double>(static_cast<int64_t>(v)) - want));
  }
  end = static_cast<int64_t>(v);
  return worst;
}

// The cubic through the target at frames 0..n (sampled at four points, or at every frame of a
// shorter segment) as coefficients of powers of the frame offset.
std::array<Real, 4> Cubic(const std::function<Real(Real)>& f, uint32_t n) {
  const int points = n >= 3 ? 4 : static_cast<int>(n) + 1;
  Real xs[4], ys[4];
  for (int i = 0; i < points; ++i) {
    xs[i] = n >= 3 ? Real(n) * i / 3 : Real(i);
    ys[i] = f(xs[i]);
  }
  // Lagrange basis expanded into monomials.
  std::array<Real, 4> c{};
  for (int i = 0; i < points; ++i) {
    Real basis[4] = {1, 0, 0, 0};
    Real denom = 1;
    int degree = 0;
    for (int j = 0; j < points; ++j) {
      if (j == i) continue;
      // basis *= (x - xs[j])
      for (int k = degree + 1; k > 0; --k) basis[k] = basis[k - 1] - xs[j] * basis[k];
      basis[0] = -xs[j] * basis[0];
      ++degree;
      denom *= xs[i] - xs[j];
    }
    for (int k = 0; k < 4; ++k) c[k] += ys[i] * basis[k] / denom;
  }
  return c;
}

// Differences that carry `start` along the cubic `q` (wide units) over n frames, after shifting
// the cubic so that it starts at the value actually reached and still ends where it should.
// Rounding the third difference would cost up to n^3/12 units at the end; the lower differences
// absorb most of that by a least-squares fit of the error the rounding leaves.
Deltas FitDeltas(int64_t start, std::array<Real, 4> q, uint32_t n) {
  const Real offset = Real(start) - q[0];
  q[0] = Real(start);
  q[1] -= offset / Real(n);
  const Real d3Exact = 6 * q[3], d2Exact = 2 * q[2], d1Exact = q[1] + q[2] + q[3];
  Deltas d;
  d.d3 = RoundToInt(d3Exact);
  // The corrections are tiny next to the differences: long double is ample for the fit.
  const long double e3 = static_cast<long double>(Real(d.d3) - d3Exact);
  std::vector<long double> ts;
  const uint32_t samples = std::min<uint32_t>(n, 64);
  for (uint32_t i = 1; i <= samples; ++i) ts.push_back(static_cast<long double>(static_cast<uint64_t>(n) * i / samples));
  auto c2 = [](long double t) { return t * (t - 1) / 2; };
  auto c3 = [](long double t) { return (t + 1) * t * (t - 1) / 6; };
  // Fit a t + b C(t,2) to -e3 C(t+1,3).
  long double s11 = 0, s12 = 0, s22 = 0, r1 = 0, r2 = 0;
  for (long double t : ts) {
    const long double x1 = t, x2 = c2(t), y = -e3 * c3(t);
    s11 += x1 * x1, s12 += x1 * x2, s22 += x2 * x2, r1 += x1 * y, r2 += x2 * y;
  }
  const long double det = s11 * s22 - s12 * s12;
  const long double b = det != 0 ? (s11 * r2 - s12 * r1) / det : 0;
  d.d2 = RoundToInt(d2Exact + Real(b));
  const long double e2 = static_cast<long double>(Real(d.d2) - d2Exact);
  long double num = 0, den = 0;
  for (long double t : ts) {
    num += t * -(e3 * c3(t) + e2 * c2(t));
    den += t * t;
  }
  d.d1 = RoundToInt(d1Exact + Real(den != 0 ? num / den : 0));
  return d;
}

// Segment boundaries: frame 0 and every break at or after it.
std::vector<int64_t> Boundaries(std::vector<int64_t> breaks) {
  breaks.push_back(0);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  breaks.erase(breaks.begin(), std::lower_bound(breaks.begin(), breaks.end(), 0));
  return breaks;
}

// Fits every channel over the boundaries; returns false with a boundary to add when a segment
// cannot keep within half a step of its cubic.
template <size_t N>
bool FitChannels(const std::array<std::function<Real(Real)>, N>& target, const std::vector<int64_t>& bounds,
                 std::array<int64_t, N>& initial, std::vector<std::array<Deltas, N>>& segs, int64_t& split) {
  std::array<int64_t, N> value;
  for (size_t c = 0; c < N; ++c) value[c] = initial[c] = WideTarget(target[c](0));
  segs.clear();
  for (size_t s = 0; s + 1 < bounds.size(); ++s) {
    const int64_t a = bounds[s];
    const uint32_t n = static_cast<uint32_t>(bounds[s + 1] - a);
    std::array<Deltas, N> seg;
    for (size_t c = 0; c < N; ++c) {
      auto f = [&](Real t) { return target[c](Real(a) + t) * kWideOne + kHalfStep; };
      // Between two boundaries the curve is one cubic, so this is the curve itself.
      const std::array<Real, 4> q = Cubic(f, n);
      seg[c] = FitDeltas(value[c], q, n);
      int64_t end;
      const long double err = StepError(value[c], seg[c], n, q, end);
      if (err > static_cast<long double>(kFixedStep) * 0.45L && n > 1) {
        split = a + n / 2;
        return false;
      }
      value[c] = end;
    }
    segs.push_back(seg);
  }
  return true;
}

}  // namespace

TrackOut FitTrack(const std::array<Curve, kChannels>& curves, const std::array<double, kChannels>& rest) {
  std::vector<int64_t> breaks;
  for (const Curve& c : curves) c.Breaks(breaks);
  std::vector<int64_t> bounds = Boundaries(breaks);
  std::array<std::function<Real(Real)>, kChannels> target;
  for (size_t c = 0; c < kChannels; ++c)
    target[c] = curves[c].empty() ? std::function<Real(Real)>([v = rest[c]](Real) { return Real(v); })
                                  : std::function<Real(Real)>([&curve = curves[c]](Real f) { return curve.At(f); });
  TrackOut track;
  std::vector<std::array<Deltas, kChannels>> segs;
  int64_t split = 0;
  while (!FitChannels(target, bounds, track.initial, segs, split))
    bounds.insert(std::upper_bound(bounds.begin(), bounds.end(), split), split);
  for (size_t s = 0; s < segs.size(); ++s) {
    SegmentOut out;
    out.frames = static_cast<uint32_t>(bounds[s + 1] - bounds[s]);
    for (size_t c = 0; c < kChannels; ++c) {
      out.d1[c] = segs[s][c].d1;
      out.d2[c] = segs[s][c].d2;
      out.d3[c] = segs[s][c].d3;
    }
    track.segments.push_back(out);
  }
  return track;
}

EnvelopeOut FitEnvelope(const Curve& curve, double rest, int32_t target, int32_t index) {
  std::vector<int64_t> breaks;
  curve.Breaks(breaks);
  std::vector<int64_t> bounds = Boundaries(breaks);
  std::array<std::function<Real(Real)>, 1> f{curve.empty() ? std::function<Real(Real)>([rest](Real) { return Real(rest); })
                                                            : std::function<Real(Real)>([&curve](Real x) { return curve.At(x); })};
  EnvelopeOut env;
  env.target = target;
  env.index = index;
  std::array<int64_t, 1> initial;
  std::vector<std::array<Deltas, 1>> segs;
  int64_t split = 0;
  while (!FitChannels(f, bounds, initial, segs, split)) bounds.insert(std::upper_bound(bounds.begin(), bounds.end(), split), split);
  env.initial = initial[0];
  for (size_t s = 0; s < segs.size(); ++s)
    env.keys.push_back({static_cast<uint32_t>(bounds[s + 1] - bounds[s]), segs[s][0].d1, segs[s][0].d2, segs[s][0].d3});
  return env;
}

void StepWithProgram(const KeyframesOut& out, const std::function<void(uint32_t, const SteppedFrame&)>& visit) {
  // The program's own records over storage held here, stepped by the program's own code.
  std::vector<Track> tracks(out.tracks.size());
  std::vector<std::vector<Segment>> segments(out.tracks.size());
  for (size_t t = 0; t < out.tracks.size(); ++t) {
    Track& track = tracks[t];
    track = Track{};
    for (const SegmentOut& s : out.tracks[t].segments) {
      Segment seg{};
      seg.frames = s.frames;
      seg.order = 3;
      for (size_t c = 0; c < kChannels; ++c) seg.deltas[0][c] = s.d1[c], seg.deltas[1][c] = s.d2[c], seg.deltas[2][c] = s.d3[c];
      segments[t].push_back(seg);
    }
    track.segmentCount = static_cast<uint32_t>(segments[t].size());
    track.segments = segments[t].data();
    for (size_t c = 0; c < kChannels; ++c) track.initial[c] = out.tracks[t].initial[c];
  }
  std::vector<Envelope> envelopes(out.envelopes.size());
  std::vector<std::vector<EnvelopeKey>> keys(out.envelopes.size());
  for (size_t e = 0; e < out.envelopes.size(); ++e) {
    for (const EnvelopeKeyOut& k : out.envelopes[e].keys) keys[e].push_back({k.frames, k.d1, k.d2, k.d3});
    envelopes[e] = Envelope{};
    envelopes[e].target = out.envelopes[e].target;
    envelopes[e].index = out.envelopes[e].index;
    envelopes[e].keyCount = static_cast<uint32_t>(keys[e].size());
    envelopes[e].keys = keys[e].data();
    envelopes[e].initial = out.envelopes[e].initial;
  }
  KeyframeSet set{};
  set.frameCount = out.frameCount;
  set.flags = 0;  // one pass, also for a looping set
  set.trackCount = static_cast<uint32_t>(tracks.size());
  set.tracks = tracks.data();
  set.envelopeCount = static_cast<uint32_t>(envelopes.size());
  set.envelopes = envelopes.data();
  SteppedFrame frame;
  frame.tracks.resize(tracks.size());
  frame.envelopes.resize(envelopes.size());
  for (uint32_t f = 0; f < out.frameCount && !tracks.empty(); ++f) {
    StepKeyframes(set);
    for (size_t t = 0; t < tracks.size(); ++t)
      for (size_t c = 0; c < kChannels; ++c) frame.tracks[t][c] = WideHigh(tracks[t].value[c]);
    for (size_t e = 0; e < envelopes.size(); ++e) frame.envelopes[e] = WideHigh(envelopes[e].value);
    visit(f, frame);
  }
}

std::vector<uint8_t> WriteKeyframes(const KeyframesOut& set) {
  using namespace keyframe_format;
  auto block = [](ByteWriter& w, const std::array<int64_t, kChannels>& values) {
    for (int64_t v : values) w.I32(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
    for (int64_t v : values) w.U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  };
  ByteWriter file, keys;
  keys.U32(set.frameCount);
  keys.I32(kFramesPerSecond << 16);  // the rate field is informational
  keys.U32(set.flags);
  keys.U32(static_cast<uint32_t>(set.tracks.size()));
  for (const TrackOut& t : set.tracks) {
    block(keys, t.initial);
    keys.U32(static_cast<uint32_t>(t.segments.size()));
    for (const SegmentOut& s : t.segments) {
      keys.U32(s.frames);
      keys.U32(3);
      block(keys, s.d1);
      block(keys, s.d2);
      block(keys, s.d3);
    }
  }
  file.Chunk(kTagKeys, keys.bytes);
  if (!set.envelopes.empty()) {
    ByteWriter env;
    env.U32(static_cast<uint32_t>(set.envelopes.size()));
    for (const EnvelopeOut& e : set.envelopes) {
      env.I32(e.target);
      env.I32(e.index);
      env.I32(1);
      env.Wide(e.initial);
      env.U32(static_cast<uint32_t>(e.keys.size()));
      for (const EnvelopeKeyOut& k : e.keys) {
        env.U32(k.frames);
        env.Wide(k.d1);
        env.Wide(k.d2);
        env.Wide(k.d3);
      }
    }
    file.Chunk(kTagEnvelopes, env.bytes);
  }
  return file.bytes;
}

}  // namespace kit
