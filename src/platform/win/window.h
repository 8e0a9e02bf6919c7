#pragma once
// Windows and their messages. A window has a window procedure that receives
// (window, message, wParam, lParam) on the window's thread; posted messages
// come from any thread. The message loop delivers, in this order of
// preference, posted messages, input, paint and timers. Real windows are
// frameless GTK top-level windows with one drawing area (create_window); a
// headless fake with the same interface serves tests (fake_window.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/gfx/image.h"
#include "platform/gfx/render_target.h"
#include "platform/win/messages.h"

namespace kelvra::platform::win {

using WndProc = std::function<LRESULT(Hwnd, UINT, WPARAM, LPARAM)>;

struct WindowConfig {
  std::string title = "Kelvra";
  std::int32_t x = CW_USEDEFAULT, y = CW_USEDEFAULT;  // screen pixels
  std::int32_t width = 1280, height = 800;            // pixels
  bool frameless = true;                               // no system frame or caption
  bool accept_files = true;                            // files may be dropped onto it
  WndProc proc;
};

// Opens the display on first use. Fails with "无法打开显示" without one.
Result<void> init_window_system();
// The window class the window manager sees (WM_CLASS); set before the
// display is opened.
void set_program_class(const std::string& name);
// The rectangles of every monitor, screen pixels; none without a display.
std::vector<Rect> list_monitors();
bool window_system_ready();

// Creates a hidden window; show it with show_window.
Result<Hwnd> create_window(const WindowConfig& config);
// Sends WM_DESTROY, stops the window's timers and removes it; posting to it
// fails from then on. False when it does not exist.
bool destroy_window(Hwnd hwnd);
bool is_window(Hwnd hwnd);

// Calls the procedure now (window thread only; 0 from any other thread or for
// a window that does not exist).
LRESULT send_message(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Queues the message; any thread. False once the window is gone: a heap
// record carried in a parameter is then still the sender's to free.
bool post_message(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A message whose window is gone before its turn is dropped; the release
// registered for its number frees the record it carries. Window thread.
using PostedRelease = void (*)(UINT msg, WPARAM wparam, LPARAM lparam);
void set_posted_release(UINT msg, PostedRelease release);
// Ends run_message_loop with `code` once the queue has been served.
void post_quit_message(int code);
// Runs until post_quit_message; returns its code.
int run_message_loop();
// The default answers: WM_CLOSE destroys the window, WM_NCLBUTTONDOWN on the
// caption or a border starts a move or resize drag, WM_SETCURSOR shows the
// resize cursors on the borders, Alt+F4 closes; everything else 0.
LRESULT def_window_proc(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Timers by id: setting an existing id re-arms it with the new period; at
// most one WM_TIMER per id is pending; periods below 10 ms count as 10.
bool set_timer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms);
bool kill_timer(Hwnd hwnd, std::uintptr_t id);
// Whether the timer is set (a one-shot timer stays set until it is killed).
bool timer_armed(Hwnd hwnd, std::uintptr_t id);

// Repaint: marks the whole client area for the next WM_PAINT (no erase).
void invalidate_rect(Hwnd hwnd);
// Delivers a pending WM_PAINT now.
void update_window(Hwnd hwnd);

bool show_window(Hwnd hwnd, int cmd);
bool is_zoomed(Hwnd hwnd);   // maximized
bool is_iconic(Hwnd hwnd);   // minimized
std::optional<Rect> get_client_rect(Hwnd hwnd);  // (0, 0, width, height) in pixels
std::optional<Rect> get_window_rect(Hwnd hwnd);  // screen pixels
bool set_window_pos(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, UINT flags);
std::optional<Rect> monitor_rect(Hwnd hwnd);       // the monitor nearest the window
std::optional<Rect> monitor_work_area(Hwnd hwnd);  // without panels and docks
std::uint32_t get_dpi_for_window(Hwnd hwnd);       // 96 × scale
std::uint32_t get_system_dpi();
bool client_to_screen(Hwnd hwnd, Point& p);
bool screen_to_client(Hwnd hwnd, Point& p);
void set_window_text(Hwnd hwnd, const std::string& title);

// The user-data slot of a window (0 until set).
void set_window_user_data(Hwnd hwnd, std::intptr_t value);
std::intptr_t get_window_user_data(Hwnd hwnd);

// Keyboard focus (WM_SETFOCUS / WM_KILLFOCUS follow).
bool set_focus(Hwnd hwnd);
Hwnd get_focus();

// Mouse capture: the window keeps receiving mouse messages outside itself.
Hwnd set_capture(Hwnd hwnd);
bool release_capture();
Hwnd get_capture();

// Move and resize drags run by the window system, started from our own hit
// test (HTCAPTION or one of the border codes); used while the button is down.
bool begin_move_drag(Hwnd hwnd);
bool begin_resize_drag(Hwnd hwnd, LRESULT hit_code);

// State of a virtual key at the time of the message being handled: the high
// bit (0x8000) when down, bit 0 when toggled (Caps Lock).
std::int16_t get_key_state(std::uint32_t vk);
// Pointer position of the last mouse message, screen pixels.
Point get_message_pos();

// Cursors: the designed ids (IDC_ARROW, IDC_IBEAM, IDC_HAND, the resize kinds,
// IDC_SIZEALL). set_cursor applies to the window under the pointer.
enum class Cursor : std::uint8_t { None, Arrow, IBeam, Hand, SizeWE, SizeNS, SizeNWSE, SizeNESW, SizeAll };
Cursor load_cursor(std::uint32_t idc);
Cursor set_cursor(Cursor cursor);  // returns the previous one

// Runs `work` on the window's thread once its first frame is on screen, or
// at once when it is there already (or the window is not shown by a window
// system): for work a start-up can leave until the user sees the window.
void after_first_paint(Hwnd hwnd, std::function<void()> work);

// Whether the desktop wants text carets to blink (its cursor-blink setting);
// a caret that does not blink stays shown.
bool caret_blinks(Hwnd hwnd);

// Window icons, largest last or in any order (the window system picks).
bool set_window_icon_list(Hwnd hwnd, const std::vector<gfx::Image>& icons);
Result<void> set_window_icon_file(Hwnd hwnd, const std::filesystem::path& ico_or_png);

// What the window shows now (premultiplied BGRA), e.g. for own screenshots.
Result<gfx::Image> capture_window(Hwnd hwnd);

// Native views (the browser's web views) in a layer above the drawing area,
// placed in client pixels. `native` is the toolkit's widget (GtkWidget*),
// none for fake windows. A new view is hidden until shown.
struct OverlayView {
  Rect bounds;
  bool visible = false;
};
std::optional<std::uint64_t> add_overlay_view(Hwnd hwnd, void* native);
bool set_overlay_view_bounds(Hwnd hwnd, std::uint64_t id, const Rect& bounds);
bool set_overlay_view_visible(Hwnd hwnd, std::uint64_t id, bool visible);
// Takes the view out of the layer (the toolkit destroys the widget once no
// one else holds it).
bool remove_overlay_view(Hwnd hwnd, std::uint64_t id);
std::optional<OverlayView> overlay_view(Hwnd hwnd, std::uint64_t id);

// Render targets that belong to a window: the target's back buffer is what the
// window shows; a successful end_draw presents it.
class WindowTargetFactory final : public gfx::TargetFactory {
 public:
  Result<std::shared_ptr<gfx::RenderTarget>> create_window_render_target(std::uint64_t window, gfx::SizeU pixel_size,
                                                                         float dpi) override;
};

// A timer service: where a window's timers live (GLib for real windows, a
// manual one for fake windows).
class TimerService {
 public:
  virtual ~TimerService() = default;
  virtual void set(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) = 0;
  virtual bool kill(Hwnd hwnd, std::uintptr_t id) = 0;
  virtual void kill_all(Hwnd hwnd) = 0;
  virtual bool armed(Hwnd hwnd, std::uintptr_t id) const = 0;
};

}  // namespace kelvra::platform::win
