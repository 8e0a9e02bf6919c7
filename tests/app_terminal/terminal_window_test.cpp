// The terminal inside a window's state with a real /bin/sh: started in the
// workspace, driven by the window's tick, keys sent the way the key
// handlers send them, agent results delivered into the chat, the exit code
// shown, and nothing left behind when the window goes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "ai_panel/ai_panel.h"
#include "app/editor/ai_window_hooks.h"
#include "ai_panel/chat_send.h"
#include "app/editor/agent_exec.h"
#include "app/editor_state.h"
#include "app/render/agent_sidebar.h"
#include "app/render/damage.h"
#include "app/window/chat_sidebar_press.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "app/window/later_hooks.h"
#include "base/log.h"
#include "platform/gfx/recording_target.h"
#include "platform/os/pty.h"
#include "platform/win/messages.h"
#include "support/test_support.h"
#include "support/tick_until.h"
#include "terminal_fixture.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;
namespace win = platform::win;

class TerminalWindowTest : public ::testing::Test {
 protected:
  TerminalWindowTest() {
    reset_later_hooks();
    reset_chat_window_hooks();
    s = std::make_unique<EditorState>();
    s->workspace.root = workspace.path();
    s->ai = new_ai_panel();
    s->layout.bottom_panel_shown = true;
    s->layout.bottom_panel_height = 200;
    s->terminal.focused = true;
  }
  ~TerminalWindowTest() override {
    s.reset();
    reset_chat_window_hooks();
    reset_later_hooks();
  }

  template <class F>
  bool pump_until(F done, std::chrono::seconds limit = 60s) {
    return tick_until(*s, done, limit);
  }
  void start() {
    ensure_terminal_shell(*s);
    ASSERT_TRUE(pump_until([&] { return s->terminal.conpty && !s->terminal.line_input; }));
  }
  void type(std::string_view text) {
    for (char c : text) terminal_send_char(s->terminal, static_cast<unsigned char>(c));
    ASSERT_TRUE(terminal_edit_key(*s, win::VK_RETURN));
  }
  // A line of output: typed ahead of the shell's prompt, the prompt is
  // printed in front of it.
  bool has_line(std::string_view text) const {
    const auto& lines = s->terminal.screen.lines;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line == text || line.ends_with("$ " + std::string(text)) || line.ends_with("# " + std::string(text));
    });
  }
  bool bottom_panel_damaged() const {
    return std::any_of(s->dirty_rects.rects.begin(), s->dirty_rects.rects.end(),
                       [](const DirtyRect& r) { return r.region_kind == 8; });
  }

  UserDirsSandbox dirs;
  TempDir workspace;
  ScopedEnv shell_env{"SHELL", "/bin/sh"};
  std::unique_ptr<EditorState> s;
};

TEST_F(TerminalWindowTest, TheShellStartsInTheWorkspaceAndTypedLinesRun) {
  EXPECT_FALSE(later_hooks().pending_work(*s));
  ensure_terminal_shell(*s);
  EXPECT_TRUE(later_hooks().pending_work(*s));
  // Typed while the shell starts: echoed locally, run once it is ready.
  type("echo early");
  const std::string prompt = workspace.path().string() + "$ ";
  EXPECT_EQ(s->terminal.screen.lines, (std::deque<std::string>{prompt + "echo early", prompt}));
  ASSERT_TRUE(pump_until([&] { return has_line("early"); }));

  clear_dirty_rects(s->dirty_rects);
  type("echo hello; pwd");
  ASSERT_TRUE(pump_until([&] { return has_line("hello"); }));
  ASSERT_TRUE(pump_until([&] { return has_line(std::filesystem::canonical(workspace.path()).string()); }));
  EXPECT_TRUE(bottom_panel_damaged());
  // Back at its prompt the shell is no work for the tick.
  EXPECT_TRUE(pump_until([&] { return !later_hooks().pending_work(*s); }));
}

TEST_F(TerminalWindowTest, RelayedKeysReachTheShellOnlyWhileItHasTheKeyboard) {
  start();
  s->terminal.focused = false;
  later_hooks().send_hook_key_to_terminal(*s, "echo unfocused\r");
  s->terminal.focused = true;
  later_hooks().send_hook_key_to_terminal(*s, "echo focused\r");
  ASSERT_TRUE(pump_until([&] { return has_line("focused"); }));
  EXPECT_FALSE(has_line("unfocused"));
}

