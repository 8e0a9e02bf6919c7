/*
 * Counts line feeds and collects the offsets just after them, one pass over the text for each job.
 * Both public functions ask a cached processor check, then hand the text to a vector loop or,
 * where that is not available, to a memchr loop. The vector loops take whole blocks and pass the
 * remainder to the scalar functions, so either path gives the same result.
 */
#include "core/buffer/newline_scan.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvra {

namespace {

// Without AVX2, glibc's memchr (itself vectorised) finds the line breaks.
std::uint64_t count_scalar(const char* p, std::size_t n) {
  std::uint64_t total = 0;
  // An empty view may hold a null pointer, which memchr must not be given even for zero bytes.
  if (n == 0) return 0;
  const char* end = p + n;
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
    ++total;
    ++p;
  }
  return total;
}

void starts_scalar(const char* p, std::size_t n, std::uint64_t base, std::vector<std::uint64_t>& out) {
  if (n == 0) return;
  const char* begin = p;
  const char* end = p + n;
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
    ++p;
    // p already stands past the line feed: with base 100, "a\nb" appends 102.
    out.push_back(base + static_cast<std::uint64_t>(p - begin));
  }
}

#if defined(__x86_64__)

// Byte counters of a compare-and-subtract loop overflow after 255 rounds, so
// they are summed into 64-bit lanes (psadbw) at least that often.
__attribute__((target("avx2"))) std::uint64_t count_avx2(const char* p, std::size_t n) {
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 128) {
    std::size_t rounds = (n - i) / 128;
    if (rounds > 63) rounds = 63;  // 4 compares a round: 252 per byte lane at most
    __m256i acc = zero;
    for (std::size_t r = 0; r < rounds; ++r, i += 128) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96));
      // A matching byte compares to 0xFF, which is -1, so subtracting it adds one to that lane's
      // counter.
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(a, nl));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(b, nl));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(c, nl));
      acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(d, nl));
    }
    // Against zero, the sum of absolute differences adds up each group of eight byte counters into
    // one 64-bit lane.
    const __m256i sums = _mm256_sad_epu8(acc, zero);
    total += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return total + count_scalar(p + i, n - i);
}

__attribute__((target("avx2,bmi"))) void starts_avx2(const char* p, std::size_t n, std::uint64_t base,
                                                     std::vector<std::uint64_t>& out) {
  const __m256i nl = _mm256_set1_epi8('\n');
  std::size_t i = 0;
  for (; n - i >= 64; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    // Bit j stands for byte i + j. The casts to 32 bits unsigned come first, since a match in byte
    // 31 makes movemask negative and sign extension would fill the upper half with false matches.
    std::uint64_t mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, nl))) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, nl))))
         << 32);
    while (mask) {
      out.push_back(base + i + static_cast<std::uint64_t>(__builtin_ctzll(mask)) + 1);
      // Clears the lowest set bit, which keeps the offsets ascending: bits 1 and 3 give base + i +
      // 2, then base + i + 4.
      mask &= mask - 1;
    }
  }
  // The scalar function counts from the pointer it is given, so the base moves on by i.
  starts_scalar(p + i, n - i, base + i, out);
}

bool has_avx2() {
  // Checked once, on first use. Both features are required because starts_avx2 is compiled for bmi
  // as well.
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  }();
  return yes;
}

#endif  // __x86_64__

}  // namespace

std::uint64_t count_newlines(std::string_view text) {
#if defined(__x86_64__)
  if (has_avx2()) return count_avx2(text.data(), text.size());
#endif
  return count_scalar(text.data(), text.size());
}

void append_line_starts(std::string_view text, std::uint64_t base, std::vector<std::uint64_t>& out) {
#if defined(__x86_64__)
  if (has_avx2()) return starts_avx2(text.data(), text.size(), base, out);
#endif
  starts_scalar(text.data(), text.size(), base, out);
}

}  // namespace kelvra
