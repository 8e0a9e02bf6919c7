#pragma once
// Language-server events in the window: the window client's, posted one per
// WM_APP+3 message, and the workspace client's, drained from its channel once
// per tick. Both fill the per-path problem list the editor view underlines.
#include "lsp/events.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// One posted event applied to the window's state; damage is pushed for a
// change the window shows.
void apply_posted_lsp_event(EditorState& state, lsp::LspEvent event);

// WM_APP+3: takes the record in lParam, applies it when the window has a
// state and frees it in every case.
platform::win::LRESULT on_lsp_event_message(EditorState* state, platform::win::LPARAM lparam);

// The tick's stage for the workspace client's events: empties its channel
// without waiting; one damage push however many diagnostics arrived.
void drain_language_events(EditorState& state);

// The idle freeze's part: diagnostics and completion dropped, the popup
// hidden, the workspace client's servers stopped.
void drop_language_results(EditorState& state);

}  // namespace kelvra
