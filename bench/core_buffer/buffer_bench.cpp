// The text buffer against a plain std::string doing the same work in the
// same run. Each pair reports items per second; the ratio of the two rates is
// the figure to compare.
//
//   BuildOverFile      opening a 100 MB file: read + index it, against reading
//                      it into a std::string (and against one newline count)
//   TypeScattered      100 000 characters typed in bursts at scattered places
//                      of a 50 MB document (the std::string runs the first
//                      2 000 of them: each of its inserts moves half the text)
//   VisibleLines       the 60 lines of a screen after 10 000 scattered edits
//   LineOfOffset       line lookups over 10 M lines, against a flat array
//   Clone              the copy handed to another thread, of the edited 50 MB
//                      document, against copying its text as a std::string
//   Trace              a real editing trace replayed (when the traces are there)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_support.h"
#include "core/buffer/file_view.h"
#include "core/buffer/line_index.h"
#include "core/buffer/piece_table.h"
#include "editing_trace.h"

namespace kelvra {
namespace {

using bench::Rng;
using bench::ScratchDir;

// Source-like text: indented lines of 0 to 80 characters, about 40 on average.
std::string make_document(std::size_t bytes, std::uint64_t seed) {
  // The table ends in a zero byte that sizeof counts, hence the sizeof kChars - 1 where a
  // character is drawn.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz_(){};=+-*/<>,. 0123456789";
  Rng r{seed};
  std::string s;
  // A line takes at most 81 bytes with its newline, so the text passes the target by at most 80
  // bytes and the reserve of 100 extra avoids any reallocation.
  s.reserve(bytes + 100);
  while (s.size() < bytes) {
    // The indent is 0, 4, 8 or 12, and len is the whole line's length including it. An indent of 8
    // with a len of 30 gives 8 spaces and 22 characters; an indent of 12 with a len of 5 gives a
    // line of 12 spaces.
    const std::size_t indent = r.below(4) * 4;
    const std::size_t len = r.below(81);
    s.append(indent, ' ');
    for (std::size_t i = indent; i < len; ++i) s.push_back(kChars[r.below(sizeof kChars - 1)]);
    s.push_back('\n');
  }
  // Cuts to the exact size, so the last line may end without a newline.
  s.resize(bytes);
  return s;
}


ScratchDir& scratch() {
  static ScratchDir dir("buffer-bench");
  return dir;
}

const std::filesystem::path& file_of_100mb() {
  static const std::filesystem::path path = [] {
    auto p = scratch().path() / "100mb.txt";
    const std::string doc = make_document(100u << 20, 1);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. The text itself is freed on return.
    std::ofstream(p, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
    return p;
  }();
  return path;
}

// The string is sized from the file's length first, and resize fills it with zeros before read
// overwrites them. That fill is part of what the std::string side pays when this function is
// timed.
std::string read_whole_file(const std::filesystem::path& p) {
  std::string s;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  s.resize(static_cast<std::size_t>(std::filesystem::file_size(p)));
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so the loop carries on from got. End of file and
  // an error both stop it, and the string is then cut to what arrived.
  while (got < s.size()) {
    const ssize_t n = ::read(fd, s.data() + got, s.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  s.resize(got);
  return s;
}

// ---- building over a 100 MB file ---------------------------------------------------

void BM_BuildOverFile_Table(benchmark::State& state) {
  const auto& path = file_of_100mb();
  for (auto _ : state) {
    auto view = open_file_view(path);
    if (!view) {
      state.SkipWithError(view.error().message.c_str());
      return;
    }
    // The view is moved into the table. Opening, indexing and destroying the table all fall within
    // the iteration.
    PieceTable t = piece_table_from_file_view(std::move(*view));
    benchmark::DoNotOptimize(t.line_count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// The table's own part: indexing a view already in memory.
void BM_BuildOverFile_TableFromOpenView(benchmark::State& state) {
  auto view = open_file_view(file_of_100mb());
  for (auto _ : state) {
    // The view is passed without a move, so the one opened before the loop serves every iteration.
    PieceTable t = piece_table_from_file_view(*view);
    benchmark::DoNotOptimize(t.line_count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (*view)->size()));
}

void BM_BuildOverFile_StdStringRead(benchmark::State& state) {
  const auto& path = file_of_100mb();
  for (auto _ : state) {
    std::string s = read_whole_file(path);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// One newline scan: counting the line breaks of a std::string in memory.
void BM_BuildOverFile_StdStringNewlineCount(benchmark::State& state) {
  // The file is read before the loop, which leaves only the scan in the timing.
  const std::string s = read_whole_file(file_of_100mb());
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(s.begin(), s.end(), '\n'));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

// ---- typing at scattered places ----------------------------------------------------------

struct Keystroke {
  // The offset counts in the document as it stands after all earlier keystrokes, so a list is
  // valid only when replayed in order from the unedited text.
  std::uint64_t offset;
  char ch;
};

// Bursts of 1 to 20 characters (an Enter now and then) at random places,
// each character one insert right after the previous one.
std::vector<Keystroke> scattered_typing(std::uint64_t doc_size, std::size_t count, std::uint64_t seed) {
  Rng r{seed};
  std::vector<Keystroke> keys;
  keys.reserve(count);
  // Follows the document's growth, so that later bursts can land anywhere in the longer text.
  // Drawing below size + 1 also allows the very end: a text of 10 bytes gives offsets 0 to 10.
  std::uint64_t size = doc_size;
  while (keys.size() < count) {
    std::uint64_t at = r.below(size + 1);
    const std::size_t burst = 1 + r.below(20);
    // The second condition cuts the last burst short, so exactly count keystrokes come out.
    for (std::size_t i = 0; i < burst && keys.size() < count; ++i) {
      keys.push_back({at, r.below(30) == 0 ? '\n' : static_cast<char>('a' + r.below(26))});
      ++at;
      ++size;
    }
  }
  return keys;
}

// Both sides of the typing and visible-line pairs start from these bytes, the table through the
// file written from them.
const std::string& document_of_50mb() {
  static const std::string doc = make_document(50u << 20, 2);
  return doc;
}

const std::filesystem::path& file_of_50mb() {
  static const std::filesystem::path path = [] {
    auto p = scratch().path() / "50mb.txt";
    const std::string& doc = document_of_50mb();
    std::ofstream(p, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
    return p;
  }();
  return path;
}

constexpr std::size_t kTypedCharacters = 100000;
// The two sides process different numbers of keystrokes, so their rates can be compared but their
// times per iteration cannot.
constexpr std::size_t kTypedByString = 2000;

void BM_TypeScattered_Table(benchmark::State& state) {
  const auto keys = scattered_typing(document_of_50mb().size(), kTypedCharacters, 3);
  auto view = open_file_view(file_of_50mb());
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs an unedited table, since the offsets were drawn for the original text.
    // Building it is untimed.
    PieceTable t = piece_table_from_file_view(*view);
    state.ResumeTiming();
    for (const auto& k : keys) piece_table_insert(t, k.offset, std::string_view(&k.ch, 1));
    benchmark::DoNotOptimize(t.line_count);
    state.PauseTiming();
    state.counters["pieces"] = static_cast<double>(t.pieces.size());
    // Frees the edited table while the clock is stopped. Left to the end of the scope, its
    // destruction would come after ResumeTiming and be counted.
    t = PieceTable{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_TypeScattered_StdString(benchmark::State& state) {
  auto keys = scattered_typing(document_of_50mb().size(), kTypedCharacters, 3);
  // Keeps the start of the sequence the table gets. A prefix can be replayed alone because each
  // offset depends only on the keystrokes before it.
  keys.resize(kTypedByString);
  for (auto _ : state) {
    state.PauseTiming();
    std::string s = document_of_50mb();
    state.ResumeTiming();
    // An insert shifts everything behind it, on average about 26 MB here, so 2,000 of them move
    // roughly 52 GB.
    for (const auto& k : keys) s.insert(s.begin() + static_cast<std::ptrdiff_t>(k.offset), k.ch);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// ---- reading the visible lines after scattered edits --------------------------------------

constexpr std::size_t kScreenLines = 60;

// Holds one document in two forms. An edit has to reach both table and text, or the visible-line
// pair would no longer read the same lines.
struct EditedDocument {
  PieceTable table;
  std::string text;
  std::vector<std::uint64_t> line_starts;  // of `text`, for the std::string side
};

EditedDocument& edited_document() {
  static EditedDocument d = [] {
    EditedDocument e;
    auto view = open_file_view(file_of_50mb());
    e.table = piece_table_from_file_view(*view);
    e.text = document_of_50mb();
    Rng r{4};
    static const char* const kEdits[] = {"x", "if (a) {\n", "  ", "\n", "return b;", "}\n"};
    for (int i = 0; i < 10000; ++i) {
      // The offset is below the text's size, so it names an existing byte. About a third of the
      // edits delete 1 to 12 bytes and the rest insert. Near the end, std::string::erase removes
      // just what is left.
      const std::uint64_t at = r.below(e.text.size());
      if (r.below(3) == 0) {
        const std::uint64_t n = 1 + r.below(12);
        piece_table_delete(e.table, at, at + n);
        e.text.erase(at, n);
      } else {
        const char* ins = kEdits[r.below(std::size(kEdits))];
        piece_table_insert(e.table, at, ins);
        e.text.insert(at, ins);
      }
    }
    // The starts are collected after the last edit, because any later edit would shift them. The
    // text "a\nb" gives 0 and 2, and a text ending in a newline gets a last start equal to its
    // size.
    e.line_starts.push_back(0);
    for (std::size_t i = 0; i < e.text.size(); ++i) {
      if (e.text[i] == '\n') e.line_starts.push_back(i + 1);
    }
    return e;
  }();
  return d;
}

void BM_VisibleLines_Table(benchmark::State& state) {
  const EditedDocument& d = edited_document();
  // Both sides use the same seed, so with equal line counts they visit the same screens in the
  // same order.
  Rng r{5};
  for (auto _ : state) {
    // The draw needs more than 60 lines, or the unsigned subtraction would wrap. With 1,000 lines
    // the highest top is 939 and the last line read is 998, so the final line is never shown.
    const std::uint64_t top = r.below(d.table.line_count - kScreenLines);
    for (std::uint64_t l = top; l < top + kScreenLines; ++l) benchmark::DoNotOptimize(piece_table_line_text(d.table, l));
  }
  state.counters["pieces"] = static_cast<double>(d.table.pieces.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScreenLines));
}

void BM_VisibleLines_StdString(benchmark::State& state) {
  const EditedDocument& d = edited_document();
  Rng r{5};
  for (auto _ : state) {
    const std::uint64_t top = r.below(d.line_starts.size() - kScreenLines);
    for (std::uint64_t l = top; l < top + kScreenLines; ++l) {
      // Reading the next line's start is within bounds because the draw of top never reaches the
      // final line.
      std::uint64_t end = d.line_starts[l + 1];
      // Drops the newline from the line. With starts 10 and 13 around "ab\n", end goes from 13 to
      // 12 and two characters are taken.
      if (end > d.line_starts[l] && d.text[end - 1] == '\n') --end;
      // substr builds a new string, so this side pays for a copy of every line.
      benchmark::DoNotOptimize(d.text.substr(d.line_starts[l], end - d.line_starts[l]));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kScreenLines));
}

// ---- the clone handed to another thread ----------------------------------------------------

void BM_Clone_Table(benchmark::State& state) {
  // The edited document is built on first use, before the loop. No item or byte count is set for
  // the clone pair, so it is compared by time per iteration, which includes destroying the copy.
  const EditedDocument& d = edited_document();
  for (auto _ : state) {
    PieceTable copy = piece_table_clone(d.table);
    benchmark::DoNotOptimize(copy.line_count);
  }
}

void BM_Clone_StdString(benchmark::State& state) {
  const EditedDocument& d = edited_document();
  for (auto _ : state) {
    std::string copy = d.text;
    benchmark::DoNotOptimize(copy.data());
  }
}

// ---- line lookups over 10 M lines ----------------------------------------------------------

struct TenMillionLines {
  // The starts rise strictly from 0 and every query lies below the end of the last line, so each
  // query belongs to exactly one line.
  std::vector<std::uint64_t> starts;
  LineIndex index;
  std::vector<std::uint64_t> queries;
};

const TenMillionLines& ten_million_lines() {
  static const TenMillionLines d = [] {
    TenMillionLines m;
    Rng r{6};
    m.starts.resize(10'000'000);
    std::uint64_t at = 0;
    for (auto& s : m.starts) {
      // Each line is 1 to 81 bytes long with its newline. Draws of 40 and 0 give the starts 0, 41
      // and 42. Only the offsets exist; no text is made for them.
      s = at;
      at += 1 + r.below(81);
    }
    m.index = build_line_chunks(m.starts);
    // The count has to stay a power of two, because the benchmarks wrap around with a bit mask
    // instead of a division.
    m.queries.resize(1 << 20);
    for (auto& q : m.queries) q = r.below(at);
    return m;
  }();
  return d;
}

void BM_LineOfOffset_Index(benchmark::State& state) {
  const auto& d = ten_million_lines();
  std::size_t i = 0;
  for (auto _ : state) {
    // With 1,048,576 queries the mask is 1,048,575, so index 1,048,576 comes back to 0. The
    // queries are drawn beforehand to keep the random generator out of the timing.
    benchmark::DoNotOptimize(line_of_offset(d.index, d.queries[i++ & (d.queries.size() - 1)]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_LineOfOffset_FlatArray(benchmark::State& state) {
  const auto& d = ten_million_lines();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint64_t q = d.queries[i++ & (d.queries.size() - 1)];
    benchmark::DoNotOptimize(std::upper_bound(d.starts.begin(), d.starts.end(), q) - d.starts.begin() - 1);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// ---- real editing traces --------------------------------------------------------------------

void BM_Trace_Table(benchmark::State& state, const test::EditingTrace& trace) {
  for (auto _ : state) {
    // Replay begins with an empty document, and each patch's position refers to the text left by
    // the patches before it.
    PieceTable t = piece_table_from_text("");
    for (const auto& p : trace.patches) {
      // The deletion comes first and the insertion uses the same position. A patch at 5 that
      // deletes 3 and inserts "ab" removes bytes 5 to 7, then inserts at 5. The table takes an end
      // offset where std::string::erase takes a length.
      if (p.deleted) piece_table_delete(t, p.pos, p.pos + p.deleted);
      if (!p.inserted.empty()) piece_table_insert(t, p.pos, p.inserted);
    }
    benchmark::DoNotOptimize(t.line_count);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trace.patches.size()));
}

void BM_Trace_StdString(benchmark::State& state, const test::EditingTrace& trace) {
  for (auto _ : state) {
    std::string s;
    for (const auto& p : trace.patches) {
      if (p.deleted) s.erase(p.pos, p.deleted);
      if (!p.inserted.empty()) s.insert(p.pos, p.inserted);
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trace.patches.size()));
}

// The large documents are built only when a benchmark that uses them runs, so filtering one out
// saves its setup. The traces, in contrast, are loaded here whatever the filter says.
void register_benchmarks() {
  benchmark::RegisterBenchmark("BuildOverFile/table", BM_BuildOverFile_Table)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BuildOverFile/table_from_open_view", BM_BuildOverFile_TableFromOpenView)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BuildOverFile/std_string_read", BM_BuildOverFile_StdStringRead)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BuildOverFile/std_string_newline_count", BM_BuildOverFile_StdStringNewlineCount)
      ->Unit(benchmark::kMillisecond);
  // The iteration counts of the typing pair are fixed, which stops the library from repeating
  // these long runs until it is satisfied with the total time.
  benchmark::RegisterBenchmark("TypeScattered/table", BM_TypeScattered_Table)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("TypeScattered/std_string", BM_TypeScattered_StdString)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("VisibleLines/table", BM_VisibleLines_Table);
  benchmark::RegisterBenchmark("VisibleLines/std_string", BM_VisibleLines_StdString);
  benchmark::RegisterBenchmark("Clone/table", BM_Clone_Table)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Clone/std_string", BM_Clone_StdString)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LineOfOffset/index", BM_LineOfOffset_Index);
  benchmark::RegisterBenchmark("LineOfOffset/flat_array", BM_LineOfOffset_FlatArray);

  // A non-empty environment variable overrides the source folder compiled in; an empty one counts
  // as unset.
  const char* source = std::getenv("KELVRA_SOURCE_DIR");
  const auto dir = test::editing_traces_dir(source && *source ? source : KELVRA_SOURCE_DIR);
  // The traces must outlive this function, since the benchmarks run after it returns. The
  // unique_ptr keeps each trace at its address while the vector grows.
  static std::vector<std::unique_ptr<test::EditingTrace>> traces;
  for (const char* name : {"automerge-paper", "seph-blog1"}) {
    auto trace = test::load_editing_trace(dir / (std::string(name) + ".json.gz"));
    // A trace that can't be loaded is reported and skipped, and the other benchmarks still run.
    if (!trace) {
      std::fprintf(stderr, "skipping the %s trace: %s\n", name, trace.error().message.c_str());
      continue;
    }
    traces.push_back(std::make_unique<test::EditingTrace>(std::move(*trace)));
    const auto& t = *traces.back();
    benchmark::RegisterBenchmark((std::string("Trace/") + name + "/table").c_str(), BM_Trace_Table, t)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Trace/") + name + "/std_string").c_str(), BM_Trace_StdString, t)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registration has to come before RunSpecifiedBenchmarks, which picks from what is registered at
  // that moment.
  kelvra::register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
