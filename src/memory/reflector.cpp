/*
 * Turns a finished conversation into playbook entries by way of one blocking chat call.
 * reflect_conversation tests the cheap reasons to stop first, then builds the prompt, sends it and
 * filters the answer into proposals. Each proposal either gives feedback to a very similar stored
 * entry or becomes a new one. The switches and the client are copied out of the shared state under
 * their own locks, and neither lock is held during the model call or the store work. A failing
 * store call ends the pass without taking back entries already put.
 */
#include "memory/reflector.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "ai/ai_error.h"
#include "ai/blocking.h"
#include "base/text.h"
#include "memory/embedding.h"

namespace kelvra {

namespace {

std::string_view role_name(std::string_view stored_role) {
  if (stored_role == "user") return "User";
  if (stored_role == "assistant") return "Assistant";
  if (stored_role == "tool") return "Tool";
  if (stored_role == "pending_confirmation") return "PendingConfirmation";
  return "System";
}

// Counts characters rather than bytes, so the cut falls between characters: with n = 600, text of
// three-byte characters keeps up to 1800 bytes.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) pos += utf8_char_len(text, pos);
  return std::string(text.substr(0, pos));
}

bool known_section(std::string_view section) {
  return std::ranges::find(kReflectSections, section) != std::end(kReflectSections);
}

// Covers the C0 and C1 controls, DEL and the separators U+2028 and U+2029. Tab and newline count
// too, so an accepted proposal is a single line.
bool has_control(std::string_view text) {
  for (char32_t c : utf8_to_chars(text))
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) return true;
  return false;
}

}  // namespace

std::string build_reflection_prompt(const ArchivedConversation& conversation) {
  std::string prompt =
      "你是一个 AI 助手的「反思器」。下面是一段刚结束的对话轨迹。\n"
      "请从中提炼**可跨会话复用的经验策略**，供助手以后参考。\n"
      "\n"
      "要求：\n"
      "- 只提炼有长期价值的策略：工具使用技巧、该项目的事实/约定、踩过的坑、有效的协作流程\n"
      "- 不要复述对话内容，不要记录一次性的问答\n"
      "- 每条策略是一句具体、可执行的陈述（不超过 80 字）\n"
      "- 判断适用范围：与具体项目无关的通用经验 scope 填 \"global\"；\n"
      "依赖当前项目事实/约定/路径的经验 scope 填 \"project\"\n"
      "- 如果没有值得沉淀的内容，返回空数组 []\n"
      "\n"
      "严格输出 JSON 数组（不要输出其他内容）：\n"
      "[{\"section\": \"tool_use|coding_style|pitfalls|project_facts|workflow\", \"content\": \"...\", \"scope\": "
      "\"global|project\"}]\n"
      "\n"
      "对话轨迹：\n";
  const auto& msgs = conversation.messages;
  // With 20 messages and a limit of 12 this starts at index 8. The size test keeps the unsigned
  // subtraction from wrapping on shorter conversations.
  std::size_t start = msgs.size() > kReflectMessages ? msgs.size() - kReflectMessages : 0;
  for (std::size_t i = start; i < msgs.size(); ++i) {
    prompt += "【";
    prompt += role_name(msgs[i].role);
    prompt += "】";
    prompt += first_chars(msgs[i].content, kReflectCharsPerMessage);
    prompt += "\n\n";
  }
  return prompt;
}

ReflectProposals read_reflection_answer(std::string_view answer) {
  ReflectProposals out;
  auto open = answer.find('[');
  auto close = answer.rfind(']');
  // An answer such as "] text [" has both brackets in the wrong order; stopping here also keeps
  // the length below from wrapping.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return out;
  auto items = parse_new_bullets(answer.substr(open, close - open + 1));
  if (!items) return out;
  for (auto& item : *items) {
    std::string_view content = trim_white_space(item.content);
    if (content.empty()) continue;  // blank content is no proposal at all
    // Once eight proposals are kept, further ones count as dropped. The control check reads the
    // untrimmed content because that is what gets stored, while the length is measured without the
    // outer white space.
    bool ok = out.kept.size() < kMaxProposals && known_section(item.section) && !has_control(item.content) &&
              utf8_char_count(content) <= kMaxProposalChars;
    if (ok)
      out.kept.push_back(std::move(item));
    else
      ++out.dropped;
  }
  return out;
}

