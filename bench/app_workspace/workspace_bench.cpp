// Opening and refreshing a generated workspace of 20,000 files (20 top
// folders × 50 folders × 20 files). Opening runs to the final root batch with
// the top folders loaded, against a plain readdir + lstat walk of the same
// folders; a refresh with every folder expanded is set against a recursive
// walk; the same refresh inside a git repository shows what git status adds.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/editor/trust.h"
#include "app/editor/tree_view.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/window/workspace_messages.h"
#include "platform/os/process.h"
#include "platform/win/fake_window.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

// Builds two trees of the same shape, one plain and one that becomes a git repository, so the two
// refresh runs differ only in git. Each holds 20 × 50 × 20 = 20,000 files, 1,000 sub folders and
// 20 top folders, which makes 21,020 entries.
struct Workspace {
  bench::ScratchDir dir{"workspace-bench"};
  bench::ScratchDir config{"workspace-bench-config"};
  fs::path plain, git;
  Workspace() {
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_DATA_HOME", config.path().c_str(), 1);
    plain = dir.path() / "plain";
    git = dir.path() / "git";
    for (const fs::path& root : {plain, git})
      for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 50; ++b) {
          const fs::path folder = root / ("top" + std::to_string(a)) / ("sub" + std::to_string(b));
          fs::create_directories(folder);
          for (int c = 0; c < 20; ++c) std::ofstream(folder / ("f" + std::to_string(c) + ".txt")) << "x";
        }
    (void)platform::os::run_process({.argv = {"git", "init", "-q", git.string()}});
    // Answers yes to every trust question, so no user is needed. Window::open dereferences the
    // result of confirm_workspace_trust and relies on this answer being in place first.
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
  }
};

// The trees are generated on the first call. Callers fetch their root before the timed loop to
// keep that work out of the figures.
Workspace& workspace() {
  static Workspace w;
  return w;
}

// Counts the entries of a folder, with those below it when recurse is set. A folder that can't be
// opened counts as 0, and an entry whose lstat fails is left out. On the plain tree the full walk
// gives 21,020.
std::size_t walk(const fs::path& folder, bool recurse) {
  std::size_t n = 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    struct stat st {};
    const fs::path p = folder / e->d_name;
    if (::lstat(p.c_str(), &st) != 0) continue;
    ++n;
    // lstat does not follow symbolic links, so a linked folder is counted but not entered. Each
    // level keeps its directory handle open during the recursion, three at most in this tree.
    if (recurse && S_ISDIR(st.st_mode)) n += walk(p, true);
  }
  ::closedir(d);
  return n;
}

// The window procedure captures this, so a Window must stay at one address while its handle lives.
// The destructor body destroys the handle before the members go, so state is still alive during
// that call.
struct Window {
  EditorState state;
  win::Hwnd hwnd;
  Window() {
    win::FakeWindowConfig c;
    c.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (auto r = workspace_message(&state, h, m, w, l)) return *r;
      return 0;
    };
    hwnd = win::create_fake_window(c);
    state.window = hwnd;
  }
  ~Window() { win::destroy_window(hwnd); }
  void open(const fs::path& root) {
    open_folder(state, *confirm_workspace_trust(hwnd, root));
    // The listing's results arrive as window messages, so this thread has to keep pumping until
    // root_listing is empty. When nothing was waiting, the yield lets other threads run.
    while (state.workspace.root_listing) {
      if (win::pump_messages() == 0) std::this_thread::yield();
    }
  }
};

void open_workspace(benchmark::State& s) {
  const fs::path root = workspace().plain;
  for (auto _ : s) {
    // The window is created and destroyed inside the loop, so both are part of the measured time.
    Window w;
    w.open(root);
    benchmark::DoNotOptimize(w.state.file_tree->nodes.size());
  }
}

void walk_top_folders(benchmark::State& s) {
  const fs::path root = workspace().plain;
  for (auto _ : s) {
    // Reads the root and then each top folder, 21 folders in all, and counts 20 + 20 × 50 = 1,020
    // entries. The files in the sub folders are not touched.
    std::size_t n = walk(root, false);
    for (int a = 0; a < 20; ++a) n += walk(root / ("top" + std::to_string(a)), false);
    benchmark::DoNotOptimize(n);
  }
}

void refresh_expanded(benchmark::State& s, bool in_git) {
  const fs::path root = in_git ? workspace().git : workspace().plain;
  Window w;
  w.open(root);
  // Only nodes already in the tree can be marked. The untimed refresh that follows does the first
  // listing of the newly expanded folders, so the loop measures repeated refreshes alone.
  for (auto& n : w.state.file_tree->nodes)
    if (n.directory == 1) n.expanded = 1;
  refresh_file_tree(w.state);  // lists every expanded folder
  for (auto _ : s) refresh_file_tree(w.state);
  s.counters["nodes"] = static_cast<double>(w.state.file_tree->nodes.size());
}

void walk_everything(benchmark::State& s) {
  const fs::path root = workspace().plain;
  for (auto _ : s) benchmark::DoNotOptimize(walk(root, true));
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  // The summary finds its figures by these names, so a renamed benchmark needs the same change in
  // the ratio calls below.
  benchmark::RegisterBenchmark("open/workspace_to_final_batch", open_workspace)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("open/readdir_lstat_walk", walk_top_folders)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("refresh/all_expanded", [](benchmark::State& s) { refresh_expanded(s, false); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("refresh/all_expanded_git", [](benchmark::State& s) { refresh_expanded(s, true); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("refresh/recursive_walk", walk_everything)->Unit(benchmark::kMillisecond);
  return bench::run_with_summary(argc, argv, [](const bench::SummaryReporter& r) {
    std::printf("\nopen to the final batch / readdir+lstat walk: %.2f\n",
                r.ratio("open/workspace_to_final_batch", "open/readdir_lstat_walk"));
    std::printf("refresh, all expanded / recursive walk:        %.2f\n",
                r.ratio("refresh/all_expanded", "refresh/recursive_walk"));
    std::printf("refresh in a git repository / without git:     %.2f\n",
                r.ratio("refresh/all_expanded_git", "refresh/all_expanded"));
  });
}
