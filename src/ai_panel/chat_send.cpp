/*
 * Turns a user's text, a batch of tool results or a prepared pair of texts into a model request.
 * The shown message is appended to the active conversation and logged first, then begin_request
 * readies the busy flag, reply slot and cancel flag, and start_worker hands the finished request
 * to a worker together with that slot and flag. Requests with history put the system prompt and
 * recalled entries ahead of it. The remaining functions read or edit conversations, using
 * panel.messages for the active one and the tab's own list for the others.
 */
#include "ai_panel/chat_send.h"

#include "ai_panel/ask_answers.h"
#include "ai_panel/memory_handoff.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "agent/agent_prompts.h"
#include "ai/chat_worker.h"
#include "ai/client.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/request_history.h"
#include "ai_panel/text_cut.h"
#include "base/log.h"
#include "base/text.h"
#include "settings/provider_config.h"

namespace kelvra {

namespace {

constexpr const char* kTarget = "kelvra_ai_panel::send";

bool uses_thinking(const AiModelProfile& profile) {
  return thinking_mode(provider_config_from_profile(profile.settings));
}

// Moves the data out of the given images, so afterwards they hold no usable bytes; their names are
// left alone.
std::vector<ImagePart> image_parts(std::vector<AttachedImage>& images) {
  std::vector<ImagePart> parts;
  for (auto& img : images) parts.push_back({std::move(img.mime), std::move(img.data)});
  return parts;
}

void put_images_on_last_user(std::vector<RequestMessage>& request, std::vector<ImagePart> parts) {
  // Searches from the end because the head and older turns come first in the request. Without a
  // user entry the images are dropped.
  for (auto it = request.rbegin(); it != request.rend(); ++it) {
    if (it->role == "user") {
      it->images = std::move(parts);
      return;
    }
  }
}

// The common start of every request: busy, thinking, a fresh slot.
void begin_request(AiPanel& panel, const AiModelProfile& profile) {
  panel.busy = true;
  panel.reply_index.reset();
  panel.thinking = uses_thinking(profile);
  // The flag is shared with the worker, so a cancel meant for the previous request has to be
  // cleared before the next one starts.
  panel.cancel_flag->store(false);
  if (!reset_reply_slot(*panel.reply)) {
    // A poisoned slot can never be read again; the conversation gets a new one.
    panel.reply = new_reply_slot();
  }
}

// The system prompt, then recalled playbook entries when there is a memory.
std::vector<RequestMessage> request_head(AiPanel& panel, const AiModelProfile& profile, std::string_view context,
                                         ConversationMode mode, std::string_view recall_query, bool keep_ids) {
  std::vector<RequestMessage> request;
  request.push_back({"system",
                     build_system_prompt(profile.settings.system_prompt, context, mode == ConversationMode::Agent,
                                         terminal_shell_name()),
                     {}});
  std::optional<PlaybookRecall> recalled;
  // A recall service takes precedence over the warm data; with neither of them the request has no
  // recalled section.
  if (panel.services.recall_playbook)
    recalled = panel.services.recall_playbook(recall_query);
  else if (panel.warm_data)
    recalled = recall_for_request(*panel.warm_data, recall_query);
  {
    if (recalled && !recalled->ids.empty()) {
      request.push_back({"system", recalled->section, {}});
      // A user's message stores the ids on the tab, while a continuation passes false and so
      // leaves the ones from that message in place.
      if (keep_ids && panel.active < panel.tabs.size()) panel.tabs[panel.active].recalled_bullets = recalled->ids;
    }
  }
  return request;
}

// Must run after begin_request, which may replace panel.reply: the worker has to write into the
// slot the panel now holds. The profile is copied because its settings are moved into the worker
// while the caller keeps its own.
void start_worker(AiPanel& panel, const AiModelProfile& profile, std::vector<RequestMessage> request) {
  AiModelProfile copy = copy_model_profile(profile);
  sync_active_conversation(panel);
  if (panel.services.spawn_chat) {
    panel.services.spawn_chat(std::move(copy.settings), std::move(request), panel.reply, panel.cancel_flag);
  } else {
    spawn_chat_worker(std::move(copy.settings), std::move(request), panel.reply, panel.cancel_flag);
  }
  if (panel.services.request_started) panel.services.request_started();
}

}  // namespace

AiModelProfile copy_model_profile(const AiModelProfile& profile) { return profile; }

SendResult submit_input(AiPanel& panel, const AiModelProfile& profile, std::optional<std::string> context,
                        ConversationMode mode) {
  // Taken out of the panel before routing, so one selected question serves one submit. If routing
  // returns none, the same input continues below as an ordinary message, which is why context is
  // copied into the route and moved only at the end.
  auto custom = std::exchange(panel.custom_answer, std::nullopt);
  if (custom) {
    auto routed = panel.services.route_custom_answer
                      ? panel.services.route_custom_answer(panel, profile, context, mode, custom->first, custom->second)
                      : route_custom_answer(panel, profile, context, mode, custom->first, custom->second);
    if (routed) return *routed;
  }
  panel.round_count = 0;
  panel.plan.reset();
  return send_chat_message(panel, profile, panel.input, mode, std::move(context));
}

SendResult send_chat_message(AiPanel& panel, const AiModelProfile& profile, std::string text,
                             ConversationMode mode, std::optional<std::string> context) {
  // The refusals come before the changes below, so a refused text leaves the input, the attached
  // images and the messages as they were.
  if (text.empty()) return std::unexpected(std::string(kEmptyInputText));
  if (panel.busy) return std::unexpected(std::string(kBusyText));
  if (!panel.images.empty() && !profile.settings.multimodal) return std::unexpected(std::string(kNoImageModelText));

  std::vector<AttachedImage> images = std::exchange(panel.images, {});
  // A new round: what the agent took for the last one is not for it.
  if (panel.active < panel.tabs.size()) panel.agent_images.erase(panel.tabs[panel.active].id);
  panel.truncated = false;
  // The cut text is what gets stored, used as the recall query and sent, so the conversation shows
  // what the model received.
  text = prefix_within_bytes(text, kUserMessageCap);

  ChatMessage user = make_message(MessageRole::User, text);
  for (const auto& img : images) user.image_names.push_back(img.name);
  panel.messages->push_back(std::move(user));
  panel.follow_bottom = true;
  panel.input.clear();
  panel.input_cursor = 0;
  save_hot_log(panel);

  begin_request(panel, profile);
  const std::uint32_t budget = history_budget(profile);
  const std::size_t before_cut = panel.messages->size();
  shorten_conversation(panel, budget);
  // The log follows a cut at once: a crash must not bring cut messages back.
  if (panel.messages->size() != before_cut) save_hot_log(panel);

  // The user's text is not added by hand here: it already stands in the panel's messages when the
  // history is built from the panel.
  auto request = request_head(panel, profile, context.value_or(std::string()), mode, text, true);
  auto history = build_request_messages(panel, budget);
  request.insert(request.end(), std::make_move_iterator(history.begin()), std::make_move_iterator(history.end()));
  if (!images.empty()) put_images_on_last_user(request, image_parts(images));
  start_worker(panel, profile, std::move(request));
  return std::string(kSentText);
}

// Sends just these two texts, without history or recall. An empty Assistant message is appended up
// front as the place for the reply, and the user text does not enter the conversation.
void send_prepared_request(AiPanel& panel, const AiModelProfile& profile, std::string system, std::string user) {
  begin_request(panel, profile);
  panel.truncated = false;
  panel.messages->push_back(make_message(MessageRole::Assistant, {}));
  // Has to follow begin_request, which resets reply_index.
  panel.reply_index = panel.messages->size() - 1;
  panel.follow_bottom = true;
  save_hot_log(panel);
  std::vector<RequestMessage> request{{"system", std::move(system), {}}, {"user", std::move(user), {}}};
  start_worker(panel, profile, std::move(request));
}

std::uint32_t effective_round_limit(const AiPanel& panel) {
  // Keeps the limit between 1 and 200: a setting of 0 gives 1, 25 stays 25 and 500 gives 200.
  return std::clamp<std::uint32_t>(panel.round_limit, 1, 200);
}

SendResult continue_agent(AiPanel& panel, const AiModelProfile& profile, std::string results,
                          ConversationMode mode, std::vector<AttachedImage> images) {
  // With a limit of 3, the calls that find a count of 0, 1 or 2 get past this check and the next
  // one is refused. submit_input and send_ask_answers set the count back to 0.
  const std::uint32_t limit = effective_round_limit(panel);
  if (panel.round_count >= limit) return std::unexpected(fmt::format("已达最大自动执行轮次（{}）", limit));
  ++panel.round_count;  // spent even when refused below
  if (results.empty()) return std::unexpected(std::string(kEmptyResultsText));
  if (panel.busy) return std::unexpected(std::string(kBusyText));

  panel.messages->push_back(make_message(MessageRole::Tool, results));
  panel.follow_bottom = true;
  save_hot_log(panel);
  begin_request(panel, profile);

  // The tool results double as the recall query, and no context is passed for a continuation.
  auto request = request_head(panel, profile, {}, mode, results, false);
  auto history = build_request_messages(panel, history_budget(profile));
  request.insert(request.end(), std::make_move_iterator(history.begin()), std::make_move_iterator(history.end()));
  // A model without image input still gets the results, just without the images; a user's own
  // message with images is refused in that case.
  if (profile.settings.multimodal && !images.empty()) put_images_on_last_user(request, image_parts(images));
  start_worker(panel, profile, std::move(request));
  return std::string(kContinuedText);
}

std::optional<std::string> last_assistant_text(const AiPanel& panel, std::size_t index) {
  const MessageList* msgs = nullptr;
  if (index == panel.active && index < panel.tabs.size()) msgs = panel.messages.get();
  else if (index < panel.tabs.size()) msgs = panel.tabs[index].messages.get();
  if (msgs == nullptr) return std::nullopt;
  for (auto it = msgs->rbegin(); it != msgs->rend(); ++it)
    if (it->role == MessageRole::Assistant) return it->content;
  return std::nullopt;
}

void set_last_assistant_text(AiPanel& panel, std::string text) {
  MessageList& msgs = *panel.messages;
  // Replaces the text only when the very last message is the Assistant's; after a Tool or User
  // message a new one is appended. The old reasoning goes too, since it belonged to the replaced
  // text.
  if (!msgs.empty() && msgs.back().role == MessageRole::Assistant) {
    msgs.back().content = std::move(text);
    msgs.back().reasoning.reset();
    msgs.back().reasoning_collapsed = false;
  } else {
    msgs.push_back(make_message(MessageRole::Assistant, std::move(text)));
  }
  panel.follow_bottom = true;
  save_hot_log(panel);
}

void push_message_to(AiPanel& panel, std::size_t index, std::string text) {
  if (index >= panel.tabs.size()) return;
  if (index == panel.active) {
    panel.messages->push_back(make_message(MessageRole::Assistant, std::move(text)));
    panel.follow_bottom = true;
    save_hot_log(panel);
    return;
  }
  // A background tab is edited in its own list. Its follow flag and update time are set here
  // because the panel's fields describe the active conversation.
  ConversationTab& tab = panel.tabs[index];
  tab.messages->push_back(make_message(MessageRole::Assistant, std::move(text)));
  tab.follow_bottom = true;
  tab.updated_at = unix_now_s();
}

std::optional<std::size_t> conversation_index(const AiPanel& panel, std::string_view id) {
  for (std::size_t i = 0; i < panel.tabs.size(); ++i)
    if (panel.tabs[i].id == id) return i;
  return std::nullopt;
}

std::vector<AttachedImage> take_agent_images(AiPanel& panel, const std::string& id) {
  std::vector<AttachedImage> taken;
  // Taken before the clean-up below, so the images of a conversation whose tab has just closed are
  // still returned.
  if (auto it = panel.agent_images.find(id); it != panel.agent_images.end()) {
    taken = std::move(it->second);
    panel.agent_images.erase(it);
  }
  std::erase_if(panel.agent_images, [&](const auto& entry) { return !conversation_index(panel, entry.first); });
  return taken;
}

void push_assistant_message(AiPanel& panel, std::string text) {
  if (panel.services.push_assistant_message) {
    panel.services.push_assistant_message(panel, std::move(text));
    return;
  }
  panel.messages->push_back(make_message(MessageRole::Assistant, std::move(text)));
  panel.follow_bottom = true;
  save_hot_log(panel);
}

// Collects the lines between fence lines, keeping their indentation, and joins the blocks with a
// line feed. A block holding "int a;" and a later one holding "int b;" give "int a;\nint b;". The
// collected views point into the message's content, so messages must not change during the call.
std::optional<std::string> last_reply_code(const MessageList& messages) {
  const ChatMessage* last = nullptr;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == MessageRole::Assistant) {
      last = &*it;
      break;
    }
  }
  if (last == nullptr) return std::nullopt;
  std::string out;
  // Kept apart from out being empty: a block of one blank line adds no characters but still counts
  // as code, so the result is an empty string and not none.
  bool any = false, inside = false;
  std::vector<std::string_view> block;
  auto flush = [&] {
    if (block.empty()) return;
    if (any) out += '\n';
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (i > 0) out += '\n';
      out += block[i];
    }
    any = true;
    block.clear();
  };
  std::string_view rest = last->content;
  while (true) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Drops the carriage return of CRLF text, so the result has plain line feeds.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_white_space(line).starts_with("```")) {
      if (inside) flush();
      inside = !inside;
    } else if (inside) {
      block.push_back(line);
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  // A reply that ends inside a block, for instance one cut short, still yields the lines it has.
  if (inside) flush();
  if (!any) return std::nullopt;
  return out;
}

}  // namespace kelvra
