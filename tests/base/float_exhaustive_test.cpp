// Every 32-bit pattern written as number text and read back gives the same
// bits (NaNs aside, which are written as null).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

using namespace kelvra;

// The patterns are cut into shards, each a test of its own, so ctest spreads
// the walk over the machine's cores beside the other suites.
constexpr std::uint64_t kShards = 32;

class FloatText : public testing::TestWithParam<std::uint64_t> {};

TEST_P(FloatText, EveryPatternReadsBackToItsBits) {
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  const std::uint64_t from = kAll * GetParam() / kShards, to = kAll * (GetParam() + 1) / kShards;
  std::uint64_t failures = 0;
  std::vector<std::string> first;  // a few failures to show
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
    if (!ok && failures++ < 8) first.push_back(std::to_string(bits) + " -> " + text);
  }
  EXPECT_EQ(failures, 0u) << testing::PrintToString(first);
}

INSTANTIATE_TEST_SUITE_P(Shards, FloatText, testing::Range<std::uint64_t>(0, kShards));
