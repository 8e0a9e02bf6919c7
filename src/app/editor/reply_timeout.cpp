/*
 * Ends a chat request that has timed out and puts a diagnosis in the conversation in its place.
 * The waiting time and mode are read from the panel first, then the reply is stopped, the text
 * appended and the log saved, so the saved log includes the notice. The window-level check adds
 * the failure handling for a running plan.
 */
#include "app/editor/reply_timeout.h"

#include <chrono>

#include <fmt/format.h>

#include "ai_panel/ai_panel.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/reply_poll.h"
#include "app/editor/agent_plan.h"
#include "app/editor_state.h"
#include "base/clock.h"

namespace kelvra {

std::string build_timeout_diagnosis(std::uint64_t waited, std::uint64_t threshold, bool thinking) {
  const std::uint64_t half = threshold / 2;
  std::string t = "[超时] AI 响应超时\n\n";
  t += fmt::format("⏱️  等待时长: {} 秒\n", waited);
  t += fmt::format("🎯 超时阈值: {} 秒\n", threshold);
  t += fmt::format("🧠 思考模式: {}\n\n", thinking ? "开启" : "关闭");
  t += "📊 诊断分析:\n";
  // With a threshold of 30, a wait of 3 points to the network, 10 to DNS or TCP, and 30 or more to
  // the model or server, depending on the mode. A wait of 20 matches no branch and adds no cause.
  if (waited < 5) {
    t += "• 请求几乎立即超时，可能是网络连接完全中断\n• 检查: 网络连接、防火墙设置、代理配置\n";
  } else if (waited < half) {
    t += "• 请求在超时阈值的一半内失败，可能是 DNS 解析或 TCP 连接问题\n• 检查: DNS 设置、API 服务器地址是否正确\n";
  } else if (waited >= threshold && thinking) {
    t += "• 思考模式下超时，可能是模型正在深度推理\n• 检查: 问题复杂度、是否可以通过简化问题来加速\n";
  } else if (waited >= threshold) {
    t += "• 非思考模式下超时，可能是 API 服务器响应缓慢\n• 检查: API 服务状态、网络延迟\n";
  }
  t += "\n💡 针对性建议:\n";
  if (waited < 5) {
    t += "1. 立即检查网络连接（尝试访问其他网站）\n2. 检查防火墙/杀毒软件是否拦截了请求\n3. 如使用代理，确认代理配置正确\n";
  } else if (thinking) {
    t += "1. 尝试关闭思考模式（设置 → AI → 思考模式）\n2. 简化问题描述，减少上下文长度\n3. 检查 API 配额是否充足\n";
  } else {
    t += "1. 稍后重试（可能是临时网络波动）\n2. 检查 API 服务状态页面\n3. 尝试切换到其他模型或提供商\n";
  }
  t += "\n🔧 技术细节:\n";
  t += fmt::format("• 错误类型: 首包响应超时（{}秒内未收到任何数据）\n", threshold);
  t += "• 建议操作: 点击重试按钮或重新发送消息\n";
  return t;
}

bool reply_timeout_notice(AiPanel& panel) {
  if (!reply_timed_out(panel)) return false;
  // These stand when the slot is poisoned, and the notice then reports a wait of 0 seconds.
  std::uint64_t waited = 0, threshold = 30;
  bool thinking = false;
  {
    auto slot = panel.reply->lock();
    if (!slot.poisoned()) {
      thinking = panel.thinking;
      // Feeds only the text; reply_timed_out has already made the decision.
      threshold = thinking ? 180 : 30;
      const SteadyTime now = steady_now();
      // A send time later than now would give a negative span, which the unsigned cast would turn
      // into a huge wait.
      if (slot->sent_at && *slot->sent_at <= now)
        waited = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - *slot->sent_at).count());
    }
  }
  stop_reply(panel);
  panel.messages->push_back(make_message(MessageRole::Assistant, build_timeout_diagnosis(waited, threshold, thinking)));
  panel.follow_bottom = true;
  save_hot_log(panel);
  return true;
}

bool window_reply_timeout(EditorState& s) {
  // Read before the notice stops the request, so it reflects the plan as it stood until then.
  const bool plan_running = s.ai.plan.has_value();
  if (!reply_timeout_notice(s.ai)) return false;
  if (plan_running) plan_request_failed(s);
  return true;
}

}  // namespace kelvra
