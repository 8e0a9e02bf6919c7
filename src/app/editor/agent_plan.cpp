/*
 * Drives a multi-step plan from an agent reply, one task at a time. start_plan parses and stores
 * the plan, then advance_plan queues run tasks back to back until it meets a file task, for which
 * it sends a request and returns. The answer re-enters through plan_reply_finished, which asks for
 * a continuation, or applies and verifies the file blocks and advances again. All progress sits in
 * the panel's optional plan; finishing, failing or stopping empties it, so references into it must
 * not be used after those calls.
 */
#include "app/editor/agent_plan.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "agent/agent_actions.h"
#include "agent/agent_blocks.h"
#include "agent/agent_file_read.h"
#include "agent/agent_files.h"
#include "agent/agent_markers.h"
#include "agent/agent_paths.h"
#include "agent/agent_prompts.h"
#include "agent/batch_edit.h"
#include "ai_panel/chat_send.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/request_history.h"
#include "app/editor/agent_exec.h"
#include "app/editor/agent_host.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "symbol/confine.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

// Values of plan.status, which holds one entry per task at the same index as plan.tasks.
constexpr std::uint8_t kPending = 0, kRunning = 1, kDone = 2, kFailed = 3;
constexpr std::uint32_t kMaxContinuations = 3;

std::optional<fs::path> root_of(const EditorState& s) { return chat_window_hooks().workspace_root(s); }

std::string overview(const PlanBlock& plan) {
  const std::string_view goal = trim_white_space(plan.goal);
  std::string out = goal.empty() ? "执行计划：" : fmt::format("执行计划（{}）：", goal);
  for (std::size_t i = 0; i < plan.tasks.size(); ++i) {
    const PlanTask& t = plan.tasks[i];
    const std::string_view label = t.is_run ? "运行" : "生成文件";
    if (is_blank(t.description))
      out += fmt::format("\n{}. {} {}", i + 1, label, t.target);
    else
      out += fmt::format("\n{}. {} {} — {}", i + 1, label, t.target, t.description);
  }
  return out;
}

// The settings of a file-task request: no thinking, temperature 0, room
// for a whole file.
AiModelProfile file_task_profile(const EditorState& s) {
  AiModelProfile profile;
  profile.settings = active_ai_settings(s.settings);
  profile.settings.thinking = false;
  profile.settings.temperature = 0.0f;
  // Raises the limit but never lowers it: an unset limit or 8192 becomes 16384, while 32000 stays.
  if (!profile.settings.max_tokens || *profile.settings.max_tokens < 16384) profile.settings.max_tokens = 16384;
  return profile;
}

std::vector<GeneratedFile> generated_files(const EditorState& s, const PlanState& plan) {
  std::vector<GeneratedFile> out;
  for (const std::string& path : plan.generated) {
    // The text is read again for each prompt, so later tasks see what the files hold now. A file
    // that cannot be read stays in the list with empty text.
    auto text = read_file_probe(root_of(s), path);
    out.push_back({path, text ? *text : std::string()});
  }
  return out;
}

std::size_t count_status(const PlanState& plan, std::uint8_t status) {
  return static_cast<std::size_t>(std::ranges::count(plan.status, status));
}

