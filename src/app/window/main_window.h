#pragma once
// Making a main window with its EditorState: placement, the frameless window,
// the state's construction, the scale and size, the first frame, the timers,
// and the wiring of the state to the window.
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "app/state_cell.h"
#include "base/error.h"
#include "platform/gfx/image.h"
#include "platform/win/window.h"

namespace kelvra {

struct UiSettings;

struct Placement {
  std::int32_t x = platform::win::CW_USEDEFAULT, y = platform::win::CW_USEDEFAULT;
  std::int32_t width = 1280, height = 800;
  bool maximized = false;  // shown maximized once made
};

// The saved rectangle when it is complete, at least 200 × 150, not maximized
// and touching a monitor; else the default place with 1280 × 800 × DPI / 96.
Placement compute_placement(const UiSettings& ui, std::uint32_t system_dpi,
                            std::span<const platform::win::Rect> monitors);

struct MainWindowOptions {
  bool additional = false;  // a later window: default placement, no workspace reopened
  // Makes the window; the real one unless a test gives another.
  std::function<Result<platform::win::Hwnd>(const platform::win::WindowConfig&)> create_window;
  // The monitors a saved rectangle may touch.
  std::function<std::vector<platform::win::Rect>()> monitors;
};

// The new window's handle. What cannot be built ends the process.
platform::win::Hwnd create_main_window(const MainWindowOptions& options);

// WM_APP+2: another main window, made outside the handler that asked for it.
platform::win::LRESULT on_new_window(const WindowMessage& m);

// The icon frames every main window shows: the windows open now take them at
// once, later ones when they are made (set once by the start).
void set_app_icon_frames(std::vector<platform::gfx::Image> frames);

// Embedding-loader threads of the windows made so far, for the program to
// join before it ends.
std::vector<std::thread> take_loader_threads();

// The options of the real program's windows.
MainWindowOptions real_window_options(bool additional);

}  // namespace kelvra
