#pragma once
// The activity bar's drawing helpers that tests and the hover code share.
#include <cstdint>
#include <vector>

namespace kelvra {

// An item's hover fade clamped to 0..1 and rounded to eighths (halves away
// from zero), so the card and icon colours take at most nine values.
float quantised_fade(const std::vector<float>& fades, std::uint64_t index);

}  // namespace kelvra