// The completion summary; `stopped_at` names the failed task that ended the
// plan early.
void finish_plan(EditorState& s, std::optional<std::string> stopped_at) {
  AiPanel& p = s.ai;
  // The plan is moved out and the slot emptied before the summary is built. The reset is needed
  // because a moved-from optional still counts as holding a plan, and the callers test for that.
  PlanState plan = std::move(*p.plan);
  p.plan.reset();
  const std::size_t failed = count_status(plan, kFailed);
  s.status_text = failed == 0 ? "任务全部完成" : "部分任务未完成";

  const std::string_view goal = trim_white_space(plan.goal);
  std::string out = fmt::format("[任务完成] **{}**\n\n", goal.empty() ? std::string_view("任务执行完成") : goal);
  if (failed == 0 && !stopped_at)
    out += fmt::format("✓ 成功完成全部 {} 个任务", plan.tasks.size());
  else
    out += fmt::format("⚠ 任务部分完成：{} 个成功，{} 个失败", count_status(plan, kDone), failed);
  if (!plan.generated.empty()) {
    out += fmt::format("\n\n**成功创建的文件（{} 个）：**", plan.generated.size());
    for (std::size_t i = 0; i < plan.generated.size(); ++i) out += fmt::format("\n  {}. {}", i + 1, plan.generated[i]);
  }
  if (!plan.failed.empty()) {
    out += fmt::format("\n\n**未成功写入的文件（{} 个）：**", plan.failed.size());
    for (std::size_t i = 0; i < plan.failed.size(); ++i) out += fmt::format("\n  {}. {}", i + 1, plan.failed[i]);
    out += "\n\n[建议] 可重新发送需求，系统将重试失败的文件";
  }
  out += "\n\n---\n[信息] 任务执行完毕，如有问题请随时告知";
  if (stopped_at) {
    // fail_current_task has already stepped past the failed task, so it is not counted here. With
    // 5 tasks and the third one failing, current is 3 and 2 tasks are reported as not run.
    const std::size_t rest = plan.tasks.size() - std::min(plan.tasks.size(), plan.current);
    out += fmt::format("\n\n（任务 `{}` 失败，计划已停止；其余 {} 个任务未执行）", *stopped_at, rest);
  }
  push_assistant_message(p, std::move(out));
  set_full_repaint(s.dirty_rects);
}

// The current task failed: recorded, and the plan ends here.
void fail_current_task(EditorState& s, std::optional<std::string> reason) {
  PlanState& plan = *s.ai.plan;
  // A copy, because finish_plan destroys the plan this name comes from while still needing it for
  // the summary.
  const std::string target = plan.tasks[plan.current].target;
  plan.failed.push_back(target);
  plan.status[plan.current] = kFailed;
  if (reason) push_assistant_message(s.ai, fmt::format("[警告] 任务 `{}` 未完成：{}", target, *reason));
  // Must happen before finish_plan, whose count of remaining tasks starts at current.
  ++plan.current;
  plan.continuations = 0;
  plan.partial.clear();
  finish_plan(s, target);
}

// What a file was before the task, byte for byte; an entry that cannot be
// read is left as it is.
struct Snapshot {
  fs::path path;
  enum Kind { Absent, Bytes, Unreadable } kind = Absent;
  std::string bytes;
};

Snapshot take_snapshot(const fs::path& path) {
  Snapshot snap{path};
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link is not followed. It lands in the
  // Unreadable case below with folders and other special entries, and a rollback leaves it alone.
  if (::lstat(path.c_str(), &st) != 0) return snap;
  if (!S_ISREG(st.st_mode)) {
    snap.kind = Snapshot::Unreadable;
    return snap;
  }
  auto handle = open_regular_file(path);
  std::optional<std::string> bytes;
  if (handle) bytes = read_descriptor(handle->get(), static_cast<std::size_t>(st.st_size), SIZE_MAX);
  if (!bytes) {
    snap.kind = Snapshot::Unreadable;
    return snap;
  }
  snap.kind = Snapshot::Bytes;
  snap.bytes = std::move(*bytes);
  return snap;
}

void restore(const Snapshot& snap) {
  switch (snap.kind) {
    // The path did not exist before the task, so undoing means removing what the task put there.
    // Only the file goes; folders made for it stay.
    case Snapshot::Absent: ::unlink(snap.path.c_str()); break;
    case Snapshot::Bytes: (void)platform::os::write_file_atomically(snap.path, snap.bytes); break;
    case Snapshot::Unreadable: break;
  }
}

std::optional<std::string> disk_bytes(const fs::path& path) {
  const Snapshot snap = take_snapshot(path);
  // Anything other than a readable regular file gives nullopt, which never equals a written text,
  // so the verification treats it as a failed edit.
  if (snap.kind != Snapshot::Bytes) return std::nullopt;
  return snap.bytes;
}

