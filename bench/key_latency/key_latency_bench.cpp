// What a user meets, beside other GTK editors: the release program (and,
// when given, a second build of it to compare with) and mousepad, geany and
// gedit, each given C files of 10 KB, 1 MB, 10 MB and 100 MB, and a bare GTK
// window that draws a page of Pango text. Keys go in through XTest; the
// window's damage is watched with the X DAMAGE extension.
//
// Rows: typing 100 characters on the view's last row and on its first, in a
// 10 KB and a 10 MB file, and past the right edge of a long line (press to
// the key's own first damage, and the pixels its frame damaged); what an idle
// window damages per second; Page Down in the 10 MB file; start to settled
// with the 100 MB file; start to the window's map and to its first paint
// with no file and with the 1 MB and 100 MB files; resident memory with the
// 10 KB and 10 MB files, with and without the folder trusted (the language
// server it starts counted apart); resident memory with 1, 100 and 1,000
// one-line documents open, and what each document from 100 to 1,000 adds. A
// folder "trusted" is listed beforehand, as a returning user's is, so no
// question is timed; in the others ours asks whether to trust it and the
// question is declined. Ours alone: an input script of 20,000 actions handed
// over, to its question shown; a chat reply of 1 MB and of 5 MB streamed in
// 4 KB pieces from a local fake provider (through the bench's own build of
// ours, kelvra-bench, which has the test builds' network hook) while keys
// are typed into the editor: each key to its first damage over the text.
//
// Damage the window makes while it idles (a blinking caret) is learned per
// program from the idle look; a key's time never stops at damage of those
// sizes, and such frames during typing are reported apart. Rounds interleave
// the programs so a busy machine weighs on all alike. Every row gives median,
// p95 and max, their ratios to the best peer editor of the same run and the
// median's ratio to the bare window's; nothing is asserted. The peers are
// measured when installed: bench/key_latency/install-peers.sh installs them.
//
//   key_latency_bench [--rounds=N] [--only=NAME,...] [--kelvra=PATH] [--kelvra-before=PATH] [--kelvra-hooked=PATH]
//                     [--no-typing] [--no-open] [--no-page-down] [--no-start] [--no-memory] [--no-documents]
//                     [--no-script] [--no-chat]
//
// With KELVRA_BENCH_TRACE set, each rectangle damaged while a start settles
// or while keys are typed or pages turned is printed (ms from the start or
// from the first key): what kept the window from resting, and what each key
// drew.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "key_latency/chat_reply.h"
#include "key_latency/measures.h"
#include "key_latency/script_question.h"

namespace kelvra::key_latency {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- statistics and the table ----

double percentile(Samples s, double p) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(s.size())));
  return s[std::clamp<std::size_t>(rank, 1, s.size()) - 1];
}

struct Cell {
  Samples samples;
  std::string failure;
};
// measure -> program -> samples
using Table = std::map<std::string, std::map<std::string, Cell>>;

std::string ratio(double a, double b) {
  char buf[32];
  if (b <= 0) std::snprintf(buf, sizeof buf, "%s", a <= 0 ? "=" : "-");
  else std::snprintf(buf, sizeof buf, "%.2f", a / b);
  return buf;
}

void print_table(const Table& table, const std::vector<Program>& progs) {
  for (const auto& [measure, cells] : table) {
    std::printf("\n%s\n", measure.c_str());
    std::printf("  %-16s %9s %9s %9s %5s %9s %9s %9s %7s\n", "program", "median", "p95", "max", "n", "med/best",
                "p95/best", "max/best", "÷ bare");
    const Cell* best = nullptr;
    std::string best_name;
    for (const Program& p : progs) {
      auto it = cells.find(p.name);
      if (!p.peer || it == cells.end() || it->second.samples.empty()) continue;
      if (!best || percentile(it->second.samples, 50) < percentile(best->samples, 50)) {
        best = &it->second;
        best_name = p.name;
      }
    }
    const auto bare = cells.find("bare GTK window");
    const double bare_median =
        bare != cells.end() && !bare->second.samples.empty() ? percentile(bare->second.samples, 50) : 0;
    for (const Program& p : progs) {
      auto it = cells.find(p.name);
      if (it == cells.end()) continue;
      const Cell& c = it->second;
      if (c.samples.empty()) {
        std::printf("  %-16s failed: %s\n", p.name.c_str(), c.failure.c_str());
        continue;
      }
      const double m = percentile(c.samples, 50), p95 = percentile(c.samples, 95), mx = percentile(c.samples, 100);
      std::printf("  %-16s %9.2f %9.2f %9.2f %5zu", p.name.c_str(), m, p95, mx, c.samples.size());
      if (best)
        std::printf(" %9s %9s %9s", ratio(m, percentile(best->samples, 50)).c_str(),
                    ratio(p95, percentile(best->samples, 95)).c_str(),
                    ratio(mx, percentile(best->samples, 100)).c_str());
      else
        std::printf(" %9s %9s %9s", "", "", "");
      std::printf(" %7s%s\n", bare_median > 0 ? ratio(m, bare_median).c_str() : "",
                  !c.failure.empty() ? "  (some rounds failed)" : "");
    }
    if (best) std::printf("  best peer: %s\n", best_name.c_str());
  }
}

