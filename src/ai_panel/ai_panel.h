#pragma once
// The chat panel's model: one AiPanel per main window with its open
// conversations. The active conversation's state lives in the panel's own
// fields; every other conversation waits in its ConversationTab. Everything
// here is used on the window's thread only; workers meet the panel through a
// conversation's ReplySlot and cancel flag.
#include <array>
#include <cstddef>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_actions.h"
#include "ai/reply_slot.h"
#include "ai/stream.h"
#include "memory/memory_worker.h"
#include "settings/ai_settings.h"

namespace kelvra {

struct HotDataStore;

enum class MessageRole : std::uint8_t { User = 0, Assistant = 1, System = 2, Tool = 3, PendingConfirmation = 4 };

struct ChatMessage {
  MessageRole role = MessageRole::User;
  std::string content;
  std::optional<std::string> reasoning;
  bool reasoning_collapsed = true;
  std::optional<std::uint64_t> reasoning_ms;
  std::optional<std::uint64_t> reasoning_started_ms;  // kept in memory only
  std::vector<std::optional<std::string>> ask_answers;
  std::vector<std::string> image_names;

  bool operator==(const ChatMessage&) const = default;
};

ChatMessage make_message(MessageRole role, std::string content);

// Stops the message's reasoning stopwatch: reasoning_ms becomes the time
// since its start (0 for a start in the future or a clock before 1970). A
// message without a running stopwatch keeps its reasoning_ms.
void stop_reasoning_timer(ChatMessage& message);

enum class ConversationMode : std::uint8_t { Ask = 0, Agent = 1 };

std::string_view display_conversation_mode(ConversationMode mode);  // "Ask" / "Agent"

struct ContextItem {
  enum class Kind : std::uint8_t { CurrentFile, Selection, OpenFiles, Diagnostics, WorkspaceTree, Text };
  Kind kind = Kind::Text;
  std::string text;  // Text only
  bool operator==(const ContextItem&) const = default;
};

struct AttachedImage {
  std::string name;
  std::string mime;
  std::string data;  // Base64
  bool operator==(const AttachedImage&) const = default;
};

// A conversation's messages are held through a shared handle: the panel's
// live state and the active tab point at the same list, so keeping the tab
// up to date costs nothing however long the conversation grows. A copy of a
// tab shares the list too; anything kept apart or handed to another thread
// takes detached_copy.
using MessageList = std::vector<ChatMessage>;
using SharedMessages = std::shared_ptr<MessageList>;

struct ConversationTab {
  std::string id;
  std::string title;
  SharedMessages messages = std::make_shared<MessageList>();
  std::string draft;
  std::size_t cursor = 0;
  std::vector<ContextItem> context_items;
  std::vector<AttachedImage> images;
  std::vector<std::string> recalled_bullets;
  std::string rolling_summary;
  std::uint64_t summarized_count = 0;
  std::optional<std::string> ime_text;
  ReplySlotHandle reply = new_reply_slot();
  CancelFlag cancel_flag = new_cancel_flag();
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  float scroll = 0;
  float max_scroll = 0;
  bool busy = false;
  // The message the running request's reply goes into, once it has one.
  std::optional<std::size_t> reply_index;
  bool follow_bottom = true;
  ConversationMode mode = ConversationMode::Agent;
  std::optional<std::uint64_t> archived_at;
  bool unloaded = false;
  std::uint64_t unloaded_message_count = 0;
};

// A running plan: its tasks with one status byte each (2 done, 3 and above failed).
struct PlanState {
  std::string goal;
  std::vector<PlanTask> tasks;
  std::vector<std::uint8_t> status;
  std::size_t current = 0;
  std::vector<std::string> generated;  // targets of the file tasks that succeeded
  std::vector<std::string> failed;     // targets of the tasks that failed
  std::uint32_t continuations = 0;     // requested for the current file task
  std::string partial;                 // the current file's content received before a cut-off
};

struct PlanProgress {
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t total = 0;
  std::size_t current = 0;
};
PlanProgress plan_progress(const PlanState& plan);

struct HitRect {
  std::uint64_t id = 0;
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HitRect&) const = default;
};

// Whether (x, y) is on a recorded rectangle. The right and bottom edges count,
// so the pointer lights up exactly what a press there would take.
constexpr bool hit_contains(const HitRect& r, float x, float y) {
  return r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height;
}

using GroupKey = std::pair<std::size_t, std::size_t>;  // message index, block index
// One entry of the input's suggestion list: a file link or a group of a file card.
using SuggestionEntry = std::variant<std::string, GroupKey>;

struct FileChangeRecord {
  std::string path;
  std::string before;
  std::string after;
};

// Playbook entries recalled for a request: the formatted section and the
// entries' ids in recall order.
struct PlaybookRecall {
  std::string section;
  std::vector<std::string> ids;
};

