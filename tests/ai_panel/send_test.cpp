/*
 * These tests call the chat panel's send functions on a fixture panel and check two results: the
 * panel's own state and the requests captured in `requests`. An accepted send leaves the panel
 * busy, and no reply is polled here, so tests that send again first clear `busy` by hand to stand
 * for a finished reply. The panel and its active tab share one message list, which is why checks
 * can go through either. The later tests cover code blocks taken from replies, conversation ids,
 * switching between tabs and detached copies.
 */
#include <gtest/gtest.h>

#include "ai_panel/chat_send.h"
#include "ai_panel/reply_poll.h"
#include "panel_fixture.h"

using namespace kelvra;

namespace {

class Send : public test::PanelFixture {};

}  // namespace

// The steps build on one panel: what a refusal leaves in place is the input of the next attempt,
// so a refusal that cleared something would also break the later steps.
TEST_F(Send, RefusalsChangeNothing) {
  auto p = profile();
  EXPECT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).error(), "输入为空");
  // The one message is the welcome message, so the refused input was not added to the history.
  EXPECT_EQ(panel.messages->size(), 1u);

  panel.images = {{"shot.png", "image/png", "iVBORw0KGgo="}};
  panel.input = "看图";
  EXPECT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).error(),
            "当前模型不支持图片输入：请在模型设置中勾选「多模态（图片）」，或移除已附加的图片");
  EXPECT_EQ(panel.images.size(), 1u);
  EXPECT_EQ(panel.input, "看图");

  // Only the model setting changes; the image and text kept by the refusal are now accepted as
  // they are.
  p.settings.multimodal = true;
  ASSERT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).value(), "请求已提交");
  // The send just accepted left the panel busy, so this text must stay in the box and the request
  // count must stay at 1.
  panel.input = "again";
  EXPECT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).error(), "正在等待上一次回复，请稍后再试");
  EXPECT_EQ(panel.input, "again");
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Send, RequestCarriesPromptHistoryAndImages) {
  auto p = profile();
  p.settings.multimodal = true;
  p.settings.system_prompt = "  x ";
  panel.images = {{"a.png", "image/png", "QUFB"}};
  panel.input = " ";  // a blank is still sent
  // A round count and a plan left from earlier work; a message typed by the user must clear both.
  panel.round_count = 7;
  panel.plan = PlanState{};
  ASSERT_TRUE(submit_input(panel, p, std::string("CTX"), ConversationMode::Ask));
  EXPECT_EQ(panel.round_count, 0u);
  EXPECT_FALSE(panel.plan);
  EXPECT_TRUE(panel.busy);
  EXPECT_FALSE(panel.thinking);
  EXPECT_TRUE(panel.input.empty());
  EXPECT_TRUE(panel.images.empty());
  ASSERT_EQ(panel.messages->size(), 2u);
  // The history keeps the image's file name, while the request checked below carries its media
  // type and data without the name.
  EXPECT_EQ(panel.messages->back().image_names, std::vector<std::string>{"a.png"});

  ASSERT_EQ(requests.size(), 1u);
  const auto& msgs = requests[0].messages;
  ASSERT_EQ(msgs.size(), 2u);  // the welcome message is never sent
  EXPECT_EQ(msgs[0].role, "system");
  // The prompt goes in untrimmed, with both its leading spaces and its trailing one, followed by a
  // blank line and then the project context.
  EXPECT_NE(msgs[0].content.find("\n  x \n\n【项目上下文开始】\nCTX\n"), std::string::npos);
  EXPECT_EQ(msgs[0].content.find("KELVRA_FILE"), std::string::npos);  // Ask mode
  EXPECT_EQ(msgs[1], (RequestMessage{"user", " ", {{"image/png", "QUFB"}}}));
  // The request and the panel hold the same reply slot, which ties the answer to this send.
  EXPECT_EQ(requests[0].slot, panel.reply);
  EXPECT_EQ(panel.tabs[0].messages, panel.messages);  // the tab shares the live list
}

// With no setting, deepseek thinks and custom does not. An explicit false turns it off for
// deepseek, while an explicit true has no effect for kimi.
TEST_F(Send, ThinkingFollowsTheProvider) {
  struct Case {
    std::string provider;
    std::optional<bool> thinking;
    bool expected;
  } cases[] = {{"deepseek", std::nullopt, true}, {"deepseek", false, false}, {"deepseek", true, true},
               {"kimi", true, false}, {"custom", std::nullopt, false}};
  for (const auto& c : cases) {
    auto p = profile(c.provider);
    p.settings.thinking = c.thinking;
    // The previous case's send left the panel busy; without this the next one would be refused.
    panel.busy = false;
    ASSERT_TRUE(send_chat_message(panel, p, "q", ConversationMode::Agent, std::nullopt));
    EXPECT_EQ(panel.thinking, c.expected) << c.provider;
  }
}

