// Every 32-bit pattern written as number text and read back gives the same
// bits (NaNs aside, which are written as null).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"

using namespace kelvra;

TEST(FloatText, EveryPatternReadsBackToItsBits) {
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::atomic<std::uint64_t> failures{0};
  std::mutex first_mutex;
  std::vector<std::string> first;  // a few failures to show
  auto run = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t b = from; b < to; ++b) {
      const auto bits = static_cast<std::uint32_t>(b);
      const float f = std::bit_cast<float>(bits);
      if (std::isnan(f)) continue;
      const std::string text = json::format_f32(f);
      bool ok;
      if (std::isinf(f)) {
        ok = text == "null";
      } else {
        auto v = json::parse(text);
        auto back = v ? json::read_f32(*v) : Result<float>(std::unexpected(v.error()));
        ok = back && std::bit_cast<std::uint32_t>(*back) == bits;
      }
      if (!ok && failures.fetch_add(1) < 8) {
        std::lock_guard lock(first_mutex);
        first.push_back(std::to_string(bits) + " -> " + text);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(run, kAll * t / threads, kAll * (t + 1) / threads);
  for (auto& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0u) << testing::PrintToString(first);
}
