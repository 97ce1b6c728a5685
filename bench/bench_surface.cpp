// The per-frame surface work (present of the 320x200 image, clear of the viewport) against
// memcpy and memset of the same bytes. The counter "vs_mem" is the ratio of the two times: 1.0
// means as fast as the C library moves those bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "pc/board.h"
#include "video/surface.h"

namespace {

constexpr int kWidth = 320, kHeight = 200;

using Clock = std::chrono::steady_clock;

template <typename F>
double Seconds(int64_t iterations, F&& f) {
  const auto start = Clock::now();
  for (int64_t i = 0; i < iterations; ++i) f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` as the benchmark, then `reference` as often, and reports their ratio.
template <typename Work, typename Reference>
void Compare(benchmark::State& state, size_t bytes, Work&& work, Reference&& reference) {
  const auto start = Clock::now();
  for (auto _ : state) {
    work();
    benchmark::ClobberMemory();
  }
  const double workTime = std::chrono::duration<double>(Clock::now() - start).count();
  const double refTime = Seconds(state.iterations(), [&] {
    reference();
    benchmark::ClobberMemory();
  });
  state.counters["vs_mem"] = refTime > 0 ? workTime / refTime : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BlitFrom24(benchmark::State& state, int dstBpp) {
  pc::Machine machine;
  const int bytes = BytesPerPixel(dstBpp);
  std::vector<uint8_t> image(kWidth * kHeight * 3), screen(kWidth * kHeight * bytes), copy(screen.size());
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  SetSurface(screen.data(), kWidth, kHeight, dstBpp, kWidth * bytes);
  Compare(
      state, screen.size(), [&] { Blit(0, 0, kWidth - 1, kHeight - 1, image.data(), 24); },
      [&] { std::memcpy(copy.data(), screen.data(), screen.size()); });
  benchmark::DoNotOptimize(copy.data());
  ReleaseSurface();
}

void BM_Blit24To24(benchmark::State& state) { BlitFrom24(state, 24); }
void BM_Blit24To32(benchmark::State& state) { BlitFrom24(state, 32); }

void BM_FillRect(benchmark::State& state) {
  pc::Machine machine;
  const int bpp = static_cast<int>(state.range(0));
  const int bytes = BytesPerPixel(bpp);
  std::vector<uint8_t> image(kWidth * kHeight * bytes);
  SetSurface(image.data(), kWidth, kHeight, bpp, kWidth * bytes);
  uint32_t colour = 0;
  Compare(
      state, image.size(), [&] { FillRect(0, 0, kWidth - 1, kHeight - 1, colour++); },
      [&] { std::memset(image.data(), static_cast<int>(colour++), image.size()); });
  ReleaseSurface();
}

}  // namespace

BENCHMARK(BM_Blit24To24);
BENCHMARK(BM_Blit24To32);
BENCHMARK(BM_FillRect)->Arg(24)->Arg(32)->Arg(8);

BENCHMARK_MAIN();
