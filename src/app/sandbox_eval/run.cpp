/*
 * Drives an evaluation through its phases: Idle, Planning, Running and Scoring. Starting makes a
 * private folder and sends the planner's request; after that poll_sandbox_eval does the work in
 * small ticks that never wait for a reply. Threads stream text into reply slots, the ticks empty
 * those slots, and the finished plan becomes the task and agent lists. Stopping, expiring or
 * resetting raises the shared cancel flag and leaves the threads to end by themselves. A counter
 * shared with the threads lets end_sandbox_eval wait for them for a limited time.
 */
#include "app/sandbox_eval/run.h"

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "ai/sandbox_stream.h"
#include "ai_panel/chat_send.h"
#include "app/sandbox_eval/agents.h"
#include "base/panic.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// Both markers are compared with whole lines and must stay equal to the ones spelled out in
// planner_prompt.
constexpr std::string_view kPlanStart = "<<<<<<< KELVRA_PLAN";
constexpr std::string_view kPlanEnd = ">>>>>>> KELVRA_END_PLAN";
constexpr const char* kNoThread = "无法启动请求线程";

std::string trimmed_topic(const SandboxEval& eval) { return std::string(trim_white_space(eval.topic)); }

std::uint64_t ms_between(SteadyTime from, SteadyTime to) {
  // A negative span would turn into a huge number in the unsigned result, so it counts as 0.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Takes strings, not single chars, since some separators are several bytes long in UTF-8. Passes
// repeat until one removes nothing, so any mix and order goes: " :： x" becomes "x".
std::string_view skip_chars(std::string_view s, std::initializer_list<std::string_view> skipped) {
  bool moved = true;
  while (moved && !s.empty()) {
    moved = false;
    for (std::string_view k : skipped)
      if (s.starts_with(k)) {
        s.remove_prefix(k.size());
        moved = true;
      }
  }
  return s;
}

// One exclusive mkdir: a folder that is already there (planted or not) is
// never taken over.
int make_private_folder(const fs::path& dir) { return ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno; }

// Names the folder after the wall clock in milliseconds, with times before the epoch counted as 0.
std::expected<fs::path, std::string> create_run_folder(const SandboxEval& eval) {
  const fs::path root = platform::os::product_temp_dir() / "sandbox";
  if (auto r = platform::os::ensure_private_dir(root); !r) return std::unexpected(r.error().message);
  const auto wall = eval.services.clock ? eval.services.clock->wall_now() : clock().wall_now();
  const auto ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
  const std::string base = "run-" + std::to_string(ms);
  // A taken name gets a suffix from -2 up to -999; an error other than "exists" ends the search at
  // once, as another name would not help.
  for (int n = 1; n < 1000; ++n) {
    const fs::path run = root / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = make_private_folder(run);
    if (err == EEXIST) continue;
    if (err != 0) return std::unexpected(std::string(std::strerror(err)));
    if (const int w = make_private_folder(run / "workspace"); w != 0) return std::unexpected(std::string(std::strerror(w)));
    return run;
  }
  return std::unexpected(std::string(std::strerror(EEXIST)));
}

// Does not wait for the threads. Clearing the busy marks keeps later ticks from reading their
// slots, but task states stay as they are, so the callers close the open tasks next.
void cancel_run(SandboxEval& eval) {
  eval.cancel_flag->store(true);
  eval.planner_busy = false;
  for (EvalAgent& a : eval.agents) {
    a.in_flight = false;
    a.current_task.reset();
  }
}

// Ends every open task with `status` and `summary`.
void close_open_tasks(SandboxEval& eval, EvalTaskStatus status, std::string_view summary) {
  for (EvalTask& t : eval.tasks) {
    // Tasks that already reached a final state keep their result and summary.
    if (!eval_task_open(t.status)) continue;
    t.status = status;
    if (t.summary.empty()) t.summary = summary;
  }
}

void expire_run(SandboxEval& eval) {
  cancel_run(eval);
  close_open_tasks(eval, EvalTaskStatus::TimedOut, "时间耗尽，任务未完成");
  eval_log(eval, EvalLogKind::Warning, "评测时间已用尽，剩余任务标记为超时");
  enter_scoring_phase(eval);
}

// True when the run expired.
bool check_deadline(SandboxEval& eval, SteadyTime now) {
  std::optional<SteadyTime> end = eval.deadline;
  // An untimed run has no deadline, so its end is worked out from the start time and the reminder
  // below does not apply to it.
  if (!end && eval.started_at) end = *eval.started_at + std::chrono::minutes(kEvalUntimedCeilingMinutes);
  if (!end) return false;
  // Whole seconds, cut down: with 999 ms left this is 0 and the run expires.
  const auto left = now >= *end ? 0 : std::chrono::duration_cast<std::chrono::seconds>(*end - now).count();
  if (left < 1) {
    expire_run(eval);
    return true;
  }
  if (eval.deadline && left <= 300 && !eval.reminder_sent) {
    eval.reminder_sent = true;
    eval_log(eval, EvalLogKind::Warning, "已向所有智能体发出提醒：还有 5 分钟完成剩余任务");
  }
  return false;
}

// Handles what arrived since the last tick; true means something visible changed. Text is stored
// before `error` and `done` are looked at, because the last piece may come together with the end
// mark.
bool planning_step(SandboxEval& eval) {
  if (!eval.planner_busy) return false;
  SlotDelta d = take_ai_slot_result(*eval.planner_slot);
  if (!d.reasoning.empty()) eval.planner_thinking = true;
  if (!d.content.empty()) {
    eval.planner_thinking = false;
    eval.planner_reply += d.content;
    // The tail is a clipped copy, while planner_reply keeps the full text that is parsed at the
    // end.
    eval.planner_tail += d.content;
    clip_reply_chars(eval.planner_tail);
  }
  // Tested before `done`, since a slot that failed for want of a thread has both set.
  if (d.error) {
    eval.planner_busy = false;
    std::string text = "任务规划失败: " + *d.error;
    eval_log(eval, EvalLogKind::Error, text);
    eval.error_text = std::move(text);
    eval.phase = EvalPhase::Idle;
    return true;
  }
  if (d.done) {
    eval.planner_busy = false;
    const std::string reply = std::exchange(eval.planner_reply, {});
    eval.planner_tail.clear();
    eval.planner_thinking = false;
    auto lines = extract_plan_block(reply);
    // A reply without usable tasks ends the run here; an empty task list would never reach
    // scoring.
    if (lines.empty()) {
      eval_log(eval, EvalLogKind::Error, "规划器未返回有效任务清单");
      eval.error_text = "任务规划失败：模型未返回有效任务清单，请重试";
      eval.phase = EvalPhase::Idle;
      return true;
    }
    eval.tasks.clear();
    for (std::string& l : lines) eval.tasks.push_back(EvalTask{.text = std::move(l)});
    const std::uint64_t n = effective_agent_count(eval);
    eval.agents.clear();
    for (std::uint64_t i = 1; i <= n; ++i) eval.agents.push_back(EvalAgent{.number = i});
    eval_log(eval, EvalLogKind::Info,
             fmt::format("任务规划完成：智能体自主拆解出 {} 个任务，{} 个智能体开始并发执行", eval.tasks.size(), n));
    // The first tasks are handed out on the next tick, as this one returns right after planning.
    eval.phase = EvalPhase::Running;
    return true;
  }
  return !d.content.empty() || !d.reasoning.empty();
}

}  // namespace

