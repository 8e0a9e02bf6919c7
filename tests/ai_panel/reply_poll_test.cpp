/*
 * Plays both ends of a reply on one thread: a test sends, writes pieces into the slot as a worker
 * would, then polls, which moves them into the conversation and closes the request once done or an
 * error is seen. No worker thread runs and the clock moves only when told to, so thinking times
 * and timeouts come out exact. Tests with a second tab cover poll_all_replies, which also serves
 * conversations in the background, and reply_action, which turns an ended reply into running,
 * salvaging or doing nothing. A conversation must be synced into its tab before another tab is
 * loaded.
 */
#include <gtest/gtest.h>

#include "ai_panel/chat_send.h"
#include "ai_panel/reply_poll.h"
#include "panel_fixture.h"

using namespace kelvra;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Shortens the round of send, write and poll. The helpers look up the panel's state at each call,
// so after a new send they reach the new request's slot and message.
class Poll : public test::PanelFixture {
 protected:
  void send(std::string text = "q", ConversationMode mode = ConversationMode::Agent) {
    ASSERT_TRUE(send_chat_message(panel, profile(), std::move(text), mode, std::nullopt));
  }
  // Besides running f under the slot's lock, this marks first_data, which is what keeps
  // reply_timed_out from firing.
  void writes(std::function<void(ReplyState&)> f) { worker_writes(*panel.reply, f); }
  const ChatMessage& last() const { return panel.messages->back(); }
};

}  // namespace

TEST_F(Poll, ReasoningThenContentMeasuresTheThinking) {
  send();
  writes([](ReplyState& s) { s.reasoning = "let me "; });
  EXPECT_EQ(poll_active_reply(panel), PollResult::Nothing);
  // Assigning instead of appending is enough, because the poll before it took the first piece out
  // of the slot. The message, not the slot, collects the whole text.
  writes([](ReplyState& s) { s.reasoning = "think"; });
  clock.advance(milliseconds(1500));
  EXPECT_EQ(poll_active_reply(panel), PollResult::Nothing);
  EXPECT_EQ(last().reasoning, "let me think");
  EXPECT_TRUE(last().reasoning_started_ms);
  clock.advance(milliseconds(1000));
  writes([](ReplyState& s) {
    s.content = "answer";
    s.done = true;
  });
  EXPECT_EQ(poll_active_reply(panel), PollResult::Finished);
  EXPECT_EQ(last().content, "answer");
  // 1500 ms before the second poll plus 1000 ms before the one that sees content. Later pieces of
  // reasoning do not restart the count.
  EXPECT_EQ(last().reasoning_ms, 2500u);
  EXPECT_FALSE(last().reasoning_started_ms);
  EXPECT_TRUE(last().reasoning_collapsed);
  EXPECT_FALSE(panel.busy);
  // The message a new panel starts with, the question and the reply: three polls filled one
  // message.
  EXPECT_EQ(panel.messages->size(), 3u);
}

