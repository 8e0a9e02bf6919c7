/*
 * Drives the evaluation agents through their tasks. hand_out_tasks gives idle agents waiting tasks
 * and starts a model request for each; agent_step then drains an agent's reply slot, collects the
 * text and, when the reply ends, either starts a web search or finishes the task. File blocks
 * found in a reply are applied under the workspace folder. A task goes from Waiting to Working,
 * possibly through Searching and back, and ends as Done or Failed. An agent needs a slot before it
 * can be stepped, so handing out comes first.
 */
#include "app/sandbox_eval/agents.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "agent/agent_blocks.h"
#include "agent/agent_markers.h"
#include "agent/agent_paths.h"
#include "agent/agent_reply.h"
#include "app/sandbox_eval/run.h"
#include "app/sandbox_eval/web_search.h"
#include "base/text.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSearchMarker = "<<<<<<< KELVRA_SEARCH";

// Returns 0 for a missing start and for a clock at or before it, so the unsigned result cannot
// wrap.
std::uint64_t ms_since(const SandboxEval& eval, std::optional<SteadyTime> from) {
  if (!from) return 0;
  const SteadyTime now = eval_now(eval);
  if (now <= *from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *from).count());
}

// Why a block's path may not be used, before the file system is asked.
std::optional<const char*> lexical_refusal(std::string_view t) {
  if (t.empty()) return "空路径";
  // A colon anywhere is refused, which covers drive forms such as "C:x" and also plain names such
  // as "a:b".
  if (t.find(':') != std::string_view::npos || t.starts_with('/') || t.starts_with('\\')) return "绝对路径被禁止";
  std::size_t start = 0;
  while (start <= t.size()) {
    const std::size_t slash = t.find('/', start);
    const std::string_view part = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Only a whole component counts: "a/../b" is refused, while "a..b" passes.
    if (part == "..") return "路径包含越界成分";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// Creates or truncates the file without following a link at its name; the
// error is the system's text.
std::optional<std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW guards the last component only; folders on the way are the path resolver's concern.
  // The mode 0600 applies only when the file is created, and an existing file keeps its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::string(std::strerror(err));
    }
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    off += static_cast<std::size_t>(w);
  }
  // Some file systems report a delayed write error only at close, so it counts as a failed write.
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

// Missing folders on the way are made 0700 like the run folder; a failure
// here shows when the file is written.
void make_private_parents(const fs::path& folder) {
  // Builds the path one component at a time, "/", "/a", "/a/b". For folders that already exist
  // mkdir just fails, and their mode is left as it is.
  fs::path p;
  for (const fs::path& part : folder) {
    p /= part;
    ::mkdir(p.c_str(), 0700);
  }
}