TEST_F(TerminalWindowTest, AgentResultsReachTheConversationAndARefusedRoundIsSaid) {
  // The round limit is spent, so nothing is asked of a model: the refusal
  // is what the conversation shows.
  s->ai.round_count = s->ai.round_limit;
  ensure_terminal_shell(*s);
  queue_agent_command(s->terminal, "printf 'a\\nb\\n'", s->ai.tabs[s->ai.active].id, steady_now());
  const auto& messages = *s->ai.messages;
  const std::size_t before = messages.size();
  ASSERT_TRUE(pump_until([&] { return messages.size() >= before + 2; }));
  EXPECT_EQ(messages[before].content, "✓ `printf 'a\\nb\\n'` 执行完成，输出：\n```\na\nb\n```");
  EXPECT_EQ(messages[before + 1].content, "（已达最大自动执行轮次（30），如需继续请手动发消息）");
  EXPECT_TRUE(s->dirty_rects.full_repaint);
  EXPECT_TRUE(s->terminal.pending_runs.empty());
}

// Conversations are closed from the sidebar while their commands run: a
// result reaches the conversation that ran the command wherever its tab has
// moved, and one whose conversation is gone is dropped and logged.
TEST_F(TerminalWindowTest, AgentResultsFollowTheirConversationWhenOtherTabsClose) {
  TempDir logs;
  log::shutdown_for_tests();
  ASSERT_TRUE(log::init({.dir = logs.path(), .filter = "warn", .to_stdout = false}));
  s->render = std::move(*new_render_context());
  auto rec = std::make_shared<platform::gfx::RecordingRenderTarget>();
  s->render.target.target = rec;
  // A press on the close button the sidebar drew for tab `i`.
  const auto close_tab = [&](std::size_t i) {
    rec->begin_draw();
    draw_agent_sidebar(*s, *rec, frame_regions(*s).sidebar);
    rec->end_draw();
    for (const auto& b : s->agent_sidebar.close_buttons)
      if (b.tab == i) return click_ai_panel(win::Hwnd::None, *s, b.rect.x + 2, b.rect.y + 2);
    return false;
  };
  AiPanel& p = s->ai;
  for (const char* title : {"B", "C"}) {
    sync_active_conversation(p);
    p.tabs.push_back(new_conversation_tab(new_conversation_id(), title));
    load_tab_into_panel(p, p.tabs.size() - 1);
  }
  const std::string b = p.tabs[1].id, c = p.tabs[2].id;
  const auto said = [&](const std::string& id, std::string_view text) {
    const auto index = conversation_index(p, id);
    if (!index) return false;
    const MessageList& m = *index == p.active ? *p.messages : *p.tabs[*index].messages;
    return std::ranges::any_of(m, [&](const ChatMessage& x) { return x.content.find(text) != std::string::npos; });
  };

  // B's reply ran a command; the tab left of B closes before it ends.
  queue_terminal_commands(*s, {"sleep 0.3; echo from-b"}, 1, true);
  ASSERT_TRUE(close_tab(0));
  ASSERT_EQ(p.tabs[0].id, b);
  ASSERT_TRUE(pump_until([&] { return s->terminal.pending_runs.empty(); }));
  EXPECT_TRUE(said(b, "✓ `sleep 0.3; echo from-b` 执行完成"));
  EXPECT_FALSE(said(c, "from-b")) << "never into the conversation that took B's place";
  EXPECT_EQ(p.messages->back().role, MessageRole::System) << "C was not continued";

  // C's command outlives C.
  queue_terminal_commands(*s, {"sleep 0.3; echo from-c"}, p.active, true);
  ASSERT_TRUE(close_tab(p.active));
  ASSERT_TRUE(pump_until([&] { return s->terminal.pending_runs.empty(); }));
  EXPECT_FALSE(said(b, "from-c"));
  log::flush();
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(logs.path())) logged += read_file(e.path());
  log::shutdown_for_tests();
  EXPECT_NE(logged.find("结果所属的会话已关闭，已丢弃"), std::string::npos) << logged;
  EXPECT_NE(logged.find(c), std::string::npos);
}

