/*
 * Runs work that waits for the asking handler to finish: file and folder pickers, relayed terminal
 * keys, queued browser events. A picker command checks that the window state is free, shows its
 * dialog with no borrow held, then takes the state again to apply the path and repaint. The other
 * commands take the state once. The pickers come from one replaceable table, which tests can fill
 * with their own.
 */
#include "app/window/deferred_commands.h"

#include <fmt/format.h>

#include "app/editor/pickers.h"
#include "app/editor_state.h"
#include "app/keyboard_hook.h"
#include "app/window/app_messages.h"
#include "app/window/chat_images.h"
#include "app/window/handler_support.h"
#include "app/window/input_hooks.h"
#include "app/window/later_hooks.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

DeferredDialogs system_dialogs() {
  DeferredDialogs d;
  // The workspace's pickers remember the last folder between runs.
  d.pick_folder = [](win::Hwnd w, const std::string& title) { return kelvra::pick_folder_dialog(w, title); };
  d.pick_file = [](win::Hwnd w, const std::string& title) { return kelvra::pick_files_dialog(w, title); };
  d.pick_save_path = [](win::Hwnd w, const std::string& title, const std::string& name) {
    return kelvra::pick_save_path_dialog(w, title, name);
  };
  return d;
}

// The dialog must not open while another handler holds the state (the
// message waits for the borrow to end); it runs with the state free.
bool state_free_now(const WindowMessage& m) {
  // The probe's borrow ends on return, so messages handled while the picker is open can take the
  // state themselves.
  auto probe = take_window_state(m, IfBorrowed::Defer);
  return probe.has_value();
}

win::LRESULT open_folder_dialog(const WindowMessage& m) {
  if (!state_free_now(m)) return 0;
  // wParam 1: the chat panel's open-workspace button.
  const bool from_panel = m.wparam == 1;
  const auto folder = deferred_dialogs().pick_folder(m.hwnd, from_panel ? "选择工作区文件夹" : "打开文件夹");
  if (!folder) {
    if (from_panel) win::invalidate_rect(m.hwnd);
    return 0;
  }
  // Asked before the state is taken, so no borrow is held while the answer is awaited.
  const bool trusted = later_hooks().confirm_workspace_trust(m.hwnd, *folder);
  // Skip, not Defer: a deferred message would start this handler again from the top and show the
  // picker a second time. If the state is in use now, the chosen folder is dropped.
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return 0;
  if (trusted) {
    later_hooks().open_folder(borrow->state(), *folder);
    if (from_panel) borrow->state().status_text = fmt::format("已打开: {}", folder->string());
  } else {
    borrow->state().status_text = "已取消打开不受信任的工作区";
  }
  win::invalidate_rect(m.hwnd);
  return 0;
}

// A picked path handed to an operation with the state borrowed; a cancelled
// picker ends the message without a repaint.
win::LRESULT with_picked_path(const WindowMessage& m,
                              const std::function<std::optional<std::filesystem::path>()>& pick,
                              const std::function<void(EditorState&, const std::filesystem::path&)>& use,
                              const char* slot) {
  if (!state_free_now(m)) return 0;
  const auto path = pick();
  if (!path) return 0;
  auto borrow = take_window_state(m, IfBorrowed::Skip);
  if (!borrow) return 0;
  // An empty hook is reported under its slot name, and the window is still repainted.
  if (use) use(borrow->state(), *path);
  else later_slot_skipped(slot);
  win::invalidate_rect(m.hwnd);
  return 0;
}

win::LRESULT open_file_dialog(const WindowMessage& m) {
  return with_picked_path(
      m, [&] { return deferred_dialogs().pick_file(m.hwnd, "打开文件"); },
      [](EditorState& s, const std::filesystem::path& path) {
        // The lambda itself is never empty, so the check in with_picked_path cannot notice a
        // missing hook; it has to be made here.
        if (input_hooks().open_file_by_kind) input_hooks().open_file_by_kind(s, path);
        else later_slot_skipped("open_file_by_kind");
      },
      "open_file_by_kind");
}

win::LRESULT save_as_dialog(const WindowMessage& m) {
  const std::string title = m.wparam == kSaveUntitled ? "保存文件" : "另存为";
  return with_picked_path(
      m, [&] { return deferred_dialogs().pick_save_path(m.hwnd, title, "untitled.txt"); },
      input_hooks().save_document_as, "save_document_as");
}

// The AI input's image button: the picked file goes with the next message.
win::LRESULT attach_image_dialog(const WindowMessage& m) {
  return with_picked_path(
      m, [&] { return deferred_dialogs().pick_file(m.hwnd, "选择图片（JPEG / PNG / GIF / WebP）"); },
      [](EditorState& s, const std::filesystem::path& path) { attach_image_file(s, path); }, "attach_image");
}

// Keys the pre-filter took from the focused terminal: their bytes, then a repaint.
win::LRESULT relayed_terminal_key(const WindowMessage& m) {
  // Only the low 32 bits of wParam are passed on, together with the message number. A message that
  // yields no bytes ends here, without touching the state or repainting.
  const auto bytes = hook_key_terminal_bytes(m.msg, m.wparam & 0xFFFFFFFFu);
  if (!bytes) return 0;
  // Defer keeps a key that arrives during a borrow. Running the handler again does no harm, since
  // nothing has been sent yet.
  auto borrow = take_window_state(m, IfBorrowed::Defer);
  if (!borrow) return 0;
  later_hooks().send_hook_key_to_terminal(borrow->state(), *bytes);
  win::invalidate_rect(m.hwnd);
  return 0;
}

win::LRESULT browser_events(const WindowMessage& m) {
  auto borrow = take_window_state(m, IfBorrowed::Defer);
  if (!borrow) return 0;
  if (input_hooks().drain_browser_events) input_hooks().drain_browser_events(borrow->state());
  else later_slot_skipped("drain_browser_events");
  win::invalidate_rect(m.hwnd);
  return 0;
}

}  // namespace

DeferredDialogs& deferred_dialogs() {
  // Built on the first call and shared afterwards, so a replaced picker stays in place until the
  // reset assigns a fresh set to the same object.
  static DeferredDialogs d = system_dialogs();
  return d;
}

void reset_deferred_dialogs() { deferred_dialogs() = system_dialogs(); }

// A new deferred message needs a case here as well as its row in the dispatch table; with the row
// alone it would be answered 0 and do nothing.
win::LRESULT on_deferred_command(const WindowMessage& m) {
  switch (m.msg) {
    case WM_APP_OPEN_FOLDER_DIALOG: return open_folder_dialog(m);
    case WM_APP_OPEN_FILE_DIALOG: return open_file_dialog(m);
    case WM_APP_SAVE_AS_DIALOG: return save_as_dialog(m);
    case WM_APP_BROWSER_EVENTS: return browser_events(m);
    case WM_APP_ATTACH_IMAGE_DIALOG: return attach_image_dialog(m);
    case WM_APP_TERMINAL_BACKSPACE:
    case WM_APP_TERMINAL_DELETE:
    case WM_APP_TERMINAL_ARROW: return relayed_terminal_key(m);
    default: return 0;
  }
}

}  // namespace kelvra
