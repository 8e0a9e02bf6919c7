// The command dispatcher: every id 1..35 does its one thing, and every id can
// be reached from the menu bar or the palette.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "ai_panel/chat_send.h"
#include "app/commands.h"
#include "app/editor/ai_window_hooks.h"
#include "app/window/lsp_events.h"
#include "app/window/secret_scan.h"
#include "platform/win/fake_window.h"
#include "app/window/app_messages.h"
#include "app/window/update_result.h"
#include "app/window_timers.h"
#include "fake_provider.h"
#include "provider_redirect.h"
#include "update_redirect.h"
#include "tabs_fixture.h"

namespace kelvra::test {
namespace {

class Dispatcher : public ::testing::Test, public TabsTest {
 protected:
  // Goes from the byte to the command and through the dispatcher, as a menu choice does. A byte
  // that is no command fails the test here and nothing is dispatched.
  void run(std::uint8_t id) {
    const auto command = command_from_byte(id);
    ASSERT_TRUE(command);
    dispatch_menu_command(state, *command, state.window);
  }
};

TEST_F(Dispatcher, OnlyOneTo36AreCommands) {
  EXPECT_FALSE(command_from_byte(0));
  EXPECT_FALSE(command_from_byte(37));
  for (std::uint8_t id = 1; id <= 36; ++id) EXPECT_TRUE(command_from_byte(id));
}

TEST_F(Dispatcher, DialogsAndNewWindowsArePostedToTheWindow) {
  const std::vector<std::pair<std::uint8_t, platform::win::UINT>> cases{
      {2, WM_APP_NEW_WINDOW}, {3, WM_APP_OPEN_FILE_DIALOG}, {4, WM_APP_OPEN_FOLDER_DIALOG}, {7, WM_APP_SAVE_AS_DIALOG}};
  push_tab(state, doc("a"));  // "另存为" needs a document to save
  for (const auto& [id, msg] : cases) {
    run(id);
    // The command has to post exactly one message and do no more. Draining also empties the queue
    // for the next case.
    EXPECT_EQ(drain_posted(), std::vector<platform::win::UINT>{msg}) << int(id);
  }
}

TEST_F(Dispatcher, StatusCommands) {
  const std::vector<std::pair<std::uint8_t, std::string>> cases{
      {22, "转到文件功能即将推出"}, {23, "转到行功能即将推出"}, {24, "运行功能即将推出"},
      {25, "调试功能即将推出"},     {33, "正在检查更新..."},     {34, "凯弗拉编辑器 v2026.11.24-1"},
  };
  // "检查更新" runs the program's check at a local fake update server.
  LocalUpdateServer updates;
  updates.server.route("/downloads/latest.json",
                       reply_with(http_response(200, "application/json", kUpToDateManifest)));
  std::vector<std::string> told;
  dialog_hooks().info_box = [&](platform::win::Hwnd, const std::string&, const std::string& t) { told.push_back(t); };
  for (const auto& [id, text] : cases) {
    run(id);
    // Read right after the command, before any message is pumped, so 33 still shows that the check
    // is running. Command 34 then replaces that text.
    EXPECT_EQ(state.status_text, text) << int(id);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Pumping lets the window handle the worker's result while the test waits. The deadline of 30
  // seconds turns a check that hangs into a failure further down.
  while (update_check_running(state) && std::chrono::steady_clock::now() < until) {
    platform::win::pump_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One check, a manual one: its answer is told.
  EXPECT_EQ(updates.server.requests().size(), 1u);
  EXPECT_EQ(told, std::vector<std::string>{"当前已是最新版本（v2026.11.24-1）。"});
}

TEST_F(Dispatcher, FindAndReplaceFlags) {
  push_tab(state, doc("a"));
  run(15);
  EXPECT_TRUE(state.find.shown);
  EXPECT_TRUE(state.find.replace_row_shown);
  EXPECT_EQ(state.find.focused_field, 1);
  // A second 15 takes the replace row away again but leaves the bar open; command 14 is the one
  // that hides and shows the whole bar.
  run(15);
  EXPECT_TRUE(state.find.shown);
  EXPECT_FALSE(state.find.replace_row_shown);
  EXPECT_EQ(state.find.focused_field, 0);
  run(14);
  EXPECT_FALSE(state.find.shown);
  run(14);
  EXPECT_TRUE(state.find.shown);
  EXPECT_EQ(state.find.focused_field, 1);
}

TEST_F(Dispatcher, SelectAll) {
  run(16);  // no tab: nothing shown, nothing selected
  EXPECT_FALSE(selection_counts(state.document.selection));
  push_tab(state, doc("a", "one\nthree"));
  run(16);
  EXPECT_EQ(state.document.selection, (Selection{true, {0, 0}, true, {1, 5}}));
  EXPECT_EQ(state.document.caret, (TextPosition{1, 5}));
}

TEST_F(Dispatcher, Panels) {
  WindowLayout& l = state.layout;
  // The sidebar starts hidden and without width, so that command 17 has to open it.
  l.sidebar_shown = false;
  l.sidebar_width = 0;
  // Usable height below 100: the panel takes it all; above 200: half.
  for (const auto& [height, panel] : {std::pair{124.0f, 80.0f}, std::pair{644.0f, 300.0f}}) {
    l.height = height;
    l.bottom_panel_shown = false;
    run(27);
    EXPECT_TRUE(l.bottom_panel_shown);
    EXPECT_EQ(l.bottom_panel_height, panel);
    EXPECT_TRUE(state.terminal.focused);
    EXPECT_EQ(state.status_text, "终端已打开");
    EXPECT_TRUE(platform::win::fake_timers().armed(state.window, TIMER_ANIMATION));
    run(27);
    EXPECT_FALSE(l.bottom_panel_shown);
    // The height is 0 right after the command, with no frames of the animation run.
    EXPECT_EQ(l.bottom_panel_height, 0);
    EXPECT_FALSE(state.terminal.focused);
    EXPECT_EQ(state.status_text, "终端已关闭");
  }
  run(17);
  // The sidebar slides open, so the test checks the width it is heading for and not the present
  // one.
  ASSERT_TRUE(l.sidebar_slide);
  EXPECT_EQ(l.sidebar_slide->to_width, 200);
  run(18);
  EXPECT_FALSE(l.activity_bar_shown);
  run(19);
  EXPECT_FALSE(l.status_bar_shown);
}

TEST_F(Dispatcher, TabsAndZoom) {
  run(26);
  EXPECT_EQ(titles(), std::vector<std::string>{"沙盒评测"});
  push_tab(state, doc("pic.png"));
  // Set by hand, as the zoom commands work on an image document and no real picture is loaded
  // here.
  state.document.language = LanguageId::Image;
  run(20);
  EXPECT_FLOAT_EQ(state.workbench.image.zoom, 1.1f);
  run(21);
  run(21);
  // The steps are added and not multiplied: 1.1 - 0.1 - 0.1 = 0.9, where dividing by 1.1 twice
  // would give about 0.909.
  EXPECT_FLOAT_EQ(state.workbench.image.zoom, 0.9f);
  push_tab(state, doc("x.md"));
  state.document.language = LanguageId::Markdown;
  run(35);
  EXPECT_TRUE(state.markdown_preview);
}

TEST_F(Dispatcher, OtherFeaturesAreCalled) {
  run(1);
  EXPECT_TRUE(state.new_project.open);
  run(31);  // no display behind the fake window
  EXPECT_TRUE(state.status_text.starts_with("本窗口截图失败：")) << state.status_text;
}

TEST_F(Dispatcher, FixDiagnosticsSendsTheInputWithTheFileAndItsProblemsInAgentMode) {
  // The panel's own worker sends to the local fake.
  FakeProvider server;
  // Set up before anything is sent, so the panel's worker talks to the local server.
  ProviderRedirect redirect{server};
  use_local_model(state.settings);
  push_tab(state, doc("main.py", "print(y)"));
  // The language server's word on the file, as its event reaches the window;
  // another file's problem stays out of this file's request.
  lsp::Diagnostic undefined;
  // Column 6 of print(y) is the y, counted from zero; the request names the problem's start the
  // same way, as 0:6.
  undefined.range = {{0, 6}, {0, 7}};
  undefined.severity = 1;
  undefined.message = "未定义的名字 y";
  lsp::Diagnostic elsewhere = undefined;
  elsewhere.message = "别处的问题";
  apply_posted_lsp_event(state, lsp::event::Diagnostics{"file:///nonexistent/main.py", {undefined}});
  apply_posted_lsp_event(state, lsp::event::Diagnostics{"file:///nonexistent/other.py", {elsewhere}});
  // The command has to switch to agent mode by itself, which the check for the agent's
  // instructions in the body shows.
  state.ai.mode = ConversationMode::Ask;
  state.ai.context_items.clear();  // the command brings its own context

  run(29);  // nothing typed: refused, as the send button is
  EXPECT_EQ(state.status_text, kEmptyInputText);
  state.ai.busy = true;
  state.ai.input = "请修复";
  run(29);
  EXPECT_EQ(state.status_text, kBusyText);

  // The refusal while busy left the typed text in place, so the same input can go out now.
  state.ai.busy = false;
  run(29);
  EXPECT_EQ(state.status_text, "AI 请求已发送");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The request is sent from a worker thread and may arrive later than the command returns.
  while (server.requests().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::vector<CapturedRequest> sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);  // the refused ones sent nothing
  const std::string& body = sent[0].body;  // JSON: line breaks escaped
  EXPECT_NE(body.find("print(y)"), std::string::npos);
  EXPECT_NE(body.find("当前 LSP 诊断：\\n[Error] 0:6 未定义的名字 y\\n"), std::string::npos) << body;
  EXPECT_EQ(body.find("别处的问题"), std::string::npos);
  EXPECT_NE(body.find("【创建 / 整文件替换 / 删除文件】"), std::string::npos) << "agent mode";
  EXPECT_EQ(state.ai.messages->back().content, "请修复");
  EXPECT_TRUE(state.ai.input.empty());
}

TEST_F(Dispatcher, SecretScanReportsIntoTheActiveConversationFromItsWorker) {
  std::vector<platform::win::LPARAM> reports;
  platform::win::FakeWindowConfig config;
  // The window procedure only collects the report's lparam. This keeps the arrival of the message
  // apart from its handling, which the test starts itself. The lparam owns the report, so each one
  // collected is handed to finish_workspace_secret_scan once.
  config.proc = [&](platform::win::Hwnd, platform::win::UINT msg, platform::win::WPARAM,
                    platform::win::LPARAM lparam) -> platform::win::LRESULT {
    if (msg == WM_APP_SECRET_SCAN_DONE) reports.push_back(lparam);
    return 0;
  };
  platform::win::Hwnd window = platform::win::create_fake_window(config);
  // The state gets the new window for this test, and the local keeps the fixture's own until the
  // swap at the end.
  std::swap(state.window, window);
  TempDir ws;
  write_file(ws / ".env", "password = \"s3cr3t-value-9\"\n");
  state.workspace.root = ws.path();
  const std::size_t before = state.ai.messages->size();
  auto wait_for_report = [&] {
    // Gives the scan about 10 seconds, 2000 turns of 5 ms; if it takes longer, the size check
    // after the wait fails.
    for (int i = 0; i < 2000 && reports.empty(); ++i) {
      platform::win::pump_messages();
      if (reports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  run(32);
  EXPECT_EQ(state.status_text, "正在进行安全检查（工作区密钥扫描）…");
  run(32);  // one scan at a time
  EXPECT_EQ(state.status_text, "安全检查正在进行，请稍候");
  wait_for_report();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(state.ai.messages->size(), before) << "nothing lands before the window handles the report";
  // Cleared so that the repaint seen below must come from handling the report.
  state.dirty_rects.full_repaint = false;
  finish_workspace_secret_scan(&state, state.window, reports[0]);
  ASSERT_EQ(state.ai.messages->size(), before + 1);
  const ChatMessage& m = state.ai.messages->back();
  EXPECT_EQ(m.role, MessageRole::Assistant);
  EXPECT_NE(m.content.find(".env"), std::string::npos) << m.content;
  EXPECT_EQ(m.content.find("s3cr3t-value-9"), std::string::npos) << "the value is masked";
  EXPECT_EQ(state.status_text, "安全检查完成（工作区密钥扫描）");
  EXPECT_TRUE(state.dirty_rects.full_repaint);
  run(32);  // done: the next press scans again
  EXPECT_EQ(state.status_text, "正在进行安全检查（工作区密钥扫描）…");
  // The wait returns at once while a report is in the list, so the first one has to be removed
  // before waiting for the second.
  reports.clear();
  wait_for_report();
  ASSERT_EQ(reports.size(), 1u);
  finish_workspace_secret_scan(nullptr, state.window, reports[0]);  // the window went away: freed, nothing else
  // The fixture's window goes back into the state before the one made here is destroyed.
  std::swap(state.window, window);
  platform::win::destroy_window(window);
}

TEST_F(Dispatcher, EveryCommandHasAMenuItemOrAPaletteEntry) {
  std::set<int> reachable;
  // Items with command 0 carry no command and are left out.
  for (const Menu& m : state.menu_bar.menus)
    for (const MenuItem& it : m.items)
      if (it.command) reachable.insert(it.command);
  for (const PaletteCommand& c : state.palette.commands) reachable.insert(c.command);
  std::set<int> all;
  for (int id = 1; id <= 36; ++id) all.insert(id);
  // Comparing the sets for equality also catches an id outside 1 to 36 in a menu or the palette.
  EXPECT_EQ(reachable, all);
  // 34 entries cannot cover 36 commands, so at least two are reached from the menu bar alone.
  ASSERT_EQ(state.palette.commands.size(), 34u);
  EXPECT_EQ(state.palette.commands[30].label, "文件: 退出");
  EXPECT_EQ(state.palette.commands[31].label, "视图: 放大");
  EXPECT_EQ(state.palette.commands[31].command, 20);
  EXPECT_EQ(state.palette.commands[32].accelerator, "Ctrl+-");
}

}  // namespace
}  // namespace kelvra::test
