// The update result in the window and the update page: what the user is
// told, what is stored, and what the page shows and starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/editor/files.h"
#include "app/editor_state.h"
#include "app/render/update_page.h"
#include "app/settings_pages/update_page.h"
#include "app/updater/update_check.h"
#include "app/window/app_messages.h"
#include "app/window/later_hooks.h"
#include "app/window/update_result.h"
#include "base/clock.h"
#include "base/panic.h"
#include "platform/gfx/recording_target.h"
#include "render/render_context.h"
#include "platform/os/shell_open.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "settings/settings_store.h"
#include "support/test_support.h"
#include "update_redirect.h"
#include "updater_fixture.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;
using Result = UpdateCheckResult;

// Both the manual clock's start and the time stamp expected in the settings, so stored times can
// be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;

struct Box {
  std::string kind, caption, text;
  // Lets whole lists of boxes be compared, which checks their number and order along with their
  // texts.
  bool operator==(const Box&) const = default;
};

// Runs the result handling against a fake window. Dialogs, the file manager and the clock are
// replaced by recorders and a manual clock, all installed globally, so the destructor has to put
// them back. Tests either start a real check and pump its answer through the window procedure, or
// hand a finished outcome straight to on_update_result.
class UpdateWindow : public ::testing::Test {
 protected:
  UpdateWindow() : clock(WallTime(std::chrono::seconds(kNow))) {
    set_clock_for_tests(&clock);
    reset_dialog_hooks();
    dialog_hooks().error_box = [this](win::Hwnd, const std::string& c, const std::string& t) {
      boxes.push_back({"error", c, t});
    };
    dialog_hooks().info_box = [this](win::Hwnd, const std::string& c, const std::string& t) {
      boxes.push_back({"info", c, t});
    };
    dialog_hooks().yes_no = [this](win::Hwnd, const std::string& c, const std::string& t) {
      boxes.push_back({"yes_no", c, t});
      return answer_yes;
    };
    // Keeps the addresses instead of opening anything; the empty return value is the success case
    // of std::expected.
    platform::os::shell_launchers().show_items = [this](const std::vector<std::string>& uris) -> std::expected<void, std::string> {
      shown = uris;
      return {};
    };
    // The window takes the check's result as the program's does.
    win::FakeWindowConfig c;
    c.proc = [this](win::Hwnd hwnd, win::UINT msg, win::WPARAM, win::LPARAM lparam) -> win::LRESULT {
      // lparam carries a pointer to a heap-allocated result, and on_update_result takes over its
      // ownership.
      return msg == WM_APP_UPDATE_RESULT ? on_update_result(&state, hwnd, lparam) : 0;
    };
    state.window = win::create_fake_window(c);
    auto render = new_render_context();
    // A constructor cannot use ASSERT, which returns from the function, so the failure is recorded
    // here and the next line guards the dereference.
    EXPECT_TRUE(render);
    if (render) state.render = std::move(*render);
  }
  ~UpdateWindow() override {
    // The order matters. Workers finish first so no new result can be posted, then pumping hands
    // over the results already queued, and just then is the window destroyed. The hooks and the
    // clock are reset afterwards because handling a queued result may still open a box or read the
    // time.
    wait_for_spawned_threads(std::chrono::seconds(30));
    win::pump_messages();
    win::destroy_window(state.window);
    reset_dialog_hooks();
    platform::os::reset_shell_launchers();
    reset_later_hooks();
    set_clock_for_tests(nullptr);
  }

  void deliver(Result::Available a, bool manual) { deliver_outcome(std::move(a), manual); }
  // Pumps the window until its check has answered (at most 30 s).
  bool check_answered() {
    // Uses the steady clock, since the manual clock stands still unless a test advances it and the
    // limit would never be reached.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update_check_running(state) && std::chrono::steady_clock::now() < until) {
      win::pump_messages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !update_check_running(state);
  }
  template <class T>
  void deliver_outcome(T outcome, bool manual) {
    auto r = std::make_unique<Result>();
    r->outcome = std::move(outcome);
    r->manual = manual;
    // Calls the handler directly instead of posting, so its effects are visible on return.
    // release() gives up the record, which the handler must free.
    on_update_result(&state, state.window, reinterpret_cast<win::LPARAM>(r.release()));
  }

  // Declared first and so destroyed last: the sandboxed user folders exist for the whole life of
  // the state below.
  UserDirsSandbox dirs;
  ManualClock clock;
  EditorState state;
  std::vector<Box> boxes;
  std::vector<std::string> shown;
  bool answer_yes = true;
};

