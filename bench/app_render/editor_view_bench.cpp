// The editor's per-frame text preparation plus its text view on the cairo
// back buffer. (1) A 10 MB document against a 10 KB one of 80-column lines:
// an idle frame, a frame after a keystroke and after a one-line scroll (the
// ratios should stay near 1); also a 2 MiB document of 8000 lines and a
// document of one 2 MiB line. (2) The text-layout cache: warm frames against
// frames that start from an empty cache, at 1280 × 800 and at 2560 × 1440
// pixels and scale 1.5, where a frame draws more runs than before (warm near
// cold would mean the cache thrashes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/editor_state.h"
#include "app/render/editor_view.h"
#include "app/render/line_cache.h"
#include "platform/gfx/cairo_target.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

// Lines of C `width` columns wide until `bytes` is reached (no break after
// the last one).
std::string source_text(std::size_t bytes, std::size_t width = 80) {
  std::string text;
  text.reserve(bytes + 100);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    std::string line = "    if (value_" + n + " > 42) { total_" + n + " += compute_" + n + "(\"row " + n + "\", " + n +
                       "); } // note " + n;
    line.resize(width, ' ');
    text += line;
    text += '\n';
  }
  text.pop_back();
  return text;
}

struct View {
  std::unique_ptr<EditorState> state = std::make_unique<EditorState>();
  std::shared_ptr<gfx::CairoRenderTarget> target;
  LayoutRect content;

  View(std::string text, bool big_screen = false) {
    const float scale = big_screen ? 1.5f : 1.0f;
    const gfx::SizeU pixels = big_screen ? gfx::SizeU{2560, 1440} : gfx::SizeU{1280, 800};
    target = std::make_shared<gfx::CairoRenderTarget>(pixels, 96 * scale);
    state->render = std::move(*new_render_context());
    state->render.target.target = target;
    state->editor_font = *new_editor_font_metrics(state->render.formats.factory);
    set_font_scale(state->editor_font, scale);
    state->layout.width = static_cast<float>(pixels.width) / scale;
    state->layout.height = static_cast<float>(pixels.height) / scale;
    state->layout.right_panel_width = state->layout.width * 0.6f;
    state->tabs.clear();
    state->tabs.emplace_back();
    state->document.buffer = piece_table_from_text(std::move(text));
    state->document.language = LanguageId::C;
    const float top = state->layout.title_bar_height + 30;
    content = {state->layout.width - state->layout.right_panel_width, top, state->layout.right_panel_width,
               state->layout.height - top - state->layout.status_bar_height};
    frame();
  }
  void frame() {
    prepare_editor_text(*state);
    target->begin_draw();
    draw_editor_view(*state, *target, content);
    benchmark::DoNotOptimize(target->end_draw());
  }
  void keystroke() {
    DocumentState& d = state->document;
    const std::uint64_t offset = piece_table_text_length(d.buffer) > 0 ? 10 : 0;
    piece_table_insert(d.buffer, offset, "x");
    ++d.edit_count;
  }
};

// 8000 lines of 261 columns: 2,096,000 bytes, the largest document that
// still gets tokens.
void keystroke_edge(benchmark::State& b) {
  View v(source_text(8000 * 262, 261));
  for (auto _ : b) {
    v.keystroke();
    v.frame();
  }
}

void idle(benchmark::State& b, std::size_t bytes) {
  View v(source_text(bytes));
  for (auto _ : b) v.frame();
}

void after_keystroke(benchmark::State& b, std::size_t bytes) {
  View v(source_text(bytes));
  for (auto _ : b) {
    v.keystroke();
    v.frame();
  }
}

void after_scroll(benchmark::State& b, std::size_t bytes) {
  View v(source_text(bytes));
  float step = v.state->editor_font.line_height;
  for (auto _ : b) {
    v.state->document.scroll_y += step;
    step = -step;
    v.frame();
  }
}

void one_long_line(benchmark::State& b, bool keystrokes) {
  View v(std::string(2 * 1024 * 1024, 'w'));
  for (auto _ : b) {
    if (keystrokes) v.keystroke();
    v.frame();
  }
}

void layouts(benchmark::State& b, bool warm, bool big_screen) {
  View v(source_text(200 * 1024), big_screen);
  for (auto _ : b) {
    if (!warm) {
      v.state->render.layouts.current.clear();
      v.state->render.layouts.previous.clear();
    }
    v.frame();
  }
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  constexpr std::size_t kSmall = 10 * 1024, kLarge = 10 * 1024 * 1024;
  benchmark::RegisterBenchmark("idle_10k", idle, kSmall);
  benchmark::RegisterBenchmark("idle_10m", idle, kLarge);
  benchmark::RegisterBenchmark("keystroke_10k", after_keystroke, kSmall);
  benchmark::RegisterBenchmark("keystroke_10m", after_keystroke, kLarge);
  benchmark::RegisterBenchmark("scroll_10k", after_scroll, kSmall);
  benchmark::RegisterBenchmark("scroll_10m", after_scroll, kLarge);
  benchmark::RegisterBenchmark("keystroke_2m_8000_lines", keystroke_edge);
  benchmark::RegisterBenchmark("idle_one_2m_line", one_long_line, false);
  benchmark::RegisterBenchmark("keystroke_one_2m_line", one_long_line, true);
  benchmark::RegisterBenchmark("layouts_warm", layouts, true, false);
  benchmark::RegisterBenchmark("layouts_cold", layouts, false, false);
  benchmark::RegisterBenchmark("layouts_warm_2560", layouts, true, true);
  benchmark::RegisterBenchmark("layouts_cold_2560", layouts, false, true);
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\n10 MB / 10 KB: idle %.2f, keystroke %.2f, scroll %.2f\n", r.ratio("idle_10m", "idle_10k"),
                r.ratio("keystroke_10m", "keystroke_10k"), r.ratio("scroll_10m", "scroll_10k"));
    std::printf("2 MiB of 8000 lines, keystroke / 10 KB keystroke: %.2f\n",
                r.ratio("keystroke_2m_8000_lines", "keystroke_10k"));
    std::printf("one 2 MiB line / 10 KB: idle %.2f, keystroke %.2f\n", r.ratio("idle_one_2m_line", "idle_10k"),
                r.ratio("keystroke_one_2m_line", "keystroke_10k"));
    std::printf("layout cache warm / cold: 1280 x 800 %.2f, 2560 x 1440 x 1.5 %.2f\n",
                r.ratio("layouts_warm", "layouts_cold"), r.ratio("layouts_warm_2560", "layouts_cold_2560"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