// The blocks of a file task's reply, with a continuation's content joined
// to what the cut-off replies before it delivered.
std::vector<FileBlock> task_blocks(const PlanState& plan, std::string_view reply) {
  std::vector<FileBlock> blocks = parse_file_blocks(reply);
  // Without earlier cut-off replies the parsed blocks are used unchanged.
  if (plan.partial.empty()) return blocks;
  const std::string& target = plan.tasks[plan.current].target;
  for (FileBlock& b : blocks) {
    // Only the first block for the task's own path that carries whole content is joined; a block
    // with a snippet is a partial edit and is left as it is. With partial "a\nb" and a reply block
    // of "c", the content becomes "a\nb\nc".
    if (b.path != target || !is_blank(b.snippet)) continue;
    b.content = plan.partial + "\n" + b.content;
    break;
  }
  return blocks;
}

// Applies and verifies the reply's blocks; the error text when the task failed
// (none: failed without a reason).
std::optional<std::optional<std::string>> apply_task_reply(EditorState& s, const std::optional<std::string>& reply) {
  using Failure = std::optional<std::optional<std::string>>;
  AiPanel& p = s.ai;
  if (!reply) return Failure(std::string("未获取到 AI 输出内容"));
  const std::vector<FileBlock> blocks = task_blocks(*p.plan, *reply);
  if (blocks.empty()) return Failure(std::string("AI 输出中未找到有效的文件标记块"));
  const auto root = root_of(s);
  // Two levels of optional: the outer one is filled, meaning the task failed, and the inner one is
  // empty, meaning there is no reason to show. Success is an empty outer one.
  if (!root) return Failure(std::optional<std::string>());

  std::vector<Snapshot> snapshots;
  for (const FileBlock& b : blocks) {
    const AgentPathUse use = file_block_kind(b) == FileBlockKind::Delete ? AgentPathUse::Delete : AgentPathUse::Write;
    auto resolved = resolve_agent_path(root, b.path, use);
    if (!resolved) continue;  // the batch refuses it before changing anything
    // A path named by several blocks is captured once, and all captures precede the batch, so the
    // snapshot is the state before the task and not one between two blocks.
    if (std::ranges::none_of(snapshots, [&](const Snapshot& x) { return x.path == *resolved; }))
      snapshots.push_back(take_snapshot(*resolved));
  }

  EditorAgentHost host(s);
  // The host has to outlive this call, since its record of written texts is what the verification
  // below compares the disk with.
  auto applied = apply_batch_edit(host, blocks);
  if (!applied) {
    push_assistant_message(p, "✕ 文件写入失败: " + applied.error().message);
    return Failure(applied.error().message);
  }

  std::optional<std::string> wrong;
  for (std::size_t i = 0; i < blocks.size() && !wrong; ++i) {
    // Relies on the batch returning one path per block in the same order.
    const fs::path& file = applied->paths[i];
    if (file_block_kind(blocks[i]) == FileBlockKind::Delete) {
      struct stat st{};
      if (::lstat(file.c_str(), &st) == 0) wrong = fmt::format("`{}` 应删除但仍存在", blocks[i].path);
      continue;
    }
    const auto it = host.written().find(file);
    // The comparison is byte for byte with the last text written to the file. Two blocks on one
    // file are therefore both checked against the final text, not against their own intermediate
    // result.
    if (it == host.written().end() || disk_bytes(file) != it->second)
      wrong = fmt::format("`{}` 编辑未生效", blocks[i].path);
  }
  if (wrong) {
    // One failed check rolls back the whole reply, including blocks that passed, so a task is
    // never left half applied on purpose. The tree is refreshed afterwards to show the restored
    // entries.
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) restore(*it);
    chat_window_hooks().refresh_file_tree(s);
    push_assistant_message(p, fmt::format("↺ 验证失败：{}，已回滚", *wrong));
    return Failure(fmt::format("验证失败：{}，已回滚到任务前状态", *wrong));
  }
  std::vector<fs::path> shown;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (file_block_kind(blocks[i]) == FileBlockKind::Delete) continue;
    // Several blocks on one file produce a single message.
    if (std::ranges::find(shown, applied->paths[i]) != shown.end()) continue;
    shown.push_back(applied->paths[i]);
    push_assistant_message(p, fmt::format("✓ 已写入 `{}`", workspace_display_path(root, applied->paths[i])));
  }
  chat_window_hooks().refresh_file_tree(s);
  return std::nullopt;
}

