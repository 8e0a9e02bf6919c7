// Browser tabs in the window on the headless engine: opening and closing
// tabs, the address box, the toolbar, view placement, the agent's probes and
// the answers the tick gives back to the model.
#include <gtest/gtest.h>

#include "agent/agent_actions.h"
#include "app/agent_tools/probe_executor.h"
#include "app/browser/browser_probes.h"
#include "app/browser/browser_results.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "symbol/probe_support.h"
#include "app/window/app_messages.h"
#include "base/clock.h"
#include "platform/os/fake_webview.h"
#include "platform/win/fake_window.h"
#include "support/test_support.h"

using namespace kelvra;
namespace os = kelvra::platform::os;
namespace win = kelvra::platform::win;

namespace {

// Puts a full editor state on top of the fake engine and a clock moved by hand. Nothing draws
// here, so the tests fill in the rectangles that drawing would have set before they click.
class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is a member of the fixture and is handed out by address, so TearDown must take it
    // back before the fixture is destroyed.
    set_clock_for_tests(&clock_);
    control = std::make_shared<os::FakeWebViewBackend::Control>();
    state = std::make_unique<EditorState>();
    state->browser.registry.make_backend = [c = control] { return std::make_unique<os::FakeWebViewBackend>(c); };
    // With a window 1200 wide and a panel of 500, the right panel starts at x 700; the placement
    // test relies on this.
    state->layout.width = 1200;
    state->layout.height = 800;
    state->layout.right_panel_width = 500;
    win::FakeWindowConfig cfg;
    cfg.proc = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (m == WM_APP_BROWSER_EVENTS) {
        drain_window_browser_events(*state);
        return 0;
      }
      return win::def_window_proc(h, m, w, l);
    };
    state->window = win::create_fake_window(cfg);
  }
  void TearDown() override {
    // The handle is copied first because the state that holds it is destroyed on the next line.
    const win::Hwnd h = state->window;
    state.reset();
    win::destroy_window(h);
    win::pump_messages();
    set_clock_for_tests(nullptr);
  }
  void settle() {
    while (control->run_pending() + win::pump_messages() > 0) {
    }
  }
  EditorState& s() { return *state; }
  // Needs a browser tab to be active; the pointer is used without a check.
  BrowserInstance& active() { return *active_browser_instance(s()); }
  os::FakeWebViewState& view(std::size_t i) { return *control->views.at(i); }
  // The view finishes loading `url`.
  void finish_load(std::size_t i, const std::string& url) {
    // The source is stored before the handlers run, so code that asks the view during the event
    // sees the new address. The completion comes last, as it ends the load.
    view(i).source = url;
    view(i).handlers.source_changed(url);
    view(i).handlers.navigation_completed();
    settle();
  }

  test::UserDirsSandbox dirs;
  ManualClock clock_;
  std::shared_ptr<os::FakeWebViewBackend::Control> control;
  std::unique_ptr<EditorState> state;
};

TEST_F(BrowserWindowTest, OpenedTabsShareTheEngineAndAClosedTabClosesItsView) {
  // Hidden on purpose, so the check below shows that opening a tab brings the panel up.
  s().layout.right_panel_shown = false;
  ASSERT_FALSE(open_browser_tab(s(), "http://127.0.0.1:9/a"));
  ASSERT_FALSE(open_browser_tab(s(), "http://127.0.0.1:9/b"));
  settle();
  ASSERT_EQ(s().tabs.size(), 2u);
  EXPECT_EQ(s().tabs[1].browser_id, s().tabs[0].browser_id + 1);
  EXPECT_EQ(s().active_tab, 1u);
  EXPECT_TRUE(s().layout.right_panel_shown) << "browser views live in the right panel";
  EXPECT_EQ(s().status_text, "已打开浏览器");
  EXPECT_EQ(control->environments_created, 1);
  ASSERT_EQ(control->views.size(), 2u);
  EXPECT_EQ(view(1).navigations, std::vector<std::string>{"http://127.0.0.1:9/b"});

  close_tab_at(s(), 0);
  EXPECT_TRUE(view(0).closed);
  EXPECT_FALSE(view(1).closed);
  ASSERT_EQ(s().browser.registry.instances.size(), 1u);
  // Tab 0 is now the former second tab, so equal ids show that the right instance was removed
  // along with the closed tab.
  EXPECT_EQ(s().browser.registry.instances[0].id, s().tabs[0].browser_id);
}