TEST_F(UpdateWindow, AManualResultIsToldAndAnAutomaticOneOnlyWhenNewer) {
  LocalUpdateServer updates;
  updates.server.route(kManifestPath, reply_with(http_response(200, "application/json", kUpToDateManifest)));
  start_manual_update_check(state);
  // The answer arrives as a window message, so the check still counts as running until
  // check_answered pumps the queue.
  EXPECT_TRUE(update_check_running(state));
  EXPECT_EQ(state.status_text, "正在检查更新...");
  ASSERT_TRUE(check_answered());
  EXPECT_EQ(state.status_text, "就绪");  // the status no longer says a check runs
  EXPECT_EQ(boxes, (std::vector<Box>{{"info", "检查更新", "当前已是最新版本（v2026.11.24-1）。"}}));

  deliver_outcome(Result::UpToDate{}, false);
  deliver_outcome(Result::Failed{"x"}, false);
  EXPECT_EQ(boxes.size(), 1u);  // automatic results that find nothing tell nothing
  deliver_outcome(Result::Failed{"镜像: a；GitHub: b"}, true);
  EXPECT_EQ(boxes, (std::vector<Box>{{"info", "检查更新", "当前已是最新版本（v2026.11.24-1）。"},
                                     {"error", "检查更新失败", "镜像: a；GitHub: b"}}));
  // Every finished check is remembered, in the window and in the file,
  // whose other values stay as they are there.
  EXPECT_EQ(state.settings.update.last_check_ts, std::uint64_t(kNow));
  EXPECT_EQ(load_settings().update.last_check_ts, std::uint64_t(kNow));
  // The 7 days go into the file alone and the window's own settings do not know them. The next
  // result must therefore update the time stamp in the stored settings; writing the window's copy
  // back would lose the 7.
  AppSettings saved = load_settings();
  saved.update.suppress_days = 7;
  ASSERT_TRUE(save_settings(saved));
  // Moves the time on so that the second stamp, kNow + 5, can be told from the first.
  clock.advance(std::chrono::seconds(5));
  deliver_outcome(Result::UpToDate{}, false);
  EXPECT_EQ(load_settings().update.suppress_days, 7u);
  EXPECT_EQ(load_settings().update.last_check_ts, std::uint64_t(kNow + 5));
}

TEST_F(UpdateWindow, AVerifiedPackageIsShownInTheFileManagerAndNothingRuns) {
  // The test never creates this file; the handler is given just its path.
  const std::filesystem::path pkg = dirs.cache() / "Kelvra" / "downloads" / "kelvra-setup-v2027.1.1.deb";
  deliver({"v2027.1.1", pkg}, false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (Box{"yes_no", "发现新版本",
                           "发现新版本 v2027.1.1（当前 v2026.11.24-1）。\n安装包已下载并通过 SHA-256 校验：" + pkg.string() +
                               "\n本平台不支持应用内自动安装，请退出后手动安装。是否打开所在文件夹？"}));
  EXPECT_EQ(state.chrome.title.available_update, "v2027.1.1");
  // Answering yes passes the package as a file URI, which the replaced launcher recorded.
  EXPECT_EQ(shown, std::vector<std::string>{platform::os::file_uri_of(pkg)});
  EXPECT_EQ(state.status_text, "已在文件管理器中打开: " + pkg.string());

  // No: nothing is shown, the version stays found.
  shown.clear();
  answer_yes = false;
  deliver({"v2027.1.2", pkg}, true);
  EXPECT_TRUE(shown.empty());
  // The title takes the new version whatever the answer to the question was.
  EXPECT_EQ(state.chrome.title.available_update, "v2027.1.2");

  // Found without a package: a notice, no question.
  boxes.clear();
  deliver({"v2027.2", std::nullopt}, false);
  EXPECT_EQ(boxes, (std::vector<Box>{
                       {"info", "发现新版本", "发现新版本 v2027.2（当前 v2026.11.24-1）。未下载安装包，请到发布页面手动下载。"}}));
}

