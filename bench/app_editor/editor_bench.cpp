// The cost of one keystroke in the editor: a typed character with everything
// that follows it (the edit's record, the repaint requests, the autosave
// debounce timer), in a 10 MB document against the same in a 10 KB one.
// With the change notice the document's whole text is copied for the
// language server on every keystroke; without it the editing commands read
// only the bytes around the caret. The summary prints the time per keystroke
// and the ratio of the large document to the small one.
//
// Without the notice a keystroke still costs somewhat more in a large document
// than in a tiny one: the line index rewrites the offsets of one chunk of up
// to 4096 lines per edit (a tiny document's only chunk is short), and the
// large document's index and text do not stay in the processor's caches.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editing.h"
#include "app/editor/lsp_sink.h"
#include "app/editor_state.h"
#include "support/bench_support.h"
#include "core/buffer/file_view.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"

namespace kelvra {
namespace {

using bench::Rng;
using bench::ScratchDir;

// Source-like text: indented lines of up to 80 characters.
std::string make_document(std::size_t bytes) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz_(){};=+-*/<>,. 0123456789";
  Rng r{7};
  std::string s;
  s.reserve(bytes + 100);
  while (s.size() < bytes) {
    const std::size_t indent = r.below(4) * 4;
    const std::size_t len = indent + 1 + r.below(80 - indent);
    s.append(indent, ' ');
    for (std::size_t i = indent; i < len; ++i) s.push_back(kChars[r.below(sizeof kChars - 1)]);
    s.push_back('\n');
  }
  s.resize(bytes);
  return s;
}

// Takes the text as a language-server task would and drops it.
class DiscardingSink final : public LspChangeSink {
 public:
  bool frozen() const override { return false; }
  void thaw(EditorState&) override {}
  std::optional<std::string> file_uri(const std::filesystem::path& path) const override {
    return "file://" + path.string();
  }
  void did_change(std::string_view, std::string, std::string text) override {
    benchmark::DoNotOptimize(text.data());
    bytes += text.size();
  }
  std::uint64_t bytes = 0;
};


// The document as the editor opens a file: a table over the mapped file.
std::shared_ptr<const FileView> document_file(std::size_t bytes) {
  static ScratchDir dir("editor-bench");
  const auto path = dir.path() / (std::to_string(bytes) + ".rs");
  if (!std::filesystem::exists(path)) {
    const std::string text = make_document(bytes);
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto view = open_file_view(path);
  if (!view) std::abort();
  return *view;
}

void keystrokes(benchmark::State& bench, std::size_t doc_bytes, bool notice) {
  using namespace platform::win;
  const Hwnd window = create_fake_window({.proc = [](Hwnd, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }});
  const std::shared_ptr<const FileView> file = document_file(doc_bytes);
  EditorState s;
  s.window = window;
  s.document.path = "/work/bench.rs";
  s.document.language = LanguageId::Rust;
  if (notice) s.lsp = std::make_unique<DiscardingSink>();
  Rng r{11};
  std::uint64_t typed = 0;
  for (auto _ : bench) {
    // Every 2048 keystrokes (32 places) the document starts afresh, untimed,
    // so every size is measured with the same number of pieces.
    if (typed % 2048 == 0) {
      bench.PauseTiming();
      s.document.buffer = piece_table_from_file_view(file);
      history_clear(s.document.history);
      bench.ResumeTiming();
    }
    // A burst of typing at one place, then the caret moves elsewhere.
    if (typed % 64 == 0) s.document.caret = {r.below(s.document.buffer.line_count), r.below(40)};
    type_char(s, U'x');
    ++typed;
    if (s.repaint_requests.requests.size() > 8) take_repaint_requests(s.repaint_requests);  // a frame
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
  destroy_window(window);
}

struct Size {
  const char* name;
  std::size_t bytes;
};
// 10 KB is the baseline; 1 MB shows where the cost stops growing.
constexpr Size kSizes[] = {{"10KB", 10 << 10}, {"1MB", 1 << 20}, {"10MB", 10 << 20}};

// Prints the usual table, then each large-document keystroke against the small one.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.real_accumulated_time <= 0) continue;
      const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = seconds_per_iter_.try_emplace(r.run_name.function_name, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-16s", "keystroke");
    for (const Size& size : kSizes) std::printf(" %12s", size.name);
    std::printf(" %14s\n", "10MB / 10KB");
    for (const char* variant : {"without_notice", "with_notice"}) {
      std::printf("%-16s", variant);
      for (const Size& size : kSizes)
        std::printf(" %9.2f us", seconds_per_iter_[std::string("keystroke/") + variant + "/" + size.name] * 1e6);
      const double small = seconds_per_iter_[std::string("keystroke/") + variant + "/10KB"];
      const double large = seconds_per_iter_[std::string("keystroke/") + variant + "/10MB"];
      if (small > 0 && large > 0) std::printf(" %14.2f", large / small);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> seconds_per_iter_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  for (const bool notice : {false, true}) {
    for (const Size& size : kSizes) {
      const std::string name =
          std::string("keystroke/") + (notice ? "with_notice" : "without_notice") + "/" + size.name;
      const std::size_t bytes = size.bytes;
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { keystrokes(s, bytes, notice); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
