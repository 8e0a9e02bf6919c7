#pragma once
// Inside the window layer: what a kind of window (GTK or fake) provides, and
// the shared registry the free functions of window.h work on.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gfx/cairo_target.h"
#include "platform/win/drag_drop.h"
#include "platform/win/key_filter.h"
#include "platform/win/window.h"

namespace kelvra::platform::win::detail {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void destroy() = 0;
  virtual void invalidate() = 0;
  virtual void update() = 0;
  virtual bool show(int cmd) = 0;
  virtual bool zoomed() const = 0;
  virtual bool iconic() const = 0;
  virtual Rect client_rect() const = 0;
  virtual Rect window_rect() const = 0;
  virtual bool set_pos(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, UINT flags) = 0;
  virtual std::optional<Rect> monitor(bool work_area) const = 0;
  virtual std::uint32_t dpi() const = 0;
  virtual Point client_origin() const = 0;  // screen pixels of client (0, 0)
  virtual void set_title(const std::string& title) = 0;
  virtual void apply_cursor(Cursor c) = 0;
  virtual bool capture(bool on) = 0;
  virtual bool move_drag() = 0;
  virtual bool resize_drag(LRESULT hit) = 0;
  virtual bool focus() = 0;
  virtual bool set_icons(const std::vector<gfx::Image>& icons) = 0;
  virtual Result<void> set_icon_file(const std::filesystem::path& p) = 0;
  virtual Result<gfx::Image> capture_image() = 0;
  virtual void attach_target(const std::shared_ptr<gfx::CairoRenderTarget>& target) = 0;
  // Input method.
  virtual std::optional<std::string> ime_string(LPARAM which) const = 0;
  virtual bool ime_position(Point caret_client, bool candidate) = 0;
  virtual bool ime_open(bool open) = 0;
  virtual bool ime_is_open() const = 0;
  // The toolkit's window (GtkWindow*) for dialogs that stay above it.
  virtual void* native() const { return nullptr; }
  // The overlay layer: attach a native view (hidden), place and show it, take
  // it out again. A window without native views only keeps the bookkeeping.
  virtual bool overlay_attach(void* native) { return true; }
  virtual void overlay_place(void* native, const Rect& bounds, bool visible) {}
  virtual void overlay_detach(void* native) {}
  // Drags out of the window.
  virtual DragResult drag_out(const std::vector<std::filesystem::path>& paths) = 0;
  // Runs `work` once the window's first frame is on screen (at once where
  // there is no screen, or when it is there already).
  virtual void after_first_paint(std::function<void()> work) { work(); }
  // The desktop's setting for blinking text carets.
  virtual bool caret_blinks() const = 0;
};

struct WindowRecord {
  Hwnd hwnd = Hwnd::None;
  WndProc proc;
  std::intptr_t user_data = 0;
  std::unique_ptr<WindowBackend> backend;
  TimerService* timers = nullptr;
  KeyFilter key_filter;
  struct Overlay {
    void* native = nullptr;
    OverlayView view;
  };
  std::map<std::uint64_t, Overlay> overlays;
  std::uint64_t next_overlay = 1;
  bool destroying = false;
  bool fake = false;
};

// Registers a window; the id is fresh.
Hwnd register_window(std::shared_ptr<WindowRecord> record);
std::shared_ptr<WindowRecord> find_window(Hwnd hwnd);
std::vector<std::shared_ptr<WindowRecord>> all_windows();

// Calls the window procedure (window thread).
LRESULT dispatch(Hwnd hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// A message sent from another thread, waiting for its answer.
struct BlockingSend;

// Posted-message queue.
struct Posted {
  Hwnd hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
  std::shared_ptr<BlockingSend> sync = nullptr;  // set for send_message_blocking
};
bool queue_empty();
// Delivers what was queued when called (not what handlers post meanwhile).
std::size_t deliver_posted();
// Called (from any thread) after something was queued.
void set_queue_wakeup(void (*wake)());
bool quit_requested(int* code);
void clear_quit();

// While suspended (a clipboard read waits), the loop delivers nothing of ours.
bool dispatch_suspended();
struct SuspendDispatch {
  SuspendDispatch();
  ~SuspendDispatch();
};

// Key and pointer state behind get_key_state / get_message_pos.
void set_key_down(std::uint32_t vk, bool down);
void set_key_toggled(std::uint32_t vk, bool on);
void set_message_pos(Point p);

// The window under the pointer (for set_cursor).
void set_cursor_window(Hwnd hwnd);
Hwnd cursor_window();
void set_focus_window(Hwnd hwnd);
Hwnd focus_window();

// Straight RGBA rows (width × 4 bytes) of a GdkPixbuf.
std::vector<std::uint8_t> pixbuf_rgba(void* pixbuf, std::uint32_t& width, std::uint32_t& height);

// GTK side (gtk_window.cpp).
Result<std::unique_ptr<WindowBackend>> make_gtk_backend(Hwnd hwnd, const WindowConfig& config);
TimerService& glib_timers();
bool gtk_ready();
void run_loop_iteration();

}  // namespace kelvra::platform::win::detail
