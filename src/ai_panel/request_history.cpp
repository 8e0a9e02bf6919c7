/*
 * Splits a panel's conversation into what a chat request sends verbatim and what it sends
 * condensed. window_counts walks back from the newest message and settles the window, which the
 * request, the usage figure and the summary update all build on. Messages that leave the window
 * are folded into rolling_summary, and summarized_count records how many of the oldest non-System
 * messages are already covered. That update runs before the request turns are assembled and before
 * shorten_conversation deletes anything.
 */
#include "ai_panel/request_history.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ai_panel/text_cut.h"
#include "base/text.h"

namespace kelvra {

namespace {

constexpr std::size_t kWindowMessages = 40;
constexpr std::size_t kShortenAt = 42;
// One more than the window can hold, so the messages cut away lie outside the window and the
// update that runs first has already summarised them.
constexpr std::size_t kKeepOnShorten = 41;

constexpr std::array<std::string_view, 30> kKeywords = {
    "目标", "任务", "决定", "决策", "采用", "方案", "修复", "解决", "完成", "已改",
    "新增", "删除", "错误", "失败", "报错", "异常", "约束", "必须", "注意", "不要",
    "禁止", "TODO", "FIXME", "结论", "结果", "根因", "原因", "验证", "测试通过", "编译"};
constexpr std::array<std::string_view, 4> kErrorMarkers = {"error[", "error:", "panic", "✗"};

std::string_view speaker_label(MessageRole r) {
  switch (r) {
    case MessageRole::User: return "用户";
    case MessageRole::Assistant: return "助手";
    case MessageRole::Tool: return "工具";
    default: return "系统";
  }
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool is_kept_line(std::string_view line) {
  for (auto k : kKeywords)
    if (contains(line, k)) return true;
  // A lone path counts too: "src/a.cpp" passes, while "see src/a.cpp" has a space and would need a
  // keyword or an error marker.
  if ((contains(line, "/") || contains(line, "\\")) && contains(line, ".") && !contains(line, " ")) return true;
  for (auto m : kErrorMarkers)
    if (contains(line, m)) return true;
  return false;
}

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  // The pass that finds no further line feed still pushes its rest, so the result is never empty:
  // empty text gives one empty line. The views point into text, which must outlive them.
  while (true) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

std::vector<std::string> kept_lines(const ChatMessage& m) {
  std::vector<std::string> kept;
  std::string_view first;
  for (auto raw : split_lines(m.content)) {
    std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    if (first.empty()) first = line;
    if (!is_kept_line(line)) continue;
    std::string clipped = clip_chars(line, 160);
    // Compared after clipping, so two long lines that share their first 160 characters count once
    // towards the four.
    if (std::find(kept.begin(), kept.end(), clipped) != kept.end()) continue;
    kept.push_back(std::move(clipped));
    if (kept.size() == 4) break;
  }
  if (kept.empty() && !first.empty()) kept.push_back(clip_chars(first, 120));
  return kept;
}

std::vector<const ChatMessage*> non_system(const MessageList& messages) {
  std::vector<const ChatMessage*> out;
  out.reserve(messages.size());
  for (const auto& m : messages)
    if (m.role != MessageRole::System) out.push_back(&m);
  return out;
}

// The floor of 2000 also covers a budget of 0 and keeps recent_window_char_count from dividing by
// zero.
std::size_t limit_of(std::uint32_t budget) { return std::max<std::size_t>(budget, 2000); }

}  // namespace

std::uint32_t history_budget(const AiModelProfile& profile) {
  return profile.settings.max_input_tokens.value_or(kDefaultHistoryBudget);
}

namespace {

// The characters of `s`, or some number above `cap` when it has more: a long
// reply is counted only as far as the budget needs.
std::size_t count_chars_upto(std::string_view s, std::size_t cap) {
  constexpr std::size_t kStep = 4096;
  std::size_t n = 0;
  // A step may cut a character in two, which does no harm because only its lead byte is counted.
  // With a cap of 2000, 10000 ASCII bytes stop after one step and return 4096.
  for (std::size_t at = 0; at < s.size() && n <= cap; at += kStep) n += count_chars(s.substr(at, kStep));
  return n;
}

// The window's messages, newest first, with their characters; the newest
// goes in however long, and its count past the limit is only some number above it.
std::vector<std::pair<const ChatMessage*, std::size_t>> window_counts(const MessageList& messages,
                                                                      std::size_t limit) {
  std::vector<std::pair<const ChatMessage*, std::size_t>> taken;
  std::size_t total = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == MessageRole::System) continue;
    if (!taken.empty() && taken.size() >= kWindowMessages) break;
    // The room left is the cap; the min keeps the subtraction from wrapping when the newest
    // message alone went past the limit.
    const std::size_t n = count_chars_upto(it->content, limit - std::min(total, limit));
    total += n;
    // The first message that does not fit ends the walk, even if an older one would: with a limit
    // of 2000 and 1500 taken, 600 more stops it. The window thus stays an unbroken tail of the
    // non-System messages, which update_rolling_summary relies on.
    if (!taken.empty() && total > limit) break;
    taken.emplace_back(&*it, n);
  }
  return taken;
}

}  // namespace

