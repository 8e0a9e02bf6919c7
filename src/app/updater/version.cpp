/*
 * Reduces release strings to lists of numbers and orders two of them position by position.
 */
#include "app/updater/version.h"

#include <algorithm>
#include <limits>

namespace kelvra {

namespace {
std::uint64_t part_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, because n * 10 + digit fits only while n is at most (max -
    // digit) / 10; unsigned arithmetic would otherwise wrap to a small number.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}
}  // namespace

std::vector<std::uint64_t> parse_version_numbers(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  // Runs one step past the end so the last part is stored too: "v1.4-2" gives {1, 4, 2}, and empty
  // text gives {0}.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-') {
      out.push_back(part_number(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

bool is_newer_version(std::string_view offered, std::string_view current) {
  const auto a = parse_version_numbers(offered);
  const auto b = parse_version_numbers(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace kelvra
