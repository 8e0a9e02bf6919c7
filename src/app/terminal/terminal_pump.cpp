#include "app/terminal/terminal_pump.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/log.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::terminal";
constexpr auto kStartWindow = std::chrono::milliseconds(900);
constexpr auto kClearGrace = std::chrono::seconds(3);
// How long the end of output may run ahead of the shell's exit becoming
// visible (the terminal closes a moment before the process is gone).
constexpr auto kExitSettle = std::chrono::milliseconds(200);

std::atomic<std::uint64_t> flush_calls{0};

void log_received(const TerminalSession& t, std::uint64_t msgs, std::uint64_t bytes) {
  if (msgs == 0) return;
  const auto& lines = t.screen.lines;
  KLOG_DEBUG(kLogTarget, "flush_output 拉取到终端输出", {{"msgs", msgs}, {"bytes", bytes}, {"lines", lines.size()}});
  if (!log::enabled(log::Level::Debug, kLogTarget)) return;
  for (std::size_t i = 0; i < std::min<std::size_t>(5, lines.size()); ++i)
    KLOG_DEBUG(kLogTarget, "终端输出行", {{"idx", i}, {"content", lines[lines.size() - 1 - i]}});
}

std::string exit_text(int code) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(code));
  return std::string("\n[进程已退出，退出码: 0x") + buf + "]";
}

}  // namespace

void poll_startup(TerminalSession& t, SteadyTime now) {
  if (!t.start_receiver) return;
  auto message = t.start_receiver->try_recv();
  if (!message) {
    if (!t.start_receiver->closed()) return;
    KLOG_ERROR(kLogTarget, "poll_startup: 启动线程通道断开");
    terminal_append_output(t, "终端启动线程异常退出");
    t.running = false;
    t.start_receiver.reset();
    return;
  }
  t.start_receiver.reset();
  if (!*message) {
    KLOG_ERROR(kLogTarget, "poll_startup: 终端启动失败", {{"error", message->error()}});
    terminal_append_output(t, message->error());
    t.running = false;
    return;
  }
  KLOG_INFO(kLogTarget, "poll_startup: 终端启动成功，设置 conpty 和 output_receiver");
  drop_pty_session(t.conpty);
  t.conpty.emplace(std::move((*message)->session));
  t.output_receiver.emplace(std::move((*message)->output));
  t.start_time = now;
  // The shell may have been started before the view settled on a size.
  if (t.conpty->process && (t.size.cols != t.screen.cols || t.size.rows != t.screen.rows))
    terminal_resize(t, t.size.cols, t.size.rows);
}

bool flush_output(TerminalSession& t, SteadyTime now) {
  const std::uint64_t call = flush_calls.fetch_add(1);
  if (call % 100 == 0)
    KLOG_DEBUG(kLogTarget, "flush_output: 定期诊断",
               {{"count", call}, {"has_rx", t.output_receiver.has_value()}, {"has_conpty", t.conpty.has_value()},
                {"running", t.running}});
  if (!t.output_receiver) {
    KLOG_DEBUG(kLogTarget, "flush_output: output_receiver 为 None，跳过",
               {{"has_rx", false}, {"has_conpty", t.conpty.has_value()}, {"running", t.running}});
    return false;
  }
  t.screen.startup_grace = t.start_time && (now < *t.start_time || now - *t.start_time < kClearGrace);

  AnsiParser parser(t.screen);
  std::uint64_t msgs = 0, bytes = 0;
  bool parsed = false;
  while (bytes < kMaxOutputPerTick) {
    auto chunk = t.output_receiver->try_recv();
    if (!chunk) break;
    ++msgs;
    bytes += chunk->size();
    // What the shell prints while the local prompt is shown is discarded.
    if (t.line_input) continue;
    parser.feed(*chunk);
    parsed = true;
  }
  follow_trimmed_lines(t);
  log_received(t, msgs, bytes);
  if (bytes >= kMaxOutputPerTick || !t.output_receiver->closed()) return parsed;

  // The reader has ended: the shell is gone (or its terminal is).
  int code = 0;
  if (t.conpty && t.conpty->process) code = t.conpty->process->wait_exit(kExitSettle).value_or(0);
  KLOG_INFO(kLogTarget, "终端子进程已退出", {{"exit_code", code}});
  terminal_append_output(t, exit_text(code));
  drop_pty_session(t.conpty);
  t.running = false;
  t.output_receiver.reset();
  return true;
}

bool end_start_window(TerminalSession& t, SteadyTime now) {
  if (!t.conpty || !t.start_time || now < *t.start_time || now - *t.start_time < kStartWindow) return false;
  const std::string line_end(terminal_line_end(t));
  bool sent = false;
  if (t.line_input) {
    screen_clear(t.screen);
    t.line_input = false;
    t.input_line.clear();
    if (t.pending_commands.empty() && t.queued_input.empty()) {
      send_bytes(t, line_end);  // a fresh prompt from the shell
      sent = true;
    }
  }
  if (!t.queued_input.empty()) {
    std::string typed = std::move(t.queued_input);
    t.queued_input.clear();
    // Enter was queued as CR; on pipes no terminal turns it into LF.
    if (line_end == "\n") std::replace(typed.begin(), typed.end(), '\r', '\n');
    send_bytes(t, typed);
    sent = true;
  }
  while (!t.pending_commands.empty()) {
    std::string command = std::move(t.pending_commands.front());
    t.pending_commands.pop_front();
    send_bytes(t, command + line_end);
    sent = true;
  }
  // Only output the user asked for brings the view back to the end; a view
  // scrolled back stays where it is on quiet ticks.
  if (sent) t.scroll_offset = 0;
  return sent;
}

bool pump_shell(TerminalSession& t, SteadyTime now) {
  if (!t.running) return false;
  const bool had_start = t.start_receiver.has_value();
  poll_startup(t, now);
  bool changed = had_start && !t.start_receiver;
  changed = flush_output(t, now) || changed;
  changed = end_start_window(t, now) || changed;
  return changed;
}

TerminalTickResult terminal_tick(TerminalSession& t, const Clock& clock, const AgentCommandHooks& hooks) {
  TerminalTickResult result;
  const SteadyTime now = clock.steady_now();
  result.panel_changed = pump_shell(t, now);
  const auto results = collect_agent_results(t, now);
  result.full_repaint = deliver_agent_results(results, hooks);
  return result;
}

bool terminal_needs_tick(const TerminalSession& t) {
  // Agent commands wait for their end markers, or for their time-out.
  if (!t.pending_runs.empty()) return true;
  if (!t.running) return false;
  // Starting, inside the start window, or with typing and commands to send.
  if (t.start_receiver || t.line_input || !t.pending_commands.empty() || !t.queued_input.empty()) return true;
  // A shell idle at its prompt needs nothing: its reader wakes the window
  // when output arrives or ends.
  return t.output_receiver && (t.output_receiver->queued_bytes() > 0 || t.output_receiver->closed());
}

}  // namespace kelvra