TEST_F(BrowserWindowTest, ForcedUnavailabilityRefusesEveryOpen) {
  s().browser.registry.force_unavailable = true;
  // The engine is known missing before a tab is made: none is, from the first open on.
  for (int i = 0; i < 2; ++i) {
    const BrowserProbeOutcome open = open_probe(s(), "http://127.0.0.1:9/");
    EXPECT_EQ(open.status, "✕ 打开浏览器失败：当前系统缺少 WebKitGTK 运行库，内置浏览器不可用（安装 libwebkit2gtk-4.1 后可用）");
    EXPECT_EQ(open.block, "[浏览器不可用] 当前系统缺少 WebKitGTK 运行库，内置浏览器不可用（安装 libwebkit2gtk-4.1 后可用）");
    EXPECT_TRUE(s().tabs.empty());
    EXPECT_TRUE(s().browser.registry.env_failed);
  }
  // The failure is answered at once: it is not deferred and nothing is queued, so the model is not
  // left waiting for a page that cannot come.
  const BrowserProbeOutcome read = read_page_probe(s(), "http://127.0.0.1:9/", "c0");
  EXPECT_EQ(read.block, "[网页读取失败] http://127.0.0.1:9/：" + std::string(kBrowserUnavailableText));
  EXPECT_FALSE(read.deferred);
  EXPECT_TRUE(s().browser.pending_probes.empty());
}

// A refused address is the address's fault: the model is told which scheme
// was refused, not that the browser is missing (which tells it to give up).
TEST_F(BrowserWindowTest, ARefusedAddressIsAnsweredAsRefusedNamingItsScheme) {
  for (const auto& [target, scheme] : {std::pair{"file:///etc/passwd", "file:"}, std::pair{"javascript:alert(1)", "javascript:"}}) {
    // Goes the whole way from the marker in the model's text through collecting and executing it,
    // so the answer checked is the one the model gets.
    const auto probes = collect_probe_requests(std::string("<<<<<<< KELVRA_OPEN ") + target + "\n");
    const ProbeOutcome out = execute_probe_markers(s(), probes, "c1");
    EXPECT_EQ(out.result_text, std::string("[地址被拒绝] 不能打开「") + scheme + "」地址：只支持 http 和 https 网址")
        << target;
  }
  EXPECT_TRUE(s().tabs.empty());
  // A refused address must not mark the engine as missing, since that would block later opens of
  // valid addresses.
  EXPECT_FALSE(s().browser.registry.env_failed);
}

TEST_F(BrowserWindowTest, AddressBoxKeepsTypedTextNavigatesOnEnterAndEscapeRestores) {
  open_browser_tab(s(), "http://127.0.0.1:9/a");
  settle();
  s().browser.bar.present = true;
  // The click at (800, 110) has to fall inside this rectangle for editing to begin.
  s().browser.bar.box = {708, 100, 1100, 126};
  ASSERT_TRUE(click_browser_toolbar(s(), 800, 110));
  ASSERT_TRUE(active().address_editing);
  // Typing appends to the address already in the box, so "/a" becomes "/a12".
  for (char32_t c : std::u32string_view(U"12")) browser_address_char(s(), c);
  // The page moves while the user types: the box keeps the typed text.
  finish_load(0, "http://127.0.0.1:9/moved");
  EXPECT_EQ(active().url, "http://127.0.0.1:9/moved");
  EXPECT_EQ(active().address, "http://127.0.0.1:9/a12");

  EXPECT_TRUE(browser_address_key(s(), win::VK_BACK, false));
  EXPECT_TRUE(browser_address_key(s(), win::VK_LEFT, false)) << "editing keys are swallowed";
  EXPECT_FALSE(browser_address_key(s(), 'A', false)) << "a plain letter goes on as a character";
  // Escape brings back the page's current address, which is the one it moved to during typing and
  // not the one shown when editing began.
  EXPECT_TRUE(browser_address_key(s(), win::VK_ESCAPE, false));
  EXPECT_FALSE(active().address_editing);
  EXPECT_EQ(active().address, "http://127.0.0.1:9/moved");

  click_browser_toolbar(s(), 800, 110);
  active().address = "http://127.0.0.1:9/next";
  EXPECT_TRUE(browser_address_key(s(), win::VK_RETURN, false));
  EXPECT_EQ(view(0).navigations.back(), "http://127.0.0.1:9/next");
  EXPECT_TRUE(active().loading);

  click_browser_toolbar(s(), 800, 110);
  // A refused address neither navigates nor stays in the box: the last list entry is unchanged and
  // the box shows the page's address again.
  active().address = "file:///etc/passwd";
  browser_address_key(s(), win::VK_RETURN, false);
  EXPECT_EQ(view(0).navigations.back(), "http://127.0.0.1:9/next") << "other schemes are refused";
  EXPECT_EQ(active().address, "http://127.0.0.1:9/next");
}