TEST_F(Poll, EndingsOfAReply) {
  // A notice is a message of its own after whatever text arrived. When several endings are set at
  // once the error wins: "part" with both an error and a truncation gives Failed, and no
  // truncation notice.
  struct Case {
    const char* name;
    std::function<void(ReplyState&)> write;
    PollResult result;
    std::vector<std::string> tail;  // contents of the messages after the user's
  } cases[] = {
      {"reasoning only moves into the content",
       [](ReplyState& s) { s.reasoning = " only thoughts "; s.done = true; }, PollResult::Finished,
       {" only thoughts "}},
      {"error with done gives only the error",
       [](ReplyState& s) { s.content = "part"; s.error = "[API 错误] 请求失败\n\n"; s.done = true; s.truncation = "length"; },
       PollResult::Failed, {"part", "[API 错误] 请求失败\n\n"}},
      {"active truncation points at the button",
       [](ReplyState& s) { s.content = "abc"; s.truncation = "length"; s.done = true; }, PollResult::Truncated,
       {"abc", "[警告] 输出已被截断（原因：length）。点击下方按钮继续生成。"}},
      {"an empty reply is a failure",
       [](ReplyState& s) { s.done = true; }, PollResult::Failed, {"[错误] 模型返回了空回复，未执行任何操作"}},
      {"blank content and reasoning is empty too",
       [](ReplyState& s) { s.content = "  "; s.reasoning = "\n"; s.done = true; }, PollResult::Failed,
       {"  ", "[错误] 模型返回了空回复，未执行任何操作"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bait for the empty-reply cases: an ending that looked for text before its own request would
    // find this reply and not report a failure.
    panel.messages->push_back(make_message(MessageRole::Assistant, "an earlier reply"));
    send();
    // Taken after the send, so the tail starts behind the user's message and holds only what the
    // poll added.
    const std::size_t first = panel.messages->size();
    writes(c.write);
    EXPECT_EQ(poll_active_reply(panel), c.result);
    std::vector<std::string> tail;
    for (std::size_t i = first; i < panel.messages->size(); ++i) tail.push_back((*panel.messages)[i].content);
    EXPECT_EQ(tail, c.tail);
    EXPECT_FALSE(panel.busy);
    EXPECT_EQ(panel.truncated, c.result == PollResult::Truncated);
  }
  // The reasoning moved into the content leaves no reasoning section.
  panel.messages->clear();
  send();
  writes([](ReplyState& s) { s.reasoning = "r"; s.done = true; });
  poll_active_reply(panel);
  EXPECT_FALSE(last().reasoning);
  EXPECT_FALSE(last().reasoning_collapsed);
}

TEST_F(Poll, BackgroundConversationKeepsStreaming) {
  send("background question");
  // Stores the running request in tab 0 before tab 1 takes over the panel; the check of bg.busy
  // below relies on it.
  sync_active_conversation(panel);
  panel.tabs.push_back(new_conversation_tab("conv-two", "two"));
  load_tab_into_panel(panel, 1);
  // Taken after the push_back, since growing the list may move its elements and leave an earlier
  // reference dangling.
  ConversationTab& bg = panel.tabs[0];
  ASSERT_TRUE(bg.busy);
  worker_writes(*bg.reply, [](ReplyState& s) { s.content = "chunk"; });
  auto outcomes = poll_all_replies(panel);
  // Only replies that ended are listed. The chunk is still merged into its conversation, as the
  // next check shows.
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(bg.messages->back().content, "chunk");
  worker_writes(*bg.reply, [](ReplyState& s) { s.content = "+"; s.truncation = "max_tokens"; s.done = true; });
  outcomes = poll_all_replies(panel);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].index, 0u);
  EXPECT_EQ(outcomes[0].result, PollResult::Truncated);
  // The text of the whole reply, joined over both polls, not just the last piece.
  EXPECT_EQ(outcomes[0].reply_text, "chunk+");
  EXPECT_EQ(bg.messages->back().content, "[警告] 输出已被截断（原因：max_tokens）。发送\"继续\"以继续生成。");
  EXPECT_FALSE(bg.busy);
  // A background truncation is never run, whatever the active conversation's plan.
  EXPECT_EQ(reply_action(panel, outcomes[0], true), ReplyAction::None);
}

