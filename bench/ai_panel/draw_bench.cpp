// The chat panel's frame while one reply streams: 40 messages with 50 code
// blocks of 200 lines against 2 messages, caches warm, on the 1280 × 800 back
// buffer; and line_diff on 10,000 lines changed at both ends against the
// whole-block replacement. The summary prints both ratios.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ai_panel/line_diff.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "platform/gfx/cairo_target.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

std::string code_block(int n) {
  std::string s = "```cpp\n";
  for (int i = 0; i < 200; ++i) s += fmt::format("int value_{}_{} = {}; // step {}\n", n, i, i * n, i);
  return s + "```\n";
}

struct Panel {
  std::unique_ptr<EditorState> state = std::make_unique<EditorState>();
  std::shared_ptr<gfx::CairoRenderTarget> target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96);
  std::shared_ptr<gfx::Brush> ink;
  explicit Panel(int messages) {
    state->render = std::move(*new_render_context());
    state->render.target.target = target;
    state->document.path = "/tmp/x.cpp";
    auto& list = *state->ai.messages;
    int blocks = 0;
    for (int i = 0; i + 1 < messages; ++i) {
      if (i % 2 == 0) {
        list.push_back(make_message(MessageRole::User, fmt::format("question {}", i)));
        continue;
      }
      std::string reply = "Here is **the code**:\n";
      const int per = messages > 2 ? 3 : 1;
      for (int k = 0; k < per && blocks < 50; ++k) reply += code_block(blocks++);
      list.push_back(make_message(MessageRole::Assistant, reply));
    }
    list.push_back(make_message(MessageRole::Assistant, "streaming "));
    state->ai.busy = true;
    ink = *target->create_solid_color_brush({0.1f, 0.16f, 0.13f, 1});
    frame();  // warms the caches
  }
  void frame() {
    state->ai.messages->back().content += "x";
    target->begin_draw();
    draw_ai_panel(*state, *target, 0, 0, 700, 760, *ink);
    target->end_draw();
  }
};

void panel_frame(benchmark::State& b) {
  Panel p(static_cast<int>(b.range(0)));
  for (auto _ : b) p.frame();
}

std::pair<std::string, std::string> ends_changed() {
  std::string base;
  for (int i = 0; i < 9998; ++i) base += fmt::format("line {}\n", i);
  return {"first\n" + base + "last\n", "FIRST\n" + base + "LAST\n"};
}

void diff_myers(benchmark::State& b) {
  const auto [a, c] = ends_changed();
  for (auto _ : b) benchmark::DoNotOptimize(line_diff(a, c));
}

void diff_replacement(benchmark::State& b) {
  const auto [a, c] = ends_changed();
  for (auto _ : b) benchmark::DoNotOptimize(replacement_diff(a, c));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations) * 1e9;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double small = ns_["panel_frame/2"], large = ns_["panel_frame/40"];
    const double myers = ns_["line_diff"], repl = ns_["replacement_diff"];
    std::printf("\npanel frame, 40 messages / 2 messages: %.2f\n", small > 0 ? large / small : 0);
    std::printf("line_diff / replacement, 10000 lines: %.2f\n", repl > 0 ? myers / repl : 0);
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("panel_frame", panel_frame)->Arg(2)->Arg(40);
  benchmark::RegisterBenchmark("line_diff", diff_myers);
  benchmark::RegisterBenchmark("replacement_diff", diff_replacement);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
