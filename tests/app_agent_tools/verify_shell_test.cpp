// VERIFY end to end with a real bash in the window's terminal, driven by the
// window's tick: the output between the queue and the marker comes back,
// and a command that outlives the (shortened) limit is stopped while the
// shell lives on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "ai_panel/chat_send.h"
#include "app/agent_tools/probe_executor.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/terminal/terminal_window.h"
#include "app/window/later_hooks.h"
#include "support/test_support.h"
#include "support/tick_until.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

class VerifyShellTest : public ::testing::Test {
 protected:
  VerifyShellTest() {
    reset_later_hooks();
    reset_chat_window_hooks();
    s = std::make_unique<EditorState>();
    s->ai = new_ai_panel();
    s->workspace.root = workspace.path();
    // Nothing is asked of a model: each continuation is refused and says so.
    s->ai.round_count = s->ai.round_limit;
  }
  ~VerifyShellTest() override {
    s.reset();
    reset_chat_window_hooks();
    reset_later_hooks();
  }
  void verify(std::string command) {
    const auto out = execute_probe_markers(*s, {{ProbeKind::Verify, std::move(command)}}, s->ai.tabs[s->ai.active].id);
    ASSERT_TRUE(out.deferred);
  }
  // The chat's card for `command`, once it is there.
  std::optional<std::string> card(std::string_view command) const {
    const std::string head = "✓ `" + std::string(command) + "` 执行完成，输出：\n";
    for (const ChatMessage& m : *s->ai.messages)
      if (m.content.starts_with(head)) return m.content.substr(head.size());
    return std::nullopt;
  }
  bool screen_has(std::string_view text) const {
    const auto& lines = s->terminal.screen.lines;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
  }

  UserDirsSandbox dirs;
  TempDir workspace;
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  std::unique_ptr<EditorState> s;
};

TEST_F(VerifyShellTest, OutputComesBackEvenWhenTheScrollbackIsTrimmed) {
  write_file(workspace / "here.txt", "");
  verify("ls; seq 1 1500");
  EXPECT_TRUE(s->layout.bottom_panel_shown);
  EXPECT_TRUE(later_hooks().pending_work(*s));
  ASSERT_TRUE(tick_until(*s, [&] { return card("ls; seq 1 1500").has_value(); }));
  const std::string shown = *card("ls; seq 1 1500");
  EXPECT_EQ(shown.find("等待命令输出超时"), std::string::npos) << "found, not timed out";
  EXPECT_EQ(shown.find("__KELVRA_DONE_"), std::string::npos) << "the echoed command line is left out";
  EXPECT_NE(shown.find("…（输出过长已截断）"), std::string::npos) << "the card is cut";
  EXPECT_EQ(s->ai.messages->back().content, "（已达最大自动执行轮次（30），如需继续请手动发消息）");

  // Marker 2 after 1, in the shell now running in the workspace.
  verify("cat here.txt; echo fine");
  ASSERT_TRUE(tick_until(*s, [&] { return card("cat here.txt; echo fine").has_value(); }));
  EXPECT_EQ(*card("cat here.txt; echo fine"), "```\nfine\n```") << "the cd line and the echo stay out";
}

TEST_F(VerifyShellTest, ACommandPastTheLimitIsStoppedAndTheShellLivesOn) {
  verify("true");
  ASSERT_TRUE(tick_until(*s, [&] { return card("true").has_value(); }));
  s->verifications.time_limit = 1500ms;

  verify("sleep 600");
  ASSERT_TRUE(tick_until(*s, [&] { return card("sleep 600").has_value(); }, 30s));
  EXPECT_EQ(*card("sleep 600"), "```\n（等待命令输出超时，命令可能仍在执行或已卡住）\n```");
  // The echo behind the command runs only once sleep has ended.
  ASSERT_TRUE(tick_until(*s, [&] { return screen_has("__KELVRA_DONE_2__"); }, 20s)) << "sleep was stopped";

  // A job that ignores SIGTERM gets SIGKILL after the grace.
  verify("bash -c \"trap '' TERM; sleep 600\"");
  ASSERT_TRUE(tick_until(*s, [&] { return card("bash -c \"trap '' TERM; sleep 600\"").has_value(); }, 30s));
  ASSERT_TRUE(tick_until(*s, [&] { return screen_has("__KELVRA_DONE_3__"); }, 20s)) << "killed after the grace";
  EXPECT_TRUE(s->verifications.stopping.empty());

  s->verifications.time_limit = 60s;
  verify("echo alive");
  ASSERT_TRUE(tick_until(*s, [&] { return card("echo alive").has_value(); }));
  EXPECT_TRUE(card("echo alive")->find("alive") != std::string::npos) << "the shell still runs";
  EXPECT_TRUE(s->terminal.running);
}

}  // namespace
}  // namespace kelvra::test