TEST_F(Poll, PumpListsActiveFirstAndOnlyAgentRepliesRun) {
  send("first");
  sync_active_conversation(panel);
  panel.tabs.push_back(new_conversation_tab("conv-two", "two"));
  load_tab_into_panel(panel, 1);
  send("second");
  ConversationTab& bg = panel.tabs[0];
  // The background reply breaks off inside a file block and fails, which leaves text worth
  // salvaging.
  worker_writes(*bg.reply, [](ReplyState& s) {
    s.content = "<<<<<<< KELVRA_FILE a.txt\n=======";
    s.error = "[网络错误]";
    s.done = true;
  });
  writes([](ReplyState& s) { s.content = "done"; s.truncation = "length"; s.done = true; });
  auto outcomes = poll_all_replies(panel);
  ASSERT_EQ(outcomes.size(), 2u);
  // The active conversation comes first although its tab index is higher.
  EXPECT_EQ(outcomes[0].index, 1u);
  EXPECT_EQ(outcomes[1].index, 0u);
  EXPECT_EQ(outcomes[1].result, PollResult::Failed);
  // The failed background reply is salvaged from its own request's text.
  EXPECT_EQ(outcomes[1].reply_text, "<<<<<<< KELVRA_FILE a.txt\n=======");
  EXPECT_EQ(reply_action(panel, outcomes[1], false), ReplyAction::Salvage);
  // This outcome is a truncated one, so the last argument decides: with false it is left alone,
  // with true it runs.
  EXPECT_EQ(reply_action(panel, outcomes[0], false), ReplyAction::None);
  EXPECT_EQ(reply_action(panel, outcomes[0], true), ReplyAction::Execute);
  // Edits a copy of the outcome to try a finished Ask reply without sending another request. Even
  // with the last argument true, nothing runs.
  auto ask = outcomes[0];
  ask.mode = ConversationMode::Ask;
  ask.result = PollResult::Finished;
  EXPECT_EQ(reply_action(panel, ask, true), ReplyAction::None);
  // A failure before any text of this request: nothing to salvage, never an older message.
  PollOutcome bare{0, PollResult::Failed, ConversationMode::Agent, std::nullopt};
  EXPECT_EQ(reply_action(panel, bare, false), ReplyAction::None);
  // An idle pump does nothing.
  EXPECT_TRUE(poll_all_replies(panel).empty());
}

TEST_F(Poll, ToolMessageStartsANewReplyAndPoisonedSlotGivesNothing) {
  // The request adds a Tool message, which is the newest one when the first piece arrives. The
  // poll has to open an Assistant message instead of appending to it.
  ASSERT_TRUE(continue_agent(panel, profile(), "[文件内容]\nx", ConversationMode::Agent, {}));
  writes([](ReplyState& s) { s.content = "next"; });
  poll_active_reply(panel);
  EXPECT_EQ(last().role, MessageRole::Assistant);
  EXPECT_EQ((*panel.messages)[panel.messages->size() - 2].role, MessageRole::Tool);

  try {
    auto l = panel.reply->lock();
    l->content = "hidden";
    l->done = true;
    // Throwing while the lock is held poisons the slot during unwinding. The poll then ignores
    // both the text and done, so the request stays busy until it is stopped.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(poll_active_reply(panel), PollResult::Nothing);
  EXPECT_TRUE(panel.busy);
  EXPECT_FALSE(reply_timed_out(panel));
  // The next request gets a slot it can use.
  stop_reply(panel);
  ASSERT_TRUE(send_chat_message(panel, profile(), "again", ConversationMode::Agent, std::nullopt));
  EXPECT_FALSE(panel.reply->lock().poisoned());
}

// A notice that lands in the conversation after the request went out (a
// refused round, a command's card) is never the start of the reply: the
// reply is a message of its own, and keeps growing in place after another notice.
TEST_F(Poll, ANoticeAfterTheRequestStaysApartFromTheReply) {
  ASSERT_TRUE(continue_agent(panel, profile(), "[终端命令执行结果]\n命令: a", ConversationMode::Agent, {}));
  push_message_to(panel, panel.active, "（正在等待上一次回复，请稍后再试，如需继续请手动发消息）");
  writes([](ReplyState& s) { s.content = "第一段，"; });
  poll_active_reply(panel);
  push_message_to(panel, panel.active, "✓ `b` 执行完成，输出：\n```\nb\n```");
  writes([](ReplyState& s) {
    s.content = "第二段";
    s.done = true;
  });
  EXPECT_EQ(poll_active_reply(panel), PollResult::Finished);
  std::vector<std::string> contents;
  for (const ChatMessage& m : *panel.messages) contents.push_back(m.content);
  // The tool message and what came before it are left out of the comparison.
  const std::vector<std::string> tail(contents.end() - 3, contents.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"（正在等待上一次回复，请稍后再试，如需继续请手动发消息）", "第一段，第二段",
                                            "✓ `b` 执行完成，输出：\n```\nb\n```"}));
}