// One row of the conversation history.
struct HistoryEntry {
  std::string id;
  std::string title;
  std::string preview;
  std::string mode;  // "Ask" or "Agent"
  std::uint64_t updated_at = 0;
  std::uint64_t message_count = 0;
  bool operator==(const HistoryEntry&) const = default;
};

// What the history window's drawing records each frame for its presses:
// rectangles with the filter or entry index as id.
struct HistoryButtonHit {
  bool enabled = false;
  HitRect rect;
};
struct HistoryWindowHits {
  std::optional<HitRect> window, title, close, search;
  std::vector<HitRect> filters, items, deletes, renames;
  std::optional<HistoryButtonHit> prev, next, clear;
};

class AiPanel;

// The services the panel calls that live elsewhere (history, memory, the
// agent's executor) or that tests replace. A slot left empty takes the
// default noted beside it.
struct PanelServices {
  // Starts a request worker. Default: spawn_chat_worker with no test settings.
  std::function<bool(AiSettings, std::vector<RequestMessage>, ReplySlotHandle, CancelFlag)> spawn_chat;
  // Appends a panel notice as an Assistant message to the active
  // conversation. Default: append, follow the bottom, save the hot log.
  std::function<void(AiPanel&, std::string)> push_assistant_message;
  // Makes tab `index` the active conversation. Default: the live state is
  // taken from the tab (activate_conversation loads an unloaded one first).
  std::function<void(AiPanel&, std::size_t)> activate_conversation;
  // Recalls playbook entries for a query. Default: the panel's memory, when
  // it has one and is ready.
  std::function<std::optional<PlaybookRecall>(std::string_view query)> recall_playbook;
  // A typed answer to question q of message m: the result text, or none
  // when that message asks nothing. Default: the answer is recorded on the
  // message and, once every question has one, the answers are sent.
  std::function<std::optional<std::expected<std::string, std::string>>(
      AiPanel&, const AiModelProfile&, std::optional<std::string> context, ConversationMode, std::size_t m,
      std::size_t q)>
      route_custom_answer;
  // Ends a message's reasoning clock. Default: stop_reasoning_timer.
  std::function<void(ChatMessage&)> stop_reasoning_timer;
  // Told after every request worker has started (a send, an answer, a plan
  // task, a continuation, a stored conversation's read), so the owner keeps
  // polling for its result. Default: nothing.
  std::function<void()> request_started;
};

// A stored conversation read on a worker; the slot is shared with it.
struct ConversationLoadSlot;
struct ConversationLoad {
  std::string id;
  std::string workspace_hash;  // the memory's scope when asked
  std::shared_ptr<ConversationLoadSlot> slot;
};

// The sent text fading out of the input (phase 1), then the wait for the
// reply (phase 2); moved by the tick while the reply runs.
struct SendAnimation {
  bool active = false;
  std::uint8_t phase = 0;  // 1 fading out, 2 waiting
  float fade = 0;          // 0..1
  std::string text;        // what was sent
  std::uint64_t sent_ms = 0;
};

class AiPanel {
 public:
  // 1. Live state of the active conversation.
  SharedMessages messages = std::make_shared<MessageList>();
  std::string input;
  std::size_t input_cursor = 0;
  std::vector<ContextItem> context_items;
  std::vector<AttachedImage> images;
  std::optional<std::string> ime_text;
  std::string rolling_summary;
  std::uint64_t summarized_count = 0;
  ReplySlotHandle reply = new_reply_slot();
  CancelFlag cancel_flag = new_cancel_flag();
  bool busy = false;
  std::optional<std::size_t> reply_index;
  ConversationMode mode = ConversationMode::Agent;
  bool follow_bottom = true;
  float scroll = 0;
  float max_scroll = 0;

  // 2. Conversations.
  std::vector<ConversationTab> tabs;
  std::size_t active = 0;

  // 3. Request state.
  bool thinking = false;
  bool truncated = false;
  std::uint32_t round_count = 0;
  std::uint32_t round_limit = 30;

  // 4. Questions and plans.
  std::optional<std::pair<std::size_t, std::size_t>> custom_answer;
  std::optional<PlanState> plan;
  // Images the agent's probes took (screenshots), by conversation id: they
  // go with the tool message that continues that conversation's round and
  // never mix with the images the user attached.
  std::map<std::string, std::vector<AttachedImage>> agent_images;

  // 5. History window (the rows belong to the history code).
  std::vector<HistoryEntry> history;  // newest first
  std::uint8_t history_age_filter = 0;  // 0 all, 1 today, 2 this week, 3 this month
  bool history_open = false;
  bool history_current_workspace_only = false;
  std::size_t history_page = 0;
  std::string history_search;
  std::size_t history_search_cursor = 0;
  std::string rename_text;
  std::size_t rename_cursor = 0;
  std::optional<std::string> rename_target;
  float history_width = 480;
  float history_height = 420;
  bool history_search_focused = false;
  std::optional<std::size_t> history_hovered;  // entry index
  float history_scroll = 0;
  float history_max_scroll = 0;
  std::optional<std::pair<float, float>> history_moved_at;  // none until the user moves it
  bool history_moving = false;
  std::pair<float, float> history_grab{0, 0};  // press point minus window position
  HistoryWindowHits history_hits;