std::vector<const ChatMessage*> recent_window(const MessageList& messages, std::uint32_t budget) {
  const auto counted = window_counts(messages, limit_of(budget));
  std::vector<const ChatMessage*> taken;
  taken.reserve(counted.size());
  for (auto it = counted.rbegin(); it != counted.rend(); ++it) taken.push_back(it->first);
  return taken;
}

std::string tail_lines_within(std::string_view text) {
  if (count_chars(text) <= kSummaryLimitChars) return valid_utf8(text);
  auto lines = split_lines(text);
  std::size_t total = 0;
  std::size_t from = lines.size();
  while (from > 0) {
    // The 1 stands for the line feed, so two last lines of 2999 characters each just fit.
    std::size_t next = total + count_chars(lines[from - 1]) + 1;
    if (from != lines.size() && next > kSummaryLimitChars) break;
    total = next;
    --from;
  }
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return valid_utf8(out);
}

void update_rolling_summary(AiPanel& panel, std::uint32_t budget) {
  const auto all = non_system(*panel.messages);
  const std::size_t window = recent_window(*panel.messages, budget).size();
  const std::size_t older = all.size() > window ? all.size() - window : 0;
  // A window that grew again leaves older below the count; the summary then stays as it is, and no
  // message is folded in twice.
  if (older <= panel.summarized_count) return;

  std::vector<std::string> produced;
  // With 50 non-System messages, a window of 40 and a count of 7, this folds in indices 7, 8 and
  // 9.
  for (std::size_t i = panel.summarized_count; i < older; ++i) {
    for (auto& line : kept_lines(*all[i])) {
      std::string formatted = fmt::format("[{}] {}", speaker_label(all[i]->role), line);
      if (std::find(produced.begin(), produced.end(), formatted) == produced.end())
        produced.push_back(std::move(formatted));
    }
  }
  std::string addition;
  for (std::size_t i = 0; i < produced.size(); ++i) {
    if (i > 0) addition += '\n';
    addition += produced[i];
  }
  std::string next;
  if (produced.empty()) next = panel.rolling_summary;
  else if (trim_white_space(panel.rolling_summary).empty()) next = addition;
  else next = fmt::format("{}\n{}", trim_white_space_end(panel.rolling_summary), addition);
  panel.rolling_summary = tail_lines_within(next);
  // Advanced even when the messages gave no lines, so blank ones are not looked at again.
  panel.summarized_count = older;
}

std::vector<RequestMessage> build_request_messages(AiPanel& panel, std::uint32_t budget) {
  update_rolling_summary(panel, budget);
  std::vector<RequestMessage> out;
  if (!trim_white_space(panel.rolling_summary).empty())
    out.push_back({"user", "【长期记忆·早期对话摘要】\n" + panel.rolling_summary, {}});
  const auto window = recent_window(*panel.messages, budget);
  // The user's latest request always goes out, even when tool results after it filled the window.
  const ChatMessage* latest_user = nullptr;
  for (auto it = panel.messages->rbegin(); it != panel.messages->rend(); ++it) {
    if (it->role == MessageRole::User) {
      latest_user = &*it;
      break;
    }
  }
  // Compared by address, as both point into the same list. A user message missing from the window
  // is older than those in it, so sending it first keeps the order.
  if (latest_user != nullptr && std::find(window.begin(), window.end(), latest_user) == window.end())
    out.push_back({"user", latest_user->content, {}});
  for (const ChatMessage* m : window) {
    bool user_side = m->role == MessageRole::User || m->role == MessageRole::Tool;
    out.push_back({user_side ? "user" : "assistant", m->content, {}});
  }
  return out;
}

ContextUsage recent_window_char_count(const AiPanel& panel, std::uint32_t budget) {
  ContextUsage u;
  u.limit = limit_of(budget);
  for (const auto& [m, n] : window_counts(*panel.messages, u.limit)) u.used += n;
  u.used += count_chars(panel.rolling_summary);
  u.ratio = std::min(1.0f, static_cast<float>(u.used) / static_cast<float>(u.limit));
  return u;
}

void shorten_conversation(AiPanel& panel, std::uint32_t budget) {
  MessageList& msgs = *panel.messages;
  if (msgs.size() < kShortenAt) return;
  std::size_t others = 0;
  for (const auto& m : msgs) others += m.role != MessageRole::System ? 1 : 0;
  // System messages count towards the size test above but not here: 45 messages with 2 System ones
  // leave 43 others, so 2 are cut.
  if (others <= kKeepOnShorten) return;
  // What is cut must already be in the summary, and the count must then
  // name the same messages it did before the cut.
  update_rolling_summary(panel, budget);
  const std::size_t cut = others - kKeepOnShorten;
  MessageList kept;
  kept.reserve(msgs.size() - cut);
  for (auto& m : msgs)
    if (m.role == MessageRole::System) kept.push_back(std::move(m));
  std::size_t seen = 0;
  for (auto& m : msgs) {
    if (m.role == MessageRole::System) continue;
    if (seen++ >= cut) kept.push_back(std::move(m));
  }
  msgs = std::move(kept);
  // With 44 others and a window of 40 the count is 4 and cut is 3, leaving 1: the oldest kept
  // message, which is already in the summary.
  panel.summarized_count -= std::min<std::uint64_t>(panel.summarized_count, cut);
  // Indices moved: an expanded preview or a cached diff would now belong to another message.
  panel.expanded.clear();
  panel.diff_cache.clear();
}

}  // namespace kelvra
