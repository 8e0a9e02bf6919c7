// The panel against the local HTTPS fake provider with the real request worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/ai_fixture.h"
#include "ai/chat_worker.h"
#include "ai_panel/chat_send.h"
#include "ai_panel/reply_poll.h"
#include "provider_redirect.h"

namespace kelvra {
namespace {

using namespace test;
using std::chrono::milliseconds;

// No services are passed to new_ai_panel here, unlike in PanelFixture, so sends run on a real
// worker and results arrive in real time. Tests must therefore poll until something happens
// instead of expecting it after a single call.
class PanelProvider : public ProviderFixture {
 protected:
  // Members are destroyed in reverse order, so the redirect is declared before the panel to
  // outlive it.
  ProviderRedirect redirect{server};  // the panel's own worker reaches the fake
  AiPanel panel;
  AiModelProfile profile;

  PanelProvider() {
    panel = new_ai_panel(std::nullopt);
    profile.settings = settings();
  }

  void send(std::string text) {
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(send_chat_message(panel, profile, std::move(text), ConversationMode::Agent, std::nullopt).value(),
              "请求已提交");
  }

  // Ticks until the active reply ends (or 20 s pass).
  PollResult until_ended() {
    // Uses the real steady clock, not the injected one, so the deadline still runs out in a test
    // that holds a ManualClock still.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      PollResult r = poll_active_reply(panel);
      if (r != PollResult::Nothing) return r;
      std::this_thread::sleep_for(milliseconds(2));
    }
    ADD_FAILURE() << "the reply never ended";
    return PollResult::Nothing;
  }

  const ChatMessage& last() const { return panel.messages->back(); }
};

TEST_F(PanelProvider, ReplySplitAtOddOffsetsStreamsIn) {
  // Reasoning and content each come in two deltas, so the checks below also prove that the pieces
  // are joined in order.
  std::string body = sse_data(delta_json("", "先想")) + sse_data(delta_json("", "一想")) + sse_data(delta_json("你好，")) +
                     sse_data(delta_json("世界😀")) + "data: [DONE]\n\n";
  std::vector<std::size_t> cuts;
  for (std::size_t i = 7; i < body.size(); i += 13) cuts.push_back(i);  // through events and characters alike
  server.route(kChatTarget, stream_with(body, cuts));
  send("打个招呼");
  EXPECT_EQ(until_ended(), PollResult::Finished);
  EXPECT_EQ(last().content, "你好，世界😀");
  EXPECT_EQ(last().reasoning, "先想一想");
  EXPECT_TRUE(last().reasoning_ms);
  EXPECT_FALSE(panel.busy);
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("打个招呼"), std::string::npos);
}

TEST_F(PanelProvider, StopAndResendNeverMixesReplies) {
  server.route(kChatTarget, stalls_unless("second", sse_data(delta_json("OLD-A ")), milliseconds(800),
                                              sse_data(delta_json("OLD-B")) + "data: [DONE]\n\n",
                                              sse_data(delta_json("NEW")) + "data: [DONE]\n\n"));
  send("first");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The stop must come after part of the old reply is on screen, otherwise there would be nothing
  // to mix. The loop may also end by timeout, hence the ASSERT after it.
  while (last().content != "OLD-A " && std::chrono::steady_clock::now() < until) {
    poll_active_reply(panel);
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_EQ(last().content, "OLD-A ");
  stop_reply(panel);
  send("second");
  EXPECT_EQ(until_ended(), PollResult::Finished);
  EXPECT_EQ(last().content, "NEW");
  // The first worker wakes after its pause: nothing of it reaches the slot.
  std::this_thread::sleep_for(milliseconds(1200));
  // Polling has already moved NEW out of the slot, so text found here could only be a late write
  // by the first worker, whose 800 ms pause is over by now.
  EXPECT_TRUE(panel.reply->lock()->content.empty());
  for (const auto& m : *panel.messages) EXPECT_EQ(m.content.find("OLD-B"), std::string::npos);
}

TEST_F(PanelProvider, ProviderErrorsBecomeMessages) {
  struct Case {
    int status;
    std::string prefix;
  } cases[] = {{429, "[API 错误 429] 请求速率超限"}, {500, "[API 错误 500] API 服务器内部故障"}};
  // Both cases share one conversation, so the 500 round also shows that a send is accepted after
  // the 429 failure.
  for (const auto& c : cases) {
    server.route(kChatTarget, reply_with(http_response(c.status, "application/json", R"({"error":"x"})")));
    send("q");
    EXPECT_EQ(until_ended(), PollResult::Failed);
    EXPECT_TRUE(last().content.starts_with(c.prefix)) << last().content;
    EXPECT_FALSE(panel.busy);
  }
}

TEST_F(PanelProvider, SilentProviderTimesOutAndTheNextSendWorks) {
  // Installed before the send, so that the request's start is stamped in manual time and the
  // timeout can be reached without waiting for it.
  ManualClock clock{WallTime{std::chrono::seconds(1'700'000'000)}, SteadyTime{std::chrono::hours(1)}};
  set_clock_for_tests(&clock);
  // A head and then silence.
  server.route(kChatTarget,
               stalls_unless("again", "", std::chrono::seconds(3), "", sse_data(delta_json("back")) + "data: [DONE]\n\n"));
  send("hello?");
  // Real time for the head to arrive. The manual clock stands still meanwhile, so none of the 30 s
  // is used up.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(poll_active_reply(panel), PollResult::Nothing);
  clock.advance(std::chrono::seconds(30));
  EXPECT_FALSE(reply_timed_out(panel));
  // At exactly 30 s the request is still in time; 31 s is past the limit. The head alone did not
  // count as first data.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(reply_timed_out(panel));
  stop_reply(panel);
  EXPECT_FALSE(reply_timed_out(panel));
  send("again");
  EXPECT_EQ(until_ended(), PollResult::Finished);
  EXPECT_EQ(last().content, "back");
  set_clock_for_tests(nullptr);
}

}  // namespace
}  // namespace kelvra
