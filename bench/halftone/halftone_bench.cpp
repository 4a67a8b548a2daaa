// halftone_bench.cpp - halftone_line_k on one 600 dpi A4 line (4960 pixels) against screens of several widths.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "halftone.h"

namespace {

// Screen width from the benchmark's argument; 16 rows. Widths that are not multiples of 8 take the tiled path.
void BM_HalftoneLine(benchmark::State& state) {
  const auto width = static_cast<uint16_t>(state.range(0));
  const size_t pixels = 4960;
  std::mt19937 random(1);
  ScreenTable screen;
  screen.width = width;
  screen.height = 16;
  screen.thresholds.resize(size_t(width) * 16);
  for (auto& t : screen.thresholds) t = static_cast<uint8_t>(random());
  std::vector<unsigned char> in(pixels), out((pixels + 7) / 8);
  for (auto& p : in) p = static_cast<unsigned char>(random());
  HalftoneLineContext context{};
  context.header.BytesPerLine = static_cast<int32_t>(pixels);
  for (auto _ : state) {
    halftone_line_k(in.data(), out.data(), &screen, &context);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    ++context.line;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels));  // items = pixels
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels));
  state.counters["ns_per_pixel"] = benchmark::Counter(double(state.iterations()) * double(pixels),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HalftoneLine)->Arg(16)->Arg(12)->Arg(7)->Arg(4100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
