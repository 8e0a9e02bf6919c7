// Reading 1 MB of Markdown for the preview: the block parse plus the inline
// spans of every line, for ordinary prose and for lines of unmatched markers
// ("[", "[a](", "`", "*" runs) that would be quadratic if each opener searched
// for its closer. The summary prints pathological / prose, which should stay
// near 1.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app/render/markdown_blocks.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

constexpr std::size_t kSize = 1 << 20;

std::string prose() {
  const std::string para =
      "The quick **brown** fox jumps over the *lazy* dog, see [the docs](http://example) and `code`.\n"
      "- a bullet with some words in it\n"
      "12. a numbered item\n\n";
  std::string out;
  while (out.size() < kSize) out += para;
  return out;
}

std::string pathological() {
  // Four lines of 256 KiB each: every opener without a closer.
  std::string out;
  std::string links;
  while (links.size() < kSize / 4) links += "[a](";
  out += std::string(kSize / 4, '[') + "\n" + links + "\n" + std::string(kSize / 4, '`') + "x\n" +
         "*" + std::string(kSize / 4, 'a') + "[" + "\n";
  return out;
}

void read_all(benchmark::State& b, const std::string& text) {
  for (auto _ : b) {
    const auto blocks = parse_markdown_blocks(text);
    std::size_t spans = 0;
    for (const MarkdownBlock& block : blocks)
      spans += parse_markdown_inline(std::string_view(text).substr(block.start, block.length)).size();
    benchmark::DoNotOptimize(spans);
  }
  b.SetBytesProcessed(static_cast<std::int64_t>(b.iterations() * text.size()));
}

void markdown_prose(benchmark::State& b) { read_all(b, prose()); }
void markdown_pathological(benchmark::State& b) { read_all(b, pathological()); }

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("markdown_prose", kelvra::markdown_prose)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("markdown_pathological", kelvra::markdown_pathological)->Unit(benchmark::kMillisecond);
  return kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    std::printf("\nmarkdown pathological / prose (1 MB each): %.2f\n",
                r.ratio("markdown_pathological", "markdown_prose"));
  });
}
