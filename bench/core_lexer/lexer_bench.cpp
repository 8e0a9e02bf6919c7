// Lexing speed per language on about 1 MiB of real source of that language,
// handed to the lexer one line at a time as the editor view does. The inputs
// are gathered at start-up from sources already installed on the machine.
//
// Each language also runs the plain lexer over the same lines: the floor of
// a per-line call (one allocation, one token). The summary prints MB/s and
// the ratio to that floor (the best of the repetitions when there are several).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/summary_reporter.h"
#include "core/lexer/lexer.h"
#include "platform/os/process.h"

namespace fs = std::filesystem;
using namespace kelvra;

namespace {

constexpr std::size_t kTarget = 1 << 20;       // bytes of input per language
constexpr std::size_t kMaxFile = 512 * 1024;   // skip bundles and generated giants
constexpr std::size_t kMaxVisited = 400'000;   // entries walked per root at most

struct Corpus {
  std::string name;
  LanguageId language;
  std::set<std::string> extensions;
  std::vector<fs::path> roots;
  std::string text;
  std::vector<std::string_view> lines;
  std::size_t files = 0;
  std::size_t distinct_bytes = 0;  // before any repetition
};

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "/root";
}

std::vector<fs::path> npm_roots() {
  std::vector<fs::path> out;
  platform::os::SpawnOptions opt;
  opt.argv = {"npm", "root", "-g"};
  if (auto r = platform::os::run_process(opt, std::chrono::seconds(20)); r && r->status.success()) {
    std::string p = r->out;
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    if (!p.empty()) out.emplace_back(p);
  }
  for (const char* p : {"/usr/lib/node_modules", "/usr/local/lib/node_modules"}) {
    out.emplace_back(p);
  }
  return out;
}

std::vector<fs::path> python_roots() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("python3", 0) == 0 && e.is_directory()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Walks the roots in a stable order and appends whole files until the target
// is reached; the last file is cut at a line end.
void gather(Corpus& c) {
  std::set<fs::path> seen;
  for (const fs::path& root : c.roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    std::vector<fs::path> files;
    std::size_t visited = 0;
    auto it =
        fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (++visited > kMaxVisited) break;
      const auto& entry = *it;
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      if (!c.extensions.contains(lower_extension(entry.path()))) continue;
      const auto size = entry.file_size(ec);
      if (ec || size == 0 || size > kMaxFile) continue;
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      if (c.text.size() >= kTarget) return;
      const fs::path canonical = fs::weakly_canonical(f, ec);
      if (!seen.insert(canonical).second) continue;
      std::ifstream in(f, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (body.empty()) continue;
      if (body.back() != '\n') body += '\n';
      c.text += body;
      ++c.files;
    }
  }
}

void finish(Corpus& c) {
  c.distinct_bytes = c.text.size();
  if (c.text.empty()) return;
  // Too little of this language on the machine: repeat what there is.
  const std::string base = c.text;
  while (c.text.size() < kTarget) c.text += base;
  std::size_t cut = c.text.find('\n', kTarget);
  if (cut != std::string::npos) c.text.resize(cut + 1);
  c.distinct_bytes = std::min(c.distinct_bytes, c.text.size());
  std::string_view all = c.text;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t lf = all.find('\n', start);
    if (lf == std::string_view::npos) lf = all.size();
    c.lines.push_back(all.substr(start, lf - start));  // the line without its break
    start = lf + 1;
  }
}

std::vector<Corpus>& corpora() {
  static std::vector<Corpus> list;
  return list;
}

void build_corpora() {
  const fs::path h = home();
  const std::vector<fs::path> npm = npm_roots();
  auto with = [](std::vector<fs::path> a, const std::vector<fs::path>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<fs::path> share = {"/usr/share", "/usr/lib"};
  auto& list = corpora();
  list = {
      {"c", LanguageId::C, {"h", "c"}, {"/usr/include"}},
      {"rust", LanguageId::Rust, {"rs"},
       {h / ".cargo/registry/src", h / ".rustup", "/usr/src", "/usr/share/cargo/registry",
        "/usr/lib/rustlib", h / ".cargo"}},
      {"python", LanguageId::Python, {"py"}, python_roots()},
      {"javascript", LanguageId::JavaScript, {"js", "mjs", "cjs"}, npm},
      {"json", LanguageId::Json, {"json"}, with(share, npm)},
      {"toml", LanguageId::Toml, {"toml"}, with({h / ".rustup", h / ".cargo"}, with(share, npm))},
      {"markdown", LanguageId::Markdown, {"md", "markdown"}, with(npm, share)},
      {"html", LanguageId::Html, {"html", "htm"}, share},
      {"css", LanguageId::Css, {"css"}, with(share, npm)},
  };
  for (Corpus& c : list) {
    gather(c);
    finish(c);
  }
}

void lex_lines(benchmark::State& state, const Lexer& lexer, const Corpus& c) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    for (std::string_view line : c.lines) {
      std::vector<Token> t = lexer.tokenize(line);
      tokens += t.size();
      benchmark::DoNotOptimize(t.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
  const auto iterations = std::max<benchmark::IterationCount>(1, state.iterations());
  state.counters["tokens_per_iter"] =
      static_cast<double>(tokens) / static_cast<double>(iterations);
}

// Prints the usual table, then MB/s per language and the ratio to the floor.

}  // namespace

int main(int argc, char** argv) {
  build_corpora();
  for (const Corpus& c : corpora()) {
    if (c.lines.empty()) continue;
    benchmark::RegisterBenchmark(("lex/" + c.name).c_str(), [&c](benchmark::State& s) {
      lex_lines(s, lexer_for(c.language), c);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("floor/" + c.name).c_str(), [&c](benchmark::State& s) {
      lex_lines(s, lexer_for(LanguageId::PlainText), c);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::SummaryReporter reporter([](const bench::SummaryReporter& r) {
    std::printf("\n%-11s %9s %7s %9s %12s %9s\n", "language", "input", "files", "MB/s",
                "floor MB/s", "x floor");
    for (const Corpus& c : corpora()) {
      if (c.lines.empty()) {
        std::printf("%-11s no input found on this machine\n", c.name.c_str());
        continue;
      }
      const double mb = static_cast<double>(c.text.size()) / 1e6;
      const double lex = r.seconds("lex/" + c.name);
      const double floor = r.seconds("floor/" + c.name);
      if (lex <= 0 || floor <= 0) continue;
      std::printf("%-11s %8.2fM %7zu %9.1f %12.1f %9.2f", c.name.c_str(), mb, c.files, mb / lex,
                  mb / floor, lex / floor);
      if (c.distinct_bytes < c.text.size()) {
        std::printf("  (repeats the %.0f KB of source found)",
                    static_cast<double>(c.distinct_bytes) / 1e3);
      }
      std::printf("\n");
    }
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
