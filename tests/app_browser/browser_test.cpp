/*
 * Drives the browser registry with a fake web view whose completions wait in a queue until a test
 * runs them. Opening an instance takes several steps: the shared environment, then a view, then
 * the page load. Completions become window messages, and the window procedure drains them into the
 * registry, so a state change needs both the queue and the messages to run. settle() runs both
 * until nothing is left, while some tests run one round by hand to stop in the middle. Script
 * answers end up in the result or error slot of their instance.
 */
#include "app/browser/browser.h"
#include "app/agent_tools/probe_paths.h"

#include <gtest/gtest.h>

#include "app/window/app_messages.h"
#include "platform/os/fake_webview.h"
#include "platform/win/fake_window.h"

using namespace kelvra;
namespace os = kelvra::platform::os;
namespace win = kelvra::platform::win;

namespace {

class BrowserRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control = std::make_shared<os::FakeWebViewBackend::Control>();
    // The factory holds its own share of the control object, so the test and the backend it
    // creates look at the same queue, views and counters.
    registry.make_backend = [c = control] { return std::make_unique<os::FakeWebViewBackend>(c); };
    win::FakeWindowConfig cfg;
    cfg.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (m == WM_APP_BROWSER_EVENTS) {
        ++drains;
        drain_browser_events(registry, h);
        return 0;
      }
      return win::def_window_proc(h, m, w, l);
    };
    hwnd = win::create_fake_window(cfg);
  }
  // The registry is emptied while the window still exists, and the final pump removes messages
  // that would otherwise be left for the next test.
  void TearDown() override {
    registry = {};
    win::destroy_window(hwnd);
    win::pump_messages();
  }
  // Delivers engine completions and the window's messages until both rest.
  void settle() {
    // The sum makes both calls run on each pass, where a logical or could skip the second. One may
    // create work for the other, so the loop stops only after a pass in which neither did
    // anything.
    while (control->run_pending() + win::pump_messages() > 0) {
    }
  }
  // The id must belong to a record that is still in the list, since the lookup's pointer is used
  // unchecked.
  BrowserInstance& instance(std::uint64_t id) { return *find_browser_instance(registry, id); }

  std::shared_ptr<os::FakeWebViewBackend::Control> control;
  BrowserRegistry registry;
  win::Hwnd hwnd{};
  int drains = 0;
};

TEST_F(BrowserRegistryTest, TwoOpensShareOneEnvironmentAndGetTheirViewsAfterIt) {
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  const auto b = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*b, *a + 1);
  // The second open found the environment already being created and joined it instead of starting
  // another.
  EXPECT_EQ(control->environments_created, 1);
  EXPECT_TRUE(registry.env_creating);
  EXPECT_EQ(instance(*a).visibility, 2);
  EXPECT_TRUE(instance(*a).loading);

  // The environment's event asks for both views at the end of its drain.
  control->run_pending();
  // One round by hand: the completion has queued its event, and this pump drains it. Stopping here
  // shows the moment when both views are requested but neither exists.
  win::pump_messages();
  EXPECT_TRUE(registry.env_ready);
  EXPECT_FALSE(instance(*a).needs_controller);
  EXPECT_FALSE(instance(*b).needs_controller);
  EXPECT_EQ(control->pending.size(), 2u) << "two views requested";

  settle();
  ASSERT_EQ(control->views.size(), 2u);
  EXPECT_EQ(control->views[0]->navigations, std::vector<std::string>{"http://127.0.0.1:1/a"});
  EXPECT_EQ(control->views[1]->navigations, std::vector<std::string>{"http://127.0.0.1:1/b"});
  EXPECT_FALSE(control->views[0]->visible) << "the layout decides when it shows";
  EXPECT_FALSE(instance(*a).loading);

  // A third open with the environment ready asks for its view at once.
  const auto c = add_browser_instance(registry, hwnd, "");
  settle();
  ASSERT_EQ(control->views.size(), 3u);
  EXPECT_EQ(control->views[2]->navigations[0], "https://" + std::string(kWebSearchHost)) << "empty url: home page";
  EXPECT_EQ(*c, *b + 1);
}

TEST_F(BrowserRegistryTest, ClosedTabClosesItsLateViewAndDropsItsEvents) {
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  control->run_pending();
  win::pump_messages();  // environment ready, view requested
  // The tab goes away while its view is still being made. When the view arrives it has no record
  // left, so it must be closed and must not load the address.
  close_browser_instance(registry, *a);
  settle();
  ASSERT_EQ(control->views.size(), 1u);
  EXPECT_TRUE(control->views[0]->closed);
  EXPECT_TRUE(control->views[0]->navigations.empty());
  EXPECT_TRUE(registry.instances.empty());
}

