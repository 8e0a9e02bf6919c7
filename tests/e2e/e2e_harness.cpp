/*
 * Drives the program under test from outside, as a child process with its own home, settings and
 * environment, and judges it by what an onlooker can see. A walk first prepares folders, settings
 * and variables, then start spawns the child and waits for its window. After that, input goes in
 * as synthetic X events, and results come back as log lines, files, dialogs and window pixels,
 * polled until a deadline. The pid and window id are shared by nearly every step, so whatever ends
 * the child also resets them. Failures pass through fail, which adds the log, standard error and a
 * screenshot.
 */
#include "e2e_harness.h"

#include "local_model.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../platform_win/xtest_input.h"
#include "settings/settings_store.h"

extern char** environ;

namespace kelvra::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// callers that must tell missing from empty check for existence themselves.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    // Only lines closed by a newline count: "a\nb\nc" gives a and b, and c appears in a later call
    // once its newline is written.
    if (nl == std::string::npos) break;  // a line still being written
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline,
// and once more after the last sleep. The steady clock keeps the wait independent of changes to
// the system time.
bool poll(const std::function<bool()>& condition, std::chrono::seconds deadline) {
  const auto until = Clock::now() + deadline;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string quoted_bytes(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

// Exit code of a finished child; nullopt while it runs.
std::optional<int> reap(pid_t pid, int& raw) {
  // WNOHANG makes this a quick probe that fits inside poll. A successful call consumes the child's
  // status, so the pid must not be waited for or signalled afterwards; callers drop it.
  const pid_t r = waitpid(pid, &raw, WNOHANG);
  if (r != pid) return std::nullopt;
  // Death by signal is mapped the way shells do it: SIGKILL, number 9, gives 137, which cannot be
  // mistaken for a normal exit with 0.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Starts argv[0] with exactly the given environment and returns its pid, or -1 with the reason in
// why. PATH is not searched, so argv[0] has to be a path.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
            const fs::path& out, const fs::path& err, std::string& why) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier starts that used the same file, so line positions
  // already counted stay valid after a restart.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so the output files are opened before the
  // directory changes.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> a, e;
  // The arrays only borrow the strings' storage, which outlives the call; posix_spawn wants
  // non-const pointers and a closing null in both arrays.
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    why = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

// Packs channels from 0 to 1 as 0xRRGGBB, clamping first and rounding to nearest: 0.5 becomes
// 127.5 + 0.5 = 128, so rgb(1, 0.5, 0) is 0xff8000.
std::uint32_t rgb(float r, float g, float b) {
  auto c = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

// Each channel is compared on its own and the limit is inclusive: with tolerance 60, a difference
// of 60 in all three channels still counts as near.
bool colour_near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

int count_colour(const Image& image, Rect r, std::uint32_t colour, int tolerance) {
  int n = 0;
  // The rectangle is clipped to the image, so one that is partly outside counts only its visible
  // pixels: x = -5 with width 10 covers columns 0 to 4.
  for (int y = std::max(0, r.y); y < std::min(image.height, r.y + r.height); ++y)
    for (int x = std::max(0, r.x); x < std::min(image.width, r.x + r.width); ++x)
      n += colour_near(image.at(x, y), colour, tolerance);
  return n;
}

// Finds runs of pixel rows that hold something other than background, as inclusive (first, last)
// pairs from top to bottom. Rows 10 to 14 and 20 to 25 with text give (10,14) and (20,25).
// Coordinates are those of the image, not of the rectangle.
std::vector<std::pair<int, int>> text_bands(const Image& image, Rect r) {
  std::map<std::uint32_t, int> histogram;
  const int x0 = std::max(0, r.x), x1 = std::min(image.width, r.x + r.width);
  const int y0 = std::max(0, r.y), y1 = std::min(image.height, r.y + r.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++histogram[image.at(x, y)];
  if (histogram.empty()) return {};
  // The most frequent colour is taken as the background, so no theme colour has to be known. This
  // holds only while plain background outweighs any other single colour in the rectangle.
  const std::uint32_t background =
      std::ranges::max_element(histogram, {}, [](const auto& kv) { return kv.second; })->first;
  std::vector<std::pair<int, int>> bands;
  for (int y = y0; y < y1; ++y) {
    int far = 0;
    for (int x = x0; x < x1; ++x) far += !colour_near(image.at(x, y), background, 60);
    // One stray pixel does not make a row part of a band; at least two must differ clearly from
    // the background.
    if (far < 2) continue;
    if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
    else bands.emplace_back(y, y);
  }
  return bands;
}

bool region_differs(const Image& a, const Image& b, Rect r) {
  // A changed size counts as a difference, which also keeps the pixel loop from reading beyond the
  // smaller image.
  if (a.width != b.width || a.height != b.height) return true;
  for (int y = std::max(0, r.y); y < std::min(a.height, r.y + r.height); ++y)
    for (int x = std::max(0, r.x); x < std::min(a.width, r.x + r.width); ++x)
      if (a.at(x, y) != b.at(x, y)) return true;
  return false;
}

Walk::Walk(std::string name) : name_(std::move(name)) {
  // A missing display is only remembered here, since a constructor cannot return a test result;
  // start reports it before spawning anything.
  x_error_ = e2e_x11::open();
  if (!x_error_ && !xtest_input::open()) x_error_ = "cannot open the X server for XTest input";
  for (const fs::path& d : {dirs_.config(), dirs_.cache(), dirs_.data()}) {
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
  }
  out_file_ = dirs_.root() / "kelvra.stdout";
  err_file_ = dirs_.root() / "kelvra.stderr";
  // A fixed prompt, so the terminal's lines are the same on every machine.
  test::write_file(dirs_.root() / ".bashrc", "PS1='e2e$ '\n");
  // Comes after the folders exist, because the settings are saved into them.
  edit_settings([](AppSettings& s) { s.update.policy = UpdatePolicy::disabled; });
}

Walk::~Walk() {
  if (pid_ > 0) {
    int raw = 0;
    // Probing first avoids signalling a child that has already ended. Otherwise the blocking wait
    // after SIGKILL collects it, so no zombie outlives the walk.
    if (!reap(pid_, raw)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
    }
  }
  xtest_input::close();
  e2e_x11::close();
}

fs::path Walk::make_folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path dir = dirs_.root() / "work" / name;
  fs::create_directories(dir);
  for (const auto& [file, bytes] : files) {
    // A file name may contain folders: "src/a.cpp" has src created before the file is written.
    fs::create_directories((dir / file).parent_path());
    test::write_file(dir / file, bytes);
  }
  return dir;
}

// Loads, changes and saves, so successive edits add up instead of replacing each other. A failed
// save marks the test as failed but does not stop it.
void Walk::edit_settings(const std::function<void(AppSettings&)>& change) {
  // The sandbox's variables point the settings library at this walk's folders.
  AppSettings s = load_settings();
  change(s);
  if (auto r = save_settings(s); !r) ADD_FAILURE() << "cannot prepare the settings: " << r.error().message;
}

void Walk::set_env(std::string name, std::string value) { extra_env_.emplace_back(std::move(name), std::move(value)); }

// Has to be called before start: the variables are read once, when the child's environment is
// built.
void Walk::point_at_provider(const fs::path& ca_file, std::uint16_t port) {
  edit_settings([](AppSettings& s) { test::use_local_model(s); });
  set_env("KELVRA_TEST_CA_FILE", ca_file.string());
  set_env("KELVRA_TEST_CONNECT_TO", test::local_model_connect_to(port));
}

// Builds the environment from nothing instead of inheriting it, so only the listed variables leak
// in from the machine. Those that are unset stay absent rather than becoming empty.
std::vector<std::string> Walk::environment() const {
  std::map<std::string, std::string> env;
  for (const char* pass : {"PATH", "DISPLAY", "XAUTHORITY", "KELVRA_LOG", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS", "TMPDIR"})
    if (const char* v = std::getenv(pass)) env[pass] = v;
  env["HOME"] = dirs_.root().string();
  env["XDG_CONFIG_HOME"] = dirs_.config().string();
  env["XDG_CACHE_HOME"] = dirs_.cache().string();
  env["XDG_DATA_HOME"] = dirs_.data().string();
  env["XDG_RUNTIME_DIR"] = dirs_.runtime().string();
  env["LANG"] = "C.UTF-8";
  env["SHELL"] = "/bin/bash";
  // No input-method daemon or accessibility bus under the test server.
  env["GTK_IM_MODULE"] = "gtk-im-context-simple";
  env["NO_AT_BRIDGE"] = "1";
  // Applied last, so set_env can override everything above, and the last value set for a name
  // wins.
  for (const auto& [k, v] : extra_env_) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::optional<e2e_x11::TopWindow> Walk::editor_window() const {
  std::optional<e2e_x11::TopWindow> best;
  // Picks the largest window that is not transient and is wider than 200, which leaves dialogs and
  // small helper windows out. Nothing is returned until one is mapped.
  for (auto& w : e2e_x11::windows_of(pid_))
    if (!w.transient && w.width > 200 && (!best || w.width * w.height > best->width * best->height)) best = w;
  return best;
}

::testing::AssertionResult Walk::fail(std::string what) {
  // Turns a bare message into a report. Only the tail is kept: with 120 log lines the loop starts
  // at index 70 and prints the last 50.
  std::string msg = std::move(what);
  const auto lines = log_lines();
  msg += "\n--- last log lines ---\n";
  for (std::size_t i = lines.size() > 50 ? lines.size() - 50 : 0; i < lines.size(); ++i) msg += lines[i] + "\n";
  const std::string err = stderr_text();
  if (!err.empty()) msg += "--- standard error (end) ---\n" + err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
  // A window id of 0 means there is nothing to grab, which is why methods that end the child or
  // drop the display reset it first.
  if (window_) msg += "\nscreenshot: " + screenshot("_failed").string();
  return ::testing::AssertionFailure() << msg;
}

::testing::AssertionResult Walk::start(const std::vector<std::string>& args) {
  if (x_error_) return ::testing::AssertionFailure() << "environment: " << *x_error_;
  std::vector<std::string> argv{KELVRA_E2E_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string why;
  pid_ = spawn(argv, environment(), dirs_.root(), out_file_, err_file_, why);
  if (pid_ < 0) return ::testing::AssertionFailure() << "environment: " << why;
  // Out of the way, so no hover colours the probes.
  xtest_input::motion(1919, 1079);
  std::optional<e2e_x11::TopWindow> w;
  int raw = 0;
  std::optional<int> exited;
  // The child's exit is tested before its window, so a crash during startup is reported at once
  // instead of after the full deadline.
  const bool up = poll([&] { return (exited = reap(pid_, raw)) || (w = editor_window()).has_value(); }, kDeadline);
  if (exited) {
    // The child has been collected, so the pid is forgotten before anything else could signal or
    // wait for it.
    pid_ = -1;
    return fail("the program ended during its start with code " + std::to_string(*exited));
  }
  if (!up) return fail("no editor window was mapped");
  window_ = w->id;
  // The position is taken once; click and wheel add it to window coordinates to get screen
  // coordinates, so they rely on the window staying where it was mapped.
  window_x_ = w->x;
  window_y_ = w->y;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Walk::start_in_folder(const fs::path& folder) {
  // The trust question must be answered before the log line is awaited; if no such dialog comes
  // up, this start fails.
  if (auto r = start({folder.string()}); !r) return r;
  if (auto r = answer_dialog(true, "工作区信任"); !r) return r;
  return wait_log({"启动耗时：open_folder 初始化 LSP"});
}

::testing::AssertionResult Walk::run_second(const std::vector<std::string>& args, const fs::path& cwd,
                                            int& exit_code) {
  // Runs another instance to its end beside the first one, leaving pid_ alone. Its output goes to
  // separate files, so log_lines still shows only the first instance.
  std::vector<std::string> argv{KELVRA_E2E_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string why;
  const pid_t second = spawn(argv, environment(), cwd, dirs_.root() / "second.stdout", dirs_.root() / "second.stderr", why);
  if (second < 0) return ::testing::AssertionFailure() << "environment: " << why;
  int raw = 0;
  std::optional<int> code;
  if (!poll([&] { return (code = reap(second, raw)).has_value(); }, kDeadline)) {
    kill(second, SIGKILL);
    waitpid(second, &raw, 0);
    return fail("the second start did not end within the deadline; its output:\n" +
                slurp(dirs_.root() / "second.stdout") + slurp(dirs_.root() / "second.stderr"));
  }
  // Set before the check, so the caller can read a nonzero code even though the result is a
  // failure. After a timeout it keeps its old value.
  exit_code = *code;
  if (*code != 0)
    return fail("the second start ended with " + std::to_string(*code) + ":\n" + slurp(dirs_.root() / "second.stderr"));
  return ::testing::AssertionSuccess();
}

// Reads the file afresh on each call. Since output is only appended, a caller can note the size
// now and pass it as from to wait_log to ignore what came before.
std::vector<std::string> Walk::log_lines() const { return split_lines(slurp(out_file_)); }
std::string Walk::stderr_text() const { return slurp(err_file_); }

::testing::AssertionResult Walk::wait_log(std::initializer_list<std::string_view> parts, std::size_t from,
                                          std::chrono::seconds deadline) {
  // All parts must occur in one and the same line, in any order. Lines before from are skipped,
  // and a from beyond the end simply waits for more lines.
  const std::vector<std::string_view> want(parts);
  const bool seen = poll(
      [&] {
        const auto lines = log_lines();
        for (std::size_t i = from; i < lines.size(); ++i)
          if (std::ranges::all_of(want, [&](std::string_view p) { return lines[i].find(p) != std::string::npos; }))
            return true;
        return false;
      },
      deadline);
  if (seen) return ::testing::AssertionSuccess();
  std::string what = "no log line with";
  for (auto p : want) what += " [" + std::string(p) + "]";
  return fail(what);
}

::testing::AssertionResult Walk::wait_file(const fs::path& file, std::string_view bytes, std::chrono::seconds deadline) {
  // Existence is checked separately because a missing file reads as empty and would otherwise
  // match an expected empty content.
  if (poll([&] { return fs::exists(file) && slurp(file) == bytes; }, deadline)) return ::testing::AssertionSuccess();
  return fail(file.string() + " holds " + (fs::exists(file) ? quoted_bytes(slurp(file)) : "nothing (missing)") +
              ", expected " + quoted_bytes(bytes));
}

::testing::AssertionResult Walk::wait_until(std::string_view what, const std::function<bool()>& condition,
                                            std::chrono::seconds deadline) {
  if (poll(condition, deadline)) return ::testing::AssertionSuccess();
  return fail("never held: " + std::string(what));
}

::testing::AssertionResult Walk::wait_dialog(e2e_x11::TopWindow& dialog, std::chrono::seconds deadline) {
  // Hands back the first transient window of the child; on failure the caller's dialog is left
  // untouched.
  const bool up = poll(
      [&] {
        for (auto& w : e2e_x11::windows_of(pid_))
          if (w.transient) {
            dialog = w;
            return true;
          }
        return false;
      },
      deadline);
  return up ? ::testing::AssertionSuccess() : fail("no dialog appeared");
}

::testing::AssertionResult Walk::wait_no_dialog(std::chrono::seconds deadline) {
  return wait_until("the dialog is gone", [&] {
    return std::ranges::none_of(e2e_x11::windows_of(pid_), [](const auto& w) { return w.transient; });
  }, deadline);
}

::testing::AssertionResult Walk::answer_dialog(bool yes, std::string_view title) {
  e2e_x11::TopWindow dialog;
  if (auto r = wait_dialog(dialog); !r) return r;
  // An empty title accepts any dialog. On a mismatch the dialog stays open and unanswered.
  if (!title.empty() && dialog.title != title)
    return fail("the dialog is \"" + dialog.title + "\", expected \"" + std::string(title) + "\"");
  // The dialog takes keys only once it has been drawn and holds the focus.
  std::optional<Image> shown;
  // A dialog that is mapped but still blank has one colour and so no bands; two separate bands are
  // taken as proof that its content is there.
  if (!poll([&] { return (shown = e2e_x11::grab(dialog.id)) && text_bands(*shown, {0, 0, shown->width, shown->height}).size() > 1; }, kDeadline))
    return fail("the dialog \"" + dialog.title + "\" was never drawn");
  e2e_x11::focus(dialog.id);
  settle();
  press({keys::Alt, static_cast<unsigned long>(yes ? 'y' : 'n')});
  // The next question may follow at once: only this one has to go.
  return wait_until("the dialog is gone", [&] {
    return std::ranges::none_of(e2e_x11::windows_of(pid_), [&](const auto& w) { return w.id == dialog.id; });
  });
}

::testing::AssertionResult Walk::wait_region_changed(Rect r, const Image& before, std::chrono::seconds deadline) {
  std::optional<Image> now;
  // The caller must grab before ahead of the action, or a quick change would already be in it. A
  // failed grab just leads to another try.
  if (poll([&] { return (now = grab()) && region_differs(before, *now, r); }, deadline))
    return ::testing::AssertionSuccess();
  return fail("the region " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
              std::to_string(r.height) + " never changed");
}

void Walk::focus_editor() {
  e2e_x11::focus(window_);
  settle();
}

void Walk::minimize() { e2e_x11::iconify(window_); }

void Walk::restore() {
  e2e_x11::deiconify(window_);
  settle();
}

void Walk::expose() {
  e2e_x11::expose(window_);
  settle();
}

// Holds all keys but the last, taps the last, then releases in reverse: Alt and F4 give Alt down,
// F4 down, F4 up, Alt up. The chord must name at least one key.
void Walk::press(std::initializer_list<unsigned long> chord) {
  const std::vector<unsigned long> k(chord);
  for (std::size_t i = 0; i + 1 < k.size(); ++i) xtest_input::key(k[i], true);
  xtest_input::key(k.back(), true);
  xtest_input::key(k.back(), false);
  // The index is lowered inside the test, so the unsigned counter never wraps within the body:
  // three keys visit 1, then 0.
  for (std::size_t i = k.size() - 1; i-- > 0;) xtest_input::key(k[i], false);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void Walk::type(std::string_view ascii) {
  for (char c : ascii) {
    // The cast to unsigned char keeps bytes above 127 from turning into huge key values through
    // sign extension. A character without a key is reported and typing goes on.
    if (c == '\n') xtest_input::tap(keys::Enter);
    else if (!xtest_input::tap(static_cast<unsigned char>(c))) ADD_FAILURE() << "no key gives '" << c << "'";
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// Takes window coordinates. The pauses give the program time to handle the motion before the
// press, and the click before the pointer leaves for the corner.
void Walk::click(int x, int y) {
  xtest_input::motion(window_x_ + x, window_y_ + y);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  xtest_input::button(1, true);
  xtest_input::button(1, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  xtest_input::motion(1919, 1079);
}

void Walk::wheel(int x, int y, int notches) {
  xtest_input::motion(window_x_ + x, window_y_ + y);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < std::abs(notches); ++i) {
    // X reports the wheel as buttons, 4 for up and 5 for down, so positive notches scroll down.
    // Each notch is one press and release.
    xtest_input::button(notches > 0 ? 5 : 4, true);
    xtest_input::button(notches > 0 ? 5 : 4, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  xtest_input::motion(1919, 1079);
}

void Walk::settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

std::optional<Image> Walk::grab() { return e2e_x11::grab(window_); }

fs::path Walk::screenshot(const std::string& suffix) {
  const fs::path dir = KELVRA_TEST_OUTPUT_DIR;
  fs::create_directories(dir);
  const fs::path file = dir / ("e2e_" + name_ + suffix + ".png");
  settle();
  // The path is returned even when the grab fails, in which case nothing is written.
  if (auto img = grab()) e2e_x11::write_png(*img, file);
  return file;
}

::testing::AssertionResult Walk::close_clean() {
  if (pid_ < 0) return ::testing::AssertionFailure() << "the program is not running";
  // Alt+F4 goes to whichever window has the focus, so the editor must have it first.
  focus_editor();
  press({keys::Alt, keys::F4});
  return ended_clean("Alt+F4");
}

::testing::AssertionResult Walk::terminate_clean() { return signal_clean(SIGTERM); }

::testing::AssertionResult Walk::signal_clean(int sig) {
  if (pid_ < 0) return ::testing::AssertionFailure() << "the program is not running";
  kill(pid_, sig);
  // Death by the signal itself does not pass: SIGTERM would give 128 + 15 = 143, so the program
  // has to catch it and exit with 0. sigabbrev_np returns null for unknown numbers, hence the
  // fallback text.
  return ended_clean(sigabbrev_np(sig) ? std::string("SIG") + sigabbrev_np(sig) : "a signal");
}

// Lists the direct children of the program that are still alive, with their names, by scanning
// /proc; grandchildren are not included.
std::vector<std::pair<pid_t, std::string>> Walk::children() const {
  std::vector<std::pair<pid_t, std::string>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = slurp(e.path() / "stat");
    // The name stands in parentheses and may itself contain spaces or parentheses, so the last one
    // is sought. "412 (a) b) S 77" gives state S, parent 77 and the name "a) b". A process that
    // vanished meanwhile reads as empty and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != pid_ || state == 'Z') continue;
    const auto open = stat.find('(');
    out.emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
  }
  return out;
}

// Works for any pid, not just our own children. A missing stat entry counts as gone, and so does a
// zombie, which has ended and only waits to be collected.
bool process_gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

::testing::AssertionResult Walk::ended_clean(std::string_view after) {
  if (pid_ < 0) return ::testing::AssertionFailure() << "the program is not running";
  int raw = 0;
  std::optional<int> code;
  // On a timeout the pid is kept, so the destructor can still kill the program.
  if (!poll([&] { return (code = reap(pid_, raw)).has_value(); }, kDeadline))
    return fail(std::string(after) + " did not end the program");
  // Both are reset before the checks below, so a failure there does not try to photograph a window
  // that no longer exists.
  pid_ = -1;
  window_ = 0;
  const std::string err = stderr_text();
  // Looked for before the exit code, so the failure names the sanitizer rather than just a number.
  for (std::string_view report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                  "UndefinedBehaviorSanitizer"})
    if (err.find(report) != std::string::npos) return fail("a sanitizer report on standard error");
  if (*code != 0) return fail("the program ended with code " + std::to_string(*code));
  std::error_code ec;
  // If the folder does not exist, the error code absorbs that and the loop runs zero times, which
  // counts as no sentinel left.
  for (const auto& e : fs::directory_iterator(dirs_.cache() / "Kelvra" / "crashes", ec)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("session.") && n.ends_with(".sentinel")) return fail("a session sentinel was left: " + n);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Walk::open_tree_row(const std::vector<std::pair<int, int>>& rows, std::size_t row,
                                               Rect tree, Rect tab_strip) {
  if (row >= rows.size()) return ::testing::AssertionFailure() << "the tree has no row " << row;
  // Taken before the click, as the baseline against which the tab strip must change.
  auto before = grab();
  if (!before) return ::testing::AssertionFailure() << "no window to look at";
  focus_editor();
  // The rows are bands as text_bands returns them, in window coordinates; a band from 40 to 52 is
  // clicked at its middle, 46.
  click(tree.x + 60, (rows[row].first + rows[row].second) / 2);
  return wait_region_changed(tab_strip, *before);
}

void Walk::let_go_of_display() {
  // The program keeps running and pid_ stays set. Clearing the window stops later failures from
  // trying a screenshot over the closed connection.
  window_ = 0;
  xtest_input::close();
  e2e_x11::close();
}

// Ends the program with no chance to clean up and checks nothing. The blocking wait means it is
// truly gone on return, so start can be called again.
void Walk::kill_hard() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  int raw = 0;
  waitpid(pid_, &raw, 0);
  pid_ = -1;
  window_ = 0;
}

}  // namespace kelvra::e2e