TEST_F(BrowserWindowTest, NewTabBoxOpensTheTypedAddressAndLosesItsTextOffItsPage) {
  // Marked as opened automatically, which is why the browser tab takes its place instead of being
  // added beside it.
  s().tabs.push_back(TabRecord{.kind = TabKind::NewTab, .auto_new_tab = true});
  s().browser.new_tab.rect = platform::gfx::RectF{800, 200, 1100, 236};
  ASSERT_TRUE(click_new_tab_box(s(), 900, 210));
  for (char32_t c : std::u32string_view(U"127.0.0.1:9")) EXPECT_TRUE(new_tab_box_char(s(), c));
  EXPECT_EQ(new_tab_input(s())->text, "127.0.0.1:9");
  new_tab_box_composition(s(), std::string());  // the input method ends with nothing pending
  EXPECT_TRUE(new_tab_box_key(s(), win::VK_RETURN, false));
  ASSERT_EQ(s().tabs.size(), 1u) << "the automatic new-tab page gives way";
  EXPECT_EQ(s().tabs[0].kind, TabKind::Browser);
  EXPECT_EQ(s().browser.registry.instances.at(0).url, "https://127.0.0.1:9") << "a bare host goes over https";
  EXPECT_TRUE(s().browser.new_tab.text.empty());

  // Focused on a page that is no longer active: the first key drops the box.
  s().browser.new_tab.focused = true;
  // The active tab is a browser tab by now, so this text is a leftover. The key is reported as not
  // handled, letting it go on to where it belongs.
  s().browser.new_tab.text = "x";
  EXPECT_FALSE(new_tab_box_char(s(), U'y'));
  EXPECT_FALSE(s().browser.new_tab.focused);
  EXPECT_TRUE(s().browser.new_tab.text.empty());
}

TEST_F(BrowserWindowTest, ToolbarButtonsDriveTheViewAndLayoutPlacesOnlyTheActiveView) {
  // View bounds are in device pixels. At a scale of 2 the panel's left edge 700 becomes 1400 and
  // the window's right edge 1200 becomes 2400.
  s().display.dpi_scale = 2;
  open_browser_tab(s(), "http://127.0.0.1:9/a");
  settle();
  layout_browser_views(s());
  // Right panel at x 700, top bars 28 (no menu bar height), tab strip 30, bar 42.
  const float top = s().layout.title_bar_height + (s().layout.menu_bar_shown ? s().layout.menu_bar_height : 0);
  // The bottom 16 units belong to the status bar, so the view ends at 784 units, or 1568 pixels.
  const float bottom = 800 - 16;
  EXPECT_TRUE(view(0).visible);
  EXPECT_EQ(view(0).bounds[0], 1400);
  EXPECT_EQ(view(0).bounds[1], static_cast<std::int32_t>((top + 30 + 42) * 2));
  EXPECT_EQ(view(0).bounds[2], 2400);
  EXPECT_EQ(view(0).bounds[3], static_cast<std::int32_t>(bottom * 2));

  // Set by hand in the order of the layout's fields. The clicks at x 720 and 780 fall into the
  // first and third rectangles, which are back and reload.
  s().browser.bar = {true, {708, 65, 736, 93}, {740, 65, 768, 93}, {772, 65, 800, 93}, {808, 66, 1100, 92}};
  view(0).can_go_back = true;
  click_browser_toolbar(s(), 720, 70);
  click_browser_toolbar(s(), 780, 70);
  EXPECT_EQ(view(0).navigations,
            (std::vector<std::string>{"http://127.0.0.1:9/a", "<back>", "<reload>"}));

  // A document tab hides the view; coming back shows it with the same bounds.
  push_tab(s(), TabRecord{});
  layout_browser_views(s());
  EXPECT_FALSE(view(0).visible);
  activate_tab(s(), 0);
  // The view is shown again without its bounds being sent again, because they have not changed
  // since the last layout.
  view(0).bounds[0] = -1;  // a second bounds call would overwrite this
  layout_browser_views(s());
  EXPECT_TRUE(view(0).visible);
  EXPECT_EQ(view(0).bounds[0], -1);

  // Too little height for a page (h ≤ 43) hides every view.
  s().layout.height = top + 16 + 73;
  layout_browser_views(s());
  EXPECT_FALSE(view(0).visible);
}