// The results are views into `text`, which must outlive them. Empty text gives one empty line, and
// a final line feed adds one: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The labels also go into the report and results.json, so changing one changes the exported data.
const char* eval_task_status_label(EvalTaskStatus status) {
  switch (status) {
    case EvalTaskStatus::Waiting: return "等待中";
    case EvalTaskStatus::Working: return "执行中";
    case EvalTaskStatus::Searching: return "联网搜索中";
    case EvalTaskStatus::Done: return "已完成";
    case EvalTaskStatus::Failed: return "失败";
    case EvalTaskStatus::TimedOut: return "超时";
  }
  return "";
}

SteadyTime eval_now(const SandboxEval& eval) {
  return eval.services.clock ? eval.services.clock->steady_now() : clock().steady_now();
}

// The TASK line format asked for here is what extract_plan_block looks for first. The lower bound
// of 2 is only a request to the model; the parser accepts a single task.
std::string planner_prompt(std::size_t max_tasks, std::uint64_t agents) {
  return fmt::format(
      "你是「凯弗拉编辑器」沙盒评测的任务规划器。请把用户给出的主题拆解为一组相互独立、可以由 AI "
      "智能体在沙盒内通过创建文件完成的具体任务（如撰写文档、编写代码、整理资料等）。任务数量由你根据主题复杂度自行决定"
      "（2 到 {} 个之间），任务之间不得有先后依赖，因为它们会被 {} "
      "个智能体并发执行。每个任务独占一行，格式为：TASK 任务标题——具体要求。输出必须且只能包裹在以下标记之间：\n"
      "<<<<<<< KELVRA_PLAN\nTASK ...\n>>>>>>> KELVRA_END_PLAN\n除标记块外不要输出任何其他内容。",
      max_tasks, agents);
}

