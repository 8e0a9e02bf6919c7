// The credential scan of 5,000 source files beside the plain baseline of
// walking and reading the same files: the scan's own cost is the rules run
// on every line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/security_scan/credential_scan.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace fs = std::filesystem;
using namespace kelvra;

namespace {

// Writes 5,000 files of 62 lines (a header, 60 body lines, a closing brace), 100 to a folder: file
// 250 lands in mod2. The body is built once and shared, so files differ only in their function
// name.
struct Workspace {
  kelvra::bench::ScratchDir scratch{"credential-scan-bench"};
  Workspace() {
    std::string body;
    for (int i = 0; i < 60; ++i) body += "    let value_" + std::to_string(i) + " = compute(input, " + std::to_string(i) + ");\n";
    for (int f = 0; f < 5000; ++f) {
      const fs::path dir = scratch.path() / ("mod" + std::to_string(f / 100));
      fs::create_directories(dir);
      std::ofstream(dir / ("file" + std::to_string(f) + ".rs")) << "fn f" << f << "() {\n" << body << "}\n";
    }
  }
};

// Built on the first call and kept until exit, so both benchmarks work on the same tree.
Workspace& workspace() {
  static Workspace ws;
  return ws;
}

void BM_CredentialScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scan_workspace_credentials(workspace().scratch.path()).scanned_files);
}
BENCHMARK(BM_CredentialScan)->Unit(benchmark::kMillisecond);

void BM_WalkAndRead(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(workspace().scratch.path())) {
      // The iterator also yields the mod folders, which have no content to read.
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      // Reads to the end of the stream, whatever the file's size; the byte total passed to
      // DoNotOptimize keeps the reads from being dropped.
      std::string s((std::istreambuf_iterator<char>(in)), {});
      bytes += s.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WalkAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    // A result of 3.0 means the scan takes three times as long as the baseline.
    std::printf("\ncredential scan / walk and read (5,000 files): %8.1f\n", r.ratio("BM_CredentialScan", "BM_WalkAndRead"));
  });
}