TEST_F(TerminalWindowTest, ExitShowsTheCodeAndWindowCloseLeavesNoProcess) {
  start();
  type("exit 3");
  ASSERT_TRUE(pump_until([&] { return !s->terminal.running; }));
  EXPECT_EQ(s->terminal.screen.lines.back(), "[进程已退出，退出码: 0x00000003]");
  EXPECT_FALSE(later_hooks().pending_work(*s));

  // The restart starts a fresh shell.
  start();
  const std::vector<pid_t> shells = child_processes();
  ASSERT_EQ(shells.size(), 1u);
  const pid_t shell = shells[0];
  type("trap '' HUP; sleep 100");
  ASSERT_TRUE(pump_until([&] { return platform::os::session_members(shell).size() == 2; }, 30s));
  later_hooks().shutdown_terminal(*s);
  EXPECT_TRUE(platform::os::session_members(shell).empty());
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(s->terminal.running);
  EXPECT_FALSE(s->terminal.conpty);
  EXPECT_TRUE(s->terminal.screen.lines.empty());
  EXPECT_FALSE(later_hooks().pending_work(*s));
}

TEST(TerminalKeys, WheelScrollsThreeLinesPerNotchWithinTheHistory) {
  TerminalSession t = new_terminal_session();
  for (int i = 0; i < 10; ++i) t.screen.lines.push_back("l");
  struct Step {
    std::int32_t delta;
    std::uint64_t offset;
    bool moved;
  };
  const Step steps[] = {{120, 3, true}, {60, 6, true},  {240, 10, true}, {120, 10, false},
                        {-120, 7, true}, {-1000, 0, true}, {-120, 0, false}};
  for (const Step& step : steps) {
    EXPECT_EQ(terminal_scroll_by_wheel(t, step.delta), step.moved) << step.delta;
    EXPECT_EQ(t.scroll_offset, step.offset) << step.delta;
  }
}

TEST(TerminalKeys, EditingKeysByMode) {
  TerminalTest tt;
  auto s = std::make_unique<EditorState>();
  // Not focused: the key is someone else's.
  EXPECT_FALSE(terminal_edit_key(*s, win::VK_LEFT));
  s->terminal.focused = true;
  EXPECT_FALSE(terminal_edit_key(*s, win::VK_PRIOR));  // PgUp is not a terminal key

  ensure_terminal_shell(s->terminal, tt.launcher, std::filesystem::path("/w"));
  ASSERT_TRUE(s->terminal.line_input);
  for (std::uint32_t vk : {win::VK_LEFT, win::VK_TAB, win::VK_DELETE, win::VK_HOME})
    EXPECT_TRUE(terminal_edit_key(*s, vk));
  EXPECT_EQ(s->terminal.queued_input, "\x1b[D\t\x1b[3~\x1b[H");
  EXPECT_EQ(s->terminal.screen.lines.back(), "/w$ \t");  // only the Tab is echoed
  terminal_interrupt(s->terminal);
  EXPECT_EQ(s->terminal.queued_input.back(), '\x03');
  EXPECT_EQ(s->terminal.screen.lines.back(), "/w$ ");

  struct Case {
    PtyKind kind;
    std::uint32_t vk;
    std::string bytes;
  };
  const Case cases[] = {
      {PtyKind::PseudoTerminal, win::VK_RETURN, "\r"}, {PtyKind::Pipes, win::VK_RETURN, "\n"},
      {PtyKind::PseudoTerminal, win::VK_END, "\x1b[F"}, {PtyKind::PseudoTerminal, win::VK_UP, "\x1b[A"},
      {PtyKind::PseudoTerminal, win::VK_RIGHT, "\x1b[C"}, {PtyKind::PseudoTerminal, win::VK_DOWN, "\x1b[B"},
      {PtyKind::PseudoTerminal, win::VK_BACK, "\x7f"},  {PtyKind::PseudoTerminal, win::VK_TAB, "\t"},
  };
  for (const Case& c : cases) {
    auto shell = std::make_shared<FakeShellState>();
    shell->kind = c.kind;
    s->terminal.line_input = false;
    s->terminal.conpty.emplace(std::make_unique<FakeShell>(shell), std::jthread{});
    s->terminal.scroll_offset = 4;
    EXPECT_TRUE(terminal_edit_key(*s, c.vk));
    EXPECT_EQ(shell->writes, std::vector<std::string>{c.bytes}) << c.vk;
    if (c.vk == win::VK_RETURN) EXPECT_EQ(s->terminal.scroll_offset, 0u);
    drop_pty_session(s->terminal.conpty);
  }
}

}  // namespace
}  // namespace kelvra::test
