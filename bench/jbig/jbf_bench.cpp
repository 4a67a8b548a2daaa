// jbf_bench - encoding speed of whole A4 pages at 600 dpi (4960 x 7016) with the filter's settings: one stripe per
// page, three-line template, no typical prediction, no AT moves. Reports megapixels per second.
#include <benchmark/benchmark.h>

#include <map>

#include "jbf.h"
#include "test_support.h"

namespace {

using jbftest::Image;
using jbftest::Pattern;

// Times the encoder on four generated pages, counting the coded bytes instead of storing them.
// Each benchmark fetches its page before the timed loop, then every iteration sets up the same
// context again, feeds it the lines from top to bottom and ends the page. Throughput comes from
// the fixed page size, the coded size from the last iteration.
constexpr uint32_t kWidth = 4960;
constexpr uint32_t kHeight = 7016;

// Builds a pattern's page on first use and keeps it for the rest of the process. The returned
// reference stays valid because inserting into a map does not move its existing elements.
const Image& Page(Pattern pattern) {
  static std::map<Pattern, Image> pages;
  auto it = pages.find(pattern);
  if (it == pages.end()) it = pages.emplace(pattern, jbftest::MakeImage(kWidth, kHeight, 1, pattern, 1, 0.5)).first;
  return it->second;
}

int CountByte(JbfContext*, int, void* userData) {
  ++*static_cast<size_t*>(userData);
  return 0;
}

void BM_EncodePage(benchmark::State& state, Pattern pattern) {
  const Image& page = Page(pattern);
  JbfContext ctx{};
  jbftest::MemoryTracker memory;
  size_t bytes = 0;
  for (auto _ : state) {
    // Reset per iteration, so the counter ends with one page's size instead of a sum.
    bytes = 0;
    jbfEncodeInitWithVersion(&ctx, 0, JBF_VERSION, JBF_REVISION, sizeof ctx);
    jbfSetImageSize(&ctx, page.width, page.height);
    jbfSetStripeHeight(&ctx, page.height);
    jbfEncodeSetOutputHandler(&ctx, CountByte, &bytes);
    jbfSetAllocHandler(&ctx, jbftest::MemoryTracker::Alloc, &memory);
    jbfSetFreeHandler(&ctx, jbftest::MemoryTracker::Free, &memory);
    jbfEncodeWriteHeader(&ctx);
    jbfEncodeStart(&ctx);
    for (uint32_t y = 0; y < page.height; ++y) jbfEncodeLine(&ctx, page.Row(0, y));
    jbfEncodeEnd(&ctx);
  }
  if (jbfGetError(&ctx) != 0) state.SkipWithError("encoder error");
  const double pixels = double{kWidth} * kHeight;
  // Google Benchmark multiplies this by the iterations and divides by time; one page is 34,799,360
  // pixels, about 34.8 megapixels.
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["coded bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(BM_EncodePage, text, Pattern::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePage, photo_dither, Pattern::Dither)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePage, blank, Pattern::Blank)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePage, noise_50, Pattern::Random)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