TEST_F(Poll, WatchdogOnTheFirstData) {
  send();
  // The limit itself is still in time: 30 s passes, 31 s does not.
  clock.advance(seconds(30));
  EXPECT_FALSE(reply_timed_out(panel));
  clock.advance(seconds(1));
  EXPECT_TRUE(reply_timed_out(panel));
  stop_reply(panel);
  EXPECT_FALSE(reply_timed_out(panel));  // fires once: the stop clears busy
  EXPECT_TRUE(panel.cancel_flag->load());

  // Thinking mode waits 180 s.
  ASSERT_TRUE(send_chat_message(panel, profile("deepseek"), "q", ConversationMode::Agent, std::nullopt));
  // The stop above raised the cancel flag. A new request has to start with it lowered, or its
  // worker would count as cancelled from the beginning.
  EXPECT_FALSE(panel.cancel_flag->load());
  clock.advance(seconds(180));
  EXPECT_FALSE(reply_timed_out(panel));
  clock.advance(seconds(1));
  EXPECT_TRUE(reply_timed_out(panel));
  stop_reply(panel);

  // Once any data arrived it never fires.
  send();
  writes([](ReplyState& s) { s.reasoning = "…"; });
  clock.advance(seconds(3600));
  EXPECT_FALSE(reply_timed_out(panel));
}

TEST_F(Poll, StopKeepsWhatArrived) {
  send();
  writes([](ReplyState& s) { s.reasoning = "thinking"; });
  poll_active_reply(panel);
  clock.advance(milliseconds(700));
  // Still in the slot when the stop comes, so it never reaches the message: the reasoning stays
  // "thinking", while the time runs on to the stop at 700 ms.
  writes([](ReplyState& s) { s.reasoning = " more"; });
  stop_reply(panel);
  EXPECT_FALSE(panel.busy);
  EXPECT_EQ(last().reasoning, "thinking");
  EXPECT_EQ(last().reasoning_ms, 700u);
  EXPECT_TRUE(panel.reply->lock()->done);
  EXPECT_EQ(poll_active_reply(panel), PollResult::Nothing);  // not polled again
}

TEST_F(Poll, AutoTitleTakes18Characters) {
  // Twenty characters between spaces. The spaces are trimmed before counting, and the cut is by
  // characters: 18 of them here are 54 bytes.
  send("  一二三四五六七八九十一二三四五六七八九十  ");
  auto_title(panel);
  EXPECT_EQ(panel.tabs[0].title, "一二三四五六七八九十一二三四五六七八");
  panel.tabs[0].title = "named";
  // A title that was already given is left alone.
  auto_title(panel);
  EXPECT_EQ(panel.tabs[0].title, "named");
}

TEST_F(Poll, WorkerThatCannotStartEndsTheRequest) {
  // The launcher returns false, as when no thread can be started. The send itself still succeeds;
  // the failure travels through the slot, so the ordinary poll reports it and clears busy.
  panel.services.spawn_chat = [](AiSettings s, std::vector<RequestMessage> m, ReplySlotHandle slot, CancelFlag c) {
    return spawn_chat_worker(std::move(s), std::move(m), std::move(slot), std::move(c), {},
                             [](std::string, std::function<void()>) { return false; });
  };
  send();
  EXPECT_EQ(poll_active_reply(panel), PollResult::Failed);
  EXPECT_EQ(last().content, "[系统错误] 无法启动 AI 请求线程，请稍后重试");
  EXPECT_FALSE(panel.busy);
}