TEST(BrowserActScript, CommandTable) {
  struct Case {
    std::string argument;
    std::string expected;  // the script, or the error text
    bool ok;
  };
  // The scroll rows fix how numbers are read: the first is x and the second y, with defaults 0 and
  // 600, so "scroll 800" moves sideways by 800 and down by 600. A word that is not a number falls
  // back to its default, a plus sign is accepted and further words are ignored. The command word
  // may be in capitals, and back takes no argument, so its extra word does no harm.
  const std::vector<Case> cases = {
      {"scroll", "(()=>{window.scrollBy(0,600);return 'OK: scrollY='+window.scrollY;})()", true},
      {"scroll 0 -300", "(()=>{window.scrollBy(0,-300);return 'OK: scrollY='+window.scrollY;})()", true},
      {"scroll 800", "(()=>{window.scrollBy(800,600);return 'OK: scrollY='+window.scrollY;})()", true},
      {"scroll abc 100", "(()=>{window.scrollBy(0,100);return 'OK: scrollY='+window.scrollY;})()", true},
      {"SCROLL +5 7 9", "(()=>{window.scrollBy(5,7);return 'OK: scrollY='+window.scrollY;})()", true},
      {"eval document.title", "(()=>{try{const r=(document.title);return typeof r==='string'?r:JSON.stringify(r);}catch(e){return 'ERR: '+e.message;}})()", true},
      {"go", "未知浏览器交互命令: go（支持 click/type/scroll/eval/back/forward/reload）", false},
      {"click", "click 需要 CSS 选择器", false},
      {"type #q", "type 需要 <选择器> <文本>", false},
      {"eval", "eval 需要 JS 表达式", false},
      {"back extra", "(()=>{history.back();return 'OK: back';})()", true},
  };
  for (const Case& c : cases) {
    auto script = browser_act_script(c.argument);
    ASSERT_EQ(script.has_value(), c.ok) << c.argument;
    // For a refused command the error text is compared in place of the script.
    EXPECT_EQ(c.ok ? *script : script.error().message, c.expected) << c.argument;
  }
  // The command is matched without regard to case, while the selector goes into the script
  // unchanged and quoted.
  auto click = browser_act_script("CLICK #submit");
  ASSERT_TRUE(click);
  EXPECT_NE(click->find("document.querySelector(\"#submit\")"), std::string::npos);
  // The first word is the selector and the rest is the text. The extra spaces between them are
  // dropped, and the quotes inside the text are escaped so that they cannot end the script's
  // string early.
  auto type = browser_act_script("type input[name=q]  搜索 \"词\"");
  ASSERT_TRUE(type);
  EXPECT_NE(type->find("e.value=\"搜索 \\\"词\\\"\""), std::string::npos) << *type;
}

