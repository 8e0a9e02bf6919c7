#pragma once
// The messages of a window's life: size and minimize, focus, paint, close and
// destroy; and the process-wide count of live main windows.
#include <atomic>
#include <cstdint>
#include <vector>

#include "app/state_cell.h"

namespace kelvra {

platform::win::LRESULT on_size(const WindowMessage& m);
platform::win::LRESULT on_set_focus(const WindowMessage& m);
platform::win::LRESULT on_kill_focus(const WindowMessage& m);
platform::win::LRESULT on_paint(const WindowMessage& m);
platform::win::LRESULT on_close(const WindowMessage& m);
platform::win::LRESULT on_destroy(const WindowMessage& m);
// The session ends (SIGTERM and the like): a close that cannot ask. With
// autosave on the modified documents are saved first, what is still unsaved
// goes to recovery files; then the window is destroyed.
platform::win::LRESULT on_end_session(const WindowMessage& m);

// Asked before the window closes: every modified document as the Exit
// command asks (confirm_drop_all_documents); a No or no dialog keeps the
// window and every text.
bool ask_close_with_modified_documents(platform::win::Hwnd hwnd);

// Main windows alive in the process: +1 at the end of creation, -1 at
// WM_DESTROY; the last one's destruction ends the message loop.
std::atomic<std::uint64_t>& live_window_count();
// Their handles, in creation order (window thread only).
std::vector<platform::win::Hwnd>& main_window_list();

// The Exit command ends the loop every window shares: first `own` window's
// modified documents are asked about, then every other window's. A cancel
// anywhere stops the exit (false) and keeps every text.
bool confirm_exit_all_windows(EditorState& own);
// Closes every main window as a close with nothing left to ask (posted, so a
// handler holding a window's state finishes first): each runs its own
// teardown on WM_DESTROY, and the last one ends the loop.
void close_every_window();

// Stores the outer rectangle (when not maximized and at least 200 × 150) and
// the maximized flag into the ui settings.
struct UiSettings;
void store_window_placement(UiSettings& ui, const platform::win::Rect& rect, bool maximized);

}  // namespace kelvra
