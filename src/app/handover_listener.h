#pragma once
// Requests of later starts of the program reach a window here. The process
// that holds the instance lock starts listening once its first main window
// exists; each request goes to the window that had the keyboard focus last
// (else the newest) as a WM_COPYDATA sent from the listener thread, and waits
// for its answer.
#include <stop_token>

#include "platform/os/single_instance.h"

namespace kelvra {

// Binds the instance socket when this process holds the instance lock; a
// failure is logged and the program goes on without the hand-over. Call on
// the window thread after the first main window is created.
void start_handover_listener();
// Stops taking requests and removes the socket. Call on the window thread
// after the message loop has ended (a request still waiting for a window is
// answered 0).
void stop_handover_listener();
bool handover_listener_running();

// One request to the windows: delivered again every 100 ms while the window
// answers that its state is in use; refused, with the reason for the sender,
// when there is no window, the window refuses it or goes away first, or
// `stop` is requested.
platform::os::HandoverDelivery deliver_handover_frame(platform::os::HandoverFrame frame, std::stop_token stop);

}  // namespace kelvra
