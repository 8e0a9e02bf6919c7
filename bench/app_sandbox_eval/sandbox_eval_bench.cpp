// The sandbox evaluation's two costs the user can feel:
// - the 200 ms tick while 8 agents stream (a 64-byte chunk waiting in each
//   agent's reply slot), against a tick of the same run with nothing new;
// - the export of a run of 1,000 files (50 MB): report, results.json and a
//   stored zip, against reading the same files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/sandbox_eval/export.h"
#include "app/sandbox_eval/run.h"
#include "app/sandbox_eval/sandbox_eval.h"
#include "settings/settings.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace fs = std::filesystem;

namespace kelvra {
namespace {

// Sets both the number of tasks and the number of agents, which are paired one to one, so every
// agent has work in hand on each tick.
constexpr std::size_t kAgents = 8;
// A reply ends and the next begins after this many chunks, so replies stay
// the size real ones have (128 KB).
constexpr int kChunksPerReply = 2000;

// Builds a run in memory without starting it through the app. Task links are 1-based and agent
// links 0-based: for i = 2 the task stores agent 3, while agent number 3 stores current_task 2.
// Both benchmark groups start from this state, and the export fixture then overrides the phase and
// task results.
SandboxEval running_eval() {
  SandboxEval eval;
  eval.topic = "写一份关于缓存设计的调研报告";
  eval.phase = EvalPhase::Running;
  eval.started_at = eval_now(eval);
  for (std::size_t i = 0; i < kAgents; ++i) {
    EvalTask task;
    task.text = "任务 " + std::to_string(i + 1);
    task.status = EvalTaskStatus::Working;
    task.agent = i + 1;
    task.started_at = eval.started_at;
    eval.tasks.push_back(std::move(task));
    EvalAgent agent;
    agent.number = i + 1;
    agent.current_task = i;
    agent.in_flight = true;
    eval.agents.push_back(std::move(agent));
  }
  return eval;
}

// 64 bytes of reply text, Chinese and ASCII mixed.
const std::string& chunk() {
  static const std::string c = [] {
    // In UTF-8 this prefix takes 27 bytes (five 3-byte characters and 12 ASCII), so the loop adds
    // 37 x's. A prefix longer than 64 bytes would be cut by the resize, possibly inside a
    // character.
    std::string s = "缓存命中率 hit ratio: ";
    while (s.size() < 64) s += 'x';
    s.resize(64);
    return s;
  }();
  return c;
}

// Only the poll is timed; feeding the slots happens before the clock starts, so the streaming and
// idle figures differ just by what the tick does with new text.
void run_ticks(benchmark::State& state, bool streaming) {
  SandboxEval eval = running_eval();
  const AppSettings settings;
  int chunks = 0;
  for (auto _ : state) {
    if (streaming) {
      // The temporary lock is released at the end of this statement, before the poll runs on the
      // same thread.
      for (EvalAgent& a : eval.agents) a.slot->lock()->content += chunk();
      if (++chunks == kChunksPerReply) {
        chunks = 0;
        // Empties the accumulated reply after 2000 × 64 = 128,000 bytes. The chunk just appended
        // stays in the slot and is there for the coming poll.
        for (EvalAgent& a : eval.agents) a.reply.clear();
      }
    }
    const auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(poll_sandbox_eval(eval, settings));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  // Ticks in another phase would do different work, so their timings are rejected.
  if (eval.phase != EvalPhase::Running) state.SkipWithError("the run left the running phase");
}

void BM_TickStreaming8Agents(benchmark::State& state) { run_ticks(state, true); }
void BM_TickIdle(benchmark::State& state) { run_ticks(state, false); }
// Manual time makes the library use the value given to SetIterationTime; otherwise appending the
// chunks would count too.
BENCHMARK(BM_TickStreaming8Agents)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- export ---------------------------------------------------------------------

constexpr int kFiles = 1000;
constexpr std::size_t kFileBytes = 50'000;

// Writes the run to disk and describes it as a finished one waiting in the scoring phase. The
// scratch directory is declared first, so it is destroyed last.
struct RunFolder {
  bench::ScratchDir scratch{"sandbox-export"};
  SandboxEval eval;
  std::vector<fs::path> files;
  RunFolder() {
    const fs::path run = scratch.path() / "run";
    const fs::path ws = run / "workspace";
    std::string body(kFileBytes, '\0');
    bench::Rng rng{0x5a17};
    for (int i = 0; i < kFiles; ++i) {
      // Spreads the files over 20 folders of 50 each; file 25 goes to task6.
      const fs::path dir = ws / ("task" + std::to_string(i % 20 + 1));
      fs::create_directories(dir);
      for (char& c : body) c = static_cast<char>('a' + rng.below(26));
      files.push_back(dir / ("notes" + std::to_string(i) + ".md"));
      // The temporary stream closes here, so each file is flushed before the next is made.
      std::ofstream(files.back(), std::ios::binary) << body;
    }
    eval = running_eval();
    eval.phase = EvalPhase::Scoring;
    eval.run_dir = run;
    eval.workspace_dir = ws;
    for (EvalTask& t : eval.tasks) {
      t.status = EvalTaskStatus::Done;
      t.scored = true;
      t.score = 7;
      t.summary = "完成";
    }
  }
};

// The library may call a benchmark function several times while choosing an iteration count; the
// static keeps the 50 MB from being written again and gives both benchmarks the same files.
RunFolder& run_folder() {
  static RunFolder f;
  return f;
}

void BM_Export1000Files(benchmark::State& state) {
  RunFolder& f = run_folder();
  // The archive sits beside the run folder, not inside it, and each iteration exports to the same
  // path.
  const fs::path archive = f.scratch.path() / "result.zip";
  for (auto _ : state) {
    auto r = export_sandbox_eval(f.eval, archive);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      // Returning also skips the size query below, which throws when no archive exists.
      return;
    }
  }
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}
BENCHMARK(BM_Export1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSameFiles(benchmark::State& state) {
  RunFolder& f = run_folder();
  // One file long, so a single fread takes a whole file and the buffer is reused without
  // allocating.
  std::string buf(kFileBytes, '\0');
  for (auto _ : state) {
    std::size_t total = 0;
    for (const fs::path& p : f.files) {
      std::FILE* fp = std::fopen(p.c_str(), "rb");
      total += std::fread(buf.data(), 1, buf.size(), fp);
      std::fclose(fp);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  return kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    std::printf("\ntick, 8 agents streaming / idle tick:      %8.2f\n",
                r.ratio("BM_TickStreaming8Agents", "BM_TickIdle"));
    std::printf("export of 1,000 files (50 MB) / reading:   %8.2f\n", r.ratio("BM_Export1000Files", "BM_ReadSameFiles"));
  });
}