// Everything that can return an error comes before the first change to `eval`, so a refused start
// leaves the previous run as it was. A request thread that cannot start is reported later, through
// the slot.
std::optional<std::string> start_sandbox_eval(SandboxEval& eval, const AppSettings& settings) {
  const std::string topic = trimmed_topic(eval);
  if (topic.empty()) return std::string("请先输入评测主题");
  AiSettings model = resolve_eval_model(eval, settings);
  const std::uint64_t n = effective_agent_count(eval);
  auto run = create_run_folder(eval);
  if (!run) return "创建沙盒目录失败: " + run.error();

  // The replaced run's threads must stop streaming (and billing) now.
  eval.cancel_flag->store(true);
  eval.tasks.clear();
  eval.agents.clear();
  eval.log.clear();
  eval.error_text.reset();
  eval.export_status.reset();
  eval.reminder_sent = false;
  eval.total_elapsed_ms = 0;
  eval.scroll_offset = 0;
  eval.run_dir = *run;
  eval.workspace_dir = *run / "workspace";
  // One reading serves both start and deadline. It must be stored before the first eval_log below,
  // which stamps entries with the time since the start.
  const SteadyTime now = eval_now(eval);
  eval.started_at = now;
  eval.deadline.reset();
  if (eval.timed) eval.deadline = now + std::chrono::minutes(eval.time_limit_minutes);
  // A new flag, not the old one lowered: threads of the replaced run still hold the old one and
  // must keep seeing it raised.
  eval.cancel_flag = new_cancel_flag();
  // eval_config_input_char handles fields 0 and 1, so with 2 typed characters change neither.
  eval.focused_input = 2;
  eval.phase = EvalPhase::Planning;

  eval_log(eval, EvalLogKind::Info, "已创建沙盒环境: " + eval.workspace_dir->string());
  const std::string mode = eval.timed ? fmt::format("定时 {} 分钟", eval.time_limit_minutes) : std::string("不定时");
  eval_log(eval, EvalLogKind::Info, fmt::format("评测开始 · 主题「{}」· {} 个智能体并发 · {}", topic, n, mode));

  std::vector<RequestMessage> messages{{"system", planner_prompt(kEvalMaxTasks, n), {}},
                                       {"user", "评测主题：" + topic, {}}};
  // A new slot keeps late text of a replaced planner out of this plan.
  eval.planner_slot = new_reply_slot();
  eval.planner_reply.clear();
  eval.planner_tail.clear();
  eval.planner_thinking = false;
  eval.planner_busy = true;
  spawn_ai_slot_thread(eval, std::move(model), std::move(messages), eval.planner_slot, eval.cancel_flag);
  return std::nullopt;
}

