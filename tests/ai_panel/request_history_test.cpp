#include <gtest/gtest.h>

#include "ai_panel/request_history.h"
#include "ai_panel/text_cut.h"

using namespace kelvra;

namespace {

AiPanel panel_with(std::vector<ChatMessage> msgs) {
  AiPanel p;
  *p.messages = std::move(msgs);
  return p;
}

ChatMessage user(std::string s) { return make_message(MessageRole::User, std::move(s)); }
ChatMessage assistant(std::string s) { return make_message(MessageRole::Assistant, std::move(s)); }

}  // namespace

TEST(RecentWindow, BudgetAndCountLimits) {
  // 60 short messages: the newest 40 go out, the oldest 20 are folded into the summary.
  std::vector<ChatMessage> msgs{make_message(MessageRole::System, "welcome")};
  for (int i = 0; i < 60; ++i) msgs.push_back(i % 2 ? assistant("a" + std::to_string(i)) : user("u" + std::to_string(i)));
  AiPanel p = panel_with(msgs);
  auto req = build_request_messages(p, 24000);
  ASSERT_EQ(req.size(), 41u);
  EXPECT_EQ(req[0].role, "user");
  EXPECT_TRUE(req[0].content.starts_with("【长期记忆·早期对话摘要】\n[用户] u0\n[助手] a1\n"));
  EXPECT_EQ(req[1].content, "u20");
  EXPECT_EQ(req[40].content, "a59");
  EXPECT_EQ(p.summarized_count, 20u);

  // Budget 500 counts as 2000; the walk stops at the first message that overflows.
  AiPanel q = panel_with({user(std::string(100, 'o')), user(std::string(1995, 'b')), user(std::string(50, 'c')),
                          user(std::string(10, 'd'))});
  EXPECT_EQ(recent_window_char_count(q, 500).limit, 2000u);
  auto w = recent_window(*q.messages, 500);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0]->content[0], 'c');

  // One huge newest message is still sent whole; nothing is summarised.
  AiPanel big = panel_with({make_message(MessageRole::System, "w"), user(std::string(50000, 'z'))});
  auto r = build_request_messages(big, 24000);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].content.size(), 50000u);
  EXPECT_EQ(big.summarized_count, 0u);
  EXPECT_FLOAT_EQ(recent_window_char_count(big, 24000).ratio, 1.0f);
}

