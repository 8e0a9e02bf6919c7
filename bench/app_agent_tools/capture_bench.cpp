// Encoding a 1920 × 1080 desktop capture as PNG, the step between the shot
// and the file the agent reads, against a plain copy of the same bytes.
// The picture has large flat areas, text-like noise rows and a gradient,
// as a desktop with windows on it does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/agent_tools/capture.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace {

using namespace kelvra;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

const std::vector<std::uint8_t>& capture() {
  static const std::vector<std::uint8_t> px = [] {
    std::vector<std::uint8_t> p(std::size_t{kWidth} * kHeight * 4);
    bench::Rng rng{0xc0ffee};
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* o = &p[(std::size_t{y} * kWidth + x) * 4];
        if (y < 40) {  // a title bar: a gradient
          o[0] = static_cast<std::uint8_t>(x / 8);
          o[1] = static_cast<std::uint8_t>(y * 4);
          o[2] = 120;
        } else if ((y / 18) % 3 == 1 && x > 200 && x < 1500) {  // lines of text
          const std::uint8_t v = rng.below(4) == 0 ? 20 : 235;
          o[0] = o[1] = o[2] = v;
        } else {  // flat panels
          o[0] = 30;
          o[1] = static_cast<std::uint8_t>(x < 300 ? 40 : 30);
          o[2] = 36;
        }
        o[3] = 255;
      }
    return p;
  }();
  return px;
}

void BM_EncodePng(benchmark::State& state) {
  const auto& px = capture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode_png(kWidth, kHeight, px);
    if (!png) {
      state.SkipWithError(png.error().message.c_str());
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_CopyBytes(benchmark::State& state) {
  const auto& px = capture();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(px.size());
    std::memcpy(copy.data(), px.data(), px.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_summary(argc, argv, [](const bench::SummaryReporter& r) {
    std::printf("\nencode_png / copy (1920 x 1080): %8.1f   (encode %.1f ms)\n", r.ratio("BM_EncodePng", "BM_CopyBytes"),
                r.seconds("BM_EncodePng") * 1e3);
  });
}