// The order within a tick matters: deadline, replies, new tasks, then the test for the end.
bool poll_sandbox_eval(SandboxEval& eval, const AppSettings& settings) {
  if (eval.phase == EvalPhase::Idle || eval.phase == EvalPhase::Scoring) return false;
  const AiSettings model = resolve_eval_model(eval, settings);
  const SteadyTime now = eval_now(eval);
  // Planning time counts, as the clock began at the start, but a run can expire only once it is
  // Running.
  if (eval.phase == EvalPhase::Running && check_deadline(eval, now)) return true;
  if (eval.phase == EvalPhase::Planning) return planning_step(eval);
  // The time left of a timed run moves on, so its running ticks report a change even when nothing
  // arrived.
  bool changed = eval.deadline.has_value();
  for (std::size_t i = 0; i < eval.agents.size(); ++i)
    if (eval.agents[i].in_flight) changed = agent_step(eval, i, model) || changed;
  // Runs after the replies so that an agent that became idle in this tick can get its next task at
  // once. The call stands left of `||`, or an earlier change would skip it.
  changed = hand_out_tasks(eval, model) || changed;
  const bool all_final = std::ranges::none_of(eval.tasks, [](const EvalTask& t) { return eval_task_open(t.status); });
  const bool any_flight = std::ranges::any_of(eval.agents, [](const EvalAgent& a) { return a.in_flight; });
  // none_of is true for an empty list, hence the separate test for tasks.
  if (!eval.tasks.empty() && all_final && !any_flight) {
    enter_scoring_phase(eval);
    changed = true;
  }
  return changed;
}

// Closing the open tasks marks them Failed, so any Done task found afterwards was really finished.
// With at least one there is something to score; otherwise the run goes back to Idle.
void stop_sandbox_eval(SandboxEval& eval) {
  cancel_run(eval);
  close_open_tasks(eval, EvalTaskStatus::Failed, "评测被手动终止");
  eval_log(eval, EvalLogKind::Warning, "评测已手动终止");
  if (std::ranges::any_of(eval.tasks, [](const EvalTask& t) { return t.status == EvalTaskStatus::Done; }))
    enter_scoring_phase(eval);
  else
    eval.phase = EvalPhase::Idle;
}

// Topic, mode and agent count are kept for the next run. The flag stays raised until a start
// replaces it.
void reset_sandbox_eval(SandboxEval& eval) {
  eval.cancel_flag->store(true);
  eval.phase = EvalPhase::Idle;
  eval.tasks.clear();
  eval.agents.clear();
  eval.log.clear();
  // Only the paths are forgotten; the files stay on disk.
  eval.run_dir.reset();
  eval.workspace_dir.reset();
  eval.started_at.reset();
  eval.deadline.reset();
  eval.error_text.reset();
  eval.export_status.reset();
  eval.planner_busy = false;
  eval.reminder_sent = false;
  eval.planner_thinking = false;
  eval.planner_tail.clear();
  eval.scroll_offset = 0;
  eval.total_elapsed_ms = 0;
}

void enter_scoring_phase(SandboxEval& eval) {
  // Fixes the total here, so the time spent on scoring is not counted.
  if (eval.started_at) eval.total_elapsed_ms = ms_between(*eval.started_at, eval_now(eval));
  eval.phase = EvalPhase::Scoring;
  eval_log(eval, EvalLogKind::Info, "全部任务执行结束，请为每个任务打分（1-10）");
}

void eval_log(SandboxEval& eval, EvalLogKind kind, std::string text) {
  std::string time = "00:00";
  if (eval.started_at) {
    const std::uint64_t s = ms_between(*eval.started_at, eval_now(eval)) / 1000;
    // Minutes run past 59: 3725 seconds show as "62:05".
    time = fmt::format("{:02}:{:02}", s / 60, s % 60);
  }
  eval.log.push_back(EvalLogEntry{std::move(time), std::move(text), kind});
  // Beyond the limit the oldest entries go first.
  if (eval.log.size() > kEvalLogLimit)
    eval.log.erase(eval.log.begin(), eval.log.begin() + static_cast<std::ptrdiff_t>(eval.log.size() - kEvalLogLimit));
}