TEST_F(BrowserWindowTest, PageReadWaitsForTheLoadExtractsOnceAndAnswersWithThePage) {
  control->answer = [](const std::string&) -> Result<std::string> {
    return std::string(R"({"title":"T","url":"U","text":"abc","entries":[]})");
  };
  // With an empty address the active page would be read, but no tab is open yet, so the probe
  // fails at once.
  const BrowserProbeOutcome none = read_page_probe(s(), "", "c0");
  EXPECT_EQ(none.status, "✕ 读取网页失败：" + std::string(kNoPageToReadText));

  // With an address the probe opens a tab itself and returns before the page has loaded; the
  // answer is collected later.
  const BrowserProbeOutcome read = read_page_probe(s(), "http://127.0.0.1:9/p", "c0");
  EXPECT_TRUE(read.deferred);
  EXPECT_EQ(read.status, "◍ 正在读取网页 `http://127.0.0.1:9/p`");
  ASSERT_EQ(s().browser.pending_probes.size(), 1u);
  EXPECT_TRUE(active().read_pending) << "no view yet: the read waits for the load";
  settle();  // the view arrives and loads; the read runs on that completion
  EXPECT_EQ(view(0).scripts.size(), 1u);
  view(0).handlers.navigation_completed();  // a second completion must not read again
  settle();
  EXPECT_EQ(view(0).scripts.size(), 1u);

  // The current time is passed in, so the test decides how long a probe has waited.
  auto done = collect_browser_probes(s().browser.pending_probes, s().browser.registry, clock_.steady_now());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].ok);
  EXPECT_EQ(browser_probe_answer(done[0]), "[网页内容] http://127.0.0.1:9/p\n标题：T\n地址：U\n正文：\nabc\n");
  EXPECT_FALSE(active().script_result) << "the slot is emptied when taken";
}

TEST_F(BrowserWindowTest, InteractionCompletesFromResultErrorOrTwentySeconds) {
  open_browser_tab(s(), "http://127.0.0.1:9/");
  // The view does not exist yet, so there is nothing to run a script in. The action is refused
  // straight away and not queued.
  EXPECT_EQ(browser_act_probe(s(), "click #a", "c3").status, "✕ 浏览器交互失败：" + std::string(kPageNotReadyText));
  settle();
  control->answer = [](const std::string& script) -> Result<std::string> {
    if (script.find("#bad") != std::string::npos) return fail("ReferenceError: x");
    // The script's answer is itself a quoted JSON string, and the quotes and escapes are kept in
    // the text given to the model.
    return std::string("\"OK: 已点击 \\\"#a\\\"\"");
  };
  auto& pending = s().browser.pending_probes;
  EXPECT_TRUE(browser_act_probe(s(), "click #a", "c3").deferred);
  settle();
  auto done = collect_browser_probes(pending, s().browser.registry, clock_.steady_now());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(browser_probe_answer(done[0]), "[浏览器交互结果] \"OK: 已点击 \\\"#a\\\"\"");

  browser_act_probe(s(), "click #bad", "c3");
  settle();
  done = collect_browser_probes(pending, s().browser.registry, clock_.steady_now());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(browser_probe_answer(done[0]), "[浏览器交互失败] ReferenceError: x");

  // No answer: still open at 19.9 s, the timeout at 20 s.
  control->answer = nullptr;
  browser_act_probe(s(), "back", "c3");
  clock_.advance(std::chrono::milliseconds(19900));
  EXPECT_TRUE(collect_browser_probes(pending, s().browser.registry, clock_.steady_now()).empty());
  // 19900 + 100 = 20000 ms: a wait of exactly 20 seconds already counts as timed out.
  clock_.advance(std::chrono::milliseconds(100));
  done = collect_browser_probes(pending, s().browser.registry, clock_.steady_now());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(browser_probe_answer(done[0]), "[浏览器交互失败] " + std::string(kPageTimeoutText));
}

// A tab has one result slot: actions on it run one after the other, each
// answered by its own script, none by a false time-out.
TEST_F(BrowserWindowTest, ActionsOnOneTabRunInTurnAndEachGetsItsOwnAnswer) {
  open_browser_tab(s(), "http://127.0.0.1:9/");
  settle();
  control->answer = [](const std::string& script) -> Result<std::string> {
    if (script.find("#a") != std::string::npos) return std::string("\"OK: a\"");
    if (script.find("#bad") != std::string::npos) return fail("ReferenceError: x");
    return std::string("\"OK: scrollY=600\"");
  };
  auto& pending = s().browser.pending_probes;
  // All three are accepted at once although one slot can hold one answer; the later two wait in
  // the pending list and their scripts have not been sent.
  for (const char* act : {"click #a", "click #bad", "scroll"}) EXPECT_TRUE(browser_act_probe(s(), act, "c3").deferred);
  EXPECT_EQ(view(0).scripts.size(), 1u) << "the second waits for the first's answer";
  std::vector<std::string> answers;
  // The limit of ten rounds makes a queue that no longer moves fail the test instead of hanging
  // it.
  for (int tick = 0; tick < 10 && answers.size() < 3; ++tick) {
    settle();
    // Three rounds add up to 45 seconds, so the third action would time out if its wait were
    // counted from the moment it was queued. It is counted from the start of its script.
    clock_.advance(std::chrono::seconds(15));  // each waits less than 20 s once started
    for (const auto& f : collect_browser_probes(pending, s().browser.registry, clock_.steady_now(), s().window))
      answers.push_back(browser_probe_answer(f));
  }
  const std::vector<std::string> want = {"[浏览器交互结果] \"OK: a\"", "[浏览器交互失败] ReferenceError: x",
                                         "[浏览器交互结果] \"OK: scrollY=600\""};
  // The answers come in the order of the requests, and the failure in the middle does not stop the
  // one behind it.
  EXPECT_EQ(answers, want);
  EXPECT_EQ(view(0).scripts.size(), 3u);
}

