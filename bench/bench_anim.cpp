// Keyframe stepping: one frame of a set with a track per object of a busy scene (cubic segments
// on all nine channels) and a few envelopes.
#include <benchmark/benchmark.h>

#include <vector>

#include "anim/keyframe_step.h"
#include "scene/keyframes.h"

namespace {

void BM_StepKeyframes(benchmark::State& state) {
  const auto trackCount = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kSegmentFrames = 35;
  constexpr uint32_t kSegments = 8;
  std::vector<Segment> segments(kSegments);
  for (uint32_t i = 0; i < kSegments; ++i) {
    segments[i].frames = kSegmentFrames;
    segments[i].order = 3;
    for (uint32_t b = 0; b < keyframe_format::kMaxOrder; ++b)
      for (uint32_t c = 0; c < kTrackChannels; ++c) segments[i].deltas[b][c] = MakeWide(static_cast<Fixed>(i + b), c * 977u);
  }
  std::vector<Track> tracks(trackCount);
  for (Track& t : tracks) {
    t = Track{};
    t.segmentCount = kSegments;
    t.segments = segments.data();
  }
  std::vector<EnvelopeKey> keys(kSegments, EnvelopeKey{kSegmentFrames, 1 << 20, 1 << 8, 1});
  std::vector<Envelope> envelopes(4);
  for (Envelope& e : envelopes) {
    e = Envelope{};
    e.keyCount = kSegments;
    e.keys = keys.data();
  }
  KeyframeSet set{};
  set.frameCount = kSegments * kSegmentFrames;
  set.flags = keyframe_format::kFlagLoop;  // plays round and round
  set.trackCount = trackCount;
  set.tracks = tracks.data();
  set.envelopeCount = static_cast<uint32_t>(envelopes.size());
  set.envelopes = envelopes.data();
  for (auto _ : state) benchmark::DoNotOptimize(StepKeyframes(set));
  state.SetItemsProcessed(state.iterations() * trackCount);
  state.SetLabel("items = tracks");
}
BENCHMARK(BM_StepKeyframes)->Arg(8)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
