#pragma once
// Where the window calls into features that are not part of the shell: the
// frame, opening files and folders, the terminal, the language servers in the
// window, the chat panel and its pump, input and capture, the updater, the
// model form and the sandbox evaluation. Each is a slot; the feature that owns
// it fills it in when it joins. An empty feature answers as an idle one would
// (nothing busy, nothing changed) and says at debug level what it skipped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
struct UiSettings;

struct LaterHooks {
  using Hwnd = platform::win::Hwnd;
  using UINT = platform::win::UINT;
  using WPARAM = platform::win::WPARAM;
  using LPARAM = platform::win::LPARAM;
  using LRESULT = platform::win::LRESULT;

  // ---- frame ----
  // Draws one frame.
  std::function<void(EditorState&)> render_frame;

  // ---- opening files and folders, trust, saving ----
  std::function<bool(Hwnd, const std::filesystem::path&)> confirm_workspace_trust;
  std::function<void(EditorState&, const std::filesystem::path&)> open_folder;
  std::function<void(EditorState&)> autosave_check;
  // Asked on WM_CLOSE with the state not borrowed; true lets the window close.
  // It may open dialogs, so the caller holds no borrow while it runs and the
  // hook borrows the state itself (through the window's cell).
  std::function<bool(Hwnd)> confirm_close;

  // ---- results posted back to the window (one record each) ----
  // For WM_APP+3 (language-server event), +5 (clone), +7 (folder listing),
  // +8 (update check), +12 (tree listing), +14 (file read) and the other
  // custom messages the shell does not handle itself. `state` is null when the
  // window has no state any more: the handler only frees the record then.
  std::function<LRESULT(EditorState* state, Hwnd, UINT, WPARAM, LPARAM)> custom_message;

  // ---- keyboard and mouse, input method, dropped files ----
  std::function<LRESULT(EditorState&, Hwnd, UINT, WPARAM, LPARAM)> input_message;
  // The cursor a feature claims at (x, y) DIPs of the client area (menus,
  // panels, hovered items); none leaves the choice to the window's regions.
  std::function<std::optional<std::uint32_t>(const EditorState&, float x, float y)> client_cursor;

  // ---- the tick and what it pumps ----
  // Returns true when something changed that needs a repaint.
  std::function<bool(EditorState&)> tick_pump;
  // Settings-page polls (connection test, model list), the workspace watch,
  // the terminal and agent step; true when something changed.
  std::function<bool(EditorState&)> tick_extras;
  // The chat panel waits for a reply, a conversation is busy, a connection
  // test runs: the activity timer repaints while this holds.
  std::function<bool(const EditorState&)> reply_busy;
  // Work that only the pump moves on: a streaming reply, listing or clone
  // results, language-server events, a running shell's output, an agent web
  // request, an animation. While it holds, the window keeps pumping.
  std::function<bool(const EditorState&)> pending_work;
  // Caret blink of the text fields other than the editor's; true when a caret
  // changed.
  std::function<bool(EditorState&)> blink_field_carets;
  std::function<void(EditorState&)> hover_fade_step;
  std::function<void(EditorState&)> hover_tooltip;      // title-bar and activity-bar tooltips
  std::function<void(EditorState&)> tree_path_tooltip;  // the hovered file-tree row's full path
  std::function<void(EditorState&)> input_sim_step;
  std::function<bool(EditorState&)> sandbox_poll;  // true while the evaluation plans or runs

  // ---- chat panel and memory ----
  std::function<void(EditorState&)> hand_off_conversations;
  std::function<void(EditorState&)> archive_all_conversations;
  // The primary window's open conversations per workspace, written at close.
  std::function<void(EditorState&, UiSettings&)> persist_ai_open_tabs;
  std::function<void(EditorState&)> shrink_memory;
  // Joins the memory worker and releases the panel (teardown).
  std::function<void(EditorState&)> shutdown_ai_panel;

  // ---- language servers in the window ----
  // Drops the editor's diagnostics and completion list (idle state).
  std::function<void(EditorState&)> drop_language_results;
  // The workspace trust store: whether a file or folder lies in a folder the
  // user trusts. Language servers start only for trusted ones (they run the
  // workspace's build scripts and configuration).
  std::function<bool(const std::filesystem::path&)> document_trusted;

  // ---- terminal ----
  // Ends the shell (500 ms, then terminated and 1000 ms) and joins its reader.
  std::function<void(EditorState&)> shutdown_terminal;
  std::function<void(EditorState&, std::string_view bytes)> send_hook_key_to_terminal;

  // ---- updater ----
  std::function<void(Hwnd, bool manual)> spawn_update_check;
};

// The process's hooks; window thread only.
LaterHooks& later_hooks();
// Every slot back to its default (tests).
void reset_later_hooks();
// Says at debug level, once per slot, that a feature is not there yet.
void later_slot_skipped(const char* slot);
// Whether a slot has said so (tests of callers of missing features).
bool later_slot_reported(const char* slot);

}  // namespace kelvra
