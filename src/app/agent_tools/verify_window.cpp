#include "app/agent_tools/verify_window.h"

#include <csignal>
#include <utility>

#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/power.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "base/log.h"
#include "platform/os/pty.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::editor::ai";

// `cd -- '<root>'` with every "'" written as '\''.
std::string cd_line(const std::filesystem::path& root) {
  std::string quoted;
  for (char c : root.string()) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "cd -- '" + quoted + "'";
}

std::uint64_t buffer_end(const TerminalSession& t) { return t.screen.lines_dropped + t.screen.lines.size(); }

void stop_timed_out_job(EditorState& s, SteadyTime now) {
  const auto group = terminal_foreground_job(s.terminal);
  if (!group) return;  // the shell itself is in front: nothing of the command is left to stop
  KLOG_INFO(kLogTarget, "验证命令超时，终止前台作业", {{"group", *group}});
  if (platform::os::signal_process_group(*group, SIGTERM)) s.verifications.stopping.push_back({*group, now});
}

}  // namespace

ProbeStep start_verification(EditorState& s, std::string_view command, const std::string& conversation) {
  ProbeStep step;
  step.status = fmt::format("◉ 验证 `{}`", command);
  s.layout.bottom_panel_shown = true;
  s.bottom_panel_tab = BottomPanelTab::Terminal;
  TerminalSession& t = s.terminal;
  std::string lead;
  if (!t.running) {
    // Starts in the workspace root; the start clears the lines first.
    ensure_terminal_shell(s);
  } else if (s.workspace.root) {
    lead = cd_line(*s.workspace.root);
    t.pending_commands.push_back(lead);
  }
  if (!t.running) {
    // No shell to run it in: answered at once, nothing queued.
    step.block = fmt::format("[终端命令执行结果]\n命令: {}\n输出:\n命令未执行：终端未能启动", command);
    return step;
  }
  std::string line =
      queue_verification(s.verifications, std::string(command), conversation, steady_now(), buffer_end(t), lead);
  t.pending_commands.push_back(std::move(line));
  // The tick writes the line to the shell and watches for the marker.
  wake_tick(s);
  set_full_repaint(s.dirty_rects);
  platform::win::invalidate_rect(s.window);
  step.deferred = true;
  return step;
}

bool pump_verifications(EditorState& s) {
  VerificationQueue& q = s.verifications;
  const SteadyTime now = steady_now();
  // What SIGTERM did not end gets SIGKILL after the grace (a group already
  // gone is not there to signal).
  while (!q.stopping.empty() && now - q.stopping.front().term_sent >= kVerifyKillGrace) {
    platform::os::signal_process_group(q.stopping.front().group, SIGKILL);
    q.stopping.erase(q.stopping.begin());
  }
  if (q.pending.empty()) return false;
  const TerminalScreen& screen = s.terminal.screen;
  std::vector<FinishedVerification> done;
  if (!s.terminal.running) {
    // The shell ended or never started: the commands will not run.
    for (PendingVerification& p : q.pending)
      done.push_back({std::move(p.command), p.conversation, "命令未执行：终端未运行", false, p.round});
    q.pending.clear();
  } else {
    done = collect_finished_verifications(q, screen.lines, screen.lines_dropped, now, q.time_limit);
  }
  if (done.empty()) return false;
  std::vector<AgentCommandResult> results;
  for (FinishedVerification& f : done) {
    if (f.timed_out) stop_timed_out_job(s, now);
    results.push_back({std::move(f.command), std::move(f.output), f.conversation, f.round});
  }
  deliver_agent_results(results, window_agent_hooks(s));
  deliver_agent_rounds(s);
  set_full_repaint(s.dirty_rects);
  platform::win::invalidate_rect(s.window);
  return true;
}

bool verifications_pending(const EditorState& s) {
  return !s.verifications.pending.empty() || !s.verifications.stopping.empty();
}

}  // namespace kelvra
