#pragma once
// The state of one sandbox evaluation run: several agents work the tasks a
// planner made from a topic, each inside the run's private folder, and the
// user scores the results. Owned by the window's thread; request threads
// only see their reply slot and the run's cancel flag.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/http_agent.h"
#include "ai/reply_slot.h"
#include "ai/stream.h"
#include "app/window_layout.h"
#include "base/clock.h"

namespace kelvra {

enum class EvalPhase : std::uint8_t { Idle = 0, Planning = 1, Running = 2, Scoring = 3 };

enum class EvalTaskStatus : std::uint8_t { Waiting = 0, Working = 1, Searching = 2, Done = 3, Failed = 4, TimedOut = 5 };

enum class EvalLogKind : std::uint8_t { Info = 0, File = 1, Search = 2, Warning = 3, Error = 4 };

struct EvalTask {
  std::string text;
  EvalTaskStatus status = EvalTaskStatus::Waiting;
  std::optional<std::uint64_t> agent;
  std::optional<SteadyTime> started_at;
  std::uint64_t elapsed_ms = 0;
  std::string summary;
  std::vector<std::string> files;
  std::vector<std::string> searches;
  bool searched = false;
  bool scored = false;
  std::uint8_t score = 0;
};

struct EvalAgent {
  std::uint64_t number = 0;
  std::optional<std::size_t> current_task;
  std::vector<RequestMessage> conversation;
  std::string reply;
  std::string reply_tail;
  ReplySlotHandle slot = new_reply_slot();
  bool in_flight = false;
  bool thinking = false;
};

struct EvalLogEntry {
  std::string time;
  std::string text;
  EvalLogKind kind = EvalLogKind::Info;
};

// What one tick takes out of a reply slot.
struct SlotDelta {
  std::string content;
  std::string reasoning;
  bool done = false;
  std::optional<std::string> error;
};

// Where a run's requests and its search go, and how threads start; tests
// point these at local fakes and a manual clock.
struct EvalServices {
  const Clock* clock = nullptr;  // none: the process clock
  ClientTestSettings client;     // given to every request of the run
  std::string search_base = std::string("https://") + KELVRA_SEARCH_HOST;
  // Starts a detached thread; false when it could not be started.
  std::function<bool(std::function<void()>)> start_thread;
};

// The run's threads still working (requests and searches); the window's
// teardown waits on it after cancelling the run.
struct EvalWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

struct EvalRegion {
  std::uint64_t value = 0;
  LayoutRect rect;
};

struct EvalScoreRegion {
  std::uint64_t task = 0;
  std::uint8_t score = 0;
  LayoutRect rect;
};

struct SandboxEval {
  std::string topic;
  std::string custom_agent_count;
  std::uint64_t agent_preset = 2;
  bool timed = false;
  std::uint32_t time_limit_minutes = 30;
  std::optional<std::string> model_id;
  std::optional<std::string> model_label;
  std::vector<EvalTask> tasks;
  std::vector<EvalAgent> agents;
  std::string planner_reply;
  std::string planner_tail;
  ReplySlotHandle planner_slot = new_reply_slot();
  bool planner_busy = false;
  bool planner_thinking = false;
  CancelFlag cancel_flag = new_cancel_flag();
  std::shared_ptr<EvalWorkers> workers = std::make_shared<EvalWorkers>();
  std::vector<EvalLogEntry> log;
  std::optional<std::string> error_text;
  std::optional<std::string> export_status;
  std::optional<std::filesystem::path> run_dir;
  std::optional<std::filesystem::path> workspace_dir;
  std::optional<SteadyTime> started_at;
  std::optional<SteadyTime> deadline;
  std::uint64_t total_elapsed_ms = 0;
  bool reminder_sent = false;
  std::uint8_t focused_input = 2;  // 0 topic, 1 custom agent count, 2 none
  EvalPhase phase = EvalPhase::Idle;

  // The panel's view: what the last draw made clickable.
  bool caret_visible = true;
  float scroll_offset = 0;
  float content_height = 0;
  float viewport_height = 0;
  std::vector<EvalRegion> agent_chip_regions;
  std::vector<EvalRegion> mode_chip_regions;
  std::vector<EvalRegion> minute_chip_regions;
  std::vector<EvalScoreRegion> score_button_regions;
  std::optional<LayoutRect> topic_box_rect;
  std::optional<LayoutRect> custom_count_rect;
  std::optional<LayoutRect> start_button_rect;
  std::optional<LayoutRect> stop_button_rect;
  std::optional<LayoutRect> export_button_rect;
  std::optional<LayoutRect> again_button_rect;
  std::optional<LayoutRect> open_folder_button_rect;

  EvalServices services;
};

// The label the panel, the report and results.json show for a status.
const char* eval_task_status_label(EvalTaskStatus status);
inline bool eval_task_open(EvalTaskStatus s) { return static_cast<std::uint8_t>(s) <= 2; }
// The run's clock.
SteadyTime eval_now(const SandboxEval& eval);

}  // namespace kelvra
