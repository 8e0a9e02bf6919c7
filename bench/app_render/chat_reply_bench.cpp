// Long chat replies on the 1280 × 800 window. Laying out a reply of short
// lines that arrives whole (0.25 MB and 1 MB: the summary prints their ratio,
// which stays near 4 when the cost is linear), also with agent markers every
// 64 KB and with CR LF line ends; and replies of 1 MB and 5 MB streamed in
// 4 KB pieces, a frame per piece as the window's tick draws them, with a
// character typed into the editor between pieces. A key pressed while a frame
// is being drawn waits for it at worst whole, then is handled and shows in
// the next frame, so per key the counters give the frame it waited behind,
// its handling and its own frame ("key_to_screen_*"), besides each frame's
// time (p50, p95, max). Frame times are also printed over the stream's
// course, tenth by tenth, to show whether they grow; "rss_MB" is the
// process's resident memory once the stream has ended. The display blocks
// alone are timed per piece over a 5 MB stream too, without drawing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/editor/editing.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "app/render/chat_pieces.h"
#include "app/render/frame.h"
#include "platform/gfx/cairo_target.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace gfx = platform::gfx;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 4096;

enum class Kind { Plain, Markers, CrLf };

std::string reply_of(std::size_t bytes, Kind kind = Kind::Plain) {
  std::string s;
  const char* end = kind == Kind::CrLf ? "\r\n" : "\n";
  std::size_t next_marker = 64 * 1024;
  for (int i = 0; s.size() < bytes; ++i) {
    s += "Line " + std::to_string(i) + " of the answer, with **some bold** and `a.txt` in it." + end;
    if (kind == Kind::Markers && s.size() >= next_marker) {
      s += "<<<<<<< KELVRA_RUN\nmake test\n>>>>>>> KELVRA_END_RUN\n";
      next_marker += 64 * 1024;
    }
  }
  s.resize(bytes);
  return s;
}

double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

struct Window {
  std::unique_ptr<EditorState> state = std::make_unique<EditorState>();
  std::shared_ptr<gfx::CairoRenderTarget> target = std::make_shared<gfx::CairoRenderTarget>(gfx::SizeU{1280, 800}, 96);
  Window() {
    state->render = std::move(*new_render_context());
    state->render.target.target = target;
    state->document.path = "/work/a.c";
    state->document.buffer = piece_table_from_text("int main() {\n  return 0;\n}\n");
    state->ai.messages = std::make_shared<MessageList>();
    state->ai.messages->push_back(make_message(MessageRole::User, "Write it all out."));
    state->ai.messages->push_back(make_message(MessageRole::Assistant, ""));
    set_full_repaint(state->dirty_rects);
    render_frame(*state);
  }
  // A frame with the chat marked for drawing; its time in ms.
  double chat_frame() {
    set_full_repaint(state->dirty_rects);
    const auto t0 = Clock::now();
    render_frame(*state);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  bool unfinished() const {
#if __has_include("app/render/chat_pieces.h")
    return state->chat_view.unfinished;
#else
    return false;
#endif
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())));
  return v[i];
}

// Times over a stream's course, averaged per tenth of the reply.
struct Tenths {
  std::vector<double> sum = std::vector<double>(10, 0);
  std::vector<int> count = std::vector<int>(10, 0);
  void add(std::size_t pos, std::size_t size, double t) {
    const std::size_t tenth = std::min<std::size_t>(9, pos * 10 / size);
    sum[tenth] += t;
    ++count[tenth];
  }
  // "  <KB><kind><what> by tenth of the reply: ..." on one line.
  void print(std::size_t bytes, Kind kind, const char* what, const char* format) const {
    std::printf("  %zu KB%s%s by tenth of the reply:", bytes / 1024,
                kind == Kind::Markers ? " with markers" : kind == Kind::CrLf ? " with CR LF" : "", what);
    for (int i = 0; i < 10; ++i) std::printf(format, count[i] ? sum[i] / count[i] : 0.0);
    std::printf("\n");
  }
};

// A reply that arrives whole, drawn until every part of it is laid out.
void reply_layout(benchmark::State& b, std::size_t bytes, Kind kind = Kind::Plain) {
  const std::string reply = reply_of(bytes, kind);
  int frames = 0;
  for (auto _ : b) {
    b.PauseTiming();
    Window w;
    w.state->ai.messages->back().content = reply;
    b.ResumeTiming();
    do {
      w.chat_frame();
      ++frames;
    } while (w.unfinished());
  }
  b.counters["frames"] = static_cast<double>(frames) / static_cast<double>(b.iterations());
}