// Applies one file block: the path is checked as text, then resolved against the workspace, and
// only then is the file deleted or written. A refusal is logged and skips this block alone.
void apply_block(SandboxEval& eval, std::optional<std::size_t> task, const FileBlock& block) {
  std::string p = block.path;
  std::ranges::replace(p, '\\', '/');
  // `t` is a view into `p`, so `p` must not be changed from here on.
  const std::string_view t = trim_white_space(p);
  const auto refuse = [&](const char* reason) {
    eval_log(eval, EvalLogKind::Warning, fmt::format("已拦截沙盒外文件操作 {}（{}）", p, reason));
  };
  if (auto reason = lexical_refusal(t)) return refuse(*reason);
  // Blank content with a non-blank snippet means delete. When both are blank the block is still a
  // write.
  const bool deletes = is_blank(block.content) && !is_blank(block.snippet);
  // Links are followed: one that leads out of the workspace is refused.
  auto target = resolve_agent_path(eval.workspace_dir, t, deletes ? AgentPathUse::Delete : AgentPathUse::Write);
  if (!target) return refuse("路径包含越界成分");
  if (deletes) {
    struct stat st{};
    // A file or a link, never a folder.
    if (::lstat(target->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(target->c_str());
    eval_log(eval, EvalLogKind::File, "删除文件: " + p);
    return;
  }
  make_private_parents(target->parent_path());
  std::string text = block.content;
  // With a snippet, the block is an edit: each occurrence in the old text is replaced by the
  // content. If the file cannot be read, is not valid UTF-8 or lacks the snippet, the content
  // stands as the whole file.
  if (!is_blank(block.snippet))
    if (auto old = read_file_no_follow(*target); old && utf8_valid(*old) && old->find(block.snippet) != std::string::npos)
      text = replace_all(std::move(*old), block.snippet, block.content);
  if (auto err = write_whole_file(*target, text)) {
    eval_log(eval, EvalLogKind::Error, fmt::format("写入失败 {}: {}", p, *err));
    return;
  }
  eval_log(eval, EvalLogKind::File, "写入文件: " + p);
  if (task && *task < eval.tasks.size()) {
    auto& files = eval.tasks[*task].files;
    // A path is listed once however often it is written, so the count logged at the end of a task
    // is of distinct files.
    if (std::ranges::find(files, p) == files.end()) files.push_back(p);
  }
}

// Each request gets a new slot, so late output from an earlier one cannot mix into this reply.
// in_flight stays set until agent_step sees an error or the end of the reply.
void start_request(SandboxEval& eval, EvalAgent& agent, const AiSettings& model) {
  agent.slot = new_reply_slot();
  agent.in_flight = true;
  spawn_ai_slot_thread(eval, model, agent.conversation, agent.slot, eval.cancel_flag);
}

void finish_task(SandboxEval& eval, EvalAgent& agent, std::size_t ti, std::string reply) {
  // Files are written before the status becomes Done, so a finished task already has its file list
  // and the count logged below is complete.
  sandbox_write_file(eval, ti, reply);
  // Commands in a reply are only logged, each cut to 60 characters; nothing here runs them.
  for (const std::string& cmd : parse_run_commands(reply))
    eval_log(eval, EvalLogKind::Warning,
             fmt::format("已拦截智能体 #{} 的沙盒外命令: {}", agent.number, truncate_chars(cmd, 60)));
  EvalTask& task = eval.tasks[ti];
  task.status = EvalTaskStatus::Done;
  task.summary = agent_reply_summary(reply);
  task.elapsed_ms = ms_since(eval, task.started_at);
  eval_log(eval, EvalLogKind::Info,
           fmt::format("智能体 #{} 完成任务 {}/{}，产出 {} 个文件", agent.number, ti + 1, eval.tasks.size(),
                       task.files.size()));
  agent.current_task.reset();
}

void start_search(SandboxEval& eval, EvalAgent& agent, std::size_t ti, std::string query, std::string reply,
                  const AiSettings& model) {
  EvalTask& task = eval.tasks[ti];
  // Allows one search per task: agent_step looks for a marker only while this is false.
  task.searched = true;
  task.searches.push_back(query);
  task.status = EvalTaskStatus::Searching;
  eval_log(eval, EvalLogKind::Search, fmt::format("智能体 #{} 联网搜索: {}", agent.number, query));
  // The reply that asked for the search becomes an assistant turn before the conversation is
  // copied into the request, so the follow-up has it as context.
  agent.conversation.push_back(RequestMessage{"assistant", std::move(reply), {}});
  agent.slot = new_reply_slot();
  agent.in_flight = true;
  SearchRequest req{std::move(query), agent.conversation, model, eval.cancel_flag, agent.slot,
                    eval.services.search_base, eval.services.client};
  ReplySlotHandle slot = agent.slot;
  // The lambda is mutable because it moves the request out when it runs. If no thread can be
  // started, the slot is failed at once, since nothing else would ever fill it and the agent would
  // stay in flight.
  if (!start_eval_thread(eval, [req = std::move(req)]() mutable { web_search_for_task(std::move(req)); }))
    fail_slot_no_thread(*slot);
}

}  // namespace

// Returns the whole file as raw bytes or the system's error text. A folder can be opened this way,
// but the first read fails and that error is returned.
std::expected<std::string, std::string> read_file_no_follow(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The markers quoted in this text must match what the reply parsers accept, kSearchMarker among
// them. Task numbers are padded to two digits, so task 3 is told to use task03/.
std::string agent_prompt(std::uint64_t number, std::uint64_t agents, std::size_t task_number) {
  return fmt::format(
      "你是运行在「凯弗拉编辑器」隔离沙盒中的评测智能体 #{}（共 {} "
      "个智能体并发协作，各自独立完成领取的任务）。必须遵守沙盒规则：\n"
      "1. 你们共享一个临时沙盒工作目录，所有文件操作只能发生在该目录内，一律使用相对路径；为避免与其他智能体冲突，"
      "产出文件请放入子目录 task{:02}/ 下；\n"
      "2. 创建或修改文件必须使用如下标记（每个标记独占整行）：\n"
      "<<<<<<< KELVRA_FILE 相对路径\n======= KELVRA_SEP\n文件完整内容\n>>>>>>> KELVRA_END_FILE\n"
      "3. 禁止执行任何终端命令、禁止访问沙盒外的路径或调用沙盒外的工具，此类请求会被系统拦截；\n"
      "4. 如需最新网络资料，可联网搜索一次：单独一行输出 `<<<<<<< KELVRA_SEARCH "
      "查询词`，然后停止输出等待搜索结果，收到结果后再继续完成任务；\n"
      "5. 回复时先用两三句话简述完成思路，然后输出成果文件块。",
      number, agents, task_number);
}

std::string agent_task_message(const SandboxEval& eval, std::size_t task) {
  std::string note;
  if (eval.deadline) {
    const SteadyTime now = eval_now(eval);
    // A deadline already passed counts as 0 seconds left. With 754 seconds to go the note says 12
    // minutes and 34 seconds.
    const long long left =
        now >= *eval.deadline ? 0 : std::chrono::duration_cast<std::chrono::seconds>(*eval.deadline - now).count();
    note = fmt::format("\n本轮评测为定时模式，剩余时间约 {} 分 {:02} 秒。", left / 60, left % 60);
    if (eval.reminder_sent) note += "\n⚠️ 时间提醒：你还有 5 分钟来完成以下任务，请优先产出核心成果并尽快收尾。";
  }
  return fmt::format("评测主题：{}\n当前任务（第 {}/{} 个）：{}{}\n请在沙盒内完成该任务并输出成果文件。",
                     trim_white_space(eval.topic), task + 1, eval.tasks.size(), eval.tasks[task].text, note);
}

// Gives each idle agent the first waiting task, in list order, and returns whether any was handed
// out. A task leaves Waiting before the next agent looks, so no two agents get the same one.
bool hand_out_tasks(SandboxEval& eval, const AiSettings& model) {
  bool changed = false;
  for (EvalAgent& agent : eval.agents) {
    if (agent.current_task || agent.in_flight) continue;
    auto it = std::ranges::find_if(eval.tasks, [](const EvalTask& t) { return t.status == EvalTaskStatus::Waiting; });
    // With nothing waiting for this agent there is nothing for the later ones either.
    if (it == eval.tasks.end()) break;
    const auto ti = static_cast<std::size_t>(it - eval.tasks.begin());
    it->status = EvalTaskStatus::Working;
    it->agent = agent.number;
    it->started_at = eval_now(eval);
    eval_log(eval, EvalLogKind::Info,
             fmt::format("智能体 #{} 领取任务 {}/{}: {}", agent.number, ti + 1, eval.tasks.size(),
                         truncate_chars(it->text, 60)));
    // Replaces the old conversation entirely, so nothing from an earlier task reaches the model.
    agent.conversation = {RequestMessage{"system", agent_prompt(agent.number, eval.agents.size(), ti + 1), {}},
                          RequestMessage{"user", agent_task_message(eval, ti), {}}};
    agent.current_task = ti;
    agent.reply.clear();
    agent.reply_tail.clear();
    agent.thinking = false;
    start_request(eval, agent, model);
    changed = true;
  }
  return changed;
}

// Takes what has arrived in the agent's slot and moves its task on; returns true when there was
// anything new. Text is added before the error and end checks, so a last piece that comes together
// with either is not lost.
bool agent_step(SandboxEval& eval, std::size_t index, const AiSettings& model) {
  EvalAgent& agent = eval.agents[index];
  SlotDelta d = take_ai_slot_result(*agent.slot);
  if (!d.reasoning.empty()) agent.thinking = true;
  if (!d.content.empty()) {
    agent.thinking = false;
    agent.reply += d.content;
    // The tail is clipped while `reply` keeps the full text, which the parsers need.
    agent.reply_tail += d.content;
    clip_reply_chars(agent.reply_tail);
    // The first text after a search shows that the model is answering again.
    if (agent.current_task && eval.tasks[*agent.current_task].status == EvalTaskStatus::Searching)
      eval.tasks[*agent.current_task].status = EvalTaskStatus::Working;
  }
  const bool arrived = !d.content.empty() || !d.reasoning.empty() || d.error || d.done;
  if (d.error) {
    agent.in_flight = false;
    if (!agent.current_task) return true;
    const std::size_t ti = *agent.current_task;
    eval_log(eval, EvalLogKind::Error, fmt::format("智能体 #{} 执行任务 {} 出错: {}", agent.number, ti + 1, *d.error));
    // Emptying the reply keeps it out of the agent's next task. File blocks in the partial text
    // are still applied before the task is marked as failed.
    const std::string reply = std::exchange(agent.reply, {});
    if (!reply.empty()) sandbox_write_file(eval, ti, reply);
    EvalTask& task = eval.tasks[ti];
    task.status = EvalTaskStatus::Failed;
    task.summary = "执行出错: " + *d.error;
    task.elapsed_ms = ms_since(eval, task.started_at);
    agent.current_task.reset();
    return true;
  }
  if (d.done) {
    agent.in_flight = false;
    agent.thinking = false;
    std::string reply = std::exchange(agent.reply, {});
    agent.reply_tail.clear();
    if (!agent.current_task) return true;
    const std::size_t ti = *agent.current_task;
    // A search marker in the reply that follows a search is passed over and the task finishes with
    // that reply.
    if (!eval.tasks[ti].searched)
      if (auto query = parse_search_marker(reply)) {
        start_search(eval, agent, ti, std::move(*query), std::move(reply), model);
        return true;
      }
    finish_task(eval, agent, ti, std::move(reply));
  }
  return arrived;
}

void sandbox_write_file(SandboxEval& eval, std::optional<std::size_t> task, std::string_view reply) {
  if (!eval.workspace_dir) return;
  std::vector<FileBlock> blocks = parse_file_blocks(reply);
  // A block left open at the end of the reply is applied too, after the complete ones, so a reply
  // cut short still yields its last file.
  if (auto open = parse_open_file_block(reply)) blocks.push_back(std::move(*open));
  for (const FileBlock& b : blocks) apply_block(eval, task, b);
}

// Returns the query of the first usable marker line. "<<<<<<< KELVRA_SEARCH rust traits" gives
// "rust traits"; a marker with no query is skipped.
std::optional<std::string> parse_search_marker(std::string_view reply) {
  for (std::string_view raw : split_reply_lines(reply)) {
    const std::string_view line = trim_white_space(raw);
    if (!line.starts_with(kSearchMarker)) continue;
    const std::string_view after = line.substr(kSearchMarker.size());
    // White space has to follow the marker: if trimming the start removes nothing, the marker is
    // only the beginning of a longer word.
    if (after.empty() || trim_white_space_start(after).size() == after.size()) continue;
    const std::string_view query = trim_white_space(after);
    if (!query.empty()) return std::string(query);
  }
  return std::nullopt;
}

// Joins the plain text between the other reply segments with single spaces, so file contents stay
// out of the summary, and cuts the result to 300 characters.
std::string agent_reply_summary(std::string_view reply) {
  std::string summary;
  for (const ReplySegment& seg : parse_reply_segments(reply)) {
    const auto* text = std::get_if<segment::Text>(&seg);
    if (!text) continue;
    if (!summary.empty()) summary += ' ';
    summary += trim_white_space(text->text);
  }
  return truncate_chars(summary, 300);
}

}  // namespace kelvra
