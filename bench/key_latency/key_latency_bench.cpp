// Key press to screen: the release program and other GTK editors, each given a
// C file of 10 KB and of 10 MB, are typed into at the end of the file through
// XTest, 100 characters per round, and the time from each key press to the
// first damage of the window (X DAMAGE) is taken. Rounds interleave the
// programs so that a busy machine weighs on all of them alike. Beside typing:
// Page Down in the 10 MB file (press to the last damage of the burst) and
// opening a 100 MB file (start to the last damage before the window rests).
// The summary prints median and p95 per program and the ratios to the best
// peer editor; nothing is asserted. The peers (mousepad, geany, gedit) are
// measured when installed: bench/key_latency/install-peers.sh installs them.
//
//   key_latency_bench [--rounds=N] [--no-open] [--no-page-down] [--only=NAME,...]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "key_latency/x_probe.h"
#include "settings/settings_store.h"
#include "support/bench_support.h"

extern char** environ;

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using x_probe::Clock;
using namespace std::chrono_literals;

struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> args;  // before the file
  bool editor = false;            // the program under test: gets its settings file
  bool opens_files = true;        // the bare window ignores the file
  bool peer = true;               // counts for "best peer"
};

std::vector<Program> programs() {
  std::vector<Program> all = {
      {"kelvra", KELVRA_PROGRAM, {}, true, true, false},
      {"mousepad", "/usr/bin/mousepad", {}, false, true, true},
      {"geany", "/usr/bin/geany", {"--new-instance", "--no-session", "--no-plugins"}, false, true, true},
      {"gedit", "/usr/bin/gedit", {"--standalone"}, false, true, true},
      {"bare GTK window", BARE_WINDOW_PROGRAM, {}, false, false, false},
  };
  std::erase_if(all, [](const Program& p) { return ::access(p.path.c_str(), X_OK) != 0; });
  return all;
}

// ---- files ----

// Plausible C: functions of a dozen lines each, to the size asked, ending
// in an open line comment where the typing goes.
void write_c_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    char buf[768];
    const int len = std::snprintf(buf, sizeof buf,
                                  "/* Sums the first %zu entries of the table, skipping the negative ones. */\n"
                                  "static long sum_%zu(const long *table, unsigned count) {\n"
                                  "    long total = 0;\n"
                                  "    for (unsigned i = 0; i < count && i < %zuu; ++i) {\n"
                                  "        if (table[i] < 0)\n"
                                  "            continue;\n"
                                  "        total += table[i] * %zu;\n"
                                  "    }\n"
                                  "    return total;\n"
                                  "}\n\n",
                                  n % 1000, n, n % 97 + 3, n % 13 + 1);
    out.write(buf, len);
    written += static_cast<std::size_t>(len);
  }
  out << "// notes: ";
}

// ---- one program run ----

