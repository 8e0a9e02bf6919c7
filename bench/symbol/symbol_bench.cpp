// Symbol index build over a generated 20 000-file workspace, and look-ups at
// 60 000 records, each beside a plain baseline: walking and reading the same
// files without extraction, and scanning every record's lower-cased name.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/unicode_text.h"
#include "support/bench_support.h"
#include "symbol/index.h"

namespace fs = std::filesystem;
using namespace kelvra;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;  // 20 000 files, 3 definitions each

const char* const kVerbs[] = {"parse", "load", "render", "compute", "handle", "build", "read", "write"};
const char* const kNouns[] = {"config", "request", "buffer", "token", "layout", "index", "session", "frame"};

// The name repeats every 40 000 numbers, the least common multiple of 64 and 5000, so 60 000
// records hold 40 000 distinct names. For n = 17: verb 1, noun 2, giving "load_buffer_17".
std::string name_for(int n) {
  return std::string(kVerbs[n % 8]) + "_" + kNouns[(n / 8) % 8] + "_" + std::to_string(n % 5000);
}

// One source file in the folder's language with three definitions and a body.
std::string source_text(int lang, int n) {
  std::string body;
  for (int i = 0; i < 25; ++i) body += "    total += compute(input, " + std::to_string(i) + ");\n";
  std::string s = "// generated file " + std::to_string(n) + "\n";
  for (int d = 0; d < 3; ++d) {
    // Each file takes three consecutive numbers, file 2 for instance 6, 7 and 8, so no number is
    // used twice across the workspace.
    const std::string name = name_for(n * 3 + d);
    switch (lang) {
      case 0: s += "pub fn " + name + "(input: &str) -> usize {\n" + body + "}\n\n"; break;
      case 1: s += "def " + name + "(input):\n" + body + "\n"; break;
      case 2: s += "export function " + name + "(input: string) {\n" + body + "}\n\n"; break;
      case 3: s += "func " + name + "(input string) int {\n" + body + "}\n\n"; break;
      default: s += "static int " + name + "(const char *input)\n{\n" + body + "}\n\n"; break;
    }
  }
  return s;
}

// The order must match the cases of source_text; index 4 is its default case, C.
const char* const kExtensions[] = {"rs", "py", "ts", "go", "c"};

// Writes the whole tree on construction; the ScratchDir member removes it on destruction. scratch
// has to stay declared before root, which is initialised from its path.
struct Workspace {
  kelvra::bench::ScratchDir scratch{"symbol-bench"};
  fs::path root = scratch.path();
  Workspace() {
    for (int f = 0; f < kFolders; ++f) {
      const fs::path dir = root / ("pkg" + std::to_string(f / 10)) / ("mod" + std::to_string(f));
      fs::create_directories(dir);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        // Folder 3, file 7 gives n = 607 and lang 2, so mod3/file7.ts under pkg0, with names 1821
        // to 1823.
        const int n = f * kFilesPerFolder + i;
        const int lang = n % 5;
        // The temporary stream closes at the end of the statement, so the file is written out
        // before anything reads it.
        std::ofstream(dir / ("file" + std::to_string(i) + "." + kExtensions[lang])) << source_text(lang, n);
      }
    }
    // Folders the walk never enters.
    fs::create_directories(root / "node_modules" / "dep");
    std::ofstream(root / "node_modules" / "dep" / "index.js") << "function hidden() {}\n";
  }
};

// Built on first use and shared by the benchmarks, so a run pays for the 20 000 files once.
// Callers must ask for it before their timing loop.
Workspace& workspace() {
  static Workspace ws;
  return ws;
}

// The look-up benchmarks share this one index; their first call, ahead of the timing loop, pays
// for building it.
const SymbolIndex& built_index() {
  static const SymbolIndex index = build_symbol_index(workspace().root);
  return index;
}

void BM_IndexBuild20000Files(benchmark::State& state) {
  const fs::path root = workspace().root;
  std::size_t records = 0;
  for (auto _ : state) {
    // The index is destroyed at the end of each pass, so its teardown is part of the measured
    // time.
    SymbolIndex index = build_symbol_index(root);
    records = index.symbols.size();
    benchmark::DoNotOptimize(index);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_IndexBuild20000Files)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Baseline: the same walk and reads with no extraction.
void BM_BaselineWalkAndRead(benchmark::State& state) {
  const fs::path root = workspace().root;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        // Without this the iterator would descend into the folder on the next ++it, and the
        // baseline would read a file the index build leaves out.
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_BaselineWalkAndRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The first query begins names such as "parse_config_1728" but is no full name: parse_config needs
// n divisible by 64, while a remainder of 17 modulo 5000 makes n odd. The second begins names such
// as "render_layout_34", the third occurs inside names, and the last matches none.
const char* const kQueries[] = {"parse_config_17", "render_lay", "session", "no_such_symbol"};

void BM_Lookup60000(benchmark::State& state) {
  const SymbolIndex& index = built_index();
  const char* query = kQueries[state.range(0)];
  std::size_t found = 0;
  for (auto _ : state) {
    auto answer = lookup_symbols(index, query);
    found = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(query);
  state.counters["records"] = static_cast<double>(index.symbols.size());
  state.counters["names"] = static_cast<double>(index.by_name.size());
  state.counters["answer"] = static_cast<double>(found);
}
// The range is the index into kQueries and must grow with it.
BENCHMARK(BM_Lookup60000)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Baseline: lower-case and search every record's name, no tiers, no sort.
void BM_BaselineLinearScan60000(benchmark::State& state) {
  const SymbolIndex& index = built_index();
  // The query is lowered once, outside the timing; the names are lowered again on every pass,
  // which is the cost this baseline shows.
  const std::string q = unicode_to_lower(kQueries[state.range(0)]);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& r : index.symbols) hits += unicode_to_lower(r.name).find(q) != std::string::npos;
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(kQueries[state.range(0)]);
}
BENCHMARK(BM_BaselineLinearScan60000)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
