// The cost of a frame on the 1280 × 800 back buffer: a full frame against a
// plain clear plus one line of text on the same target, and a caret-only
// partial frame against the full frame; and the frame of a typed character. Renderers that have not joined the
// frame yet draw nothing, so the full frame measures the pass itself until
// they do. The summary prints the two ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/editor/editing.h"
#include "app/editor_state.h"
#include "app/render/frame.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

struct Window {
  std::unique_ptr<EditorState> state = std::make_unique<EditorState>();
  std::shared_ptr<gfx::CairoRenderTarget> target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96);
  Window() {
    state->render = std::move(*new_render_context());
    state->render.target.target = target;
    state->document.buffer = piece_table_from_text("int main() {\n  return 0;\n}\n");
    render_frame(*state);  // the first frame builds the device resources
  }
};

void clear_plus_text(benchmark::State& b) {
  Window w;
  auto format = get_text_format(w.state->render.formats, 13, 400, 0, 0);
  auto ink = w.target->create_solid_color_brush({0.1f, 0.16f, 0.13f, 1});
  if (!format || !ink) return b.SkipWithError("no text format or brush");
  for (auto _ : b) {
    w.target->begin_draw();
    w.target->clear({1, 1, 1, 1});
    w.target->draw_text("KelvraStudio — 就绪", **format, {8, 4, 400, 24}, **ink);
    benchmark::DoNotOptimize(w.target->end_draw());
  }
}

void full_frame(benchmark::State& b) {
  Window w;
  for (auto _ : b) {
    set_full_repaint(w.state->dirty_rects);
    render_frame(*w.state);
  }
}

// A character typed at the end of a 40-line file: the edit, then its frame
// (the editor column and the status bar).
void typed_frame(benchmark::State& b) {
  Window w;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "static long sum_" + std::to_string(i) + "(const long *table, unsigned n);\n";
  w.state->document.buffer = piece_table_from_text(text);
  w.state->document.caret = {40, 0};
  set_full_repaint(w.state->dirty_rects);
  render_frame(*w.state);
  std::uint64_t n = 0;
  for (auto _ : b) {
    type_char(*w.state, U'a' + static_cast<char32_t>(n++ % 26));
    render_frame(*w.state);
  }
}

void caret_frame(benchmark::State& b) {
  Window w;
  for (auto _ : b) {
    push_repaint_request(w.state->repaint_requests, {RepaintKind::Caret});
    render_frame(*w.state);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e9;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double base = ns_["clear_plus_text"], full = ns_["full_frame"], caret = ns_["caret_frame"];
    std::printf("\nfull frame / clear plus text: %.2f\n", base > 0 ? full / base : 0);
    std::printf("caret frame / full frame:     %.2f\n", full > 0 ? caret / full : 0);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("clear_plus_text", clear_plus_text);
  benchmark::RegisterBenchmark("full_frame", full_frame);
  benchmark::RegisterBenchmark("caret_frame", caret_frame);
  benchmark::RegisterBenchmark("typed_frame", typed_frame);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