std::vector<std::string> environment(const fs::path& root) {
  std::vector<std::string> env = kelvra::bench::fresh_user_dirs(root);
  // No blinking caret in the GTK editors: a blink is damage that no key made.
  fs::create_directories(root / "XDG_CONFIG_HOME" / "gtk-3.0");
  std::ofstream(root / "XDG_CONFIG_HOME" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink = false\n";
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  // Each program on its own: no session bus, settings kept in memory.
  env.push_back("LANG=C.UTF-8");
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GSETTINGS_BACKEND=memory");
  return env;
}

bool tap(const char* key);

class Running {
 public:
  Running(const Program& program, const std::optional<fs::path>& file) : dir_("key-latency") {
    const std::vector<std::string> env_strings = environment(dir_.path());
    if (program.editor) {
      AppSettings settings = default_app_settings();
      settings.update.policy = UpdatePolicy::disabled;  // nothing leaves the machine
      if (auto saved = save_settings(settings); !saved) {
        failure_ = "settings: " + saved.error().message;
        return;
      }
    }
    std::vector<std::string> args{program.path};
    args.insert(args.end(), program.args.begin(), program.args.end());
    if (file && program.opens_files) args.push_back(file->string());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    started_ = Clock::now();
    if (::posix_spawn(&pid_, program.path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
      failure_ = "cannot start " + program.path;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(null_fd);
  }
  ~Running() {
    x_probe::unwatch();
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + 2s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  Running(const Running&) = delete;

  // Waits for the window, sizes it like ours, gives it the keyboard and
  // waits until it rests. The time of the last damage before that rest.
  std::optional<Clock::time_point> wait_ready(Clock::duration limit) {
    if (failure_.empty() && pid_ <= 0) failure_ = "not started";
    if (!failure_.empty()) return std::nullopt;
    const auto until = started_ + limit;
    unsigned long window = 0;
    while (window == 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        failure_ = "ended before showing a window";
        return std::nullopt;
      }
      if (Clock::now() > until) {
        failure_ = "no window";
        return std::nullopt;
      }
      std::this_thread::sleep_for(5ms);
      window = x_probe::find_viewable_window(pid_);
    }
    if (!x_probe::watch(window, 1280, 800)) {
      failure_ = "cannot watch the window";
      return std::nullopt;
    }
    // A blinking caret (ours blinks every 530 ms) leaves gaps longer than this.
    // A window that drew everything before it was watched rests from then.
    const auto watched = Clock::now();
    auto rested = x_probe::settle(450ms, until - Clock::now()).value_or(watched);
    // A question on opening (ours asks whether to trust the file's folder):
    // declined with Escape, as a user who only edits the file would.
    for (int asked = 0; asked < 3; ++asked) {
      const auto dialogs = x_probe::other_windows(pid_, window);
      if (dialogs.empty()) break;
      x_probe::focus(dialogs.front());
      tap("Escape");
      std::this_thread::sleep_for(300ms);
      x_probe::focus(window);
      if (auto later = x_probe::settle(450ms, until - Clock::now())) rested = *later;
    }
    return rested;
  }
  Clock::time_point started() const { return started_; }
  const std::string& failure() const { return failure_; }
  void fail(std::string why) { failure_ = std::move(why); }

 private:
  bench::ScratchDir dir_;
  pid_t pid_ = 0;
  Clock::time_point started_;
  std::string failure_;
};

bool tap(const char* key) {
  return x_probe::key(key, true) && x_probe::key(key, false);
}

bool chord(const char* modifier, const char* key) {
  return x_probe::key(modifier, true) && tap(key) && x_probe::key(modifier, false);
}

const char* keysym_for(char c) { return c == ' ' ? "space" : nullptr; }

// ---- measurements ----

using Samples = std::vector<double>;  // milliseconds

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string typed_text() {
  const std::string phrase = "the quick brown fox jumps over the lazy dog ";
  std::string text;
  while (text.size() < 100) text += phrase;
  text.resize(100);
  return text;
}

// 100 characters at the end of the file: press to first damage, each.
std::string type_at_end(const Program& program, const fs::path& file, Samples& out) {
  Running run(program, file);
  if (!run.wait_ready(120s)) return run.failure();
  if (!chord("Control_L", "End")) return "no End key";
  x_probe::settle(300ms, 20s);
  for (const char c : typed_text()) {
    const char name[2] = {c, 0};
    const char* sym = keysym_for(c) ? keysym_for(c) : name;
    x_probe::settle(40ms, 2s);
    const auto pressed = x_probe::key(sym, true);
    if (!pressed) return std::string("no key for ") + sym;
    const auto shown = x_probe::first_damage(*pressed, 2s);
    x_probe::key(sym, false);
    if (!shown) return "a key press showed nothing within 2 s";
    out.push_back(ms(*shown - *pressed));
  }
  return {};
}

// Page Down from the top of the 10 MB file: press to the last damage of the
// burst it causes.
std::string page_down(const Program& program, const fs::path& file, Samples& out) {
  Running run(program, file);
  if (!run.wait_ready(120s)) return run.failure();
  if (!chord("Control_L", "Home")) return "no Home key";
  x_probe::settle(300ms, 20s);
  for (int i = 0; i < 20; ++i) {
    x_probe::settle(60ms, 2s);
    const auto pressed = x_probe::key("Next", true);
    x_probe::key("Next", false);
    if (!pressed) return "no Page Down key";
    const auto first = x_probe::first_damage(*pressed, 2s);
    if (!first) return "Page Down showed nothing within 2 s";
    const auto last = x_probe::settle(100ms, 5s).value_or(*first);
    out.push_back(ms(last - *pressed));
  }
  return {};
}

// Start with a 100 MB file: from spawning to the last damage before the
// window rests.
std::string open_large(const Program& program, const fs::path& file, Samples& out) {
  Running run(program, file);
  const auto rested = run.wait_ready(180s);
  if (!rested) return run.failure();
  out.push_back(ms(*rested - run.started()));
  return {};
}

// ---- statistics and the table ----

double percentile(Samples s, double p) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(s.size())));
  return s[std::clamp<std::size_t>(rank, 1, s.size()) - 1];
}

