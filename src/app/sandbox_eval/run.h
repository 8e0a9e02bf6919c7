#pragma once
// The run of a sandbox evaluation: starting, the 200 ms tick, the planner,
// the deadline, stopping, resetting and the log.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sandbox_eval/sandbox_eval.h"
#include "settings/settings.h"

namespace kelvra {

inline constexpr std::size_t kEvalMaxTasks = 20;
inline constexpr std::size_t kEvalLogLimit = 500;
// An untimed run still ends: it expires like a timed one after this long.
inline constexpr std::uint32_t kEvalUntimedCeilingMinutes = 120;

// None on success, else the text for `error_text`.
std::optional<std::string> start_sandbox_eval(SandboxEval& eval, const AppSettings& settings);
// One tick; true when the panel must be repainted.
bool poll_sandbox_eval(SandboxEval& eval, const AppSettings& settings);
void stop_sandbox_eval(SandboxEval& eval);
// The window closes: a run that plans or runs is stopped as its stop button
// does, and its threads get up to `bound` to see the cancel and end. False
// when some were still running when the bound ran out.
bool end_sandbox_eval(SandboxEval& eval, std::chrono::milliseconds bound);
void reset_sandbox_eval(SandboxEval& eval);
void enter_scoring_phase(SandboxEval& eval);
void eval_log(SandboxEval& eval, EvalLogKind kind, std::string text);
std::uint64_t effective_agent_count(const SandboxEval& eval);
std::vector<std::string> extract_plan_block(std::string_view reply);
AiSettings resolve_eval_model(const SandboxEval& eval, const AppSettings& settings);

// Starts one streamed request on a thread of its own. When no thread can be
// started the slot gets the error "无法启动请求线程" and is done, so nothing
// waits for ever.
void spawn_ai_slot_thread(const SandboxEval& eval, AiSettings settings, std::vector<RequestMessage> messages,
                          ReplySlotHandle slot, CancelFlag cancel);
// The run's way of starting a detached thread; false when none started.
bool start_eval_thread(const SandboxEval& eval, std::function<void()> body);
// Marks the slot failed for want of a thread.
void fail_slot_no_thread(ReplySlot& slot);
SlotDelta take_ai_slot_result(ReplySlot& slot);
void clip_reply_chars(std::string& text);

// The lines of a text split at line feeds, one carriage return dropped from each.
std::vector<std::string_view> split_lines(std::string_view text);

// The planner's instructions for at most `max_tasks` tasks and `agents` agents.
std::string planner_prompt(std::size_t max_tasks, std::uint64_t agents);

// Typed characters of the configuration card.
void eval_config_input_char(SandboxEval& eval, char32_t c);
// Mean of the given scores; none when no task is scored.
std::optional<float> average_task_score(const std::vector<EvalTask>& tasks);

}  // namespace kelvra
