// The chat panel's frame while one reply streams: 40 messages with 50 code
// blocks of 200 lines against 2 messages, caches warm, on the 1280 × 800 back
// buffer; and line_diff on 10,000 lines changed at both ends against the
// whole-block replacement. The summary prints both ratios.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ai_panel/line_diff.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "platform/gfx/cairo_target.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;

// Measures a chat panel frame and a line diff, each at a heavy and a light setting. Panel fills an
// editor state with a conversation whose older replies hold the fenced blocks made here, draws one
// frame to warm up, and then panel_frame times only further calls of frame on that same state. The
// diff pair runs on one input from ends_changed, built before timing starts. main registers the
// runs by name and has the reporter compare them.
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
    // Counts blocks over the whole conversation. With 40 messages there are 19 older replies: the
    // first 16 take three blocks each, the next takes two to reach 50, and the last two get none.
    // With 2 messages the loop adds one question and no code.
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
  // Only the last message grows, by one character a frame, so the text drawn differs each time
  // while the older messages stay as they were.
  void frame() {
    state->ai.messages->back().content += "x";
    target->begin_draw();
    draw_ai_panel(*state, *target, 0, 0, 700, 760, *ink);
    target->end_draw();
  }
};

void panel_frame(benchmark::State& b, int messages) {
  Panel p(messages);
  for (auto _ : b) p.frame();
}

// 9,998 shared lines plus two make 10,000. Both the first and the last line differ, so skipping
// equal lines at either end would save nothing.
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

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("panel_frame_2", panel_frame, 2);
  benchmark::RegisterBenchmark("panel_frame_40", panel_frame, 40);
  benchmark::RegisterBenchmark("line_diff", diff_myers);
  benchmark::RegisterBenchmark("replacement_diff", diff_replacement);
  benchmark::Initialize(&argc, argv);
  // The names passed to ratio must match the registered ones above.
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\npanel frame, 40 messages / 2 messages: %.2f\n", r.ratio("panel_frame_40", "panel_frame_2"));
    std::printf("line_diff / replacement, 10000 lines: %.2f\n", r.ratio("line_diff", "replacement_diff"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
