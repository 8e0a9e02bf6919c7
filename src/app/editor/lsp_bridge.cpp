#include "app/editor/lsp_bridge.h"

#include <chrono>
#include <memory>

#include "app/window/app_messages.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

lsp::TaskHandle spawn_lsp_event_bridge(lsp::Runtime& runtime, lsp::EventReceiver events, win::Hwnd window) {
  auto receiver = std::make_shared<lsp::EventReceiver>(std::move(events));
  return runtime.spawn_long([receiver, window](std::stop_token stop) {
    // Asleep until an event, the channel's end or the stop: an idle window's
    // bridge wakes nothing.
    while (!stop.stop_requested()) {
      std::optional<lsp::LspEvent> event = receiver->recv(stop);
      if (!event) {
        if (receiver->closed()) return;
        continue;
      }
      auto record = std::make_unique<lsp::LspEvent>(std::move(*event));
      // A failed post (the window is gone) drops the event; the loop goes on
      // until the channel ends, so no sender ever fills a queue nobody reads.
      if (win::post_message(window, WM_APP_EDITOR_EVENT, 0, reinterpret_cast<win::LPARAM>(record.get())))
        record.release();
    }
  });
}

}  // namespace kelvra
