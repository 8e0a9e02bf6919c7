#include "app/terminal/terminal_session.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "platform/os/pty.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::terminal";

std::string current_folder_text() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return utf8_lossy(cwd.string());
}

}  // namespace

TerminalSession new_terminal_session() {
  TerminalSession t;
  t.cwd = current_folder_text();
  return t;
}

std::string terminal_prompt(const TerminalSession& t) { return t.cwd + "$ "; }

std::string_view terminal_line_end(const TerminalSession& t) {
  return t.conpty && t.conpty->kind() == PtyKind::Pipes ? "\n" : "\r";
}

void follow_trimmed_lines(TerminalSession& t) {
  const std::uint64_t dropped = t.screen.lines_dropped - t.scan_lines_dropped;
  t.scan_lines_dropped = t.screen.lines_dropped;
  t.run_scan_line = t.run_scan_line > dropped ? t.run_scan_line - dropped : 0;
}

void ensure_terminal_shell(TerminalSession& t, ShellLauncher& launcher,
                           const std::optional<std::filesystem::path>& workspace_root,
                           std::function<void()> on_output) {
  if (t.running || t.start_receiver) return;
  // Taken at every start: a shell started later follows the workspace.
  t.cwd = workspace_root ? utf8_lossy(workspace_root->string()) : current_folder_text();

  t.screen.rows = std::max<std::uint16_t>(t.size.rows, 1);
  t.screen.cols = std::max<std::uint16_t>(t.size.cols, 1);
  auto [sender, receiver] = make_channel<StartMessage>();
  t.start_receiver.emplace(std::move(receiver));
  t.running = true;
  t.size_synced = false;
  t.line_input = true;
  t.is_powershell = false;
  t.input_line.clear();
  t.queued_input.clear();
  t.start_time.reset();

  // A new shell starts from a clean parser and an empty screen.
  screen_clear(t.screen);
  t.screen.vt_state = 0;
  t.screen.csi_params.clear();
  t.screen.csi_overflow = false;
  t.screen.utf8_tail.clear();
  t.scan_lines_dropped = t.screen.lines_dropped;
  t.run_scan_line = 0;
  screen_push_line(t.screen, terminal_prompt(t));
  t.scroll_offset = 0;

  StartRequest request;
  request.program = platform::os::resolve_shell();
  request.cwd = t.cwd;
  request.cols = t.size.cols;
  request.rows = t.size.rows;
  request.environment = platform::os::environment_snapshot();
  request.on_output = std::move(on_output);
  launcher.launch(std::move(request), std::move(sender));
}

void send_bytes(TerminalSession& t, std::string_view bytes) {
  if (!t.conpty || !t.conpty->process) {
    KLOG_WARN(kLogTarget, "send_bytes: conpty 为 None，无法发送（可能子进程已退出）",
              {{"bytes", bytes.size()}, {"running", t.running}});
    return;
  }
  ShellProcess& shell = *t.conpty->process;
  std::string data;
  if (shell.kind() == PtyKind::Pipes && bytes.find('\x03') != std::string_view::npos) {
    // No terminal turns Ctrl+C into a signal on pipes: do it here.
    shell.interrupt();
    data.assign(bytes);
    std::erase(data, '\x03');
    bytes = data;
    if (bytes.empty()) return;
  }
  if (auto r = shell.write_input(bytes); !r) {
    KLOG_ERROR(kLogTarget, "send_bytes: write_input 失败",
               {{"error", "write 失败: " + r.error().message}, {"bytes", bytes.size()}});
    return;
  }
  KLOG_DEBUG(kLogTarget, "send_bytes: 已发送字节到子进程", {{"bytes", bytes.size()}});
}

void terminal_send_char(TerminalSession& t, char32_t ch) {
  std::string bytes;
  append_utf8(bytes, ch);
  if (!t.line_input) {
    send_bytes(t, bytes);
    return;
  }
  t.queued_input += bytes;
  t.input_line += bytes;
  terminal_refresh_input_line(t);
}

void terminal_backspace(TerminalSession& t) {
  if (!t.line_input) {
    send_bytes(t, "\x7f");
    return;
  }
  t.queued_input.push_back('\x7f');
  if (!t.input_line.empty()) t.input_line.resize(utf8_char_start(t.input_line, t.input_line.size() - 1));
  terminal_refresh_input_line(t);
}

void terminal_enter(TerminalSession& t) {
  t.scroll_offset = 0;
  if (!t.line_input) {
    send_bytes(t, terminal_line_end(t));
    return;
  }
  t.queued_input.push_back('\r');
  terminal_new_prompt_line(t);
}

void terminal_refresh_input_line(TerminalSession& t) {
  std::string text = terminal_prompt(t) + t.input_line;
  if (t.screen.lines.empty()) {
    screen_push_line(t.screen, std::move(text));
  } else {
    t.screen.lines.back() = std::move(text);
    screen_lines_changed(t.screen);
  }
  t.scroll_offset = 0;
}

void terminal_new_prompt_line(TerminalSession& t) {
  t.input_line.clear();
  screen_push_line(t.screen, terminal_prompt(t));
  follow_trimmed_lines(t);
  t.scroll_offset = 0;
}

void terminal_append_output(TerminalSession& t, std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    screen_push_line(t.screen, std::string(piece));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  follow_trimmed_lines(t);
  t.scroll_offset = 0;
}

void terminal_resize(TerminalSession& t, std::uint16_t cols, std::uint16_t rows) {
  t.size = {cols, rows};
  if (!t.conpty || !t.conpty->process) return;
  t.screen.cols = std::max<std::uint16_t>(cols, 1);
  t.screen.rows = std::max<std::uint16_t>(rows, 1);
  if (auto r = t.conpty->process->resize(t.screen.cols, t.screen.rows); !r)
    KLOG_WARN(kLogTarget, "终端尺寸调整失败", {{"error", r.error().message}});
}

std::optional<int> terminal_foreground_job(const TerminalSession& t) {
  if (!t.conpty || !t.conpty->process) return std::nullopt;
  return t.conpty->process->foreground_job();
}

}  // namespace kelvra
