// Workspace search over a generated tree of 20 000 files, through ripgrep
// and in process, against the plain cost of walking and reading every file.
// Wall time: ripgrep's work happens in its own process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/workspace/search.h"
#include "support/bench_support.h"
#include "platform/os/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;  // 20 000 files
// The running file number n goes from 0 to 19,999, so the marker lands in files 0, 400, ...,
// 19,600. With 200 files per folder, that is file_0.rs of every second folder.
constexpr int kNeedleEvery = 400;     // 50 files hold the literal, fewer than the match limit

struct Workspace {
  // Must stay declared before base, whose initialiser calls scratch.path(); members are
  // initialised in declaration order.
  kelvra::bench::ScratchDir scratch{"search-bench"};
  fs::path base = scratch.path();
  fs::path root;
  fs::path with_rg;     // a PATH folder holding a link to ripgrep
  fs::path without_rg;  // an empty PATH folder
  bool have_rg = false;

  Workspace() {
    root = base / "ws";
    with_rg = base / "bin_rg";
    without_rg = base / "bin_empty";
    fs::create_directories(with_rg);
    fs::create_directories(without_rg);
    // This lookup needs the caller's own PATH. It gets it because run_search calls workspace()
    // before it replaces the variable.
    if (auto rg = kelvra::platform::os::find_program("rg")) {
      fs::create_symlink(*rg, with_rg / "rg");
      have_rg = true;
    }
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
      // Ten modules per package: d = 57 gives pkg5/mod7.
      fs::path dir = root / ("pkg" + std::to_string(d / 10)) / ("mod" + std::to_string(d % 10));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i, ++n) {
        std::ofstream out(dir / ("file_" + std::to_string(i) + ".rs"), std::ios::binary);
        out << "// generated source " << n << "\nuse std::collections::HashMap;\n\n";
        for (int f = 0; f < 8; ++f) {
          out << "pub fn handler_" << n << "_" << f << "(input: &str) -> usize {\n"
              << "    let mut counts = HashMap::new();\n"
              << "    for word in input.split_whitespace() { *counts.entry(word).or_insert(0) += 1; }\n"
              << "    counts.len() + " << f << "\n}\n\n";
        }
        if (n % kNeedleEvery == 0) out << "// TODO: retire the quokka_marker path\n";
      }
    }
  }
};

// Built on the first call and then shared by all the benchmarks. Callers fetch it ahead of their
// timing loop, so generating the tree is not measured.
Workspace& workspace() {
  static Workspace w;
  return w;
}

void run_search(benchmark::State& state, bool ripgrep, bool regex) {
  Workspace& w = workspace();
  // Leaves before PATH is touched, so there is nothing to restore on this path.
  if (ripgrep && !w.have_rg) {
    state.SkipWithError("ripgrep is not installed");
    return;
  }
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH shrinks to one folder, holding either just the rg link or nothing, which is what selects
  // the engine. The change affects the whole process.
  setenv("PATH", (ripgrep ? w.with_rg : w.without_rg).c_str(), 1);
  kelvra::SearchOptions o = kelvra::default_search_excludes();
  // The files hold the marker in lower case, so the literal query matches only when case is
  // ignored.
  o.query = regex ? "quokka_[a-z]+" : "QUOKKA_MARKER";
  o.is_regular_expression = regex;
  std::size_t found = 0;
  for (auto _ : state) {
    auto ms = kelvra::search_workspace(w.root, o);
    // Overwritten on each pass, so the counter reports one search's matches, not a sum over
    // iterations.
    found = ms.size();
    benchmark::DoNotOptimize(ms);
  }
  // Later benchmarks run in this same process and need the original value back.
  setenv("PATH", saved.c_str(), 1);
  state.counters["matches"] = static_cast<double>(found);
  state.counters["files"] = kFolders * kFilesPerFolder;
}

void BM_Search_Ripgrep_Literal(benchmark::State& s) { run_search(s, true, false); }
void BM_Search_InProcess_Literal(benchmark::State& s) { run_search(s, false, false); }
void BM_Search_Ripgrep_Regex(benchmark::State& s) { run_search(s, true, true); }
void BM_Search_InProcess_Regex(benchmark::State& s) { run_search(s, false, true); }

// Baseline: walk the tree and read every file, nothing else.
void BM_Baseline_WalkAndRead(benchmark::State& state) {
  Workspace& w = workspace();
  static char buf[1 << 16];
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.root)) {
      if (!e.is_regular_file()) continue;
      int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // Generated files are far smaller than the 64 KiB buffer, so a file normally costs one read
      // for its data and a second that returns 0 and ends the loop.
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
      ::close(fd);
    }
    // Keeps the byte count observable, so the compiler cannot drop the summing.
    benchmark::DoNotOptimize(bytes);
  }
}

// UseRealTime also makes the library pick iteration counts from elapsed time instead of this
// process's CPU time.
BENCHMARK(BM_Baseline_WalkAndRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Ripgrep_Literal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_InProcess_Literal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_Ripgrep_Regex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search_InProcess_Regex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
