#pragma once
// The programs the key-latency bench measures and one started run of one of
// them: private user folders, no session bus, the window found and sized,
// its resting state waited for, its memory read from /proc.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "key_latency/frames.h"
#include "key_latency/x_probe.h"
#include "support/bench_support.h"

namespace kelvra {
struct AppSettings;
}

namespace kelvra::key_latency {

struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> args;  // before the file
  bool editor = false;            // a build of ours: gets its settings file
  bool opens_files = true;        // the bare window ignores the file
  bool peer = true;               // counts for "best peer"
  // Where in a 1280x800 window its text view is: clicked before typing, as a
  // user would (ours keeps its editor in the right-hand column).
  int text_x = 640, text_y = 400;
};

// Ours (the build given, and a second one to compare with when given), the
// installed peers, and the bare window.
std::vector<Program> programs(const std::string& kelvra, const std::string& kelvra_before);

// Plausible C: functions of a dozen lines each, to the size asked, ending in
// an open line comment where the typing goes; `last_line` more characters of
// that comment.
void write_c_file(const std::filesystem::path& path, std::size_t bytes, std::size_t last_line = 0);

bool tap(const char* key);
bool chord(const char* modifier, const char* key);

// Resident memory in MB: whole and anonymous.
struct Memory {
  double rss = 0, anon = 0;
};
std::optional<Memory> memory_of(pid_t pid);
// The processes the program started (language servers and their helpers),
// summed; none when it has none.
std::optional<Memory> children_memory(pid_t pid);
// CPU ticks of a process and everything it started.
long long cpu_ticks_with_children(pid_t pid);

// What one run adds to a program's start: environment entries and, for
// ours, a change to the settings it is given.
struct RunExtras {
  std::vector<std::string> env;
  std::function<void(AppSettings&)> settings;
};

class Running {
 public:
  // Starts the program with the file; with `trusted`, the file's folder is
  // listed as trusted beforehand, as a returning user's is.
  Running(const Program& program, const std::optional<std::filesystem::path>& file, bool trusted = false);
  // Started with every file of `files` (one folder's: trusting it trusts them all).
  Running(const Program& program, const std::vector<std::filesystem::path>& files, bool trusted = false,
          const RunExtras& extras = {});
  ~Running();
  Running(const Running&) = delete;

  // Waits for the window, sizes it like ours, gives it the keyboard and waits
  // until it rests (damage shaped like `idle` aside). The time of the last
  // damage before that rest.
  std::optional<x_probe::Clock::time_point> wait_ready(x_probe::Clock::duration limit, const IdleShapes& idle);
  // Answers a question the program asked at start (ours asks whether to trust
  // the file's folder): declined with Escape, as a user who only edits the
  // file would.
  void decline_questions(DamageLog& log, x_probe::Clock::time_point until);

  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }
  x_probe::Clock::time_point started() const { return started_; }
  const std::string& failure() const { return failure_; }
  void fail(std::string why) { failure_ = std::move(why); }

 private:
  bench::ScratchDir dir_;
  std::string name_;
  pid_t pid_ = 0;
  unsigned long window_ = 0;
  x_probe::Clock::time_point started_;
  std::string failure_;
};

}  // namespace kelvra::key_latency
