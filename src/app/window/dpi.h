#pragma once
// A DPI change: the window takes its new scale in its render target, the
// editor font, the layout and the input-method placement.
#include "app/state_cell.h"
#include "app/window_layout.h"

namespace kelvra {

platform::win::LRESULT on_dpi_changed(const WindowMessage& m);

// "DPI: 144 (150%)".
std::string dpi_status_text(std::uint32_t dpi, float scale);

}  // namespace kelvra