TEST(BrowserResults, PageFormattingTable) {
  struct Case {
    std::string json, expected;
  };
  // Entries are listed with a number, and a missing snippet leaves its line out. Titles and
  // addresses that are not strings count as empty, as does JSON that is not an object. Text that
  // is not JSON is passed on as it is.
  const std::vector<Case> cases = {
      {R"({"title":"T","url":"U","text":"abc"})", "标题：T\n地址：U\n正文：\nabc\n"},
      {R"({"title":"T","url":"U","text":"","entries":[{"title":"A","url":"u1","snippet":"s1"},{"title":"B","url":"u2"}]})",
       "标题：T\n地址：U\n搜索结果：\n1. A\n   u1\n   s1\n2. B\n   u2\n"},
      {R"({"title":"T","url":"U","text":"","entries":[]})", "标题：T\n地址：U\n（未提取到正文内容）\n"},
      {R"({"title":1,"url":null})", "标题：\n地址：\n（未提取到正文内容）\n"},
      {R"([1,2])", "标题：\n地址：\n（未提取到正文内容）\n"},
      {"not json at all", "not json at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_page_extract(c.json), c.expected) << c.json;
  // Text passed on unparsed is limited too: 7000 characters come back as 6000.
  EXPECT_EQ(format_page_extract(std::string(7000, 'x')).size(), 6000u);
}

TEST(BrowserResults, AnswersAreCutAt8000Characters) {
  FinishedBrowserProbe f;
  // Kind 1 selects the interaction wording, which is where the prefix in the expected answer comes
  // from.
  f.probe.kind = 1;
  f.ok = true;
  f.text = std::string(20000, 'y');
  const std::string answer = browser_probe_answer(f);
  // The limit applies to the prefix and the text together, so the cut is made on the joined
  // string.
  EXPECT_EQ(answer, truncate_output("[浏览器交互结果] " + f.text, 8000));
  // The answer may run slightly over 8000, as the comparison allows up to 99 characters more.
  EXPECT_LT(answer.size(), 8100u);
}

TEST_F(BrowserWindowTest, AnswerForAnInactiveConversationIsOnlyNoted) {
  // Two conversations exist and the first is active, while the probe below is asked for by the
  // second. Its answer must go to the one that asked, not to the one on screen.
  s().ai.tabs.resize(2);
  s().ai.tabs[1].id = "conv-b";
  s().ai.active = 0;
  open_browser_tab(s(), "http://127.0.0.1:9/");
  settle();
  control->answer = [](const std::string&) -> Result<std::string> { return std::string("\"OK: back\""); };
  browser_act_probe(s(), "back", "conv-b");
  settle();
  // Pumping returns true because an answer was delivered, and the probe leaves the pending list
  // although its conversation is not active.
  EXPECT_TRUE(pump_browser_results(s()));
  EXPECT_TRUE(s().browser.pending_probes.empty());
  const auto& messages = *s().ai.tabs[1].messages;
  ASSERT_GE(messages.size(), 2u);
  // Two messages are added at the end: a status line and then a note holding the answer, which
  // says that the conversation was not continued by itself.
  EXPECT_EQ(messages[messages.size() - 2].content, "◍ 浏览器交互结果已回传给 AI");
  EXPECT_EQ(messages.back().content, "（该会话未激活，网页内容未自动续跑：[浏览器交互结果] \"OK: back\"）");
}

}  // namespace