void reply_stream(benchmark::State& b, std::size_t bytes, Kind kind = Kind::Plain) {
  const std::string reply = reply_of(bytes, kind);
  std::vector<double> frames, keys;
  Tenths tenths;
  for (auto _ : b) {
    b.PauseTiming();
    Window w;
    w.state->ai.busy = true;
    frames.clear();
    keys.clear();
    b.ResumeTiming();
    double waited = 0;
    // A build that lays replies out in quadratic time would take hours: the
    // stream stops after two minutes and says how far it came.
    const auto give_up = Clock::now() + std::chrono::minutes(2);
    std::size_t pos = 0;
    for (std::size_t n = 0; pos < reply.size() && Clock::now() < give_up; pos += kPiece, ++n) {
      w.state->ai.messages->back().content.append(reply, pos, kPiece);
      // The key came while the last frame was drawn: it is handled, and this frame shows it.
      const auto key_at = Clock::now();
      type_char(*w.state, U'a' + static_cast<char32_t>(n % 26));
      const double handled = std::chrono::duration<double, std::milli>(Clock::now() - key_at).count();
      const double t = w.chat_frame();
      frames.push_back(t);
      if (n > 0) keys.push_back(waited + handled + t);
      waited = t;
      tenths.add(pos, reply.size(), t);
    }
    b.counters["streamed_MB"] = static_cast<double>(std::min(pos, reply.size())) / (1024.0 * 1024.0);
    b.counters["rss_MB"] = rss_mb();
  }
  b.counters["frame_p50_ms"] = percentile(frames, 50);
  b.counters["frame_p95_ms"] = percentile(frames, 95);
  b.counters["frame_max_ms"] = percentile(frames, 100);
  b.counters["key_to_screen_p50_ms"] = percentile(keys, 50);
  b.counters["key_to_screen_p95_ms"] = percentile(keys, 95);
  b.counters["key_to_screen_max_ms"] = percentile(keys, 100);
  tenths.print(bytes, kind, " streamed: mean frame (ms)", " %.1f");
}

// The display blocks alone while a reply streams in 4 KB pieces: the time
// to bring a message's blocks up to each piece, which stays flat over the
// stream when a piece costs what it adds and not what came before.
void reply_blocks(benchmark::State& b, std::size_t bytes, Kind kind) {
  const std::string reply = reply_of(bytes, kind);
  std::vector<double> pieces;
  Tenths tenths;
  for (auto _ : b) {
    ChatMessage m = make_message(MessageRole::Assistant, "");
    ChatBlocksEntry entry;
    pieces.clear();
    for (std::size_t pos = 0; pos < reply.size(); pos += kPiece) {
      m.content.append(reply, pos, kPiece);
      const auto t0 = Clock::now();
      refresh_message_blocks(entry, m, true);
      const double t = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      pieces.push_back(t);
      tenths.add(pos, reply.size(), t);
    }
  }
  b.counters["piece_p50_ms"] = percentile(pieces, 50);
  b.counters["piece_p95_ms"] = percentile(pieces, 95);
  b.counters["piece_max_ms"] = percentile(pieces, 100);
  tenths.print(bytes, kind, ": mean time per piece (ms)", " %.3f");
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  // Whole replies three times each: the summary's ratios take the best of them.
  benchmark::RegisterBenchmark("chat_reply_layout_256KB", [](benchmark::State& b) { reply_layout(b, 256 * 1024); })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("chat_reply_layout_1MB", [](benchmark::State& b) { reply_layout(b, 1024 * 1024); })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  for (const auto& [name, kind] : {std::pair{"markers", Kind::Markers}, std::pair{"crlf", Kind::CrLf}}) {
    const Kind k = kind;
    benchmark::RegisterBenchmark(fmt::format("chat_reply_layout_{}_256KB", name).c_str(),
                                 [k](benchmark::State& b) { reply_layout(b, 256 * 1024, k); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark(fmt::format("chat_reply_layout_{}_1MB", name).c_str(),
                                 [k](benchmark::State& b) { reply_layout(b, 1024 * 1024, k); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  benchmark::RegisterBenchmark("chat_reply_stream_1MB", [](benchmark::State& b) { reply_stream(b, 1024 * 1024); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("chat_reply_stream_5MB", [](benchmark::State& b) { reply_stream(b, 5 * 1024 * 1024); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  for (const auto& [name, kind] : {std::pair{"markers", Kind::Markers}, std::pair{"crlf", Kind::CrLf}}) {
    const Kind k = kind;
    benchmark::RegisterBenchmark(fmt::format("chat_reply_stream_{}_1MB", name).c_str(),
                                 [k](benchmark::State& b) { reply_stream(b, 1024 * 1024, k); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const auto& [name, kind] :
       {std::pair{"plain", Kind::Plain}, std::pair{"markers", Kind::Markers}, std::pair{"crlf", Kind::CrLf}}) {
    const Kind k = kind;
    benchmark::RegisterBenchmark(fmt::format("chat_reply_blocks_{}_5MB", name).c_str(),
                                 [k](benchmark::State& b) { reply_blocks(b, 5 * 1024 * 1024, k); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return bench::run_with_summary(argc, argv, [](const bench::SummaryReporter& r) {
    std::printf("\nchat reply layout 1 MB / 0.25 MB: %.2f (linear: 4)\n",
                r.ratio("chat_reply_layout_1MB", "chat_reply_layout_256KB"));
    for (const char* name : {"markers", "crlf"})
      std::printf("chat reply layout with %s 1 MB / 0.25 MB: %.2f (linear: 4)\n", name,
                  r.ratio(fmt::format("chat_reply_layout_{}_1MB", name), fmt::format("chat_reply_layout_{}_256KB", name)));
  });
}
