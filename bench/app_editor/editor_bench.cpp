// The cost of one keystroke in the editor: a typed character with everything
// that follows it (the edit's record, the repaint requests, the autosave
// debounce timer), in a 10 MB document against the same in a 10 KB one.
// With the change notice the window's own sink runs: a snapshot of the piece
// table and a change on the document's change task (no server listens, so
// the task finds no document and never makes the text). Documents are opened
// from a file (a table over the mapped file) or built from a string (the
// whole text in the add buffer). The summary prints the time per keystroke
// and the ratio of the large document to the small one. The change task
// stays a moment after each change, so typing, tight or paced, mostly hands
// its text to the task already there; the paced rows leave 2 ms (untimed)
// between keystrokes, as typing does, and find the caches colder (hence a
// paced row without the notice too). A last pair compares 5000 diagnostics
// events drained in one tick with plain map inserts of the same lists.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/summary_reporter.h"
#include "app/editor/editing.h"
#include "app/editor/lsp.h"
#include "app/window/lsp_events.h"
#include "app/window/lsp_state.h"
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

void keystrokes(benchmark::State& bench, std::size_t doc_bytes, bool notice, bool from_string, bool paced = false) {
  using namespace platform::win;
  const Hwnd window = create_fake_window({.proc = [](Hwnd, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }});
  const std::shared_ptr<const FileView> file = document_file(doc_bytes);
  const std::string text = from_string ? make_document(doc_bytes) : std::string();
  EditorState s;
  s.window = window;
  s.document.path = "/work/bench.rs";
  s.document.language = LanguageId::Rust;
  if (notice) {
    s.language = start_language_services(window);
    s.lsp = make_window_lsp_sink(s);
  }
  Rng r{11};
  std::uint64_t typed = 0;
  for (auto _ : bench) {
    // Every 2048 keystrokes (32 places) the document starts afresh, untimed,
    // so every size is measured with the same number of pieces.
    if (typed % 2048 == 0) {
      bench.PauseTiming();
      s.document.buffer = from_string ? piece_table_from_text(text) : piece_table_from_file_view(file);
      history_clear(s.document.history);
      bench.ResumeTiming();
    }
    // A burst of typing at one place, then the caret moves elsewhere.
    if (typed % 64 == 0) s.document.caret = {r.below(s.document.buffer.line_count), r.below(40)};
    type_char(s, U'x');
    ++typed;
    if (paced) {
      // Typing pace: the change task of one keystroke has run before the
      // next comes, so the runtime has an idle worker to hand it to.
      bench.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      bench.ResumeTiming();
    }
    if (s.repaint_requests.requests.size() > 8) take_repaint_requests(s.repaint_requests);  // a frame
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
  s.lsp.reset();
  shutdown_language_services(s.language);
  destroy_window(window);
}

std::vector<lsp::Diagnostic> some_diagnostics(std::uint32_t n) {
  std::vector<lsp::Diagnostic> out(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    out[i].range = {{n + i, 1}, {n + i, 9}};
    out[i].message = "undeclared identifier";
  }
  return out;
}

constexpr int kDiagnosticEvents = 5000;

// The pump's stage over 5000 queued diagnostics events of 5000 documents.
void diagnostics_drain(benchmark::State& bench) {
  EditorState s;
  s.layout.width = 1280;
  s.layout.height = 800;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto [client, events] = lsp::LspClient::create(std::string("file:///work/"));
    for (int i = 0; i < kDiagnosticEvents; ++i)
      client->event_sender().send(lsp::event::Diagnostics{"file:///work/f" + std::to_string(i) + ".rs",
                                                          some_diagnostics(static_cast<std::uint32_t>(i))});
    s.lsp_editor.workspace_client = client;
    s.lsp_editor.workspace_events = std::move(events);
    s.lsp_editor.problems_by_path.clear();
    bench.ResumeTiming();
    drain_language_events(s);
    benchmark::DoNotOptimize(s.lsp_editor.problems_by_path.size());
  }
}

// The same lists put into a map by URI: the least any store of them costs.
void diagnostics_map_inserts(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    std::vector<std::pair<std::string, std::vector<lsp::Diagnostic>>> lists;
    for (int i = 0; i < kDiagnosticEvents; ++i)
      lists.emplace_back("file:///work/f" + std::to_string(i) + ".rs", some_diagnostics(static_cast<std::uint32_t>(i)));
    std::unordered_map<std::string, std::vector<lsp::Diagnostic>> map;
    bench.ResumeTiming();
    for (auto& [uri, list] : lists) map.insert_or_assign(std::move(uri), std::move(list));
    benchmark::DoNotOptimize(map.size());
  }
}

struct Size {
  const char* name;
  std::size_t bytes;
};
// 10 KB is the baseline; 1 MB shows where the cost stops growing.
constexpr Size kSizes[] = {{"10KB", 10 << 10}, {"1MB", 1 << 20}, {"10MB", 10 << 20}};

// Prints the usual table, then each large-document keystroke against the small one.

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  for (const bool from_string : {false, true}) {
    for (const bool notice : {false, true}) {
      for (const Size& size : kSizes) {
        const std::string name = std::string("keystroke/") + (notice ? "with_notice" : "without_notice") +
                                 (from_string ? "_string" : "") + "/" + size.name;
        const std::size_t bytes = size.bytes;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& s) { keystrokes(s, bytes, notice, from_string); })
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  for (const bool notice : {false, true}) {
    for (const Size& size : kSizes) {
      const std::size_t bytes = size.bytes;
      const std::string name =
          std::string("keystroke/") + (notice ? "with_notice_paced/" : "without_notice_paced/") + size.name;
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { keystrokes(s, bytes, notice, false, true); })
          ->Unit(benchmark::kMicrosecond)
          ->Iterations(500);
    }
  }
  benchmark::RegisterBenchmark("diagnostics/drain_5000", diagnostics_drain)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("diagnostics/map_inserts_5000", diagnostics_map_inserts)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\n%-22s", "keystroke");
    for (const Size& size : kSizes) std::printf(" %12s", size.name);
    std::printf(" %14s\n", "10MB / 10KB");
    for (const char* variant :
         {"without_notice", "with_notice", "without_notice_string", "with_notice_string", "without_notice_paced",
          "with_notice_paced"}) {
      std::printf("%-22s", variant);
      for (const Size& size : kSizes)
        std::printf(" %9.2f us", r.seconds(std::string("keystroke/") + variant + "/" + size.name) * 1e6);
      const double small = r.seconds(std::string("keystroke/") + variant + "/10KB");
      const double large = r.seconds(std::string("keystroke/") + variant + "/10MB");
      if (small > 0 && large > 0) std::printf(" %14.2f", large / small);
      std::printf("\n");
    }
    const double drain = r.seconds("diagnostics/drain_5000");
    const double plain = r.seconds("diagnostics/map_inserts_5000");
    if (drain > 0 && plain > 0) std::printf("\n5000 diagnostics events: drain / plain map inserts %.2f\n", drain / plain);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