// ---- options ----

struct Options {
  int rounds = 3;
  bool typing = true, open = true, page = true, start = true, memory = true, documents = true, script = true;
  bool chat = true;
  std::vector<std::string> only;
  std::string kelvra = KELVRA_PROGRAM, kelvra_before, kelvra_hooked = KELVRA_HOOKED_PROGRAM;
};

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos <= list.size();) {
    const std::size_t comma = std::min(list.find(',', pos), list.size());
    out.push_back(list.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--rounds=")) o.rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a == "--no-typing") o.typing = false;
    else if (a == "--no-open") o.open = false;
    else if (a == "--no-page-down") o.page = false;
    else if (a == "--no-start") o.start = false;
    else if (a == "--no-memory") o.memory = false;
    else if (a == "--no-documents") o.documents = false;
    else if (a == "--no-script") o.script = false;
    else if (a == "--no-chat") o.chat = false;
    else if (a.starts_with("--only=")) o.only = split(a.substr(7));
    else if (a.starts_with("--kelvra=")) o.kelvra = a.substr(9);
    else if (a.starts_with("--kelvra-before=")) o.kelvra_before = a.substr(16);
    else if (a.starts_with("--kelvra-hooked=")) o.kelvra_hooked = a.substr(16);
    else std::printf("(unknown option %s ignored)\n", a.c_str());
  }
  return o;
}

// ---- one round of one program ----

struct Files {
  fs::path small, edge, medium, large, huge;
  std::vector<fs::path> one_line;  // one folder of one-line files
};

constexpr const char* kBlinks = "09 frames shaped like idle damage while typing, per second";
const Typing kLastRow{"01 typing on the view's last row, 10 KB: key to its first damage (ms)",
                      "02 typing on the view's last row, 10 KB: pixels damaged per key (thousands)", kBlinks,
                      "10 idle window, 10 KB file: pixels damaged per second (thousands)",
                      "11 idle window, 10 KB file: frames per second"};
const Typing kFirstRow{"03 typing on the view's first row, 10 KB: key to its first damage (ms)",
                       "04 typing on the view's first row, 10 KB: pixels damaged per key (thousands)", kBlinks, "",
                       ""};
const Typing kLastRowLarge{"05 typing on the view's last row, 10 MB: key to its first damage (ms)",
                           "06 typing on the view's last row, 10 MB: pixels damaged per key (thousands)", kBlinks,
                           "", ""};
const Typing kPastEdge{"07 typing past the right edge, 10 KB: key to its first damage (ms)",
                       "08 typing past the right edge, 10 KB: pixels damaged per key (thousands)", kBlinks, "", ""};
constexpr const char* kPageDown = "12 Page Down to settled, 10 MB (ms)";
constexpr const char* kOpenHuge = "13 start to settled, 100 MB, folder trusted (ms)";
const StartNames kStartEmpty{"20 start to window mapped, no file (ms)", "21 start to first paint, no file (ms)", ""};
const StartNames kStartMedium{"22 start to window mapped, 1 MB, folder trusted (ms)",
                              "23 start to first paint, 1 MB, folder trusted (ms)",
                              "24 start to settled, 1 MB, folder trusted (ms)"};
const StartNames kStartHuge{"25 start to window mapped, 100 MB, folder trusted (ms)",
                            "26 start to first paint, 100 MB, folder trusted (ms)", ""};
