// The workspace fingerprint over a folder of 10,000 entries beside the plain
// baseline of listing the same folder with readdir: the fingerprint adds an
// lstat, a sort and the hash per entry, and runs on every 16 ms tick while a
// command batch is watched.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "agent/fingerprint.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace fs = std::filesystem;
using namespace kelvra;

namespace {

struct Folder {
  kelvra::bench::ScratchDir scratch{"fingerprint-bench"};
  Folder() {
    for (int i = 0; i < 10000; ++i) {
      if (i % 10 == 0) {
        fs::create_directory(scratch.path() / ("dir" + std::to_string(i)));
      } else {
        std::ofstream(scratch.path() / ("file" + std::to_string(i) + ".txt")) << i;
      }
    }
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_Fingerprint(benchmark::State& state) {
  const fs::path root = folder().scratch.path();
  for (auto _ : state) benchmark::DoNotOptimize(workspace_fingerprint(root, {}));
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond);

void BM_Readdir(benchmark::State& state) {
  const fs::path root = folder().scratch.path();
  for (auto _ : state) {
    std::size_t n = 0;
    DIR* dir = ::opendir(root.c_str());
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != 0;
    ::closedir(dir);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Readdir)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    std::printf("\nfingerprint / readdir (10,000 entries): %8.1f\n", r.ratio("BM_Fingerprint", "BM_Readdir"));
  });
}
