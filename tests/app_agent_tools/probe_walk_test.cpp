// An Agent reply's probes end to end in a main window (fake window, the
// local fake provider, real bash in the terminal): the reply asks to READ a
// file and to VERIFY a command; the program's own executor runs them, the
// file and the command's card appear in the chat, and the next request
// carries the read file ahead of the command's output.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/agent_actions.h"
#include "app/agent_tools/probe_executor.h"
#include "app_chat/chat_fixture.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

constexpr const char* kFirstReply =
    "先读文件，再统计行数。\n"
    "<<<<<<< KELVRA_READ notes.txt\n"
    "<<<<<<< KELVRA_VERIFY wc -l < notes.txt\n";
constexpr const char* kSecondReply = "验证通过：notes.txt 共 2 行。";

class ProbeWalkTest : public ChatWindowTest {
 protected:
  ~ProbeWalkTest() override { server.stop(); }  // the route writes second_body
  ProbeWalkTest() {
    server.route(kChatTarget, [this](const CapturedRequest& req, Responder& out) {
      const bool second = req.body.find("命令: wc -l") != std::string::npos;
      if (second) second_body = req.body;
      out.write(http_head(200, "text/event-stream", std::nullopt));
      out.write(sse_data(delta_json(second ? kSecondReply : kFirstReply)));
      out.write("data: [DONE]\n\n");
    });
    write_file(workspace / "notes.txt", "第一行\n第二行\n");
    s->workspace.root = workspace.path();
    // The continuation takes the settings in effect.
    s->settings.ai_models = {profile};
    s->settings.active_model_id = profile.id;
  }
  TempDir workspace;
  ScopedEnv shell_env{"SHELL", "/bin/bash"};
  std::string second_body;
};

TEST_F(ProbeWalkTest, ReadAndVerifyGoBackToTheModelInOneMessage) {
  send("notes.txt 有几行？");
  ASSERT_TRUE(run_until([&] { return has_message(kSecondReply); })) << "the round never continued";
  EXPECT_TRUE(std::ranges::any_of(*s->ai.messages, [](const ChatMessage& m) {
    return m.content.starts_with("[文件内容] notes.txt\n```\n第一行\n第二行\n");
  }));
  EXPECT_TRUE(has_message("✓ `wc -l < notes.txt` 执行完成，输出：\n```\n2\n```"));
  EXPECT_TRUE(s->layout.bottom_panel_shown);
  const std::size_t read_at = second_body.find("[文件内容] notes.txt");
  const std::size_t run_at = second_body.find("命令: wc -l");
  ASSERT_NE(read_at, std::string::npos) << "the held READ block went with the answer";
  EXPECT_LT(read_at, run_at);
}

}  // namespace
}  // namespace kelvra::test
