#pragma once
// The X server's resource database as toolkits read it at start (Xft.dpi),
// set from a test before the window system opens the display.
#include <optional>
#include <string>

namespace x_resources {

// The root window's RESOURCE_MANAGER text; none when unset or no display.
std::optional<std::string> read();
// Replaces it (empty: deletes it). False without a display.
bool write(const std::string& text);

}  // namespace x_resources
