// Two costs the tab and command code must keep flat. A tab switch between a
// 100 MB document and a 10 KB one against a switch between two 10 KB ones:
// switching moves documents, so the ratio stays near 1 whatever the size.
// One palette keystroke (new query, filter) against a plain substring scan
// of the same lower-cased strings: the filter folds each label once, at
// creation, so the ratio stays small.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_palette.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "core/unicode_text.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

TabRecord document_of(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text += "    let value = compute(first, second); // a line of code\n";
  text.resize(bytes);
  TabRecord r;
  r.document = new_document_state();
  r.document.buffer = piece_table_from_text(std::move(text));
  return r;
}

void tab_switch(benchmark::State& st, std::size_t first_bytes) {
  EditorState s;
  push_tab(s, document_of(first_bytes));
  push_tab(s, document_of(10 * 1024));
  std::uint64_t next = 0;
  for (auto _ : st) {
    activate_tab(s, next);
    next ^= 1;
    benchmark::DoNotOptimize(s.document.buffer.line_count);
  }
}

const char* const kQueries[] = {"文", "文件", "保", "edit", "markdown", "ai", "终端", "x"};

void palette_keystroke(benchmark::State& st) {
  CommandPalette p = build_palette_commands();
  std::size_t i = 0;
  for (auto _ : st) {
    palette_set_query(p, kQueries[i++ % std::size(kQueries)]);
    benchmark::DoNotOptimize(p.filtered.data());
  }
}

void plain_substring_scan(benchmark::State& st) {
  const CommandPalette p = build_palette_commands();
  std::vector<std::string> labels, descriptions;
  for (const PaletteCommand& c : p.commands) {
    labels.push_back(unicode_to_lower(c.label));
    descriptions.push_back(unicode_to_lower(c.description.value_or("")));
  }
  std::vector<std::uint64_t> hits;
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string q = kQueries[i++ % std::size(kQueries)];
    hits.clear();
    for (std::uint64_t k = 0; k < labels.size(); ++k)
      if (labels[k].find(q) != std::string::npos || descriptions[k].find(q) != std::string::npos) hits.push_back(k);
    benchmark::DoNotOptimize(hits.data());
  }
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("switch/100MB_10KB", [](benchmark::State& s) { tab_switch(s, 100u << 20); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("switch/10KB_10KB", [](benchmark::State& s) { tab_switch(s, 10u << 10); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("palette/keystroke", palette_keystroke)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("palette/plain_scan", plain_substring_scan)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\ntab switch 100 MB ↔ 10 KB / 10 KB ↔ 10 KB: %.2f\n", r.ratio("switch/100MB_10KB", "switch/10KB_10KB"));
    std::printf("palette keystroke / plain substring scan: %.2f\n", r.ratio("palette/keystroke", "palette/plain_scan"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