  // 6. Drawing and interaction state.
  std::set<GroupKey> expanded;
  std::map<GroupKey, std::vector<std::string>> diff_cache;  // line diffs computed for display
  std::vector<FileChangeRecord> file_changes;               // newest last, at most 32
  std::vector<HitRect> reasoning_toggle_hits, preview_toggle_hits, file_link_hits, hover_regions, option_hits,
      custom_answer_hits, attachment_hits;
  std::optional<HitRect> browse_folder_button, continue_button, retry_button, model_button, status_pill,
      send_button;
  std::vector<SuggestionEntry> suggestions;
  std::optional<std::size_t> suggestion_selected;
  std::optional<std::uint64_t> hovered_region;
  float input_height = 36;
  std::uint8_t input_chip_rows = 1;  // rows of mode and context chips above it, laid out with it
  bool input_focused = false;
  bool caret_visible = true;
  bool model_menu_open = false;
  bool selecting = false;  // a text selection drag in the panel
  // Drawn controls beyond the list above; ids as packed in panel_hits.h.
  std::vector<std::string> file_link_paths;  // by file_link_hits id
  std::vector<HitRect> code_save_hits;       // a code block's save badge: (message, block)
  std::optional<HitRect> apply_code_button, stop_button;
  std::optional<std::size_t> hovered_attachment;
  bool apply_code_hovered = false;
  float input_focus_fade = 0;
  bool input_focus_drawn = false;  // the focus state of the last drawn frame
  std::array<float, 3> hover_fades{};  // 1 the model button, 2 the send button
  std::optional<std::size_t> hovered_control;  // the hover_fades entry under the pointer
  SendAnimation send_animation;
  std::optional<HitRect> attach_button;
  // The input toolbar's mode chips (id: the ConversationMode) and context
  // chips (id: the fixed ContextItem kind 0..4), when a drawing records them.
  std::vector<HitRect> mode_chip_hits, context_chip_hits;

  // 7. Storage and services.
  std::shared_ptr<HotDataStore> hot_data;  // absent: no hot log
  std::shared_ptr<MemoryService> warm_data;  // absent: no long-term memory
  // Conversations handed to the memory and not yet answered, with the
  // updated_at of the copy posted: never posted twice.
  std::map<std::string, std::uint64_t> archive_in_flight;
  // Conversations whose archive failed, with the updated_at of the failed
  // copy: they wait for their next change.
  std::map<std::string, std::uint64_t> archive_failed_at;
  PanelServices services;
  // A stored conversation being read for open_conversation_by_id.
  std::optional<ConversationLoad> conversation_load;
};

// "conv-{unix ms}-{counter}"; the counter is process-wide.
std::string new_conversation_id();

// The welcome message only, a fresh slot and cancel flag, times now.
ConversationTab new_conversation_tab(std::string id, std::string title);

// The panel with one new conversation ("新对话") as its live state. The hot
// log goes to `hot_folder` when given (no file otherwise); a folder that
// cannot be made leaves the panel without a hot log.
AiPanel new_ai_panel(std::optional<std::filesystem::path> hot_folder, PanelServices services = {});
// The same with the hot log in its per-user folder ("hot" in the memory's folder).
AiPanel new_ai_panel();
std::filesystem::path default_hot_folder();

// A copy with its own message list.
ConversationTab detached_copy(const ConversationTab& tab);

// Copies the live state into the active tab (the messages are shared, not
// copied) and stamps its updated_at. Nothing when `active` is invalid.
void sync_active_conversation(AiPanel& panel);

// Takes tab `index`'s state as the live state and makes it active (the
// default activation; the live state should be synced first).
void load_tab_into_panel(AiPanel& panel, std::size_t index);

// Activates an open conversation by id (true when it switched). A
// conversation no tab holds is read from the memory store on a worker, and
// `take_loaded_conversation` opens it once read; without a store nothing
// changes.
bool open_conversation_by_id(AiPanel& panel, std::string_view id);
// The tick's part: a conversation read for open_conversation_by_id is
// appended and activated (the previous one offered for archiving). A failed
// read, or one that comes back after the workspace changed, changes nothing.
// True when the panel changed.
bool take_loaded_conversation(AiPanel& panel);
bool conversation_load_pending(const AiPanel& panel);

// Unix time from the program's clock; a clock before 1970 gives 0.
std::uint64_t unix_now_ms();
std::uint64_t unix_now_s();

inline constexpr std::string_view kWelcomeText =
    "你好！我是 AI 助手，编程开发、机器学习、办公自动化、会计财务、写作分析等各类任务都可以交给我。"
    "你可以直接输入问题，或选中代码后使用快捷操作。";
inline constexpr std::string_view kNewConversationTitle = "新对话";

}  // namespace kelvra
