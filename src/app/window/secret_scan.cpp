/*
 * Runs one credential scan at a time and hands its report to the window as a heap string in a
 * posted message. The running flag is set before the worker starts and cleared when the message is
 * handled. Both the start and the finish touch the editor state; the worker gets only copies of
 * the root and the window handle.
 */
#include "app/window/secret_scan.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "ai_panel/chat_send.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/security_scan/security_scan.h"
#include "app/window/app_messages.h"
#include "platform/win/window.h"
#include "render/dirty_rects.h"
#include "base/panic.h"

namespace kelvra {

namespace win = platform::win;

namespace {

void post_report(win::Hwnd window, std::string report) {
  auto* raw = new std::string(std::move(report));
  // A posted message passes ownership to its handler; a failed post leaves it here.
  if (!win::post_message(window, WM_APP_SECRET_SCAN_DONE, 0, reinterpret_cast<win::LPARAM>(raw))) delete raw;
}

}  // namespace

void run_workspace_secret_scan(EditorState& s) {
  if (s.secret_scan_running) {
    s.status_text = "安全检查正在进行，请稍候";
    return;
  }
  std::optional<std::filesystem::path> root = chat_window_hooks().workspace_root(s);
  const win::Hwnd window = s.window;
  s.secret_scan_running = true;
  s.status_text = "正在进行安全检查（工作区密钥扫描）…";
  try {
    spawn_thread("kelvra-secret-scan", [root, window] {
      post_report(window, run_security_scan(root, std::nullopt, "secrets"));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: scan here, the window waits.
    post_report(window, run_security_scan(root, std::nullopt, "secrets"));
  }
}

win::LRESULT finish_workspace_secret_scan(EditorState* state, win::Hwnd window, win::LPARAM report) {
  // Ownership is taken before the null checks, so the early return frees the report too.
  std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(report));
  if (!state || !text) return 0;
  EditorState& s = *state;
  s.secret_scan_running = false;
  push_assistant_message(s.ai, std::move(*text));
  s.status_text = "安全检查完成（工作区密钥扫描）";
  set_full_repaint(s.dirty_rects);
  win::invalidate_rect(window);
  return 0;
}

}  // namespace kelvra
