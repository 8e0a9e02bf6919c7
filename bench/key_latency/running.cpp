/*
 * Starts one bench program in a directory and environment of its own, waits until its window
 * rests, and ends it with its process group when the Running object goes. The constructor prepares
 * settings and spawns; failures are kept as text in `failure_`, which wait_ready checks before it
 * looks for the window. Memory and CPU figures come from /proc, where child processes are found by
 * following parent ids. The program list, the generated C file and the key helpers serve the
 * measurements built on top.
 */
#include "key_latency/running.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/os/user_dirs.h"
#include "settings/settings_store.h"

namespace kelvra::key_latency {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty `kelvra_before` leaves out the second entry. The order here is kept in the result.
std::vector<Program> programs(const std::string& kelvra, const std::string& kelvra_before) {
  std::vector<Program> all = {{"kelvra", kelvra, {}, true, true, false, 1140, 400}};
  if (!kelvra_before.empty()) all.push_back({"kelvra before", kelvra_before, {}, true, true, false, 1140, 400});
  const std::vector<Program> others = {
      {"mousepad", "/usr/bin/mousepad", {}, false, true, true},
      {"geany", "/usr/bin/geany", {"--new-instance", "--no-session", "--no-plugins"}, false, true, true},
      {"gedit", "/usr/bin/gedit", {"--standalone"}, false, true, true},
      {"bare GTK window", BARE_WINDOW_PROGRAM, {}, false, false, false},
  };
  all.insert(all.end(), others.begin(), others.end());
  // Programs that are not installed or not executable drop out silently, so the list may be
  // shorter than written here, or empty.
  std::erase_if(all, [](const Program& p) { return ::access(p.path.c_str(), X_OK) != 0; });
  return all;
}

// Writes whole functions until at least `bytes` are reached, so the file ends somewhat above that
// size, then a final comment line of `last_line` characters after its prefix.
void write_c_file(const fs::path& path, std::size_t bytes, std::size_t last_line) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    // Large enough for the whole text with the longest numbers, so `len` is what the buffer really
    // holds and can be written as it is.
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
  const std::string words = "wider than any window ";
  // The 22 characters of the phrase repeat by the remainder. No newline follows, so this stays the
  // last line of the file.
  for (std::size_t i = 0; i < last_line; ++i) out << words[i % words.size()];
}

bool tap(const char* key) { return x_probe::key(key, true) && x_probe::key(key, false); }

// The modifier goes down before the tap and up after it, so the program sees the key as modified.
bool chord(const char* modifier, const char* key) {
  return x_probe::key(modifier, true) && tap(key) && x_probe::key(modifier, false);
}

// ---- /proc ----

namespace {

// A file of /proc/PID: empty when the process is gone, even when it ends
// while the file is read (the read then fails rather than ending).
std::string proc_file(pid_t pid, const char* name) {
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    // A file that could not be opened reads as ended at once, so this gives an empty string too.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

std::map<std::string, double> status_kb(pid_t pid) {
  std::map<std::string, double> out;
  std::istringstream in(proc_file(pid, "status"));
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    double kb = 0;
    // Keeps only lines whose value starts with a number: "VmRSS: 51200 kB" becomes 51200 under
    // "VmRSS". Entries that are plain counts are kept as well, so the unit holds only for the kB
    // lines.
    if (value >> kb) out[line.substr(0, colon)] = kb;
  }
  return out;
}

// Parent pid and CPU ticks from /proc/PID/stat (the name may hold spaces).
struct Stat {
  pid_t parent = 0;
  long long ticks = 0;
};
std::optional<Stat> stat_of(pid_t pid) {
  const std::string text = proc_file(pid, "stat");
  // The last parenthesis is the one that closes the name, even if the name holds some itself. The
  // fields start two characters on, after the space.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // After the name: state, ppid, ... utime is field 14 and stime 15 of the
  // whole line, that is 11 and 12 after the state.
  if (f.size() < 13) return std::nullopt;
  return Stat{static_cast<pid_t>(std::atol(f[1].c_str())), std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())};
}

