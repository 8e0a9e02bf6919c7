/*
 * Queues agent commands for the terminal and recognises their output on the screen. Queueing gives
 * a command a number, which names both its printed markers and its pending record. Collecting
 * scans the screen lines from `run_scan_line` for the oldest record's end marker, then moves that
 * position on so the next command does not read the same output again. Delivering passes the
 * collected results to the chat through hooks.
 */
#include "app/terminal/agent_commands.h"

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "base/text.h"
#include "symbol/probe_support.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::terminal";
constexpr auto kAgentCommandTimeout = std::chrono::seconds(120);
constexpr std::string_view kNoOutput = "（无输出）";
constexpr std::string_view kTimedOut = "（等待命令输出超时，命令可能仍在执行或已卡住）";

// Has to equal the text the shell prints after joining the quoted halves: number 7 gives
// `__KELVRA_DONE_7__`, while the echoed line still shows `__KELVRA_DONE_""7__`.
std::string marker(std::string_view prefix, std::uint64_t n) {
  return std::string(prefix) + std::to_string(n) + "__";
}

// Looks for the prefix anywhere in the line, so it also catches an echoed command line, which
// never equals a marker.
bool is_marker_text(std::string_view line) {
  return line.find(kAgentDonePrefix) != std::string_view::npos ||
         line.find(kAgentBeginPrefix) != std::string_view::npos;
}

}  // namespace

std::string agent_marked_command(std::string_view command, std::uint64_t n) {
  const std::string num = std::to_string(n);
  // The end marker starts on a line of its own even when the command's
  // output does not end with a line feed (the empty line this may add is
  // trimmed off the output).
  return "printf '%s\\n' \"" + std::string(kAgentBeginPrefix) + "\"\"" + num + "__\"; " + std::string(command) +
         "; printf '\\n%s\\n' \"" + std::string(kAgentDonePrefix) + "\"\"" + num + "__\"";
}

std::string queue_agent_command(TerminalSession& t, std::string_view command, std::string conversation,
                                SteadyTime now, RoundSlot round) {
  const std::uint64_t n = t.next_run_id++;
  // Commands and records are queued in the same order; collecting relies on it, as it looks only
  // for the front record's marker.
  t.pending_commands.push_back(agent_marked_command(command, n));
  PendingAgentCommand run;
  run.command = std::string(command);
  run.marker = marker(kAgentDonePrefix, n);
  run.begin_marker = marker(kAgentBeginPrefix, n);
  run.started_at = now;
  run.conversation = std::move(conversation);
  run.round = round;
  t.pending_runs.push_back(run);
  return run.marker;
}

std::vector<AgentCommandResult> collect_agent_results(TerminalSession& t, SteadyTime now) {
  std::vector<AgentCommandResult> results;
  follow_trimmed_lines(t);
  const auto& lines = t.screen.lines;
  // A command still running at the front holds back those behind it; one that finished or timed
  // out is removed and the next is tried at once.
  while (!t.pending_runs.empty()) {
    const PendingAgentCommand& run = t.pending_runs.front();
    const std::size_t start = std::min<std::uint64_t>(t.run_scan_line, lines.size());
    std::optional<std::size_t> done;
    for (std::size_t k = start; k < lines.size(); ++k) {
      if (trim_white_space(lines[k]) == run.marker) {
        done = k;
        break;
      }
    }
    if (done) {
      // Output starts after the command's own begin line when it is still
      // there; the echoed command line and the prompt lie outside.
      std::size_t from = start;
      // The last begin line before the end marker counts; without one, the output starts at the
      // scan position.
      for (std::size_t k = start; k < *done; ++k)
        if (trim_white_space(lines[k]) == run.begin_marker) from = k + 1;
      std::string output;
      bool first = true;
      for (std::size_t k = from; k < *done; ++k) {
        if (is_marker_text(lines[k])) continue;
        if (!first) output += '\n';
        output += lines[k];
        first = false;
      }
      // `run` refers to the front record, so its fields are copied before the pop destroys it.
      results.push_back({run.command, std::string(trim_white_space(output)), run.conversation, run.round});
      t.run_scan_line = *done + 1;
      t.pending_runs.pop_front();
      continue;
    }
    // Time runs from queueing, so waiting behind another command counts: two stuck commands queued
    // together expire in one call. The end marker is looked for first, so a command found finished
    // late still yields its output.
    if (now - run.started_at > kAgentCommandTimeout) {
      results.push_back({run.command, std::string(kTimedOut), run.conversation, run.round});
      t.run_scan_line = lines.size();
      t.pending_runs.pop_front();
      continue;
    }
    break;
  }
  return results;
}

AgentCommandHooks logging_agent_hooks() {
  AgentCommandHooks h;
  // With no active conversation, delivery never reaches `continue_agent`.
  h.active_conversation = []() -> std::optional<std::string> {
    KLOG_DEBUG(kLogTarget, "agent hooks: 没有活动会话");
    return std::nullopt;
  };
  h.push_message_to = [](const std::string& conversation, std::string text) {
    KLOG_DEBUG(kLogTarget, "agent hooks: push_message_to", {{"conversation", conversation}, {"text", text}});
    return true;
  };
  h.continue_agent = [](std::string message) -> Result<void> {
    KLOG_DEBUG(kLogTarget, "agent hooks: continue_agent", {{"message", message}});
    return {};
  };
  h.append_assistant_message = [](std::string text) {
    KLOG_DEBUG(kLogTarget, "agent hooks: append_assistant_message", {{"text", text}});
  };
  h.fill_round = [](RoundSlot slot, std::string text) {
    KLOG_DEBUG(kLogTarget, "agent hooks: fill_round", {{"round", slot.round}, {"text", text}});
  };
  return h;
}

bool deliver_agent_results(const std::vector<AgentCommandResult>& results, const AgentCommandHooks& hooks) {
  for (const auto& r : results) {
    std::string chat_output = truncate_output(r.output, 2000);
    if (chat_output.empty()) chat_output = kNoOutput;
    std::string model_output = truncate_output(r.output, 4000);
    if (model_output.empty()) model_output = kNoOutput;
    std::string message = "[终端命令执行结果]\n命令: " + r.command + "\n输出:\n" + model_output;
    // The round learns of every result, so it ends even when its conversation is gone.
    if (r.round.round != 0 && hooks.fill_round) hooks.fill_round(r.round, message);
    if (!hooks.push_message_to(r.conversation,
                               "✓ `" + r.command + "` 执行完成，输出：\n```\n" + chat_output + "\n```"))
      continue;
    // A result that belongs to a round was handed over above, so only one without a round
    // continues the agent here, and only in the active conversation; an empty optional differs
    // from any id.
    if (r.round.round != 0 || hooks.active_conversation() != r.conversation) continue;
    auto sent = hooks.continue_agent(std::move(message));
    if (!sent) hooks.append_assistant_message("（" + sent.error().message + "，如需继续请手动发消息）");
  }
  return !results.empty();
}

}  // namespace kelvra