void reflect_conversation(MemoryStore& store, MemoryShared& shared, const ArchivedConversation& conversation,
                          const std::string& workspace_hash, const std::string& workspace_name) {
  const auto& msgs = conversation.messages;
  bool has_user = std::ranges::any_of(msgs, [](const ArchivedMessage& m) { return m.role == "user"; });
  if (!has_user || msgs.size() < 2) return;

  bool global_on = true, project_on = true;
  {
    // One snapshot serves the whole pass: a switch changed during the model call takes effect from
    // the next conversation on.
    std::shared_lock lock(shared.switches_lock);
    global_on = shared.global_enabled;
    project_on = shared.project_enabled;
  }
  if (!global_on && !project_on) return;

  // A copy: the slot is never held across the model call, so replacing the
  // client never waits for a model.
  std::optional<AiClient> client;
  {
    std::lock_guard lock(shared.client_lock);
    client = shared.client;
  }
  if (!client) return;
  // Project entries are found by workspace hash, so without a hash the project scope counts as
  // switched off.
  bool project_ok = project_on && !workspace_hash.empty();
  if (!global_on && !project_ok) return;

  auto fail_line = [&](const std::string& error) {
    write_memory_line("[Reflector] 反思失败 " + conversation.id + ": " + error);
  };

  auto answer = chat_completion_blocking(*client, build_reflection_prompt(conversation), kReflectMaxTokens, true);
  if (!answer) {
    fail_line("反思 LLM 调用失败: " + display_ai_error(answer.error()));
    return;
  }
  ReflectProposals proposals = read_reflection_answer(*answer);
  if (proposals.dropped > 0)
    write_memory_line("[Reflector] 会话 " + conversation.id + " 丢弃了 " + std::to_string(proposals.dropped) + " 条不合规的提议");
  if (proposals.kept.empty()) return;

  std::uint64_t now = unix_seconds_since_epoch().value_or(0);
  std::size_t added = 0;
  for (const NewBullet& p : proposals.kept) {
    bool wants_global = p.scope && *p.scope == "global";
    std::optional<EntryScope> scope;
    // The proposed scope is a preference that gives way to the other scope when its own is
    // unavailable. A missing scope, or text other than "global", means project; with the project
    // scope off and the global one on, such a proposal becomes global.
    if (wants_global)
      scope = global_on ? std::optional(EntryScope::Global) : project_ok ? std::optional(EntryScope::Project) : std::nullopt;
    else
      scope = project_ok ? std::optional(EntryScope::Project) : global_on ? std::optional(EntryScope::Global) : std::nullopt;
    if (!scope) continue;
    bool project = *scope == EntryScope::Project;

    std::vector<float> vec = embed_text(p.content);
    // Asks for one hit within the same scope and, for project entries, the same workspace, so a
    // strategy may exist once per scope. A distance of 0.44 counts as a repeat; 0.45 itself makes
    // a new entry.
    auto hits = store.search_entries(vec, EntryScopeFilter::exact(*scope, project ? workspace_hash : ""), 1);
    if (!hits) return fail_line(hits.error().message);
    if (!hits->empty() && hits->front().second < kDuplicateDistance) {
      if (auto r = store.entry_feedback(hits->front().first.id, true); !r) return fail_line(r.error().message);
      continue;
    }
    PlaybookBullet entry;
    entry.id = new_playbook_bullet_id();
    entry.section = p.section;
    entry.content = p.content;
    entry.scope = *scope;
    if (project) {
      entry.workspace_hash = workspace_hash;
      entry.workspace_name = workspace_name;
    }
    entry.embedding = std::move(vec);
    entry.created_at = now;
    entry.updated_at = now;
    if (auto r = store.put_entry(entry); !r) return fail_line(r.error().message);
    ++added;
  }
  if (added > 0)
    write_memory_line("[Reflector] 会话 " + conversation.id + " 沉淀了 " + std::to_string(added) + " 条记忆");
}

}  // namespace kelvra
