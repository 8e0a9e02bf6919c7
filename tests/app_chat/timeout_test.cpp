// The notice for a provider that stays silent after the request.
#include <atomic>

#include "ai_panel/reply_poll.h"
#include "app/editor/reply_timeout.h"
#include "chat_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::seconds;

// The whole text is compared here. A wait of 20 s against 30 s gets no analysis line, since it is
// neither under half the threshold nor over it; the tips then follow the empty heading directly.
TEST(TimeoutDiagnosis, Goldens) {
  EXPECT_EQ(build_timeout_diagnosis(20, 30, false),
            "[超时] AI 响应超时\n\n"
            "⏱️  等待时长: 20 秒\n"
            "🎯 超时阈值: 30 秒\n"
            "🧠 思考模式: 关闭\n\n"
            "📊 诊断分析:\n"
            "\n💡 针对性建议:\n"
            "1. 稍后重试（可能是临时网络波动）\n"
            "2. 检查 API 服务状态页面\n"
            "3. 尝试切换到其他模型或提供商\n"
            "\n🔧 技术细节:\n"
            "• 错误类型: 首包响应超时（30秒内未收到任何数据）\n"
            "• 建议操作: 点击重试按钮或重新发送消息\n");
  // Thinking is on, yet the tips are about the network: a wait this short takes precedence over
  // the advice to turn thinking off.
  EXPECT_EQ(build_timeout_diagnosis(3, 30, true),
            "[超时] AI 响应超时\n\n"
            "⏱️  等待时长: 3 秒\n"
            "🎯 超时阈值: 30 秒\n"
            "🧠 思考模式: 开启\n\n"
            "📊 诊断分析:\n"
            "• 请求几乎立即超时，可能是网络连接完全中断\n"
            "• 检查: 网络连接、防火墙设置、代理配置\n"
            "\n💡 针对性建议:\n"
            "1. 立即检查网络连接（尝试访问其他网站）\n"
            "2. 检查防火墙/杀毒软件是否拦截了请求\n"
            "3. 如使用代理，确认代理配置正确\n"
            "\n🔧 技术细节:\n"
            "• 错误类型: 首包响应超时（30秒内未收到任何数据）\n"
            "• 建议操作: 点击重试按钮或重新发送消息\n");
}

// The bounds, for a threshold of 30: 4 is nearly immediate, 5 and 14 fall under half, 15 and 29
// get no analysis, and 31 is over and worded by mode. Outside the nearly immediate case, the mode
// alone picks the first tip.
TEST(TimeoutDiagnosis, AnalysisByWaitAndMode) {
  struct Case {
    std::uint64_t waited, threshold;
    bool thinking;
    const char* analysis;  // the first analysis line, or "" for none
    const char* first_tip;
  } cases[] = {
      {4, 30, false, "• 请求几乎立即超时", "1. 立即检查网络连接"},
      {5, 30, false, "• 请求在超时阈值的一半内失败", "1. 稍后重试"},
      {14, 30, true, "• 请求在超时阈值的一半内失败", "1. 尝试关闭思考模式"},
      {15, 30, false, "", "1. 稍后重试"},
      {29, 30, true, "", "1. 尝试关闭思考模式"},
      {31, 30, false, "• 非思考模式下超时", "1. 稍后重试"},
      {181, 180, true, "• 思考模式下超时", "1. 尝试关闭思考模式"},
  };
  for (const Case& c : cases) {
    const std::string t = build_timeout_diagnosis(c.waited, c.threshold, c.thinking);
    // Cut just past the heading, so that starts_with sees the first analysis line, or the tips
    // heading when there is none.
    const std::string after = t.substr(t.find("📊 诊断分析:\n") + std::string("📊 诊断分析:\n").size());
    SCOPED_TRACE(t);
    if (*c.analysis)
      EXPECT_TRUE(after.starts_with(c.analysis));
    else
      EXPECT_TRUE(after.starts_with("\n💡 针对性建议:\n"));
    EXPECT_NE(t.find(std::string("\n💡 针对性建议:\n") + c.first_tip), std::string::npos);
  }
}