TEST(RollingSummary, LineSelection) {
  struct Case {
    const char* name;
    std::string content;
    MessageRole role;
    std::string expected;  // the summary after folding this one message
  };
  const std::string long_kw = "必须" + std::string(200, 'k');
  const Case cases[] = {
      {"path with spaces is not a path", "see src/main.rs for the code", MessageRole::User,
       "[用户] see src/main.rs for the code"},
      {"bare path", "intro words here\nsrc/app/main.cpp", MessageRole::Assistant, "[助手] src/app/main.cpp"},
      {"error marker", "fine\nerror: no such file\nok", MessageRole::Tool, "[工具] error: no such file"},
      {"keywords, first four, clipped", "任务1\n任务2\n任务2\n任务3\n" + long_kw + "\n任务5\n任务6", MessageRole::Assistant,
       "[助手] 任务1\n[助手] 任务2\n[助手] 任务3\n[助手] 必须" + std::string(158, 'k') + "…"},
      {"first line fallback", "\n   \n  " + std::string(130, 'q') + "  \nmore", MessageRole::User,
       "[用户] " + std::string(120, 'q') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One old message pushed out by a newest one that fills the budget.
    AiPanel p = panel_with({make_message(c.role, c.content), user(std::string(2500, 'n'))});
    update_rolling_summary(p, 500);
    EXPECT_EQ(p.rolling_summary, c.expected);
    EXPECT_EQ(p.summarized_count, 1u);
  }
}

TEST(RollingSummary, DedupeGrowthAndEdgeCases) {
  // The same keyword line in two messages appears once.
  AiPanel p = panel_with({user("修复 登录"), user("修复 登录"), user(std::string(2500, 'n'))});
  update_rolling_summary(p, 500);
  EXPECT_EQ(p.rolling_summary, "[用户] 修复 登录");
  // Later folds append after the old summary; a count past the older messages changes nothing.
  p.messages->push_back(user(std::string(2500, 'm')));
  update_rolling_summary(p, 500);
  EXPECT_EQ(p.rolling_summary, "[用户] 修复 登录\n[用户] " + std::string(120, 'n') + "…");
  p.summarized_count = 10;
  update_rolling_summary(p, 500);
  EXPECT_EQ(p.summarized_count, 10u);

  // White space only: no summary turn.
  AiPanel blank = panel_with({user("x")});
  blank.rolling_summary = " \n ";
  EXPECT_EQ(build_request_messages(blank, 24000).size(), 1u);
}

TEST(TailLines, KeepsWholeLastLinesWithin6000) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(99, static_cast<char>('a' + i % 26)) + "\n";
  text.pop_back();
  std::string tail = tail_lines_within(text);
  EXPECT_EQ(tail.size(), 60u * 100 - 1);  // 60 lines of 99 + 1 fit in 6000
  EXPECT_EQ(tail.substr(0, 99), std::string(99, static_cast<char>('a' + 40 % 26)));
  // A last line of 7000 characters comes back alone.
  std::string longer = "head\n" + std::string(7000, 'x');
  EXPECT_EQ(tail_lines_within(longer), std::string(7000, 'x'));
  EXPECT_EQ(tail_lines_within("short"), "short");
}

TEST(RequestHistory, UserRequestIsNeverDropped) {
  // A continuation whose tool results fill the budget still carries the user's request.
  AiPanel p = panel_with({user("请修复 src/a.rs 的编译错误"), assistant("<<<<<<< KELVRA_RUN\ncargo build\n"),
                          make_message(MessageRole::Tool, std::string(3000, 't'))});
  auto req = build_request_messages(p, 500);
  ASSERT_EQ(req.size(), 3u);
  EXPECT_TRUE(req[0].content.starts_with("【长期记忆·早期对话摘要】\n"));
  EXPECT_EQ(req[1], (RequestMessage{"user", "请修复 src/a.rs 的编译错误", {}}));
  EXPECT_EQ(req[2].content.size(), 3000u);
  // Within the window it is sent once, in place.
  AiPanel q = panel_with({user("hi"), make_message(MessageRole::Tool, "t")});
  auto r = build_request_messages(q, 24000);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].content, "hi");
  EXPECT_EQ(r[1].role, "user");
}

TEST(RequestHistory, ShorteningAt42KeepsTheSummaryInStep) {
  std::vector<ChatMessage> msgs{make_message(MessageRole::System, "welcome")};
  for (int i = 0; i < 41; ++i) msgs.push_back(user("任务 " + std::to_string(i)));
  AiPanel p = panel_with(msgs);
  shorten_conversation(p, 24000);  // 42 messages with one System: all kept
  EXPECT_EQ(p.messages->size(), 42u);

  p.messages->insert(p.messages->begin() + 20, make_message(MessageRole::System, "notice"));
  p.messages->push_back(user("任务 41"));
  shorten_conversation(p, 24000);
  ASSERT_EQ(p.messages->size(), 43u);
  EXPECT_EQ((*p.messages)[1].content, "notice");  // System notices move to the front
  EXPECT_EQ((*p.messages)[2].content, "任务 1");
  // Two older messages were summarised, one of them cut: the count now names the one left.
  EXPECT_EQ(p.summarized_count, 1u);
  EXPECT_EQ(p.rolling_summary, "[用户] 任务 0\n[用户] 任务 1");
  update_rolling_summary(p, 24000);
  EXPECT_EQ(p.rolling_summary, "[用户] 任务 0\n[用户] 任务 1");  // nothing folded twice
}