TEST_F(Send, RecalledPlaybookEntries) {
  std::vector<std::string> queries;
  panel.services.recall_playbook = [&](std::string_view q) -> std::optional<PlaybookRecall> {
    queries.emplace_back(q);
    // A recall that succeeds but holds nothing must add no system message and record no bullets.
    if (q == "nothing") return PlaybookRecall{};
    return PlaybookRecall{"【经验】a", {"b1", "b2"}};
  };
  auto p = profile();
  ASSERT_TRUE(send_chat_message(panel, p, "nothing", ConversationMode::Agent, std::nullopt));
  // The system prompt and the user's message, with nothing in between.
  EXPECT_EQ(requests.back().messages.size(), 2u);
  EXPECT_TRUE(panel.tabs[0].recalled_bullets.empty());
  panel.busy = false;
  ASSERT_TRUE(send_chat_message(panel, p, "q", ConversationMode::Agent, std::nullopt));
  // The system prompt, the recalled text, the earlier message "nothing" and the new message "q".
  // The recalled text sits directly after the prompt, ahead of the history.
  ASSERT_EQ(requests.back().messages.size(), 4u);
  EXPECT_EQ(requests.back().messages[1], (RequestMessage{"system", "【经验】a", {}}));
  EXPECT_EQ(panel.tabs[0].recalled_bullets, (std::vector<std::string>{"b1", "b2"}));
  // The recall is asked once per send, with the message text as the query.
  EXPECT_EQ(queries, (std::vector<std::string>{"nothing", "q"}));
}

TEST_F(Send, CustomAnswerRouting) {
  auto p = profile();
  // The first number is an index into the messages. Index 1 names none yet, since only the welcome
  // message at index 0 exists.
  panel.custom_answer = std::pair<std::size_t, std::size_t>{1, 0};
  panel.input = "typed";
  // Without the question code the input goes out as a message.
  ASSERT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).value(), "请求已提交");
  EXPECT_FALSE(panel.custom_answer);
  panel.busy = false;
  // A question of the model's answered with blank input: refused, nothing sent.
  panel.messages->push_back(
      make_message(MessageRole::Assistant, "<<<<<<< KELVRA_ASK\n哪个？\n- 甲\n- 乙\n>>>>>>> KELVRA_END_ASK\n"));
  // Now the index points at the assistant message just added, which does hold a question. Blank
  // input is refused here although a blank ordinary message is sent.
  panel.custom_answer = std::pair<std::size_t, std::size_t>{panel.messages->size() - 1, 0};
  panel.input = "  ";
  EXPECT_EQ(submit_input(panel, p, std::nullopt, ConversationMode::Agent).error(), "请先输入自定义回答再发送");
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Send, ContinuationRounds) {
  auto p = profile();
  // One round below the limit of 30: the first continuation takes the count to 30, the second is
  // refused and leaves it there.
  panel.round_count = 29;
  ASSERT_EQ(continue_agent(panel, p, "[终端命令执行结果]\nok", ConversationMode::Agent, {}).value(), "Agent 续跑已提交");
  // The result is kept in the history under the tool role but goes to the model under the user
  // role.
  EXPECT_EQ(panel.messages->back().role, MessageRole::Tool);
  EXPECT_EQ(requests.back().messages.back(), (RequestMessage{"user", "[终端命令执行结果]\nok", {}}));
  EXPECT_EQ(requests.back().messages[0].content.find("【项目上下文开始】"), std::string::npos);
  panel.busy = false;
  EXPECT_EQ(continue_agent(panel, p, "more", ConversationMode::Agent, {}).error(), "已达最大自动执行轮次（30）");
  EXPECT_EQ(panel.round_count, 30u);

  // Refusals after the limit check still spend a round.
  panel.round_count = 0;
  EXPECT_EQ(continue_agent(panel, p, "", ConversationMode::Agent, {}).error(), "工具结果为空");
  panel.busy = true;
  EXPECT_EQ(continue_agent(panel, p, "r", ConversationMode::Agent, {}).error(), "正在等待上一次回复，请稍后再试");
  // The empty result took the count from 0 to 1 and the busy panel took it to 2, while nothing was
  // sent.
  EXPECT_EQ(panel.round_count, 2u);
  EXPECT_EQ(requests.size(), 1u);

  // Screenshots go only to a multimodal model.
  panel.busy = false;
  std::vector<AttachedImage> shot{{"s.png", "image/png", "UE5H"}};
  ASSERT_TRUE(continue_agent(panel, p, "[截图]", ConversationMode::Agent, shot));
  // The continuation itself still goes out; only the image is left off.
  EXPECT_TRUE(requests.back().messages.back().images.empty());
  panel.busy = false;
  p.settings.multimodal = true;
  ASSERT_TRUE(continue_agent(panel, p, "[截图]", ConversationMode::Agent, shot));
  EXPECT_EQ(requests.back().messages.back().images.size(), 1u);
  // The limit in effect is read within 1..200.
  panel.round_limit = 0;
  EXPECT_EQ(effective_round_limit(panel), 1u);
  panel.round_limit = 500;
  EXPECT_EQ(effective_round_limit(panel), 200u);
}

