#pragma once
// Carries the window client's events to the window's thread.
#include "lsp/events.h"
#include "lsp/runtime.h"
#include "platform/win/messages.h"

namespace kelvra {

// Posts each event of `events` to the window as WM_APP+3 with a heap
// lsp::LspEvent in lParam (the window frees it); an event the window cannot
// take any more is freed here. Waits in slices of at most 100 ms and checks
// its stop token between them, so shutting the runtime down never waits on
// an open channel. Ends when the channel closes.
lsp::TaskHandle spawn_lsp_event_bridge(lsp::Runtime& runtime, lsp::EventReceiver events, platform::win::Hwnd window);

}  // namespace kelvra