// A typed number wins over the preset, and both end up between 1 and 8: "+3" gives 3 and "12"
// gives 8. Empty text, "0" or anything with a non-digit falls back to the preset.
std::uint64_t effective_agent_count(const SandboxEval& eval) {
  std::string_view t = trim_white_space(eval.custom_agent_count);
  if (t.starts_with('+')) t.remove_prefix(1);
  std::uint64_t v = 0;
  bool ok = !t.empty();
  for (char c : t) {
    // Stops before v * 10 + 9 could overflow; a number that long counts as invalid and is not cut
    // to 8.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (ok && v > 0) return std::min<std::uint64_t>(v, 8);
  return std::clamp<std::uint64_t>(eval.agent_preset, 1, 8);
}

// Looks for TASK lines between the markers and, if there are none, for a numbered list in the same
// range.
std::vector<std::string> extract_plan_block(std::string_view reply) {
  const auto lines = split_lines(reply);
  std::optional<std::size_t> start, end;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim_white_space_end(lines[i]);
    if (!start && t == kPlanStart) start = i;
    if (!end && t == kPlanEnd) end = i;
  }
  std::size_t from = 0, to = lines.size();
  // If a marker is missing or they stand in the wrong order, the whole reply is searched.
  if (start && end && *start < *end) {
    from = *start + 1;
    to = *end;
  }
  std::vector<std::string> tasks;
  for (std::size_t i = from; i < to; ++i) {
    const std::string_view t = trim_white_space(lines[i]);
    if (t.size() <= 3 || !t.starts_with("TASK")) continue;
    const std::string_view rest = trim_white_space(skip_chars(t.substr(4), {" ", ":", "："}));
    if (!rest.empty()) tasks.emplace_back(rest);
  }
  // For models that ignore the format: "1. abc" gives "abc", and lines without a leading digit are
  // passed over.
  if (tasks.empty()) {
    for (std::size_t i = from; i < to; ++i) {
      std::string_view t = trim_white_space(lines[i]);
      std::size_t digits = 0;
      while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
      if (digits == 0) continue;
      const std::string_view rest = trim_white_space(skip_chars(t.substr(digits), {" ", ".", ")", "）", "、"}));
      if (!rest.empty()) tasks.emplace_back(rest);
    }
  }
  if (tasks.size() > kEvalMaxTasks) tasks.resize(kEvalMaxTasks);
  return tasks;
}

// Tries the run's own choice, the active model, the first enabled one and then the plain settings.
// An id that matches no profile falls through to the next step. The run's own choice counts even
// when that profile is disabled.
AiSettings resolve_eval_model(const SandboxEval& eval, const AppSettings& settings) {
  if (eval.model_id)
    for (const AiModelProfile& p : settings.ai_models)
      if (p.id == *eval.model_id) return copy_model_profile(p).settings;
  if (settings.active_model_id)
    for (const AiModelProfile& p : settings.ai_models)
      if (p.id == *settings.active_model_id && p.enabled) return copy_model_profile(p).settings;
  for (const AiModelProfile& p : settings.ai_models)
    if (p.enabled) return copy_model_profile(p).settings;
  return settings.ai;
}

namespace {
// Held by a thread's body: the run counts the thread until the body, and
// every copy of it, is gone (also when no thread ever ran it).
struct WorkerTicket {
  // Shared ownership, because a detached thread may outlive the SandboxEval that started it.
  std::shared_ptr<EvalWorkers> workers;
  // Counts on the starting thread, before the new one exists, so a waiter cannot see 0 in between.
  explicit WorkerTicket(std::shared_ptr<EvalWorkers> w) : workers(std::move(w)) {
    std::lock_guard l(workers->mutex);
    ++workers->running;
  }
  // The guard is gone before the `workers` member is released, so the mutex still exists when it
  // is unlocked.
  ~WorkerTicket() {
    std::lock_guard l(workers->mutex);
    --workers->running;
    workers->ended.notify_all();
  }
};
}  // namespace