void request_continuation(EditorState& s, const std::optional<std::string>& reply) {
  AiPanel& p = s.ai;
  PlanState& plan = *p.plan;
  const std::string target = plan.tasks[plan.current].target;
  // What this cut-off reply delivered, taken from the reply itself.
  const std::string got = reply ? extract_file_block_content(target, *reply).value_or(std::string()) : std::string();
  // Pieces pile up across continuations, joined by a line break. A reply from which nothing could
  // be taken leaves the earlier pieces untouched.
  if (plan.partial.empty())
    plan.partial = got;
  else if (!got.empty())
    plan.partial += "\n" + got;

  // Checked before sending, so a file gets its first reply and at most three continuations. If the
  // third continuation is also cut off, the count is 3 and the task fails; the collected text is
  // dropped without being written.
  if (plan.continuations >= kMaxContinuations) {
    push_assistant_message(p, fmt::format("[警告] 文件 `{}` 续写次数已达上限（{} 次），可能仍不完整。请手动检查或重新生成。",
                                          target, kMaxContinuations));
    fail_current_task(s, std::nullopt);
    return;
  }
  const PromptPair prompt = build_continuation_prompt(plan.goal, target, plan.partial, generated_files(s, plan));
  ++plan.continuations;
  s.status_text = fmt::format("正在续写 {} …（第 {} 次）", target, plan.continuations);
  send_prepared_request(p, file_task_profile(s), prompt.system, prompt.user);
}

}  // namespace

bool start_plan(EditorState& s, std::string_view reply) {
  // False leaves the conversation and any current plan untouched, so the caller can treat the
  // reply as something other than a plan.
  auto block = parse_plan_block(reply);
  if (!block || block->tasks.empty()) return false;
  AiPanel& p = s.ai;
  // Replaces the raw plan text of the reply with a readable list. It has to come before the tasks
  // are moved out of the block below.
  set_last_assistant_text(p, overview(*block));
  PlanState plan;
  plan.goal = block->goal;
  plan.tasks = std::move(block->tasks);
  // Sized from the plan's tasks, hence after the move.
  plan.status.assign(plan.tasks.size(), kPending);
  p.plan = std::move(plan);
  set_full_repaint(s.dirty_rects);
  advance_plan(s);
  return true;
}

void advance_plan(EditorState& s) {
  AiPanel& p = s.ai;
  const AiSettings settings = active_ai_settings(s.settings);
  // Runs on each call, even when there is no plan to advance.
  update_rolling_summary(p, settings.max_input_tokens.value_or(24000));
  if (!p.plan) return;
  PlanState& plan = *p.plan;
  const std::size_t n = plan.tasks.size();

  // Run tasks need no model reply, so consecutive ones are handled in one pass. For run, run, file
  // the loop queues both commands and stops with current at 2.
  while (plan.current < n && plan.tasks[plan.current].is_run) {
    const std::string command = plan.tasks[plan.current].target;
    plan.status[plan.current] = kRunning;
    push_assistant_message(p, fmt::format("[{}/{}] 运行 `{}`", plan.current + 1, n, command));
    bool queued = false;
    // Report is false, so no result comes back to the plan: a run task counts as done once the
    // terminal accepted its command, whatever the command's outcome.
    if (root_of(s)) queued = !queue_terminal_commands(s, {command}, p.active, false).executed.empty();
    if (!queued) {
      fail_current_task(s, std::string(root_of(s) ? "命令未执行：" + command : "未打开工作区文件夹"));
      // The plan is gone at this point, so the references above are dead and the function has to
      // leave at once.
      return;
    }
    plan.status[plan.current] = kDone;
    ++plan.current;
  }
  if (plan.current >= n) {
    finish_plan(s, std::nullopt);
    return;
  }

  const PlanTask& task = plan.tasks[plan.current];
  plan.status[plan.current] = kRunning;
  std::optional<std::string> present;
  // A target that already exists is handed to the prompt with its current text; otherwise present
  // stays empty and tells the prompt builder there is none.
  if (auto text = read_file_probe(root_of(s), task.target)) present = std::move(*text);
  const PromptPair prompt =
      build_file_task_prompt(plan.goal, task.target, task.description, present, generated_files(s, plan));
  s.status_text = fmt::format("[{}/{}] 正在生成 {} …", plan.current + 1, n, task.target);
  // current stays on this task while the request runs; plan_reply_finished moves it on when the
  // reply is in.
  send_prepared_request(p, file_task_profile(s), prompt.system, prompt.user);
}

