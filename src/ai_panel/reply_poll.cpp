/*
 * Moves streamed reply data from the slots into the conversations. take empties a slot under its
 * lock, poll_target applies the data to the messages, and the two poll functions add the
 * truncation warning, with hot log saves for the active conversation. Target lets both share that
 * path, since the active conversation lives in the panel's own fields and the others in their
 * tabs. poll_all_replies collects the outcomes of a tick, and reply_action decides what to run for
 * one of them. A conversation that is not busy is not polled.
 */
#include "ai_panel/reply_poll.h"

#include <chrono>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "ai_panel/chat_send.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/text_cut.h"
#include "base/clock.h"
#include "base/text.h"

namespace kelvra {

namespace {

struct Taken {
  std::string content;
  std::string reasoning;
  std::optional<std::string> error;
  std::optional<std::string> truncation;
  bool done = false;
};

// One short take under the slot's lock; none when the slot is poisoned.
std::optional<Taken> take(ReplySlot& slot) {
  auto s = slot.lock();
  if (s.poisoned()) return std::nullopt;
  Taken t;
  // What is taken is also cleared in the slot, so a piece of text is appended once and an error or
  // end is reported once.
  t.content = std::exchange(s->content, {});
  t.reasoning = std::exchange(s->reasoning, {});
  t.error = std::exchange(s->error, std::nullopt);
  t.done = std::exchange(s->done, false);
  // A reason noted before the end stays in the slot until the take that sees done, since only an
  // ended reply is judged for truncation.
  if (t.done) t.truncation = std::exchange(s->truncation, std::nullopt);
  return t;
}

// The conversation fields one poll works on, for the live state and a tab alike.
struct Target {
  MessageList& messages;
  ReplySlot& slot;
  bool& busy;
  bool& follow_bottom;
  std::optional<std::size_t>& reply_index;
  std::uint64_t* updated_at;  // background tabs only
};

// The request's own reply message: made on its first text, never a notice
// or an older reply that happens to be the last assistant message.
ChatMessage& reply_message(Target& t) {
  if (t.reply_index && *t.reply_index < t.messages.size() &&
      t.messages[*t.reply_index].role == MessageRole::Assistant)
    return t.messages[*t.reply_index];
  t.messages.push_back(make_message(MessageRole::Assistant, {}));
  t.reply_index = t.messages.size() - 1;
  return t.messages.back();
}

void touch(Target& t) {
  if (t.updated_at != nullptr) *t.updated_at = unix_now_s();
}

bool is_empty_reply(const Target& t) {
  // Without a reply message no text was taken for this request. Reasoning alone is enough to count
  // as a reply.
  if (!t.reply_index || *t.reply_index >= t.messages.size()) return true;
  const ChatMessage& m = t.messages[*t.reply_index];
  return trim_white_space(m.content).empty() && (!m.reasoning || trim_white_space(*m.reasoning).empty());
}

enum class Step : std::uint8_t { Nothing, Failed, Ended };

// Steps shared by both polls up to the end of the reply; the caller adds
// the truncation handling and the saves.
Step poll_target(Target& t, const Taken& got, const std::function<void(ChatMessage&)>& stop_timer) {
  // Reasoning goes before content: when one take brings both, the timer is started here and then
  // stopped by the content branch.
  if (!got.reasoning.empty()) {
    ChatMessage& m = reply_message(t);
    if (!m.reasoning_ms && !m.reasoning_started_ms) m.reasoning_started_ms = unix_now_ms();
    if (!m.reasoning) m.reasoning.emplace();
    *m.reasoning += got.reasoning;
    touch(t);
  }
  if (!got.content.empty()) {
    ChatMessage& m = reply_message(t);
    stop_reasoning_timer(m);
    m.content += got.content;
    touch(t);
  }
  auto stop_last = [&] {
    if (!t.messages.empty()) stop_timer(t.messages.back());
  };
  // Checked after the text, so what came with the error is kept. The error becomes a message of
  // its own and reply_index still names the partial reply, whose text reply_action needs for
  // Salvage.
  if (got.error) {
    // Has to come before the push, after which the error would be the last message and the reply's
    // timer would be missed.
    stop_last();
    t.messages.push_back(make_message(MessageRole::Assistant, *got.error));
    t.follow_bottom = true;
    t.busy = false;
    touch(t);
    return Step::Failed;
  }
  if (!got.done) return Step::Nothing;
  t.busy = false;
  stop_last();
  if (is_empty_reply(t)) {
    // Nothing came back: a failure, so no earlier reply is taken for this one.
    t.messages.push_back(make_message(MessageRole::Assistant, std::string(kEmptyReplyText)));
    t.follow_bottom = true;
    touch(t);
    return Step::Failed;
  }
  ChatMessage& last = t.messages.back();
  if (last.role == MessageRole::Assistant) {
    if (!trim_white_space(last.content).empty()) {
      if (last.reasoning) last.reasoning_collapsed = true;
    } else if (last.reasoning) {
      if (!trim_white_space(*last.reasoning).empty()) {
        // The answer came as reasoning alone, so that text becomes the content and the reasoning
        // fields are cleared. With content "" and reasoning "use x", the message ends as content
        // "use x" without reasoning, and poll_all_replies reports "use x" as the reply text.
        last.content = std::move(*last.reasoning);
        last.reasoning.reset();
        last.reasoning_collapsed = false;
        last.reasoning_ms.reset();
        last.reasoning_started_ms.reset();
      } else {
        last.reasoning_collapsed = true;
      }
    }
  }
  return Step::Ended;
}

void default_stop_timer(ChatMessage& m) { stop_reasoning_timer(m); }

std::function<void(ChatMessage&)> stop_timer_of(const AiPanel& panel) {
  if (panel.services.stop_reasoning_timer) return panel.services.stop_reasoning_timer;
  return default_stop_timer;
}

std::optional<std::string> reply_text_of(const MessageList& messages, const std::optional<std::size_t>& index) {
  if (!index || *index >= messages.size()) return std::nullopt;
  return messages[*index].content;
}

}  // namespace

PollResult poll_reply(ConversationTab& tab) {
  if (!tab.busy) return PollResult::Nothing;
  auto got = take(*tab.reply);
  if (!got) return PollResult::Nothing;
  Target t{*tab.messages, *tab.reply, tab.busy, tab.follow_bottom, tab.reply_index, &tab.updated_at};
  switch (poll_target(t, *got, default_stop_timer)) {
    case Step::Nothing: return PollResult::Nothing;
    case Step::Failed: return PollResult::Failed;
    case Step::Ended: break;
  }
  if (!got->truncation) return PollResult::Finished;
  // reply_index is left as it is, so the reported reply text stays that of the reply and not this
  // warning.
  tab.messages->push_back(make_message(
      MessageRole::Assistant, fmt::format("[警告] 输出已被截断（原因：{}）。发送\"继续\"以继续生成。", *got->truncation)));
  tab.follow_bottom = true;
  tab.updated_at = unix_now_s();
  return PollResult::Truncated;
}

PollResult poll_active_reply(AiPanel& panel) {
  if (!panel.busy) return PollResult::Nothing;
  auto got = take(*panel.reply);
  if (!got) return PollResult::Nothing;
  Target t{*panel.messages, *panel.reply, panel.busy, panel.follow_bottom, panel.reply_index, nullptr};
  switch (poll_target(t, *got, stop_timer_of(panel))) {
    case Step::Nothing: return PollResult::Nothing;
    // Saved once the error message is in the list. A Nothing step does not save, so text still
    // streaming is not logged from here.
    case Step::Failed: save_hot_log(panel); return PollResult::Failed;
    case Step::Ended: break;
  }
  if (!got->truncation) {
    panel.truncated = false;
    save_hot_log(panel);
    return PollResult::Finished;
  }
  // The active conversation offers the continue button, so its warning points there.
  push_assistant_message(panel, fmt::format("[警告] 输出已被截断（原因：{}）。点击下方按钮继续生成。", *got->truncation));
  panel.follow_bottom = true;
  panel.truncated = true;
  save_hot_log(panel);
  return PollResult::Truncated;
}

bool reply_timed_out(AiPanel& panel) {
  if (!panel.busy) return false;
  std::optional<SteadyTime> sent;
  bool first_data = false;
  {
    auto s = panel.reply->lock();
    if (s.poisoned()) return false;
    sent = s->sent_at;
    first_data = s->first_data;
  }
  if (!sent || first_data) return false;
  // Whole seconds, rounded down, against a strict test: with a limit of 30, a wait of 30.9 s
  // counts as 30 and is not late, while 31 s is.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(steady_now() - *sent).count();
  const long long limit = panel.thinking ? 180 : 30;
  return waited > limit;
}

void stop_reply(AiPanel& panel) {
  panel.cancel_flag->store(true);
  // While busy stays false poll_active_reply returns at once, so text still in the slot is not
  // added to the messages.
  panel.busy = false;
  if (!panel.messages->empty()) stop_timer_of(panel)(panel.messages->back());
  auto s = panel.reply->lock();
  if (!s.poisoned()) s->done = true;
}

std::vector<PollOutcome> poll_all_replies(AiPanel& panel) {
  std::vector<PollOutcome> out;
  if (panel.busy) {
    PollResult r = poll_active_reply(panel);
    if (r != PollResult::Nothing)
      out.push_back({panel.active, r, panel.mode, reply_text_of(*panel.messages, panel.reply_index)});
  }
  for (std::size_t i = 0; i < panel.tabs.size(); ++i) {
    // The active conversation's live data is in the panel's fields and is polled above when busy,
    // so its tab entry is passed over.
    if (i == panel.active) continue;
    ConversationTab& tab = panel.tabs[i];
    PollResult r = poll_reply(tab);
    if (r != PollResult::Nothing) out.push_back({i, r, tab.mode, reply_text_of(*tab.messages, tab.reply_index)});
  }
  return out;
}

ReplyAction reply_action(const AiPanel& panel, const PollOutcome& outcome, bool plan_running) {
  if (outcome.mode != ConversationMode::Agent) return ReplyAction::None;
  switch (outcome.result) {
    case PollResult::Finished: return ReplyAction::Execute;
    case PollResult::Truncated:
      return outcome.index == panel.active && plan_running ? ReplyAction::Execute : ReplyAction::None;
    case PollResult::Failed:
      // A reply that came back empty is Failed too, but its text is missing or blank, so nothing
      // is salvaged.
      return outcome.reply_text && !trim_white_space(*outcome.reply_text).empty() ? ReplyAction::Salvage
                                                                                  : ReplyAction::None;
    case PollResult::Nothing: return ReplyAction::None;
  }
  return ReplyAction::None;
}

namespace {

// The name the active conversation takes from its first question; empty
// while it keeps the one it has.
std::string due_title(const AiPanel& panel) {
  if (panel.active >= panel.tabs.size() || panel.tabs[panel.active].title != kNewConversationTitle) return {};
  // Only the first user message counts: when it is blank the result is empty, and later messages
  // are not tried.
  for (const auto& m : *panel.messages)
    if (m.role == MessageRole::User) return first_chars(trim_white_space(m.content), 18);
  return {};
}

}  // namespace

bool auto_title(AiPanel& panel) {
  std::string title = due_title(panel);
  // Once the title differs from kNewConversationTitle, due_title returns empty, so later ticks
  // leave a chosen name alone.
  if (title.empty()) return false;
  panel.tabs[panel.active].title = std::move(title);
  return true;
}

bool auto_title_due(const AiPanel& panel) { return !due_title(panel).empty(); }

}  // namespace kelvra
