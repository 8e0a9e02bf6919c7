#pragma once
// A DPI change: the window takes its new scale in its render target, the
// editor font, the layout and the input-method placement.
#include "app/state_cell.h"

namespace kelvra {

struct WindowLayout;

// The fixed bars from their base sizes; the sizes the user drags keep their
// proportion (divided by the stored scale, at least 0.01); a collapsed panel
// stays 0.
void rescale_window_layout(WindowLayout& layout, float scale);

platform::win::LRESULT on_dpi_changed(const WindowMessage& m);

// "DPI: 144 (150%)".
std::string dpi_status_text(std::uint32_t dpi, float scale);

}  // namespace kelvra
