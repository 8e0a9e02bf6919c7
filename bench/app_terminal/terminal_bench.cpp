// What showing a shell's output costs.
//
// parse: 10 MB of typical output (plain text, CJK text, colour-heavy
// listings) through the escape-sequence parser into the terminal's lines,
// in reads of 4096 bytes as the reader thread delivers them, against a
// memcpy of the same bytes in the same reads.
//
// cat: `cat` of a 10 MB file in /bin/sh under the pseudo terminal, with the
// output going the whole way into the terminal's lines (reader thread,
// bounded channel, the tick's drain, the parser), against the same `cat`
// redirected to /dev/null in that shell. The tick is pumped continuously,
// not every 16 ms, so the ratio shows the pipeline's own cost.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/summary_reporter.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/ansi_parser.h"
#include "app/terminal/terminal_pump.h"
#include "app/terminal/terminal_session.h"
#include "base/clock.h"
#include "support/bench_support.h"

namespace kelvra {
namespace {

using bench::Rng;
using bench::ScratchDir;

constexpr std::size_t kOutputBytes = 10u << 20;
constexpr std::size_t kRead = 4096;

std::string make_output(std::size_t bytes) {
  static const char* kWords[] = {"build", "src", "main.cpp", "error:", "warning", "ok", "test", "/usr/lib",
                                 "0x7f3a", "done"};
  static const char* kCjk[] = {"编译", "完成", "文件", "错误", "警告", "测试", "目录", "中文"};
  static const char* kColours[] = {"\x1b[01;34m", "\x1b[01;32m", "\x1b[31m", "\x1b[1;33m", "\x1b[38;5;208m"};
  Rng r{11};
  std::string s;
  s.reserve(bytes + 256);
  while (s.size() < bytes) {
    const auto kind = r.below(3);
    const auto words = 3 + r.below(10);
    for (std::uint64_t i = 0; i < words; ++i) {
      if (kind == 1) {
        s += kCjk[r.below(std::size(kCjk))];
      } else if (kind == 2) {
        s += kColours[r.below(std::size(kColours))];
        s += kWords[r.below(std::size(kWords))];
        s += "\x1b[0m";
      } else {
        s += kWords[r.below(std::size(kWords))];
      }
      s += ' ';
    }
    s += "\r\n";
  }
  s.resize(bytes);
  return s;
}

const std::string& output() {
  static const std::string text = make_output(kOutputBytes);
  return text;
}

void parse(benchmark::State& state) {
  const std::string& text = output();
  for (auto _ : state) {
    TerminalScreen screen;
    AnsiParser parser(screen);
    for (std::size_t pos = 0; pos < text.size(); pos += kRead)
      parser.feed(std::string_view(text).substr(pos, kRead));
    benchmark::DoNotOptimize(screen.lines.back().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void copy(benchmark::State& state) {
  const std::string& text = output();
  std::vector<char> dest(kRead);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < text.size(); pos += kRead) {
      const std::size_t n = std::min(kRead, text.size() - pos);
      std::memcpy(dest.data(), text.data() + pos, n);
      benchmark::DoNotOptimize(dest.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One shell for both cat runs, started on first use.
struct Shell {
  Shell() : dir("terminal-bench") {
    ::setenv("SHELL", "/bin/sh", 1);
    file = dir.path() / "output.txt";
    std::ofstream(file, std::ios::binary).write(output().data(), static_cast<std::streamsize>(output().size()));
    ensure_terminal_shell(term, system_shell_launcher(), dir.path());
    pump_until([&] { return term.conpty && !term.line_input; });
  }
  template <class F>
  void pump_until(F done) {
    while (!done()) {
      const auto before = term.screen.lines_dropped + term.screen.lines.size();
      terminal_tick(term, clock, hooks);
      if (term.screen.lines_dropped + term.screen.lines.size() == before)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  bool ended() const {
    const auto& lines = term.screen.lines;
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
      if (lines[i] == "__END") return true;
    return false;
  }
  // Runs a command line and waits for the end marker it prints.
  void run(const std::string& command) {
    send_bytes(term, command + "; echo; echo __E\"\"ND\r");  // the file ends mid-line
    pump_until([&] { return ended(); });
    screen_clear(term.screen);
  }

  ScratchDir dir;
  std::filesystem::path file;
  SystemClock clock;
  AgentCommandHooks hooks = logging_agent_hooks();
  TerminalSession term = new_terminal_session();
};

Shell& shell() {
  static Shell s;
  return s;
}

void cat_into_terminal(benchmark::State& state) {
  Shell& sh = shell();
  for (auto _ : state) sh.run("cat '" + sh.file.string() + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

void cat_to_dev_null(benchmark::State& state) {
  Shell& sh = shell();
  for (auto _ : state) sh.run("cat '" + sh.file.string() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  benchmark::RegisterBenchmark("parse", parse)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy", copy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("cat_terminal", cat_into_terminal)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("cat_dev_null", cat_to_dev_null)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\nparse and store / memcpy (10 MB):        %8.1f\n", r.ratio("parse", "memcpy"));
    std::printf("cat into the terminal / cat > /dev/null: %8.1f\n", r.ratio("cat_terminal", "cat_dev_null"));
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