void plan_reply_finished(EditorState& s, const std::optional<std::string>& reply) {
  AiPanel& p = s.ai;
  if (!p.plan) return;
  // Tested first so that a reply the user cancelled is neither applied nor continued.
  if (p.cancel_flag->load()) {
    stop_plan(s);
    return;
  }
  PlanState& plan = *p.plan;
  // No file task is waiting for this reply, so its text is not applied and the plan just moves on.
  if (plan.current >= plan.tasks.size() || plan.tasks[plan.current].is_run) {
    advance_plan(s);
    return;
  }
  // A cut-off reply goes to the continuation path before anything is applied, so an incomplete
  // file does not reach the disk.
  if (p.truncated) {
    request_continuation(s, reply);
    return;
  }
  const auto failure = apply_task_reply(s, reply);
  if (failure) {
    fail_current_task(s, *failure);
    return;
  }
  // Recorded before advancing, so the next file's prompt already includes this one.
  plan.generated.push_back(plan.tasks[plan.current].target);
  plan.status[plan.current] = kDone;
  ++plan.current;
  plan.continuations = 0;
  // Leftover text would be joined to the next file's content by task_blocks, and a leftover count
  // would shorten its continuation allowance.
  plan.partial.clear();
  set_full_repaint(s.dirty_rects);
  advance_plan(s);
}

void stop_plan(EditorState& s) {
  AiPanel& p = s.ai;
  if (!p.plan) return;
  // Dropped without the completion summary. Files already written and commands already queued are
  // not taken back.
  p.plan.reset();
  push_assistant_message(p, "已停止，剩余任务未执行。");
  set_full_repaint(s.dirty_rects);
}

void plan_request_failed(EditorState& s) {
  AiPanel& p = s.ai;
  // The range check protects fail_current_task, which indexes the tasks with current. No reason is
  // passed, so only the summary names the failed task.
  if (!p.plan || p.plan->current >= p.plan->tasks.size()) return;
  fail_current_task(s, std::nullopt);
}

std::optional<std::string> extract_file_block_content(std::string_view path, std::string_view text) {
  const std::vector<std::string_view> lines = split_reply_lines(text);
  std::size_t open = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto arg = marker_argument(marker_trim(lines[i]), kMarkerFile);
    // The path must match the marker's argument exactly, and the first such block is used.
    if (arg && *arg == path) {
      open = i;
      break;
    }
  }
  if (open == lines.size()) return std::nullopt;
  std::size_t sep = open + 1;
  while (sep < lines.size() && !is_fixed_marker(lines[sep], kMarkerSep)) ++sep;
  // Cut off before the separator, the block has no content yet. This gives nullopt, while a
  // separator on the last line gives an empty text.
  if (sep == lines.size()) return std::nullopt;
  std::size_t end = sep + 1;
  while (end < lines.size() && !is_fixed_marker(lines[end], kMarkerEndFile)) ++end;
  return join_lines(lines, sep + 1, end);
}

}  // namespace kelvra