using TimeoutTest = ChatWindowTest;

TEST_F(TimeoutTest, ASilentProviderGetsTheNoticeOnceAndTheNextSendWorks) {
  // A head and then silence.
  server.route(kChatTarget,
               stalls_unless("again", "", std::chrono::seconds(3), "", sse_data(delta_json("back")) + "data: [DONE]\n\n"));
  send("hello?");
  // Real time for the worker to receive the head; the window's clock stands still meanwhile. The
  // notice still comes later, so a head alone does not count as data.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t before = s->ai.messages->size();
  // Exactly the threshold is not yet a timeout; the notice needs 31 s.
  clock.advance(seconds(30));
  tick();
  EXPECT_TRUE(s->ai.busy);
  EXPECT_EQ(s->ai.messages->size(), before);
  clock.advance(seconds(1));
  clear_dirty_rects(s->dirty_rects);
  tick();
  EXPECT_FALSE(s->ai.busy);
  EXPECT_TRUE(s->ai.cancel_flag->load());
  ASSERT_EQ(s->ai.messages->size(), before + 1);
  const ChatMessage& notice = last();
  EXPECT_EQ(notice.role, MessageRole::Assistant);
  EXPECT_TRUE(notice.content.starts_with("[超时] AI 响应超时\n\n⏱️  等待时长: 31 秒\n🎯 超时阈值: 30 秒\n🧠 思考模式: 关闭\n\n"
                                         "📊 诊断分析:\n• 非思考模式下超时"));
  EXPECT_FALSE(notice.reasoning);
  EXPECT_TRUE(notice.reasoning_collapsed);
  EXPECT_TRUE(s->ai.follow_bottom);
  EXPECT_EQ(s->dirty_rects.rects, (std::vector<DirtyRect>{{232, 28, 768, 756, 4}}));
  // With busy cleared the watch is over, so more waiting adds no second notice.
  clock.advance(seconds(60));
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(s->ai.messages->size(), before + 1);

  // The first route stalls in real time, so its worker may still be waiting when this request
  // starts; the reply must hold only the new text.
  send("again");
  ASSERT_TRUE(tick_until([&] { return !s->ai.busy; }));
  EXPECT_EQ(last().content, "back");
}

TEST_F(TimeoutTest, ThinkingWaitsLongerAndDataEndsTheWatch) {
  // The request as a send leaves it; no worker runs.
  auto start = [&] {
    s->ai.busy = true;
    ASSERT_TRUE(reset_reply_slot(*s->ai.reply));
    // The guard lasts to the end of the lambda, so both fields change under one lock, released
    // before the next tick.
    auto l = s->ai.reply->lock();
    l->sent_at = clock.steady_now();
    l->first_data = false;
  };
  s->ai.thinking = true;
  start();
  clock.advance(seconds(180));
  tick();
  EXPECT_TRUE(s->ai.busy);
  clock.advance(seconds(1));
  tick();
  EXPECT_FALSE(s->ai.busy);
  EXPECT_TRUE(last().content.starts_with("[超时] AI 响应超时\n\n⏱️  等待时长: 181 秒\n🎯 超时阈值: 180 秒\n🧠 思考模式: 开启\n\n"
                                         "📊 诊断分析:\n• 思考模式下超时"));

  // Any data at all: never timed out, however long it then stalls.
  s->ai.thinking = false;
  // The timeout above raised this flag, and start() does not lower it as part of its setup.
  s->ai.cancel_flag->store(false);
  start();
  s->ai.reply->lock()->first_data = true;
  const std::size_t before = s->ai.messages->size();
  // Far past both thresholds, 30 s and 180 s, so only first_data can be holding the notice back.
  clock.advance(seconds(600));
  tick();
  EXPECT_TRUE(s->ai.busy);
  EXPECT_EQ(s->ai.messages->size(), before);
}

}  // namespace
}  // namespace kelvra::test