bool start_eval_thread(const SandboxEval& eval, std::function<void()> body) {
  // std::function needs a copyable body; its copies share this one ticket, so a thread is counted
  // once and released once.
  auto ticket = std::make_shared<WorkerTicket>(eval.workers);
  std::function<void()> counted = [ticket = std::move(ticket), body = std::move(body)] { body(); };
  if (eval.services.start_thread) return eval.services.start_thread(std::move(counted));
  try {
    // Nobody joins the thread; end_sandbox_eval waits on the counter instead.
    spawn_thread("kelvra-sandbox-eval", std::move(counted)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool end_sandbox_eval(SandboxEval& eval, std::chrono::milliseconds bound) {
  if (eval.phase == EvalPhase::Planning || eval.phase == EvalPhase::Running) stop_sandbox_eval(eval);
  // Needed for the other phases too, where the stop above does not run.
  eval.cancel_flag->store(true);
  EvalWorkers& w = *eval.workers;
  std::unique_lock l(w.mutex);
  // Waiting frees the mutex so that tickets can count down; with no thread running it returns at
  // once.
  return w.ended.wait_for(l, bound, [&] { return w.running == 0; });
}

// Sets the same two fields that a tick reads, so the missing thread shows up as an ordinary failed
// request.
void fail_slot_no_thread(ReplySlot& slot) {
  auto s = slot.lock();
  s->error = kNoThread;
  s->done = true;
}

void spawn_ai_slot_thread(const SandboxEval& eval, AiSettings settings, std::vector<RequestMessage> messages,
                          ReplySlotHandle slot, CancelFlag cancel) {
  // `slot` is copied, not moved, because the failure path below still needs it.
  SandboxChatJob job{std::move(settings), std::move(messages), slot, std::move(cancel), eval.services.client};
  if (!start_eval_thread(eval, [job = std::move(job)]() mutable { sandbox_chat_job_entry(std::move(job)); }))
    fail_slot_no_thread(*slot);
}

// Text and error are moved out, so each piece is delivered once, while `done` is only read and
// stays set for later calls.
SlotDelta take_ai_slot_result(ReplySlot& slot) {
  auto s = slot.lock();
  SlotDelta d;
  if (s.poisoned()) return d;
  d.content = std::exchange(s->content, {});
  d.reasoning = std::exchange(s->reasoning, {});
  d.done = s->done;
  d.error = std::exchange(s->error, std::nullopt);
  return d;
}

// Keeps the last 700 characters, not bytes: with 705 the first five are removed. The cut falls
// between characters, and a step of at least one byte keeps the loop moving.
void clip_reply_chars(std::string& text) {
  const std::size_t n = utf8_char_count(text);
  if (n <= 700) return;
  std::size_t pos = 0;
  for (std::size_t skip = n - 700; skip > 0; --skip) pos += std::max<std::size_t>(utf8_char_len(text, pos), 1);
  text.erase(0, pos);
}

void eval_config_input_char(SandboxEval& eval, char32_t c) {
  if (eval.focused_input == 0 && utf8_char_count(eval.topic) < 500) append_utf8(eval.topic, c);
  // The length is tested before the digit is added, so the field holds two digits at most.
  if (eval.focused_input == 1 && c >= U'0' && c <= U'9' && eval.custom_agent_count.size() <= 1)
    eval.custom_agent_count.push_back(static_cast<char>(c));
  // Any typed character clears the old error, even one that no field took.
  eval.error_text.reset();
}

// Unscored tasks are left out, not counted as 0: scores of 7 and 8 beside one unscored task give
// 7.5.
std::optional<float> average_task_score(const std::vector<EvalTask>& tasks) {
  float sum = 0;
  int count = 0;
  for (const EvalTask& t : tasks)
    if (t.scored) {
      sum += static_cast<float>(t.score);
      ++count;
    }
  if (count == 0) return std::nullopt;
  return sum / static_cast<float>(count);
}

}  // namespace kelvra