TEST_F(UpdateWindow, AWindowWithoutStateOnlyFreesTheRecord) {
  auto r = std::make_unique<Result>();
  r->outcome = Result::Available{"v9", std::nullopt};
  // Without a state there is nothing to update or tell, but the record has been released to the
  // handler and must still be freed there.
  EXPECT_EQ(on_update_result(nullptr, state.window, reinterpret_cast<win::LPARAM>(r.release())), 0);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(UpdateWindow, AWindowGoneBeforeTheAnswerLeavesTheRecordToTheWorker) {
  // This build's update server is an address the guard refuses, so the
  // check fails at once without leaving the machine; the sanitizer's leak
  // check sees the record if the worker does not free it.
  const win::Hwnd gone = win::create_fake_window({});
  // The handle is kept after the window is destroyed, so the worker later posts to a window that
  // no longer exists.
  win::destroy_window(gone);
  UpdateSettings skipped;
  skipped.policy = UpdatePolicy::disabled;
  // With the disabled policy an automatic check is not started, while the manual one on the next
  // line runs regardless.
  EXPECT_FALSE(spawn_update_check(gone, false, skipped));
  EXPECT_TRUE(spawn_update_check(gone, true, skipped));
  EXPECT_TRUE(wait_for_spawned_threads(std::chrono::seconds(30)));
  // The check gives up its place even though its result could not be delivered; otherwise later
  // checks would find it still running.
  EXPECT_FALSE(update_check_in_flight());
}

TEST_F(UpdateWindow, PageRowsFollowTheSettingsAndTheClock) {
  UpdateSettings s;
  // Row 0 is the current version and row 1 the time of the last check. A third row exists just
  // when a found version is passed in.
  auto rows = update_version_rows(s, std::nullopt, kNow);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].value, "v2026.11.24-1");
  EXPECT_EQ(rows[1].value, "从未");
  s.last_check_ts = kNow + 100;  // ahead of the clock
  // A stamp 100 seconds in the future is shown as 0 seconds ago, so the difference must not go
  // below zero or wrap around.
  EXPECT_EQ(update_version_rows(s, std::nullopt, kNow)[1].value, "0 秒前");
  s.last_check_ts = kNow - 42;
  rows = update_version_rows(s, std::string("v2027.1.1"), kNow);
  EXPECT_EQ(rows[1].value, "42 秒前");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::pair{rows[2].value, rows[2].style}), (std::pair{std::string("v2027.1.1"), std::uint8_t{1}}));

  // The days label does not depend on the policy: the disabled row still shows its 3 days.
  const std::vector<std::tuple<UpdatePolicy, std::uint32_t, std::string, std::string>> labels{
      {UpdatePolicy::auto_install, 0, "自动下载并安装（推荐）", "每次启动检查"},
      {UpdatePolicy::notify_only, 7, "仅通知，手动下载", "7 天内不再提醒"},
      {UpdatePolicy::disabled, 3, "关闭自动更新", "3 天内不再提醒"},
  };
  for (const auto& [policy, days, policy_label, days_label] : labels) {
    s.policy = policy;
    s.suppress_days = days;
    rows = update_policy_rows(s);
    EXPECT_EQ(rows[0].value, policy_label);
    EXPECT_EQ(rows[1].value, days_label);
  }
}

TEST_F(UpdateWindow, TheFoundRowMovesTheButtonDownAndThePressStartsOneCheck) {
  // Draws the page with the given found version and returns the button's rectangle together with
  // the last text drawn. The label is right as long as the button's text is drawn after all other
  // text on the page.
  auto button_after = [&](std::optional<std::string> found) {
    state.chrome.title.available_update = std::move(found);
    platform::gfx::RecordingRenderTarget target({800, 600});
    const LayoutRect b = draw_update_page(state, target, 100, 600, 96);
    std::string label;
    for (const auto& c : target.calls())
      if (c.op == "draw_text") label = c.text;
    return std::pair{b, label};
  };
  const auto [plain, label] = button_after(std::nullopt);
  // Two sections of 2 rows: 96 + (24 + 72) + 20 + (24 + 72) + 20.
  EXPECT_EQ(plain, (LayoutRect{100, 328, 132, 30}));
  EXPECT_EQ(label, "立即检查更新");
  const auto [moved, _] = button_after("v2027.1.1");
  // The found version adds one row, and a section of 2 rows is 72 high, so the button moves by 36.
  EXPECT_EQ(moved.y - plain.y, 36);

  // The check the button starts is held at the server until the page was looked at.
  LocalUpdateServer updates;
  // Shared with the handler by value, so the flag lives as long as either side uses it.
  auto go = std::make_shared<std::atomic<bool>>(false);
  updates.server.route(kManifestPath, [go](const CapturedRequest&, Responder& r) {
    // Waits at most 4000 times 5 ms, about 20 seconds, and then answers anyway. That stays below
    // the 30 seconds check_answered allows.
    for (int i = 0; i < 4000 && !*go; ++i) r.pause(std::chrono::milliseconds(5));
    r.write(http_response(200, "application/json", kUpToDateManifest));
  });
  // An id that is not the button's is refused and starts nothing.
  EXPECT_FALSE(press_update_page_button(state, 0));
  EXPECT_FALSE(update_check_running(state));
  EXPECT_TRUE(press_update_page_button(state, kCheckUpdateButton));
  EXPECT_TRUE(update_check_running(state));
  EXPECT_EQ(state.status_text, "正在检查更新...");
  // The label is read while the server still holds the answer, so the page must take it from the
  // running check.
  EXPECT_EQ(button_after(std::nullopt).second, "正在检查...");
  *go = true;
  ASSERT_TRUE(check_answered());
  // A manual check: its answer is told.
  EXPECT_EQ(boxes, (std::vector<Box>{{"info", "检查更新", "当前已是最新版本（v2026.11.24-1）。"}}));
  EXPECT_EQ(button_after(std::nullopt).second, "立即检查更新");
}