TEST_F(BrowserRegistryTest, PageReadRunsOnceWhenTheLoadCompletesAndSlotsFill) {
  control->answer = [](const std::string&) { return Result<std::string>(R"({"title":"T","text":"x"})"); };
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  // Set before anything has run, so the first completed load is what starts the read and clears
  // the flag.
  instance(*a).read_pending = true;
  settle();
  ASSERT_EQ(control->views.size(), 1u);
  EXPECT_EQ(control->views[0]->scripts.size(), 1u);
  EXPECT_FALSE(instance(*a).read_pending);
  EXPECT_EQ(instance(*a).script_result, R"({"title":"T","text":"x"})");
  // Another completion without a read asked for runs nothing.
  control->views[0]->handlers.navigation_completed();
  settle();
  EXPECT_EQ(control->views[0]->scripts.size(), 1u);

  // Empty answers and failures land in the error slot; a huge result is cut.
  control->answer = [](const std::string&) { return Result<std::string>("null"); };
  // An extraction that answers null counts as having found nothing, so it fills the error slot and
  // not the result slot.
  run_page_extraction(registry, instance(*a), hwnd);
  settle();
  EXPECT_EQ(instance(*a).script_error, "页面未返回内容（可能为空白页或跨域限制）");
  control->answer = [](const std::string&) { return Result<std::string>(fail("ReferenceError: x")); };
  run_browser_script(registry, instance(*a), hwnd, "x", "交互脚本提交失败");
  settle();
  EXPECT_EQ(instance(*a).script_error, "ReferenceError: x");
  // The answer is 10 bytes over the limit, so an exact match with the limit proves the cut.
  control->answer = [](const std::string&) { return Result<std::string>(std::string(kMaxScriptResultBytes + 10, 'a')); };
  run_browser_script(registry, instance(*a), hwnd, "x", "交互脚本提交失败");
  settle();
  EXPECT_EQ(instance(*a).script_result->size(), kMaxScriptResultBytes);
}

TEST_F(BrowserRegistryTest, TypedAddressStaysWhileThePageMoves) {
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  settle();
  instance(*a).address_editing = true;
  instance(*a).address = "typed";
  // The handlers are called directly, as the engine would call them. The address and title of the
  // page follow, but the box's text is left alone during editing.
  control->views[0]->handlers.source_changed("http://127.0.0.1:1/b");
  control->views[0]->handlers.title_changed("B");
  settle();
  EXPECT_EQ(instance(*a).url, "http://127.0.0.1:1/b");
  EXPECT_EQ(instance(*a).title, "B");
  EXPECT_EQ(instance(*a).address, "typed");
  instance(*a).address_editing = false;
  // With editing off the box follows the navigation again, and an address without a scheme gets
  // https in front.
  navigate_browser(instance(*a), "127.0.0.1:1/c");
  EXPECT_EQ(instance(*a).address, "https://127.0.0.1:1/c");
  EXPECT_TRUE(instance(*a).loading);
  EXPECT_EQ(control->views[0]->navigations.back(), "https://127.0.0.1:1/c");
}

TEST_F(BrowserRegistryTest, DeadWebProcessEndsLoadingWithItsText) {
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  settle();
  // Both flags are set by hand to imitate a process that dies in the middle of a load with a read
  // waiting. Neither may stay set, since no completion will come to clear them.
  instance(*a).loading = true;
  instance(*a).read_pending = true;
  control->views[0]->handlers.process_terminated();
  settle();
  EXPECT_EQ(instance(*a).script_error, "网页进程已退出");
  EXPECT_FALSE(instance(*a).loading);
  EXPECT_FALSE(instance(*a).read_pending);
}

TEST_F(BrowserRegistryTest, MissingEngineGivesTheTextsAndOpensNothingLater) {
  // The failure is reported by the queued completion, so the first open cannot know about it yet;
  // opens after that are refused at once.
  control->environment_fails = true;
  const auto a = add_browser_instance(registry, hwnd, "http://127.0.0.1:1/a");
  ASSERT_TRUE(a) << "the first open still makes its record";
  instance(*a).read_pending = true;
  settle();
  EXPECT_TRUE(registry.env_failed);
  EXPECT_EQ(instance(*a).script_error, "系统缺少 WebKitGTK 运行库，内置浏览器不可用");
  EXPECT_FALSE(add_browser_instance(registry, hwnd, "http://127.0.0.1:1/b"));

  // An engine known missing at once makes no record at all.
  BrowserRegistry forced;
  forced.force_unavailable = true;
  EXPECT_FALSE(add_browser_instance(forced, hwnd, "x"));
  EXPECT_TRUE(forced.env_failed);
  EXPECT_FALSE(add_browser_instance(forced, hwnd, "y"));
  EXPECT_TRUE(forced.instances.empty());
}

TEST(BrowserText, JsonQuoteOrEmpty) {
  EXPECT_EQ(json_quote_or_empty("a\"b\\\n"), R"("a\"b\\\n")");
  EXPECT_EQ(json_quote_or_empty("你好"), "\"你好\"");
  // The byte 0xFF is not valid UTF-8, so the result is an empty quoted string, still usable inside
  // a script.
  EXPECT_EQ(json_quote_or_empty("\xff"), "\"\"");
}

}  // namespace