const MemoryNames kMemorySmall{"40 RSS, 10 KB, folder not trusted: process (MB)",
                               "41 RssAnon, 10 KB, folder not trusted: process (MB)", "", ""};
const MemoryNames kMemorySmallTrusted{"42 RSS, 10 KB, folder trusted: process (MB)",
                                      "43 RssAnon, 10 KB, folder trusted: process (MB)",
                                      "44 RSS, 10 KB, folder trusted: language server (MB)",
                                      "45 RSS, 10 KB, folder trusted: process + server (MB)"};
const MemoryNames kMemoryLarge{"46 RSS, 10 MB, folder not trusted: process (MB)",
                               "47 RssAnon, 10 MB, folder not trusted: process (MB)", "", ""};
const MemoryNames kMemoryLargeTrusted{"48 RSS, 10 MB, folder trusted: process (MB)",
                                      "49 RssAnon, 10 MB, folder trusted: process (MB)",
                                      "50 RSS, 10 MB, folder trusted: language server (MB)",
                                      "51 RSS, 10 MB, folder trusted: process + server (MB)"};

constexpr const char* kScriptQuestion = "70 input script of 20,000 actions: hand-over to its question shown (ms)";
const ChatReplyNames kChatReply1{"60 streamed chat reply of 1 MB: key to its first damage in the editor (ms)",
                                 "62 streamed chat reply of 1 MB: key to its autosave on disk (ms)"};
const ChatReplyNames kChatReply5{"61 streamed chat reply of 5 MB: key to its first damage in the editor (ms)",
                                 "63 streamed chat reply of 5 MB: key to its autosave on disk (ms)"};
const DocumentNames kDocuments{{1, 100, 1000},
                               {"52 RSS, 1 one-line document open: process (MB)",
                                "53 RSS, 100 one-line documents open: process (MB)",
                                "54 RSS, 1,000 one-line documents open: process (MB)"},
                               "55 RSS per one-line document, from 100 to 1,000 open (KB)"};

void one_round(const Program& p, const Options& opt, const Files& f, IdleShapes& idle, Table& table) {
  // A failed run is noted in its first row; what it measured before failing counts.
  Takes t;
  auto record = [&](const std::string& failure, const std::string& first_row) {
    for (auto& [measure, samples] : t) {
      Cell& cell = table[measure][p.name];
      cell.samples.insert(cell.samples.end(), samples.begin(), samples.end());
    }
    if (!failure.empty()) {
      std::printf("  %s, %s: %s\n", p.name.c_str(), first_row.c_str(), failure.c_str());
      table[first_row][p.name].failure = failure;
    }
    t.clear();
  };
  if (opt.typing) {
    record(type_keys(p, f.small, Row::last, kLastRow, idle, t), kLastRow.time);
    record(type_keys(p, f.small, Row::first, kFirstRow, idle, t), kFirstRow.time);
    record(type_keys(p, f.large, Row::last, kLastRowLarge, idle, t), kLastRowLarge.time);
    record(type_keys(p, f.edge, Row::last, kPastEdge, idle, t), kPastEdge.time);
  }
  if (p.opens_files && opt.page) record(page_down(p, f.large, idle, kPageDown, t), kPageDown);
  if (p.opens_files && opt.open) record(open_to_settled(p, f.huge, idle, kOpenHuge, t), kOpenHuge);
  if (opt.start) record(start_up(p, std::nullopt, idle, kStartEmpty, t), kStartEmpty.mapped);
  if (p.opens_files && opt.start) record(start_up(p, f.medium, idle, kStartMedium, t), kStartMedium.mapped);
  if (p.opens_files && opt.start && opt.open) record(start_up(p, f.huge, idle, kStartHuge, t), kStartHuge.mapped);
  if (p.opens_files && opt.documents) record(resident_documents(p, f.one_line, kDocuments, t), kDocuments.process[0]);
  if (p.editor && opt.script)
    record(script_question(p, f.small, 20000, idle, kScriptQuestion, t), kScriptQuestion);
  // The reply comes from a local fake only through the bench's own build of
  // ours, which has the network hook; it stands for the program given.
  if (p.name == "kelvra" && opt.chat) {
    Program hooked = p;
    hooked.path = opt.kelvra_hooked;
    record(chat_reply_keys(hooked, f.small, 1 << 20, idle, kChatReply1, t), kChatReply1.shown);
    record(chat_reply_keys(hooked, f.small, 5 << 20, idle, kChatReply5, t), kChatReply5.shown);
  }
  if (!opt.memory) return;
  record(resident(p, f.small, false, kMemorySmall, t), kMemorySmall.process);
  // The bare window ignores files: one look at its memory is enough.
  if (!p.opens_files) return;
  record(resident(p, f.small, true, kMemorySmallTrusted, t), kMemorySmallTrusted.process);
  record(resident(p, f.large, false, kMemoryLarge, t), kMemoryLarge.process);
  record(resident(p, f.large, true, kMemoryLargeTrusted, t), kMemoryLargeTrusted.process);
}