// A check that runs (held by the update server) while the window's own
// press and another window's press arrive.
class JoinedUpdateCheck : public UpdaterFixture {
 protected:
  JoinedUpdateCheck() {
    reset_dialog_hooks();
    dialog_hooks().info_box = [this](win::Hwnd, const std::string& c, const std::string& t) {
      boxes.push_back({"info", c, t});
    };
    dialog_hooks().error_box = [this](win::Hwnd, const std::string& c, const std::string& t) {
      boxes.push_back({"error", c, t});
    };
    win::FakeWindowConfig c;
    c.proc = [this](win::Hwnd hwnd, win::UINT msg, win::WPARAM, win::LPARAM lparam) -> win::LRESULT {
      return msg == WM_APP_UPDATE_RESULT ? on_update_result(&state, hwnd, lparam) : 0;
    };
    state.window = win::create_fake_window(c);
  }
  // The flag is raised first so that a held request is answered and the wait below does not have
  // to sit out the handler's own limit. The base class with the server is destroyed after this
  // body, so the server is still there for the workers.
  ~JoinedUpdateCheck() override {
    *go = true;
    wait_for_spawned_threads(std::chrono::seconds(30));
    win::pump_messages();
    win::destroy_window(state.window);
    reset_dialog_hooks();
    reset_later_hooks();
  }

  UserDirsSandbox dirs;
  EditorState state;
  std::vector<Box> boxes;
  std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(JoinedUpdateCheck, APressWhileTheStartUpCheckRunsIsAnsweredWithThatChecksResult) {
  // The init capture copies the shared pointer, so the handler does not reach through the fixture
  // for the flag.
  server.route(kManifestPath, [go = go](const CapturedRequest&, Responder& r) {
    for (int i = 0; i < 4000 && !*go; ++i) r.pause(std::chrono::milliseconds(5));
    r.write(http_response(200, "application/json", R"({"version":"v2026.11.24-1","downloadUrl":"https://downloads.test/files/pkg","sha256":"00"})"));
  });
  // The start-up check of this window, posting its result as the program's does.
  const win::Hwnd window = state.window;
  job.manual = false;
  // The owner ties the check to this window, which lets a later press from the same window be told
  // apart from one made elsewhere.
  job.owner = win::hwnd_value(window);
  ASSERT_EQ(start_update_check(job, [window](std::unique_ptr<Result> r) {
              Result* raw = r.release();
              // A successful post leaves the record to the window procedure. If posting fails
              // nobody will receive it, so it is deleted here.
              if (!win::post_message(window, WM_APP_UPDATE_RESULT, 0, reinterpret_cast<win::LPARAM>(raw))) delete raw;
            }),
            CheckStart::Started);
  // Another window's press joins it.
  auto joined = std::make_shared<std::vector<bool>>();
  UpdateCheckJob other = job;
  other.manual = true;
  // Any value other than this window's handle will do; it makes the job count as another window's.
  other.owner = job.owner + 1;
  // Records the manual flag of the result it receives. The running check was started as automatic,
  // yet this caller asked manually, so true is expected.
  EXPECT_EQ(start_update_check(other, [joined](std::unique_ptr<Result> r) { joined->push_back(r->manual); }),
            CheckStart::AlreadyRunning);
  // This window's press, through the window's own hook.
  start_manual_update_check(state);
  start_manual_update_check(state);  // pressed twice: still one answer
  EXPECT_TRUE(update_check_running(state));

  *go = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (update_check_running(state) && std::chrono::steady_clock::now() < until) {
    win::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One box for three requests by this window: an automatic result that finds nothing is silent,
  // and the two presses share one answer. Had the result kept the automatic flag, no box would
  // appear.
  EXPECT_EQ(boxes, (std::vector<Box>{{"info", "检查更新", "当前已是最新版本（v2026.11.24-1）。"}}));
  EXPECT_EQ(*joined, std::vector<bool>{true});
  // All the callers were served by a single request for the manifest.
  EXPECT_EQ(requests_for(kManifestPath), 1);
}

}  // namespace
}  // namespace kelvra::test