// Takes one snapshot of all parent ids, then walks up from each process. The root itself is not in
// the result, nor is a process whose parent has ended and which was handed to another outside the
// tree.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t p = static_cast<pid_t>(std::atol(e->d_name));
      // Entries of /proc that are not process ids convert to 0 and are skipped.
      if (p <= 0) continue;
      // A process that ended since the directory was read has no stat and is left out.
      if (auto s = stat_of(p)) parent[p] = s->parent;
    }
    ::closedir(d);
  }
  std::vector<pid_t> out;
  for (const auto& [p, _] : parent) {
    // With root 100, 120 started by 100 and 130 by 120, the walk from 130 goes to 120 and then
    // 100, so 130 is taken. It stops at pid 1 or at a parent missing from the snapshot.
    for (pid_t up = parent[p]; up > 1; up = parent.contains(up) ? parent[up] : 0)
      if (up == root) {
        out.push_back(p);
        break;
      }
  }
  return out;
}

}  // namespace

std::optional<Memory> memory_of(pid_t pid) {
  const auto kb = status_kb(pid);
  // A process that is gone, or has ended but is not yet reaped, shows no VmRSS and so has no
  // figures.
  if (!kb.contains("VmRSS")) return std::nullopt;
  const double anon = kb.contains("RssAnon") ? kb.at("RssAnon") : 0;
  // From kB to MB: 51200 becomes 50.
  return Memory{kb.at("VmRSS") / 1024.0, anon / 1024.0};
}

// Empty when no descendant has figures, which `resident` uses to wait for the language server to
// appear. Pages shared between processes count once in each of them.
std::optional<Memory> children_memory(pid_t pid) {
  std::optional<Memory> sum;
  for (pid_t child : descendants(pid))
    if (auto m = memory_of(child)) {
      if (!sum) sum = Memory{};
      sum->rss += m->rss;
      sum->anon += m->anon;
    }
  return sum;
}

// User and system ticks of the program and its living descendants. The sum can fall when one of
// them ends, so callers should compare for change, not for growth.
long long cpu_ticks_with_children(pid_t pid) {
  long long ticks = 0;
  if (auto s = stat_of(pid)) ticks += s->ticks;
  for (pid_t child : descendants(pid))
    if (auto s = stat_of(child)) ticks += s->ticks;
  return ticks;
}

// ---- one run ----