int run(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  if (!x_probe::open()) {
    std::printf("key_latency_bench: no X server with XTest and DAMAGE: set DISPLAY or run under xvfb-run\n");
    return 0;
  }
  std::vector<Program> progs = programs(opt.kelvra, opt.kelvra_before);
  if (!opt.only.empty())
    std::erase_if(progs, [&](const Program& p) { return std::ranges::find(opt.only, p.name) == opt.only.end(); });
  for (const char* peer : {"mousepad", "geany", "gedit"})
    if (std::ranges::none_of(progs, [&](const Program& p) { return p.name == peer; }) && opt.only.empty())
      std::printf("(%s is not installed: bench/key_latency/install-peers.sh installs the peers)\n", peer);
  for (const Program& p : progs)
    if (p.editor) std::printf("%s: %s\n", p.name.c_str(), p.path.c_str());
  if (opt.chat) std::printf("kelvra's chat reply rows: %s\n", opt.kelvra_hooked.c_str());

  // Each size in a folder of its own: trusting one trusts no other.
  bench::ScratchDir files("key-latency-files");
  Files f;
  auto place = [&](const char* folder, const char* name) {
    fs::create_directories(files.path() / folder);
    return files.path() / folder / name;
  };
  f.small = place("small", "small.c");
  f.edge = place("edge", "edge.c");
  f.medium = place("medium", "medium.c");
  f.large = place("large", "large.c");
  f.huge = place("huge", "huge.c");
  write_c_file(f.small, 10 * 1024);
  // The last line runs past the right edge of every window before the first key.
  write_c_file(f.edge, 10 * 1024, 300);
  write_c_file(f.medium, 1024 * 1024);
  write_c_file(f.large, 10 * 1024 * 1024);
  if (opt.open) write_c_file(f.huge, 100 * 1024 * 1024);
  if (opt.documents) {
    fs::create_directories(files.path() / "documents");
    for (std::size_t i = 0; i < kDocuments.counts.back(); ++i) {
      const std::string name = "doc" + std::to_string(10000 + i).substr(1) + ".c";
      f.one_line.push_back(files.path() / "documents" / name);
      std::ofstream(f.one_line.back()) << "int value_" << i << " = " << i << ";\n";
    }
  }

  // The first GTK program on a display loads the GL driver to choose its
  // visuals and leaves the choice on the root window for every later one, as
  // on a desktop where other programs ran before: that first start is not
  // any measured program's.
  for (const Program& p : programs(opt.kelvra, ""))
    if (p.name == "bare GTK window") {
      Running warm(p, std::nullopt);
      warm.wait_ready(60s, IdleShapes{});
    }

  Table table;
  std::map<std::string, IdleShapes> idle;
  for (int round = 1; round <= opt.rounds; ++round) {
    std::printf("round %d of %d\n", round, opt.rounds);
    std::fflush(stdout);
    for (const Program& p : progs) one_round(p, opt, f, idle[p.name], table);
  }
  print_table(table, progs);
  for (const Program& p : progs) {
    std::printf("%s damages while idle rectangles of:", p.name.c_str());
    for (const auto& [w, h] : idle[p.name].sizes) std::printf(" %dx%d", w, h);
    std::printf("%s\n", idle[p.name].sizes.empty() ? " none" : "");
  }
  x_probe::close();
  return 0;
}

}  // namespace
}  // namespace kelvra::key_latency

int main(int argc, char** argv) { return kelvra::key_latency::run(argc, argv); }
