#pragma once
// Inside the window system: the guard over the display connection that
// set_display_lost_handler (session_end.h) hands its handler to.
namespace kelvra::platform::win::detail {

// Called on the window thread once the toolkit has opened the display.
void guard_display_connection();

}  // namespace kelvra::platform::win::detail