TEST_F(Send, PreparedRequestAndLastReplyOperations) {
  auto p = profile();
  send_prepared_request(panel, p, "SYS", "USER");
  ASSERT_EQ(requests.size(), 1u);
  // Exactly the two given texts: neither the panel's history nor its welcome message is added.
  EXPECT_EQ(requests[0].messages,
            (std::vector<RequestMessage>{{"system", "SYS", {}}, {"user", "USER", {}}}));
  // An empty assistant message is left at the end of the list for the reply text.
  EXPECT_EQ(panel.messages->back(), make_message(MessageRole::Assistant, ""));

  // With a tool message last, setting the assistant text must append a new message instead of
  // rewriting the empty one before it.
  panel.messages->push_back(make_message(MessageRole::Tool, "t"));
  set_last_assistant_text(panel, "new");
  EXPECT_EQ(panel.messages->back().content, "new");
  EXPECT_EQ((*panel.messages)[panel.messages->size() - 2].content, "t");
  EXPECT_EQ(last_assistant_text(panel, 0), "new");
  // There is just one tab here, so index 3 gives no value.
  EXPECT_FALSE(last_assistant_text(panel, 3));

  panel.tabs.push_back(new_conversation_tab("conv-b", "b"));
  push_message_to(panel, 1, "to b");
  push_message_to(panel, 9, "dropped");
  EXPECT_EQ(panel.tabs[1].messages->back().content, "to b");
  // The pushed text is found as the last assistant text, so it was added under the assistant role.
  EXPECT_EQ(last_assistant_text(panel, 1), "to b");
}

// The bodies of a reply's blocks are joined by a newline, without the language tag and carriage
// returns but with their indentation. An unclosed block runs to the end of the text, and an empty
// one counts as no code.
TEST(LastReplyCode, FencedBlocks) {
  struct Case {
    std::string content;
    std::optional<std::string> code;
  } cases[] = {
      {"intro\n```cpp\nint a;\r\n  int b;\n```\nmiddle\n```\nx\n```\n", "int a;\n  int b;\nx"},
      {"```\nunclosed\nlast", "unclosed\nlast"},
      {"no code", std::nullopt},
      {"```\n```", std::nullopt},
  };
  for (const auto& c : cases) {
    // The tool message comes last and has a block of its own, which must be passed over in favour
    // of the assistant's.
    MessageList msgs{make_message(MessageRole::Assistant, c.content), make_message(MessageRole::Tool, "```\nt\n```")};
    EXPECT_EQ(last_reply_code(msgs), c.code) << c.content;
  }
  EXPECT_FALSE(last_reply_code({make_message(MessageRole::User, "```\nx\n```")}));
}

TEST(Conversations, NewPanelAndIds) {
  AiPanel panel = new_ai_panel(std::nullopt, {});
  ASSERT_EQ(panel.tabs.size(), 1u);
  ASSERT_EQ(panel.messages->size(), 1u);
  EXPECT_EQ(panel.messages->front().role, MessageRole::System);
  EXPECT_EQ(panel.mode, ConversationMode::Agent);
  EXPECT_EQ(panel.tabs[0].title, "新对话");
  EXPECT_EQ(panel.round_limit, 30u);
  // Ids made in the same millisecond differ in their counter.
  ManualClock clock{WallTime{std::chrono::milliseconds(1'700'000'000'123)}};
  set_clock_for_tests(&clock);
  std::string a = new_conversation_id(), b = new_conversation_id();
  // The clock is a local object, so the global pointer to it is reset as soon as both ids are
  // made.
  set_clock_for_tests(nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("conv-1700000000123-"));

  // Switching by id: the active id and an unknown id change nothing.
  panel.tabs.push_back(new_conversation_tab("conv-b", "b"));
  panel.input = "draft a";
  EXPECT_FALSE(open_conversation_by_id(panel, panel.tabs[0].id));
  EXPECT_FALSE(open_conversation_by_id(panel, "conv-unknown"));
  EXPECT_EQ(panel.active, 0u);
  EXPECT_TRUE(open_conversation_by_id(panel, "conv-b"));
  EXPECT_EQ(panel.active, 1u);
  EXPECT_EQ(panel.input, "");
  // Switching moves the typed text into the draft of the tab being left and shows the new tab's
  // draft, which is empty.
  EXPECT_EQ(panel.tabs[0].draft, "draft a");
  EXPECT_EQ(panel.messages, panel.tabs[1].messages);

  PlanState plan;
  plan.tasks.resize(5);
  plan.status = {2, 3, 0, 4, 2};
  plan.current = 2;
  auto progress = plan_progress(plan);
  // Done and failed make 4 of the 5 tasks, so one task counts as neither.
  EXPECT_EQ(progress.done, 2u);
  EXPECT_EQ(progress.failed, 2u);
  EXPECT_EQ(progress.total, 5u);
  EXPECT_EQ(display_conversation_mode(ConversationMode::Ask), "Ask");

  // The copy must own its message list; a plain copy of the tab would share it, and clearing it
  // would empty the panel's conversation too.
  ConversationTab copy = detached_copy(panel.tabs[0]);
  copy.messages->clear();
  EXPECT_EQ(panel.tabs[0].messages->size(), 1u);
}
