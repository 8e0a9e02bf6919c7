// What the window's input routing adds to an edit: a typed character (WM_CHAR)
// and a Right key (WM_KEYDOWN) sent through a main window's procedure on a
// fake window, against the bare edit (`type_char_at_cursors`, `cursor_right`
// called directly) on the same document. Two documents, 10 KB and 10 MB, and
// two routing situations: every text field closed, and the command palette
// open together with a focused find bar (the palette then takes the
// characters). The summary prints what the routing adds, (window − bare) /
// bare, for each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/editor/cursor.h"
#include "app/editor/editing.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/input_hooks.h"
#include "app/window/main_window.h"
#include "base/text.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace win = platform::win;

std::string make_document(std::size_t bytes) {
  bench::Rng r{5};
  std::string s;
  s.reserve(bytes + 100);
  while (s.size() < bytes) {
    const std::size_t len = 1 + r.below(80);
    for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + r.below(26)));
    s.push_back('\n');
  }
  s.resize(bytes);
  return s;
}

// One main window for the whole run, on a fake window, with its user
// folders in a scratch folder.
win::Hwnd bench_window() {
  static bench::ScratchDir dir("input-bench");
  static win::Hwnd h = [] {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"})
      setenv(var, dir.path().c_str(), 1);
    MainWindowOptions o;
    o.create_window = [](const win::WindowConfig& c) -> Result<win::Hwnd> {
      return win::create_fake_window({.proc = c.proc, .width = 1280, .height = 800});
    };
    o.monitors = [] { return std::vector<win::Rect>{{0, 0, 1920, 1080}}; };
    return create_main_window(o);
  }();
  return h;
}

EditorState& state_of(win::Hwnd h) { return *window_state_cell(h)->state; }

std::string palette_query;

void set_gates(EditorState& s, bool open) {
  TextFieldHooks p;
  if (open) {
    p.focused = [](const EditorState&) { return true; };
    p.insert_char = [](EditorState&, char32_t c) { append_utf8(palette_query, c); };
    p.key = [](EditorState&, std::uint32_t vk, bool, bool) { return vk == win::VK_BACK || vk == win::VK_RETURN; };
  }
  input_hooks().palette = p;
  s.find.shown = open;
  s.find.focused_field = open ? 1 : 0;
}

// The text in the document of the window's one tab: keys reach a document only
// while its tab is shown.
void fresh_document(EditorState& s, const std::string& text) {
  s.tabs.clear();
  s.tabs.emplace_back();
  s.active_tab = 0;
  s.document = new_document_state();
  s.document.buffer = piece_table_from_text(text);
  set_caret(s, {s.document.buffer.line_count / 2, 0});
}

enum class Input { Char, Right };

void run(benchmark::State& bench, std::size_t bytes, Input input, bool routed, bool gates_open) {
  const win::Hwnd h = bench_window();
  EditorState& s = state_of(h);
  const std::string text = make_document(bytes);
  fresh_document(s, text);
  set_gates(s, gates_open);
  std::uint64_t n = 0;
  for (auto _ : bench) {
    // Typing grows the document and the palette's query: start afresh now
    // and then, untimed.
    if (++n % 4096 == 0) {
      bench.PauseTiming();
      fresh_document(s, text);
      palette_query.clear();
      bench.ResumeTiming();
    }
    if (input == Input::Char) {
      if (routed) win::send_message(h, win::WM_CHAR, 'x', 0);
      else type_char_at_cursors(s, U'x');
    } else {
      if (routed) win::send_message(h, win::WM_KEYDOWN, win::VK_RIGHT, 0);
      else cursor_right(s);
    }
    // A frame takes the repaint requests.
    if (s.repaint_requests.requests.size() > 8) take_repaint_requests(s.repaint_requests);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
  set_gates(s, false);
}

struct Size {
  const char* name;
  std::size_t bytes;
};
constexpr Size kSizes[] = {{"10KB", 10 << 10}, {"10MB", 10 << 20}};
constexpr const char* kInputs[] = {"char", "right"};
constexpr const char* kGates[] = {"closed", "palette_find_open"};

std::string name_of(const char* input, const char* how, const char* gates, const char* size) {
  return std::string(input) + "/" + how + "/" + gates + "/" + size;
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  for (int i = 0; i < 2; ++i)
    for (int g = 0; g < 2; ++g)
      for (const Size& size : kSizes)
        for (const bool routed : {false, true}) {
          const Input input = i == 0 ? Input::Char : Input::Right;
          const std::size_t bytes = size.bytes;
          const bool open = g == 1;
          benchmark::RegisterBenchmark(name_of(kInputs[i], routed ? "window" : "bare", kGates[g], size.name).c_str(),
                                       [=](benchmark::State& st) { run(st, bytes, input, routed, open); })
              ->Unit(benchmark::kMicrosecond);
        }
  const int rc = bench::run_with_summary(argc, argv, [](const bench::SummaryReporter& r) {
    std::printf("\n%-8s %-20s", "input", "fields");
    for (const Size& size : kSizes) std::printf(" %16s", size.name);
    std::printf("   ((window - bare) / bare)\n");
    for (const char* input : kInputs)
      for (const char* gates : kGates) {
        std::printf("%-8s %-20s", input, gates);
        for (const Size& size : kSizes)
          std::printf(" %16.2f",
                      r.ratio(name_of(input, "window", gates, size.name), name_of(input, "bare", gates, size.name)) - 1.0);
        std::printf("\n");
      }
  });
  // The window's loader threads end with it.
  win::destroy_window(bench_window());
  for (std::thread& t : take_loader_threads()) t.join();
  return rc;
}