struct Row {
  Samples samples;
  std::string failure;
};

// measure -> program -> samples
using Table = std::map<std::string, std::map<std::string, Row>>;

void print_table(const Table& table, const std::vector<Program>& progs) {
  for (const auto& [measure, rows] : table) {
    std::printf("\n%s (ms)\n", measure.c_str());
    std::printf("  %-16s %9s %9s %6s %14s %14s\n", "program", "median", "p95", "n", "median/best", "p95/best p95");
    double best_median = 0, best_p95 = 0;
    std::string best;
    for (const Program& p : progs) {
      auto it = rows.find(p.name);
      if (!p.peer || it == rows.end() || it->second.samples.empty()) continue;
      const double m = percentile(it->second.samples, 50);
      if (best.empty() || m < best_median) {
        best = p.name;
        best_median = m;
        best_p95 = percentile(it->second.samples, 95);
      }
    }
    for (const Program& p : progs) {
      auto it = rows.find(p.name);
      if (it == rows.end()) continue;
      const Row& r = it->second;
      if (r.samples.empty()) {
        std::printf("  %-16s failed: %s\n", p.name.c_str(), r.failure.c_str());
        continue;
      }
      const double m = percentile(r.samples, 50), p95 = percentile(r.samples, 95);
      std::printf("  %-16s %9.2f %9.2f %6zu", p.name.c_str(), m, p95, r.samples.size());
      if (!best.empty())
        std::printf(" %14.2f %14.2f", m / best_median, p95 / best_p95);
      std::printf("%s\n", !r.failure.empty() ? "  (some rounds failed)" : "");
    }
    if (!best.empty()) std::printf("  best peer: %s\n", best.c_str());
  }
}

struct Options {
  int rounds = 3;
  bool open = true, page = true;
  std::vector<std::string> only;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--rounds=")) o.rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a == "--no-open") o.open = false;
    else if (a == "--no-page-down") o.page = false;
    else if (a.starts_with("--only=")) {
      std::string list = a.substr(7);
      for (std::size_t pos = 0; pos <= list.size();) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        o.only.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
      }
    }
  }
  return o;
}

int run(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  if (!x_probe::open()) {
    std::printf("key_latency_bench: no X server with XTest and DAMAGE: set DISPLAY or run under xvfb-run\n");
    return 0;
  }
  std::vector<Program> progs = programs();
  if (!opt.only.empty())
    std::erase_if(progs, [&](const Program& p) { return std::ranges::find(opt.only, p.name) == opt.only.end(); });
  for (const char* peer : {"mousepad", "geany", "gedit"})
    if (std::ranges::none_of(progs, [&](const Program& p) { return p.name == peer; }) && opt.only.empty())
      std::printf("(%s is not installed: bench/key_latency/install-peers.sh installs the peers)\n", peer);

  bench::ScratchDir files("key-latency-files");
  const fs::path small = files.path() / "small.c", large = files.path() / "large.c", huge = files.path() / "huge.c";
  write_c_file(small, 10 * 1024);
  write_c_file(large, 10 * 1024 * 1024);
  if (opt.open) write_c_file(huge, 100 * 1024 * 1024);

  Table table;
  auto record = [&](const std::string& measure, const Program& p, const std::string& failure, Samples& s) {
    Row& row = table[measure][p.name];
    row.samples.insert(row.samples.end(), s.begin(), s.end());
    if (!failure.empty()) {
      row.failure = failure;
      std::printf("  %s, %s: %s\n", p.name.c_str(), measure.c_str(), failure.c_str());
    }
    s.clear();
  };
  for (int round = 1; round <= opt.rounds; ++round) {
    std::printf("round %d of %d\n", round, opt.rounds);
    std::fflush(stdout);
    for (const Program& p : progs) {
      Samples s;
      record("1 key press to first damage, 10 KB C file", p, type_at_end(p, small, s), s);
      record("2 key press to first damage, 10 MB C file", p, type_at_end(p, large, s), s);
      if (opt.page && p.opens_files) record("3 Page Down to settled, 10 MB C file", p, page_down(p, large, s), s);
      if (opt.open && p.opens_files) record("4 start to settled, 100 MB C file", p, open_large(p, huge, s), s);
    }
  }
  print_table(table, progs);
  x_probe::close();
  return 0;
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) { return kelvra::run(argc, argv); }