namespace {

std::vector<std::string> environment(const fs::path& root) {
  std::vector<std::string> env = kelvra::bench::fresh_user_dirs(root);
  // No blinking caret in the GTK editors: a blink is damage that no key made.
  fs::create_directories(root / "XDG_CONFIG_HOME" / "gtk-3.0");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(root / "XDG_CONFIG_HOME" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink = false\n";
  // Of the bench's own environment only these three are passed on, and only when set.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "PATH"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  // Each program on its own: no session bus, settings kept in memory.
  env.push_back("LANG=C.UTF-8");
  env.push_back("NO_AT_BRIDGE=1");
  env.push_back("GSETTINGS_BACKEND=memory");
  return env;
}

// The folder listed as trusted, as the program itself writes it after a Yes.
std::string trust_folder(const fs::path& folder) {
  const fs::path config = platform::os::product_config_dir();
  if (auto made = platform::os::ensure_private_dir(config); !made) return "config folder: " + made.error().message;
  std::error_code ec;
  // Symbolic links are resolved so that the entry names the real folder; if that fails the path is
  // written as given.
  const fs::path canonical = fs::canonical(folder, ec);
  // Opening the stream empties the file, so this folder is its only entry.
  std::ofstream(config / "trusted_folders.txt") << (ec ? folder : canonical).string() << "\n";
  return {};
}

}  // namespace

// No file becomes an empty list, one file a list of one.
Running::Running(const Program& program, const std::optional<fs::path>& file, bool trusted)
    : Running(program, file ? std::vector<fs::path>{*file} : std::vector<fs::path>{}, trusted) {}

// Does not throw for a failed step of its own but records it in `failure_` and starts nothing
// further; callers see it through failure() or wait_ready.
Running::Running(const Program& program, const std::vector<fs::path>& files, bool trusted, const RunExtras& extras)
    : dir_("key-latency"), name_(program.name) {
  std::vector<std::string> env_strings = environment(dir_.path());
  env_strings.insert(env_strings.end(), extras.env.begin(), extras.env.end());
  if (program.editor) {
    AppSettings settings = default_app_settings();
    settings.update.policy = UpdatePolicy::disabled;  // nothing leaves the machine
    // Runs after the defaults are set, so a caller can change any of them, the update policy
    // included.
    if (extras.settings) extras.settings(settings);
    if (auto saved = save_settings(settings); !saved) {
      failure_ = "settings: " + saved.error().message;
      return;
    }
    // Only the folder of the first file is listed; files elsewhere are not covered.
    if (trusted && !files.empty()) failure_ = trust_folder(files.front().parent_path());
    if (!failure_.empty()) return;
  }
  std::vector<std::string> args{program.path};
  args.insert(args.end(), program.args.begin(), program.args.end());
  if (program.opens_files)
    for (const fs::path& file : files) args.push_back(file.string());
  std::vector<char*> argv, envp;
  // The pointers lead into `args` and `env_strings`, so neither may change from here until the
  // spawn. posix_spawn wants non-const pointers but does not write through them.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closed on exec, while the copies made by dup2 stay open, so the child keeps just its stdout
  // and stderr.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, null_fd, STDERR_FILENO);
  // Relative file arguments would be looked up in this directory, not in the bench's own.
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  // Its own process group, so that what it started goes with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Zero makes the group id equal to the child's pid; the destructor relies on this when it
  // signals `-pid_`.
  posix_spawnattr_setpgroup(&attr, 0);
  // Read right before the spawn, so the cost of starting the process is part of every time
  // measured from it.
  started_ = x_probe::Clock::now();
  if (::posix_spawn(&pid_, program.path.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) {
    // Zero tells the destructor and wait_ready that there is no child to signal or wait for.
    pid_ = 0;
    failure_ = "cannot start " + program.path;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(null_fd);
}

// Asks the program to end, gives it 2 s, then kills it and whatever is left in its group, and only
// then reaps it.
Running::~Running() {
  x_probe::unwatch();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto until = x_probe::Clock::now() + 2s;
  siginfo_t info{};
  // Waited for without reaping, so the group's id stays ours until what the
  // program left behind (a language server) is gone too.
  while (true) {
    // With WNOHANG the call also succeeds when nothing has ended; a pid still zero afterwards
    // tells that case apart.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_) break;
    if (x_probe::Clock::now() > until) {
      ::kill(pid_, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // A traced run also shows what the program logged of its own start.
  std::error_code ec;
  // Read here because `dir_` is destroyed only after this body. If the cache folder does not
  // exist, the loop has no entries.
  if (std::getenv("KELVRA_BENCH_TRACE"))
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "XDG_CACHE_HOME", ec))
      if (e.is_regular_file() && e.path().parent_path().filename() == "logs") {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) std::fprintf(stderr, "%s log: %s\n", name_.c_str(), line.c_str());
      }
}

std::optional<x_probe::Clock::time_point> Running::wait_ready(x_probe::Clock::duration limit, const IdleShapes& idle) {
  if (failure_.empty() && pid_ <= 0) failure_ = "not started";
  if (!failure_.empty()) return std::nullopt;
  // The limit counts from the spawn, not from this call, and covers finding the window and the
  // settling together.
  const auto until = started_ + limit;
  while (window_ == 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its id may be given to another process; zero keeps the
      // destructor from signalling it.
      pid_ = 0;
      failure_ = "ended before showing a window";
      return std::nullopt;
    }
    if (x_probe::Clock::now() > until) {
      failure_ = "no window";
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
    window_ = x_probe::find_viewable_window(pid_);
  }
  if (!x_probe::watch(window_, 1280, 800)) {
    failure_ = "cannot watch the window";
    return std::nullopt;
  }
  // A window that drew everything before it was watched rests from then.
  const auto watched = x_probe::Clock::now();
  DamageLog log(idle);
  if (std::getenv("KELVRA_BENCH_TRACE")) log.trace_from(started_, name_);
  auto rested = log.settle(450ms, until - x_probe::Clock::now()).value_or(watched);
  decline_questions(log, until);
  // Closing a question can repaint the window, so it has to rest again. If it rested at 900 ms and
  // last drew at 1600 ms after the question, 1600 counts; with no later damage 900 stays.
  if (auto later = log.settle(450ms, until - x_probe::Clock::now())) rested = std::max(rested, *later);
  return rested;
}

void Running::decline_questions(DamageLog& log, x_probe::Clock::time_point until) {
  // Three rounds at most, so a window that ignores Escape cannot hold the run here.
  for (int asked = 0; asked < 3; ++asked) {
    const auto dialogs = x_probe::other_windows(pid_, window_);
    if (dialogs.empty()) break;
    // Escape goes to the focused window, so the dialog needs the focus first, and the main window
    // gets it back for the keys that follow.
    x_probe::focus(dialogs.front());
    tap("Escape");
    std::this_thread::sleep_for(300ms);
    x_probe::focus(window_);
    // The redraw after a closed dialog has to end before the next look for another one.
    log.settle(450ms, until - x_probe::Clock::now());
  }
}

}  // namespace kelvra::key_latency
