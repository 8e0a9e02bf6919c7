#pragma once
// Drives the real program as a user would: a fresh set of user folders, the
// sanitized `kelvra` started without a shell, X input with explicit focus,
// and judgement only by the disk, the program's log on standard output, the
// X tree and the window's pixels. Every wait polls a condition against a
// deadline; a missed deadline fails with the last log lines and a screenshot.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_x11.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace kelvra::e2e {

namespace fs = std::filesystem;
using Image = e2e_x11::Image;

inline constexpr std::chrono::seconds kDeadline{20};
inline constexpr std::chrono::seconds kLongDeadline{60};  // language servers under the sanitizers

// Keysyms the walks press (letters and digits are their ASCII codes).
namespace keys {
inline constexpr unsigned long Ctrl = 0xffe3, Shift = 0xffe1, Alt = 0xffe9, Enter = 0xff0d, Escape = 0xff1b,
                               Tab = 0xff09, BackSpace = 0xff08, Home = 0xff50, End = 0xff57, F4 = 0xffc1,
                               Grave = 0x60;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Colours as 0xRRGGBB; near when every channel is within `tolerance`.
bool colour_near(std::uint32_t a, std::uint32_t b, int tolerance);
std::uint32_t rgb(float r, float g, float b);
// Pixels of `r` within `tolerance` of `colour`.
int count_colour(const Image& image, Rect r, std::uint32_t colour, int tolerance);
// Bands of rows in `r` holding text: rows with pixels far from the region's
// most common colour, consecutive rows joined.
std::vector<std::pair<int, int>> text_bands(const Image& image, Rect r);
bool region_differs(const Image& a, const Image& b, Rect r);
// The process no longer runs (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid);

class Walk {
 public:
  // `name` names the screenshots (e2e_<name>.png). Makes the user folders
  // and settings with updates switched off.
  explicit Walk(std::string name);
  ~Walk();
  Walk(const Walk&) = delete;

  // ---- before the start
  const fs::path& home() const { return dirs_.root(); }
  fs::path cache_dir() const { return dirs_.cache(); }
  fs::path data_dir() const { return dirs_.data(); }
  // A folder under the home with the given files (name, bytes).
  fs::path make_folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files);
  // Changes the settings on disk through the settings library (AI profiles
  // and their keys included).
  void edit_settings(const std::function<void(AppSettings&)>& change);
  // An extra variable for the program's environment (e.g. the network hook's).
  void set_env(std::string name, std::string value);
  // The profile a user would have made for a provider at "provider.test", in
  // use, and the test build's network hook mapping that host to a local fake.
  void point_at_provider(const fs::path& ca_file, std::uint16_t port);

  // ---- the program
  // Starts the program and waits for its editor window to be mapped.
  ::testing::AssertionResult start(const std::vector<std::string>& args);
  // Starts it with `folder` and answers the trust question with Yes; waits
  // until the folder's listing is in the sidebar.
  ::testing::AssertionResult start_in_folder(const fs::path& folder);
  pid_t pid() const { return pid_; }
  // Another start of the program with the same user folders, run to its end
  // in `cwd`; its exit code.
  ::testing::AssertionResult run_second(const std::vector<std::string>& args, const fs::path& cwd, int& exit_code);

  // ---- waiting
  // Lines of standard output so far.
  std::vector<std::string> log_lines() const;
  // Waits for a line holding every one of `parts`, among the lines after `from`.
  ::testing::AssertionResult wait_log(std::initializer_list<std::string_view> parts, std::size_t from = 0,
                                      std::chrono::seconds deadline = kDeadline);
  std::size_t log_count() const { return log_lines().size(); }
  ::testing::AssertionResult wait_file(const fs::path& file, std::string_view bytes,
                                       std::chrono::seconds deadline = kDeadline);
  ::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& condition,
                                        std::chrono::seconds deadline = kDeadline);
  // Waits for a dialog of the program (a transient window) and returns it.
  ::testing::AssertionResult wait_dialog(e2e_x11::TopWindow& dialog, std::chrono::seconds deadline = kDeadline);
  ::testing::AssertionResult wait_no_dialog(std::chrono::seconds deadline = kDeadline);
  // Focuses the dialog (titled `title`, when given), presses Alt+Y (Yes) or
  // Alt+N (No) and waits until it is gone.
  ::testing::AssertionResult answer_dialog(bool yes, std::string_view title = {});
  ::testing::AssertionResult wait_region_changed(Rect r, const Image& before, std::chrono::seconds deadline = kDeadline);
  // Clicks row `row` of the file tree (its bands as text_bands found them in
  // `tree`) and waits until the tab strip shows the change.
  ::testing::AssertionResult open_tree_row(const std::vector<std::pair<int, int>>& rows, std::size_t row, Rect tree,
                                           Rect tab_strip);

  // ---- input, to the editor window with the input focus given explicitly
  void focus_editor();
  // Minimizes the editor window and restores it, as a window manager would.
  void minimize();
  void restore();
  // The window drawn all over again, as when a window covering it goes away.
  void expose();
  // Holds every key but the last, taps the last.
  void press(std::initializer_list<unsigned long> chord);
  void type(std::string_view ascii);
  void click(int x, int y);  // in the editor window
  // Wheel notches at (x, y) in the editor window; positive turns down.
  void wheel(int x, int y, int notches);
  // Lets one frame settle after a condition held.
  static void settle();

  // ---- pixels
  std::optional<Image> grab();
  // Saves the editor window as build/test/screenshots/e2e_<name><suffix>.png.
  fs::path screenshot(const std::string& suffix = "");

  // ---- the end
  // Alt+F4, then: exit code 0, no sanitizer report, no session sentinel left.
  ::testing::AssertionResult close_clean();
  // Waits for the end that `after` (what the walk did) should bring, and
  // checks it as close_clean does.
  ::testing::AssertionResult ended_clean(std::string_view after);
  // SIGTERM, as a session end or `kill` sends it, then the checks of close_clean.
  ::testing::AssertionResult terminate_clean();
  // The same for another signal (SIGHUP, SIGINT, SIGQUIT).
  ::testing::AssertionResult signal_clean(int sig);
  // The program's child processes now: pid and command name.
  std::vector<std::pair<pid_t, std::string>> children() const;
  // Closes this walk's own connections to the X server and stops looking at
  // the window (the server is about to go away under the program).
  void let_go_of_display();
  // SIGKILL, as a crash or a forced end would; the program may be started again.
  void kill_hard();
  std::string stderr_text() const;

 private:
  ::testing::AssertionResult fail(std::string what);
  std::vector<std::string> environment() const;
  std::optional<e2e_x11::TopWindow> editor_window() const;

  std::string name_;
  test::UserDirsSandbox dirs_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
  fs::path out_file_, err_file_;
  pid_t pid_ = -1;
  unsigned long window_ = 0;
  int window_x_ = 0, window_y_ = 0;
  std::optional<std::string> x_error_;
};

}  // namespace kelvra::e2e
