// Real windows on GTK 3: a frameless top-level window with one drawing area.
// GDK events become the designed messages; posted messages and timers are
// GLib sources on the default main context (posted above input, timers below
// painting, the order the message loop of the design keeps).
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "base/text.h"
#include "platform/win/backend.h"
#include "platform/win/clipboard.h"
#include "platform/win/display_lost.h"
#include "platform/win/drag_drop.h"
#include "platform/win/keyboard.h"

namespace kelvra::platform::win {

namespace detail {
namespace {
// GLib runs sources with lower numbers first. GTK 3 handles input at 0 and redraws at 120, so
// posted messages at -10 go before input, and timers at 130 wait for painting but still come
// before default idle work at 200.
constexpr int kPostedPriority = G_PRIORITY_DEFAULT - 10;
constexpr int kTimerPriority = GDK_PRIORITY_REDRAW + 10;

bool g_gtk = false;
class GtkBackend;
// Each entry owns its copied event, in order of arrival. replay_deferred frees an event after
// handing it on, and GtkBackend::destroy frees those of its own window, so none is freed twice or
// replayed into a destroyed window.
std::vector<std::pair<Hwnd, GdkEvent*>> g_deferred;  // input that arrived while dispatch was suspended

void replay_deferred();

gboolean posted_prepare(GSource*, gint* timeout) {
  *timeout = -1;
  // With a timeout of -1 this source sets no limit on the poll. Work that appears while the loop
  // sleeps is noticed because wake_main_context interrupts the poll, after which posted_check asks
  // the same question again. During a suspension the answer must be no: a source that is ready but
  // delivers nothing would spin the loop.
  return !dispatch_suspended() && (!queue_empty() || !g_deferred.empty());
}
gboolean posted_check(GSource*) { return !dispatch_suspended() && (!queue_empty() || !g_deferred.empty()); }
gboolean posted_dispatch(GSource*, GSourceFunc, gpointer) {
  // Posted messages go first, then the input held back during a suspension. This source outranks
  // GDK's own events, so held-back input is replayed before newer input still waiting in the
  // toolkit, which keeps keys and clicks in their order.
  deliver_posted();
  replay_deferred();
  return G_SOURCE_CONTINUE;
}
GSourceFuncs g_posted_funcs = {posted_prepare, posted_check, posted_dispatch, nullptr, nullptr, nullptr};

void wake_main_context() { g_main_context_wakeup(nullptr); }

// ---- timers ----
struct TimerData {
  Hwnd hwnd;
  std::uintptr_t id;
};

class GlibTimers final : public TimerService {
 public:
  void set(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override {
    // An id has at most one source: setting it again drops the old one and the period starts over.
    // Without this the old source would keep firing with no entry left in sources_ to remove it
    // by.
    kill(hwnd, id);
    GSource* s = g_timeout_source_new(period_ms);
    g_source_set_priority(s, kTimerPriority);
    g_source_set_callback(s, &GlibTimers::fire, new TimerData{hwnd, id},
                          [](gpointer p) { delete static_cast<TimerData*>(p); });
    const guint sid = g_source_attach(s, nullptr);
    // The context holds its own reference since the attach, so ours can go. The TimerData belongs
    // to the source and is deleted by the notify function once the source is removed, which kill
    // and kill_all do through the stored id.
    g_source_unref(s);
    sources_[{hwnd_value(hwnd), id}] = sid;
  }
  bool kill(Hwnd hwnd, std::uintptr_t id) override {
    auto it = sources_.find({hwnd_value(hwnd), id});
    if (it == sources_.end()) return false;
    g_source_remove(it->second);
    sources_.erase(it);
    return true;
  }
  bool armed(Hwnd hwnd, std::uintptr_t id) const override { return sources_.contains({hwnd_value(hwnd), id}); }
  void kill_all(Hwnd hwnd) override {
    for (auto it = sources_.begin(); it != sources_.end();) {
      if (it->first.first == hwnd_value(hwnd)) {
        g_source_remove(it->second);
        it = sources_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  // An expiry that falls into a suspension is dropped, not saved up: the source stays armed and
  // tries again one period later.
  static gboolean fire(gpointer p) {
    // The next expiry counts from now, so a slow handler never finds two
    // WM_TIMER messages of one id waiting.
    if (dispatch_suspended()) return G_SOURCE_CONTINUE;
    const TimerData d = *static_cast<TimerData*>(p);
    // The handler may kill or re-arm this very timer. GLib does not bring a removed source back
    // whatever is returned below, and a re-armed id runs on its new source.
    dispatch(d.hwnd, WM_TIMER, d.id, 0);
    return G_SOURCE_CONTINUE;
  }
  std::map<std::pair<std::uint64_t, std::uintptr_t>, guint> sources_;
};

// GDK's state describes the moment before the event. A left press with Shift held carries only the
// Shift bit, and a left release still carries the button's bit, so on_button adds or clears the
// changing button itself.
WPARAM mk_flags(guint state) {
  WPARAM w = 0;
  if (state & GDK_BUTTON1_MASK) w |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) w |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) w |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) w |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) w |= MK_CONTROL;
  return w;
}

// Buttons other than the first three give 0, which on_button takes as the sign to ignore the
// event.
WPARAM button_flag(guint button) {
  return button == 1 ? MK_LBUTTON : button == 2 ? MK_MBUTTON : button == 3 ? MK_RBUTTON : 0;
}

std::uint32_t button_vk(guint button) {
  return button == 1 ? VK_LBUTTON : button == 2 ? VK_MBUTTON : button == 3 ? VK_RBUTTON : 0;
}

// Overwrites the shared key state with what the event reports, so keys that changed while another
// program had the input are put right by the next event. The mask is from before the event, so
// callers must apply the event's own key or button after this call.
void sync_modifiers(guint state) {
  set_key_down(VK_SHIFT, state & GDK_SHIFT_MASK);
  set_key_down(VK_CONTROL, state & GDK_CONTROL_MASK);
  set_key_down(VK_MENU, state & GDK_MOD1_MASK);
  set_key_toggled(VK_CAPITAL, state & GDK_LOCK_MASK);
  set_key_down(VK_LBUTTON, state & GDK_BUTTON1_MASK);
  set_key_down(VK_MBUTTON, state & GDK_BUTTON2_MASK);
  set_key_down(VK_RBUTTON, state & GDK_BUTTON3_MASK);
}

const char* cursor_name(Cursor c) {
  switch (c) {
    case Cursor::Arrow: return "default";
    case Cursor::IBeam: return "text";
    case Cursor::Hand: return "pointer";
    case Cursor::SizeWE: return "ew-resize";
    case Cursor::SizeNS: return "ns-resize";
    case Cursor::SizeNWSE: return "nwse-resize";
    case Cursor::SizeNESW: return "nesw-resize";
    case Cursor::SizeAll: return "move";
    case Cursor::None: return "none";
  }
  return "default";
}

GdkPixbuf* pixbuf_from_image(const gfx::Image& img) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(img.width), static_cast<int>(img.height));
  if (!pb) return nullptr;
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::uint8_t* s = img.bgra.data() + (std::size_t{y} * img.width + x) * 4;
      guchar* d = dst + static_cast<std::size_t>(y) * stride + x * 4;
      // The image holds colours already multiplied by alpha, in the order blue, green, red, while
      // a pixbuf wants plain red, green, blue. Dividing by alpha with half of it added rounds to
      // nearest: red 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 has no colour to
      // recover and must not be divided by.
      const unsigned a = s[3];
      d[0] = static_cast<guchar>(a ? std::min(255u, (s[2] * 255u + a / 2) / a) : 0);
      d[1] = static_cast<guchar>(a ? std::min(255u, (s[1] * 255u + a / 2) / a) : 0);
      d[2] = static_cast<guchar>(a ? std::min(255u, (s[0] * 255u + a / 2) / a) : 0);
      d[3] = static_cast<guchar>(a);
    }
  return pb;
}

gfx::Image image_from_pixbuf(GdkPixbuf* pb) {
  gfx::Image img;
  const std::vector<std::uint8_t> rgba = pixbuf_rgba(pb, img.width, img.height);
  img.bgra.resize(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    img.bgra[i] = static_cast<std::uint8_t>((rgba[i + 2] * a + 127) / 255);
    img.bgra[i + 1] = static_cast<std::uint8_t>((rgba[i + 1] * a + 127) / 255);
    img.bgra[i + 2] = static_cast<std::uint8_t>((rgba[i] * a + 127) / 255);
    img.bgra[i + 3] = static_cast<std::uint8_t>(a);
  }
  return img;
}

// ---- the window ----
class GtkBackend final : public WindowBackend {
 public:
  GtkBackend(Hwnd hwnd, const WindowConfig& c) : hwnd_(hwnd) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Our own reference keeps the pointer valid until destroy releases it, even after the toolkit
    // has destroyed the widget.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), c.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window_), !c.frameless);
    // The configuration counts device pixels and GTK counts units of the scale factor: a width of
    // 1280 at scale 2 is asked for as 640. The lower bound of 1 keeps a tiny size from becoming 0
    // in the division.
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(1, c.width / scale), std::max(1, c.height / scale));
    if (c.x != CW_USEDEFAULT && c.y != CW_USEDEFAULT) gtk_window_move(GTK_WINDOW(window_), c.x / scale, c.y / scale);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
    // Native views (web views) sit in a layer above the drawing area.
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), area_);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&GtkBackend::on_overlay_position_cb), nullptr);
    im_ = gtk_im_multicontext_new();

    // Both widgets feed one handler. Keys, the close request and state changes arrive at the top
    // level, pointer events at the drawing area. Taking a key at the top level also keeps GTK's
    // own key handling, such as moving the focus, from running.
    g_signal_connect(window_, "event", G_CALLBACK(&GtkBackend::on_event_cb), this);
    g_signal_connect(area_, "event", G_CALLBACK(&GtkBackend::on_event_cb), this);
    g_signal_connect(area_, "draw", G_CALLBACK(&GtkBackend::on_draw_cb), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(&GtkBackend::on_size_cb), this);
    g_signal_connect(area_, "realize", G_CALLBACK(&GtkBackend::on_realize_cb), this);
    g_signal_connect(area_, "unrealize", G_CALLBACK(&GtkBackend::on_unrealize_cb), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkBackend::on_scale_cb), this);
    // The desktop's font DPI setting changes the resolution, and with it our DPI.
    if (GtkSettings* gs = gtk_settings_get_default())
      g_signal_connect(gs, "notify::gtk-xft-dpi", G_CALLBACK(&GtkBackend::on_scale_cb), this);
    g_signal_connect(im_, "commit", G_CALLBACK(&GtkBackend::on_commit_cb), this);
    g_signal_connect(im_, "preedit-start", G_CALLBACK(&GtkBackend::on_preedit_start_cb), this);
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(&GtkBackend::on_preedit_changed_cb), this);
    g_signal_connect(im_, "preedit-end", G_CALLBACK(&GtkBackend::on_preedit_end_cb), this);
    if (c.accept_files) {
      static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
      gtk_drag_dest_set(area_, GTK_DEST_DEFAULT_ALL, targets, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
      g_signal_connect(area_, "drag-data-received", G_CALLBACK(&GtkBackend::on_drop_cb), this);
    }
    g_signal_connect(area_, "drag-data-get", G_CALLBACK(&GtkBackend::on_drag_get_cb), this);
    g_signal_connect(area_, "drag-end", G_CALLBACK(&GtkBackend::on_drag_end_cb), this);
    g_signal_connect(area_, "drag-failed", G_CALLBACK(&GtkBackend::on_drag_failed_cb), this);
    // The starting value against which check_dpi compares. Because it is set here, WM_DPICHANGED
    // is sent for later changes and not for the resolution the window was created with.
    dpi_ = compute_dpi();
  }

  ~GtkBackend() override { destroy(); }

  // May run twice, once directly and again from the destructor; the null window_ ends the second
  // run. The target can outlive this object through its other owners, so its callbacks, which hold
  // this object's address, are cleared first. Signals are disconnected before the widget is
  // destroyed, so the teardown sends no event or size change back here.
  void destroy() override {
    if (after_paint_source_) g_source_remove(std::exchange(after_paint_source_, 0));
    after_paint_.clear();
    if (!window_) return;
    if (target_) {
      target_->set_present_callback(nullptr);
      target_->set_shown_surface_maker(nullptr);
    }
    target_.reset();
    // Needed explicitly: the unrealize handler that would drop the frame clock is disconnected
    // just below, before the widget goes away.
    watch_frame_clock(nullptr);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(im_, this);
    if (GtkSettings* gs = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(gs, this);
    if (grabbed_) gdk_seat_ungrab(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    for (auto& [name, c] : cursors_) g_object_unref(c);
    cursors_.clear();
    std::erase_if(g_deferred, [&](auto& d) {
      if (d.first != hwnd_) return false;
      gdk_event_free(d.second);
      return true;
    });
    window_ = area_ = overlay_ = nullptr;
    im_ = nullptr;
  }

  // Replays an event held back while dispatch was suspended.
  void replay(GdkEvent* ev) { handle_event(ev); }

  // The frame runs in the update phase of the toolkit's frame clock, before
  // layout and painting: what it presents is queued as the damaged areas and
  // goes on screen in the same cycle, and native views it places are laid
  // out in that cycle too. A size change found in layout invalidates again,
  // and that draw runs the frame. Before the widget has a frame clock, its
  // first draw runs the frame.
  void invalidate() override {
    invalid_ = true;
    if (!area_) return;
    if (frame_clock_)
      gdk_frame_clock_request_phase(frame_clock_, GDK_FRAME_CLOCK_PHASE_UPDATE);
    else
      gtk_widget_queue_draw(area_);
  }
  void update() override {
    if (!invalid_) return;
    // Cleared before the dispatch so that an invalidation made while painting is kept and leads to
    // another frame. on_frame_update and on_draw follow the same order for the same reason.
    invalid_ = false;
    dispatch(hwnd_, WM_PAINT, 0, 0);
  }

  bool show(int cmd) override {
    const bool done = show_as(cmd);
    // The map request goes out now, not with whatever the program does
    // before its loop runs: the server shows the window meanwhile.
    gdk_display_flush(gtk_widget_get_display(window_));
    return done;
  }
  // These calls are requests to the window manager. minimized_ and maximized_ are left alone here
  // and change in on_state when the manager reports the new state, so zoomed() may still give the
  // old answer right after show returns.
  bool show_as(int cmd) {
    GtkWindow* w = GTK_WINDOW(window_);
    switch (cmd) {
      case SW_HIDE: gtk_widget_hide(window_); return true;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED: gtk_widget_show_all(window_); gtk_window_iconify(w); return true;
      case SW_SHOWMAXIMIZED: gtk_widget_show_all(window_); gtk_window_maximize(w); return true;
      case SW_RESTORE:
      case SW_SHOWNORMAL:
        gtk_widget_show_all(window_);
        gtk_window_deiconify(w);
        gtk_window_unmaximize(w);
        return true;
      default: gtk_widget_show_all(window_); return true;
    }
  }
  bool zoomed() const override { return maximized_; }
  bool iconic() const override { return minimized_; }
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }
  Rect client_rect() const override {
    GtkAllocation a;
    gtk_widget_get_allocation(area_, &a);
    // Before the drawing area is realized its allocation is not a usable size yet, so the size of
    // the top-level window stands in for it.
    if (!gtk_widget_get_realized(area_)) {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
      return {0, 0, w * scale(), h * scale()};
    }
    return {0, 0, a.width * scale(), a.height * scale()};
  }
  Rect window_rect() const override {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const int s = scale();
    return {x * s, y * s, (x + w) * s, (y + h) * s};
  }
  bool set_pos(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, UINT flags) override {
    const int s = scale();
    if (!(flags & SWP_NOSIZE)) gtk_window_resize(GTK_WINDOW(window_), std::max(1, w / s), std::max(1, h / s));
    if (!(flags & SWP_NOMOVE)) gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
    return true;
  }
  std::optional<Rect> monitor(bool work_area) const override {
    GdkDisplay* d = gtk_widget_get_display(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    // A window not yet on the server is on no monitor, so the primary one is used, and the first
    // one if the display names no primary. Nothing is returned when there is no monitor at all.
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor(d, 0);
    if (!m) return std::nullopt;
    GdkRectangle r;
    if (work_area)
      gdk_monitor_get_workarea(m, &r);
    else
      gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    return Rect{r.x * s, r.y * s, (r.x + r.width) * s, (r.y + r.height) * s};
  }
  std::uint32_t compute_dpi() const {
    const double res = gdk_screen_get_resolution(gtk_widget_get_screen(window_));
    // The resolution is negative when the desktop has set none, which counts as a factor of 1. At
    // scale 2 with a resolution of 120 the result is 96 * 2 * 1.25 = 240.
    const double factor = res > 0 ? res / 96.0 : 1.0;
    return static_cast<std::uint32_t>(std::lround(96.0 * scale() * factor));
  }
  std::uint32_t dpi() const override { return dpi_; }
  // Asking the window system is a round trip: the answer is kept until the
  // window moves (a configure event, which window managers send for moves of
  // their frames too) or the drawing area is placed again.
  Point client_origin() const override {
    GdkWindow* gw = gtk_widget_get_window(area_);
    if (!gw) return {};
    if (!origin_) {
      int x = 0, y = 0;
      gdk_window_get_origin(gw, &x, &y);
      origin_ = Point{x, y};
    }
    // The cached point stays in the window system's units and is scaled on the way out, so a
    // change of the scale factor does not make it stale.
    return {origin_->x * scale(), origin_->y * scale()};
  }
  void set_title(const std::string& t) override { gtk_window_set_title(GTK_WINDOW(window_), t.c_str()); }
  void apply_cursor(Cursor c) override {
    GdkWindow* gw = gtk_widget_get_window(area_);
    if (!gw) return;
    const char* name = cursor_name(c);
    auto it = cursors_.find(name);
    if (it == cursors_.end()) {
      // Cursors are made once per name and kept until destroy releases them. When the theme has
      // none of that name nothing is cached and the pointer keeps its present shape.
      GdkCursor* cur = gdk_cursor_new_from_name(gtk_widget_get_display(area_), name);
      if (!cur) return;
      it = cursors_.emplace(name, cur).first;
    }
    gdk_window_set_cursor(gw, it->second);
  }
  bool capture(bool on) override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    if (!on) {
      // Releases only a grab made by this method. When capture was asked for during a press, the
      // automatic grab of that press did the work, grabbed_ stayed false, and the server ends that
      // grab with the release of the button.
      if (grabbed_) gdk_seat_ungrab(seat);
      grabbed_ = false;
      return true;
    }
    if (buttons_down_ > 0) return true;  // the press already holds the pointer
    GdkWindow* gw = gtk_widget_get_window(area_);
    if (!gw) return false;
    grabbed_ = gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr) ==
               GDK_GRAB_SUCCESS;
    return grabbed_;
  }
  bool move_drag() override {
    // Uses the place and time that on_button stored from the last press, so it is meant to be
    // called while that press is being handled, for instance from WM_NCLBUTTONDOWN. They are in
    // the toolkit's own root units and need no scaling.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<gint>(press_root_x_), static_cast<gint>(press_root_y_),
                               press_time_);
    return true;
  }
  bool resize_drag(LRESULT hit) override {
    GdkWindowEdge edge;
    switch (hit) {
      case HTLEFT: edge = GDK_WINDOW_EDGE_WEST; break;
      case HTRIGHT: edge = GDK_WINDOW_EDGE_EAST; break;
      case HTTOP: edge = GDK_WINDOW_EDGE_NORTH; break;
      case HTBOTTOM: edge = GDK_WINDOW_EDGE_SOUTH; break;
      case HTTOPLEFT: edge = GDK_WINDOW_EDGE_NORTH_WEST; break;
      case HTTOPRIGHT: edge = GDK_WINDOW_EDGE_NORTH_EAST; break;
      case HTBOTTOMLEFT: edge = GDK_WINDOW_EDGE_SOUTH_WEST; break;
      case HTBOTTOMRIGHT: edge = GDK_WINDOW_EDGE_SOUTH_EAST; break;
      // Hit codes that name no border or corner, such as the caption or the client area, start
      // nothing.
      default: return false;
    }
    gtk_window_begin_resize_drag(GTK_WINDOW(window_), edge, 1, static_cast<gint>(press_root_x_),
                                 static_cast<gint>(press_root_y_), press_time_);
    return true;
  }
  bool focus() override {
    // No focus message is sent here: WM_SETFOCUS follows from on_focus once the window system
    // reports the change, so the focus window need not have changed when this returns.
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(area_);
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
    return true;
  }
  bool set_icons(const std::vector<gfx::Image>& icons) override {
    GList* list = nullptr;
    for (const auto& img : icons)
      if (GdkPixbuf* pb = pixbuf_from_image(img)) list = g_list_append(list, pb);
    if (!list) return false;
    gtk_window_set_icon_list(GTK_WINDOW(window_), list);
    // GTK has taken its own copy of the list and references to the pictures, so ours are released.
    // Pictures that could not be converted were left out; with none left, the method returned
    // false above and the old icons stay.
    g_list_free_full(list, g_object_unref);
    return true;
  }
  Result<void> set_icon_file(const std::filesystem::path& p) override {
    GError* err = nullptr;
    if (!gtk_window_set_icon_from_file(GTK_WINDOW(window_), p.c_str(), &err)) {
      std::string msg = err ? err->message : "未知错误";
      if (err) g_error_free(err);
      return fail("加载图标失败: " + msg);
    }
    return {};
  }
  Result<gfx::Image> capture_image() override {
    // The window renders itself into an image, views of the overlay layer
    // included, whether or not something covers it on screen (a web view's
    // pixels are not in what the server holds for our window).
    if (!overlay_ || !gtk_widget_get_mapped(area_)) return fail("窗口未显示");
    GtkAllocation a;
    gtk_widget_get_allocation(overlay_, &a);
    const int s = scale();
    const int w = a.width * s, h = a.height * s;
    if (w <= 0 || h <= 0) return fail("截取窗口失败");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      return fail("截取窗口失败");
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, s, s);
    gtk_widget_draw(overlay_, cr);
    // A web view does not render into an offscreen image: its pixels are
    // taken from the screen where it shows.
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
    for (GList* c = children; c; c = c->next) {
      GtkWidget* view = GTK_WIDGET(c->data);
      if (view == area_ || !gtk_widget_get_mapped(view)) continue;
      GtkAllocation va;
      gtk_widget_get_allocation(view, &va);
      int sx = 0, sy = 0;
      gdk_window_get_origin(gtk_widget_get_window(overlay_), &sx, &sy);
      int ox = 0, oy = 0;
      gtk_widget_translate_coordinates(view, overlay_, 0, 0, &ox, &oy);
      GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), sx + ox, sy + oy, va.width, va.height);
      if (!pb) continue;
      cairo_save(cr);
      gdk_cairo_set_source_pixbuf(cr, pb, ox, oy);
      cairo_paint(cr);
      cairo_restore(cr);
      g_object_unref(pb);
    }
    g_list_free(children);
    cairo_destroy(cr);
    // Drawing must be flushed before the bytes are read. Rows are copied one at a time because
    // cairo decides the stride, while the image is packed at four bytes a pixel. On a
    // little-endian machine ARGB32 lies in memory as blue, green, red, alpha, the order the image
    // wants.
    cairo_surface_flush(surface);
    gfx::Image img;
    img.width = static_cast<std::uint32_t>(w);
    img.height = static_cast<std::uint32_t>(h);
    img.bgra.resize(static_cast<std::size_t>(w) * h * 4);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < h; ++y)
      std::memcpy(img.bgra.data() + static_cast<std::size_t>(y) * w * 4, data + static_cast<std::size_t>(y) * stride,
                  static_cast<std::size_t>(w) * 4);
    cairo_surface_destroy(surface);
    return img;
  }
  static constexpr const char* kOverlayBoundsKey = "kelvra-overlay-bounds";
  static gboolean on_overlay_position_cb(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
    const auto* bounds = static_cast<const GdkRectangle*>(g_object_get_data(G_OBJECT(child), kOverlayBoundsKey));
    // A view that has not been placed yet has no bounds stored; FALSE leaves its position to the
    // overlay's own rule.
    if (!bounds) return FALSE;
    *allocation = *bounds;
    return TRUE;
  }
  bool overlay_attach(void* native) override {
    if (!native || !overlay_) return false;
    GtkWidget* w = GTK_WIDGET(native);
    gtk_widget_set_halign(w, GTK_ALIGN_START);
    gtk_widget_set_valign(w, GTK_ALIGN_START);
    // Showing the window must not show a view the layout keeps hidden.
    gtk_widget_set_no_show_all(w, TRUE);
    // An attached view starts hidden and without bounds. overlay_place gives it both its rectangle
    // and its visibility.
    gtk_widget_hide(w);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), w);
    return true;
  }
  void overlay_place(void* native, const Rect& b, bool visible) override {
    GtkWidget* w = GTK_WIDGET(native);
    const int s = scale();
    // The overlay places the view at exactly these bounds (see
    // on_overlay_position_cb): left to itself it gives a view its natural
    // size, which a web view keeps from its largest layout, so after the
    // window grew and shrank back the page would reach past its rectangle.
    auto* bounds = g_new(GdkRectangle, 1);
    *bounds = GdkRectangle{std::max(0, b.left / s), std::max(0, b.top / s), std::max(1, b.width() / s),
                           std::max(1, b.height() / s)};
    // The widget owns the rectangle from here on and frees it when the next call replaces it or
    // the widget dies, so reading it just below is still valid. At scale 2 a view at left 200, top
    // 100, right 1000, bottom 700 is stored as x 100, y 50, 400 wide and 300 high.
    g_object_set_data_full(G_OBJECT(w), kOverlayBoundsKey, bounds, g_free);
    gtk_widget_set_size_request(w, bounds->width, bounds->height);
    gtk_widget_queue_resize(overlay_);
    // An empty rectangle has to hide the view: the stored bounds are at least 1 by 1, so showing
    // it would leave a dot on screen.
    if (visible && b.width() > 0 && b.height() > 0)
      gtk_widget_show(w);
    else
      gtk_widget_hide(w);
  }
  void overlay_detach(void* native) override {
    // After destroy the overlay is null and its children have already been taken out with it, so a
    // late detach does nothing.
    if (overlay_) gtk_container_remove(GTK_CONTAINER(overlay_), GTK_WIDGET(native));
  }
  void attach_target(const std::shared_ptr<gfx::CairoRenderTarget>& t) override {
    if (target_) {
      target_->set_present_callback(nullptr);
      // Until the new target draws, the window keeps showing the last good frame.
      t->adopt_shown(*target_);
    }
    target_ = t;
    target_->set_present_callback([this](std::span<const gfx::PixelRect> rects) { present(rects); });
    // The shown frame in memory the X server reads in place: without it
    // every frame shown is copied once more into a shared segment of the
    // toolkit's own, which then stays with the process. The window is made
    // on the server now (not yet shown) so that the first frame already
    // goes there rather than into a plain buffer copied over at the show.
    if (window_ && !gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
    // The surface is made in device pixels with a scale of 1, which is why paint_shown shrinks it
    // by the scale factor. Null means that there is no window to make it for yet; on_realize_cb
    // asks the target to refresh its surface once there is one.
    target_->set_shown_surface_maker([this](gfx::SizeU px) -> cairo_surface_t* {
      GdkWindow* w = area_ ? gtk_widget_get_window(area_) : nullptr;
      if (!w && window_) w = gtk_widget_get_window(window_);
      if (!w) return nullptr;
      return gdk_window_create_similar_image_surface(w, CAIRO_FORMAT_ARGB32, static_cast<int>(px.width),
                                                     static_cast<int>(px.height), 1);
    });
  }

  // Puts the rectangles a frame drew on screen, each on its own: the
  // toolkit's paint of several would fill and copy the box around them all,
  // and the X server would count all of it as changed, where a typed row and
  // the status bar are all that changed. A rectangle goes the toolkit's way
  // (queued for its next paint) while a native view shows above the drawing
  // area, before the window is on screen, and for a frame run inside a draw
  // (the fallback), whose next cycle then copies the same pixels.
  void present(std::span<const gfx::PixelRect> rects) {
    if (!area_) return;
    const int s = scale();
    GdkWindow* top = gtk_widget_get_window(window_);
    int ox = 0, oy = 0;
    // The tests run left to right, so the offset of the drawing area within the window is looked
    // up last and only when the other conditions hold. in_draw_ rules out opening a second paint
    // inside the one the toolkit is running.
    const bool direct = top && !in_draw_ && gtk_widget_get_mapped(area_) && gdk_window_has_native(top) &&
                        !native_view_shown() && gtk_widget_translate_coordinates(area_, window_, 0, 0, &ox, &oy);
    for (const gfx::PixelRect& r : rects) {
      // Starts round down and ends round up, so the units cover every device pixel that was drawn.
      // At scale 2 a rectangle at x 5, 4 pixels wide, becomes units 2 to 5, which are pixels 4 to
      // 9.
      const int x0 = r.x / s, y0 = r.y / s;
      const int x1 = (r.x + r.width + s - 1) / s, y1 = (r.y + r.height + s - 1) / s;
      if (!direct || !paint_now(top, {x0 + ox, y0 + oy, x1 - x0, y1 - y0}, ox, oy))
        gtk_widget_queue_draw_area(area_, x0, y0, x1 - x0, y1 - y0);
    }
  }

  // One rectangle (window units) drawn from the shown buffer at once.
  bool paint_now(GdkWindow* top, GdkRectangle area, int ox, int oy) {
    cairo_region_t* region = cairo_region_create_rectangle(&area);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(top, region);
    cairo_region_destroy(region);
    // Without a context nothing was begun, and present falls back to queuing the rectangle. Once
    // there is a context, the frame must be ended on it, or the window could not be painted again.
    if (!context) return false;
    cairo_t* cr = gdk_drawing_context_get_cairo_context(context);
    // The region is in units of the top-level window, while paint_shown draws from the corner of
    // the drawing area. The shift brings the two together.
    cairo_translate(cr, ox, oy);
    paint_shown(cr);
    gdk_window_end_draw_frame(top, context);
    return true;
  }

  bool native_view_shown() const {
    bool shown = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay_));
    // Asks whether a view is set visible, not whether it is mapped, so a view about to appear
    // already sends painting the toolkit's way.
    for (GList* c = children; c && !shown; c = c->next)
      shown = GTK_WIDGET(c->data) != area_ && gtk_widget_get_visible(GTK_WIDGET(c->data));
    g_list_free(children);
    return shown;
  }

  // The shown buffer inside the context's clip (window units of the drawing area).
  void paint_shown(cairo_t* cr) {
    // Before a target is attached the window shows plain white.
    if (!target_) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      return;
    }
    cairo_save(cr);
    const double s = 1.0 / scale();
    cairo_scale(cr, s, s);
    cairo_set_source_surface(cr, target_->shown_surface(), 0, 0);
    // Replaces what is on screen instead of blending over it, so pixels of the frame that are
    // partly transparent do not mix with the frame before.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  std::optional<std::string> ime_string(LPARAM which) const override {
    // The result wins when a caller asks for both strings. It is filled only while deliver_result
    // sends its message, so at other times the answer is an empty string, not a missing one.
    if (which & GCS_RESULTSTR) return result_;
    if (which & GCS_COMPSTR) return composition_;
    return std::nullopt;
  }
  bool ime_position(Point p, bool candidate) override {
    if (!ime_open_) return false;
    (candidate ? candidate_ : caret_) = p;
    const int s = scale();
    // The rectangle runs from the caret's position down to the candidate position, so the input
    // method can keep its list clear of the line being typed. At scale 2, with the caret at (100,
    // 40) and the candidate at (100, 80), it is x 50, y 20, height 20. When the candidate is not
    // below the caret the height is 1.
    GdkRectangle r{caret_.x / s, caret_.y / s, 1, std::max(1, (candidate_.y - caret_.y) / s)};
    if (candidate) r.x = candidate_.x / s;
    gtk_im_context_set_cursor_location(im_, &r);
    return true;
  }
  bool ime_open(bool open) override {
    if (open == ime_open_) return true;
    ime_open_ = open;
    if (open) {
      if (has_focus_) gtk_im_context_focus_in(im_);
    } else {
      gtk_im_context_reset(im_);
      gtk_im_context_focus_out(im_);
      // The reset above may already have made the input method report the end of its composition,
      // which clears this flag through on_ime. The check makes sure the procedure gets
      // WM_IME_ENDCOMPOSITION once, whether or not the input method reports it.
      if (preedit_active_) {
        preedit_active_ = false;
        composition_.clear();
        dispatch(hwnd_, WM_IME_ENDCOMPOSITION, 0, 0);
      }
    }
    return true;
  }
  bool ime_is_open() const override { return ime_open_; }
  void* native() const override { return window_; }

  DragResult drag_out(const std::vector<std::filesystem::path>& paths) override {
    // The loop pointer doubles as the mark of a running drag. The nested loop below keeps
    // delivering messages, so a handler can ask for a second drag while the first is still going
    // on.
    if (drag_loop_) return DragResult::Failed;
    // Kept in a member because the receiving program asks for the data later, from inside the
    // nested loop, through on_drag_get. The numbers given with the two target kinds, 0 for the
    // uri-list and 1 for text, are how on_drag_get tells them apart.
    drag_paths_ = paths;
    drag_failed_ = false;
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(targets, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
    gtk_target_list_add_text_targets(targets, 1);
    GdkEvent* current = gtk_get_current_event();
    GdkDragContext* ctx = gtk_drag_begin_with_coordinates(
        area_, targets, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK), 1, current, -1, -1);
    if (current) gdk_event_free(current);
    gtk_target_list_unref(targets);
    if (!ctx) return DragResult::Failed;
    drag_loop_ = g_main_loop_new(nullptr, FALSE);
    // Runs until on_drag_end_cb quits it. GTK reports a failed drag before the end of the drag, so
    // drag_failed_ is settled by the time the loop returns. A drop the receiver refused counts as
    // Cancelled, like one the user broke off.
    g_main_loop_run(drag_loop_);
    g_main_loop_unref(drag_loop_);
    drag_loop_ = nullptr;
    return drag_failed_ ? DragResult::Cancelled : DragResult::Dropped;
  }

 private:
  // ---- signal trampolines ----
  static gboolean on_event_cb(GtkWidget* widget, GdkEvent* ev, gpointer self) {
    return static_cast<GtkBackend*>(self)->on_event(widget, ev);
  }
  static gboolean on_draw_cb(GtkWidget*, cairo_t* cr, gpointer self) {
    static_cast<GtkBackend*>(self)->on_draw(cr);
    return TRUE;
  }
  static void on_size_cb(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    // The area may have moved within the window without a configure event, so the cached origin
    // goes. send_size then drops allocations that did not change the size.
    b->origin_.reset();
    b->send_size();
  }
  static void on_realize_cb(GtkWidget* w, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    b->origin_.reset();
    gtk_im_context_set_client_window(b->im_, gtk_widget_get_window(w));
    b->watch_frame_clock(gtk_widget_get_frame_clock(w));
    // The shown buffer moves into memory the X server reads in place now
    // that there is a window to make it for.
    if (b->target_) b->target_->refresh_shown_surface();
    // An invalidation made before there was a frame clock could only queue a draw. Repeating it
    // now asks the clock for an update, so the frame can run ahead of layout and painting.
    if (b->invalid_) b->invalidate();
  }
  static void on_unrealize_cb(GtkWidget*, gpointer self) { static_cast<GtkBackend*>(self)->watch_frame_clock(nullptr); }
  static void on_update_cb(GdkFrameClock*, gpointer self) { static_cast<GtkBackend*>(self)->on_frame_update(); }
  static void on_scale_cb(GObject*, GParamSpec*, gpointer self) { static_cast<GtkBackend*>(self)->check_dpi(); }
  static void on_commit_cb(GtkIMContext*, gchar* s, gpointer self) { static_cast<GtkBackend*>(self)->on_commit(s); }
  static void on_preedit_start_cb(GtkIMContext*, gpointer self) { static_cast<GtkBackend*>(self)->on_ime(ImeEvent::Start, {}); }
  static void on_preedit_changed_cb(GtkIMContext* im, gpointer self) {
    gchar* s = nullptr;
    gtk_im_context_get_preedit_string(im, &s, nullptr, nullptr);
    std::string text = s ? s : "";
    g_free(s);
    static_cast<GtkBackend*>(self)->on_ime(ImeEvent::Changed, std::move(text));
  }
  static void on_preedit_end_cb(GtkIMContext*, gpointer self) { static_cast<GtkBackend*>(self)->on_ime(ImeEvent::End, {}); }
  static void on_drop_cb(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time,
                         gpointer self) {
    static_cast<GtkBackend*>(self)->on_drop(ctx, x, y, data, time);
  }
  static void on_drag_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer self) {
    static_cast<GtkBackend*>(self)->on_drag_get(data, info);
  }
  static void on_drag_end_cb(GtkWidget*, GdkDragContext*, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    if (b->drag_loop_) g_main_loop_quit(b->drag_loop_);
  }
  static gboolean on_drag_failed_cb(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self) {
    static_cast<GtkBackend*>(self)->drag_failed_ = true;
    return FALSE;
  }

  // ---- events ----
  gboolean on_event(GtkWidget* widget, GdkEvent* ev) {
    switch (ev->type) {
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE:
      case GDK_BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
      case GDK_MOTION_NOTIFY:
      case GDK_SCROLL:
        // The event belongs to the toolkit and is gone after this call, so a copy is kept. TRUE
        // claims it as handled; GTK must not act on input the procedure has yet to see. Focus,
        // state and close events are not held back.
        if (dispatch_suspended()) {
          g_deferred.emplace_back(hwnd_, gdk_event_copy(ev));
          return TRUE;
        }
        return handle_event(ev);
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
        // GDK sends an ordinary press for the second and third click as well, so dropping these
        // extra events loses nothing.
        return TRUE;  // double clicks are told by our own rule
      case GDK_FOCUS_CHANGE:
        on_focus(ev->focus_change.in);
        // The toolkit's own handler would redraw the whole focusable drawing
        // area; the focus changes only the carets, which the window damages
        // itself. The top level's handler still runs: it hands the focus on.
        return widget == area_ ? TRUE : FALSE;
      case GDK_WINDOW_STATE:
        on_state(ev->window_state.new_window_state);
        return FALSE;
      case GDK_DELETE:
        dispatch(hwnd_, WM_CLOSE, 0, 0);
        // TRUE stops GTK from destroying the window itself; whether it closes is up to the
        // procedure's answer to WM_CLOSE.
        return TRUE;
      case GDK_CONFIGURE:
      case GDK_MAP:
      case GDK_UNMAP:
        origin_.reset();
        return FALSE;
      case GDK_ENTER_NOTIFY:
        set_cursor_window(hwnd_);
        return FALSE;
      default:
        return FALSE;
    }
  }

  gboolean handle_event(GdkEvent* ev) {
    switch (ev->type) {
      case GDK_KEY_PRESS: on_key(&ev->key, true); return TRUE;
      case GDK_KEY_RELEASE: on_key(&ev->key, false); return TRUE;
      case GDK_BUTTON_PRESS: on_button(&ev->button, true); return TRUE;
      case GDK_BUTTON_RELEASE: on_button(&ev->button, false); return TRUE;
      case GDK_MOTION_NOTIFY: on_motion(&ev->motion); return TRUE;
      case GDK_SCROLL: on_scroll(&ev->scroll); return TRUE;
      default: return FALSE;
    }
  }

  // Holds one reference and one set of handlers for the current clock. The old clock is let go
  // before the new one is taken, and null just lets go. A widget realized again may come with
  // another clock, so it is dropped at unrealize.
  void watch_frame_clock(GdkFrameClock* clock) {
    if (frame_clock_ == clock) return;
    if (frame_clock_) {
      g_signal_handlers_disconnect_by_data(frame_clock_, this);
      g_object_unref(frame_clock_);
    }
    frame_clock_ = clock;
    if (!frame_clock_) return;
    g_object_ref(frame_clock_);
    g_signal_connect(frame_clock_, "update", G_CALLBACK(&GtkBackend::on_update_cb), this);
  }

  void on_frame_update() {
    // A window that is not on screen gets its frame with its first draw.
    if (!invalid_ || in_draw_ || !area_ || !gtk_widget_get_mapped(area_)) return;
    invalid_ = false;
    dispatch(hwnd_, WM_PAINT, 0, 0);
  }

  // Shows the last good frame inside the clip the toolkit gives: the areas
  // presented, or whatever the window system asks to have drawn again.
  // The clip's rectangles one by one, not the box around them: what lies
  // between them is not ours to draw again.
  void on_draw(cairo_t* cr) {
    // Tells present that the toolkit is in the middle of a paint, so the rectangles of this frame
    // are queued. The current paint already copies the new frame inside its clip, because the
    // dispatch comes before the copying.
    in_draw_ = true;
    if (invalid_) {
      invalid_ = false;
      dispatch(hwnd_, WM_PAINT, 0, 0);
    }
    in_draw_ = false;
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
    // Some clips cannot be expressed as a list of rectangles. The clip itself still applies to the
    // context, so painting the whole buffer stays inside it.
    if (clip->status != CAIRO_STATUS_SUCCESS) {
      paint_shown(cr);
    } else {
      for (int i = 0; i < clip->num_rectangles; ++i) {
        const cairo_rectangle_t& r = clip->rectangles[i];
        cairo_save(cr);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_clip(cr);
        paint_shown(cr);
        cairo_restore(cr);
      }
    }
    cairo_rectangle_list_destroy(clip);
    if (!painted_) {
      painted_ = true;
      // After this paint has gone out: an idle callback runs once the
      // toolkit has finished the frame.
      if (!after_paint_.empty())
        after_paint_source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_after_paint_cb, this, nullptr);
    }
  }

  bool caret_blinks() const override {
    gboolean blink = TRUE;
    if (GtkSettings* gs = gtk_settings_get_default()) g_object_get(gs, "gtk-cursor-blink", &blink, nullptr);
    return blink != FALSE;
  }

  void after_first_paint(std::function<void()> work) override {
    // Work runs at once only when nothing is waiting. Between the first paint and its idle
    // callback there may be earlier work in the queue, and new work then joins behind it to keep
    // the order.
    if (painted_ && after_paint_.empty()) return work();
    after_paint_.push_back(std::move(work));
  }
  static gboolean run_after_paint_cb(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    // Forgotten before the work runs, since the source ends with this call and destroy would
    // otherwise try to remove it again. The list is moved out too: the work may destroy the
    // window, and nothing of the object is used after the swap.
    b->after_paint_source_ = 0;
    std::vector<std::function<void()>> work;
    work.swap(b->after_paint_);
    for (auto& w : work) w();
    return G_SOURCE_REMOVE;
  }

  void send_size() {
    const Rect r = client_rect();
    const WPARAM kind = minimized_ ? SIZE_MINIMIZED : maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED;
    const LPARAM l = minimized_ ? 0 : make_lparam(r.width(), r.height());
    // Allocation and state events repeat and arrive in either order, so only a change of kind or
    // size is passed on. A maximize can thus send two messages, one with the new kind and the old
    // size, then one with the new size.
    if (kind == last_kind_ && l == last_size_) return;
    last_kind_ = kind;
    last_size_ = l;
    invalid_ = true;
    dispatch(hwnd_, WM_SIZE, kind, l);
    check_dpi();
  }

  void check_dpi() {
    const std::uint32_t d = compute_dpi();
    if (d == dpi_) return;
    // Stored before the dispatch, so a handler that reads dpi() gets the new value, and a check
    // made from inside the handler finds nothing changed.
    dpi_ = d;
    // The window system keeps the window's size in its own units: no
    // rectangle is suggested, the handler reads the client rectangle.
    dispatch(hwnd_, WM_DPICHANGED, make_wparam(static_cast<std::int32_t>(d), static_cast<std::int32_t>(d)), 0);
  }

  void on_state(GdkWindowState s) {
    minimized_ = s & GDK_WINDOW_STATE_ICONIFIED;
    maximized_ = s & GDK_WINDOW_STATE_MAXIMIZED;
    send_size();
  }

  void on_focus(bool in) {
    has_focus_ = in;
    if (in) {
      const Hwnd old = focus_window();
      set_focus_window(hwnd_);
      if (ime_open_) gtk_im_context_focus_in(im_);
      dispatch(hwnd_, WM_SETFOCUS, static_cast<WPARAM>(hwnd_value(old)), 0);
    } else {
      // Another window of the program may already have recorded itself as the focus window before
      // this event came; that entry must not be wiped.
      if (focus_window() == hwnd_) set_focus_window(Hwnd::None);
      gtk_im_context_focus_out(im_);
      // Keys released while another window had the focus never reach us.
      sync_modifiers(0);
      dispatch(hwnd_, WM_KILLFOCUS, 0, 0);
    }
  }

  Point client_px(double x, double y) const {
    const int s = scale();
    // Floor, not a cast, because a captured pointer can be left of or above the window: -0.5 at
    // scale 1 becomes -1, outside, where a cast would give 0, inside.
    return {static_cast<std::int32_t>(std::floor(x * s)), static_cast<std::int32_t>(std::floor(y * s))};
  }
  Point screen_px(double xr, double yr) const {
    const int s = scale();
    return {static_cast<std::int32_t>(std::floor(xr * s)), static_cast<std::int32_t>(std::floor(yr * s))};
  }

  LRESULT hit_test(Point screen) { return dispatch(hwnd_, WM_NCHITTEST, 0, make_lparam(screen.x, screen.y)); }

  void on_button(GdkEventButton* e, bool press) {
    sync_modifiers(e->state);
    const Point c = client_px(e->x, e->y);
    const Point s = screen_px(e->x_root, e->y_root);
    set_message_pos(s);
    set_cursor_window(hwnd_);
    const WPARAM flag = button_flag(e->button);
    if (!flag) return;
    if (press) {
      // Stored before the hit test and its message, because the handler of WM_NCLBUTTONDOWN may
      // start move_drag or resize_drag, and both read these values.
      press_root_x_ = e->x_root;
      press_root_y_ = e->y_root;
      press_time_ = e->time;
      gtk_widget_grab_focus(area_);
      const LRESULT hit = hit_test(s);
      // Only the left button takes this path; other buttons outside the client area are sent on as
      // client presses. Returning before buttons_down_ is raised makes the matching release, if it
      // comes at all, be ignored below.
      if (hit != HTCLIENT && e->button == 1) {
        // A press on our own caption or border zone: the window system's drag.
        dispatch(hwnd_, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit), make_lparam(s.x, s.y));
        return;
      }
      ++buttons_down_;
      set_key_down(button_vk(e->button), true);
      // A click that completed a double click cannot begin another, so four quick clicks on one
      // spot give down, double, down, double. The times are unsigned 32-bit values, so their
      // difference stays right when the clock wraps around.
      const bool dbl = e->button == last_button_ && !last_was_double_ &&
                       e->time - last_time_ <= static_cast<guint32>(double_click_time()) &&
                       std::abs(c.x - last_point_.x) <= double_click_distance() &&
                       std::abs(c.y - last_point_.y) <= double_click_distance();
      last_was_double_ = dbl;
      last_button_ = e->button;
      last_time_ = e->time;
      last_point_ = c;
      const UINT base = e->button == 1 ? WM_LBUTTONDOWN : e->button == 2 ? WM_MBUTTONDOWN : WM_RBUTTONDOWN;
      // In the Win32 numbering each button's double-click message lies two above its press, as
      // with 0x0201 and 0x0203 for the left one. The flag is added because the state does not yet
      // contain the button going down.
      dispatch(hwnd_, dbl ? base + 2 : base, mk_flags(e->state) | flag, make_lparam(c.x, c.y));
    } else {
      if (buttons_down_ == 0) return;  // the press started a drag of the window system
      --buttons_down_;
      set_key_down(button_vk(e->button), false);
      const UINT msg = e->button == 1 ? WM_LBUTTONUP : e->button == 2 ? WM_MBUTTONUP : WM_RBUTTONUP;
      dispatch(hwnd_, msg, mk_flags(e->state) & ~flag, make_lparam(c.x, c.y));
    }
  }

  void on_motion(GdkEventMotion* e) {
    sync_modifiers(e->state);
    const Point c = client_px(e->x, e->y);
    const Point s = screen_px(e->x_root, e->y_root);
    set_message_pos(s);
    set_cursor_window(hwnd_);
    // While a button is held or the window has captured the pointer, no hit test is made and no
    // cursor message goes out: moves reach the procedure as client moves even outside the window,
    // with coordinates that may be negative.
    const bool dragging = buttons_down_ > 0 || get_capture() == hwnd_;
    const LRESULT hit = dragging ? HTCLIENT : hit_test(s);
    if (!dragging) dispatch(hwnd_, WM_SETCURSOR, static_cast<WPARAM>(hwnd_value(hwnd_)),
                            make_lparam(static_cast<std::int32_t>(hit), static_cast<std::int32_t>(WM_MOUSEMOVE)));
    if (hit == HTCLIENT) dispatch(hwnd_, WM_MOUSEMOVE, mk_flags(e->state), make_lparam(c.x, c.y));
  }

  void on_scroll(GdkEventScroll* e) {
    sync_modifiers(e->state);
    const Point s = screen_px(e->x_root, e->y_root);
    set_message_pos(s);
    double dy = 0, dx = 0;
    switch (e->direction) {
      case GDK_SCROLL_UP: acc_y_ += WHEEL_DELTA; break;
      case GDK_SCROLL_DOWN: acc_y_ -= WHEEL_DELTA; break;
      case GDK_SCROLL_LEFT: acc_x_ -= WHEEL_DELTA; break;
      case GDK_SCROLL_RIGHT: acc_x_ += WHEEL_DELTA; break;
      case GDK_SCROLL_SMOOTH:
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
        // One unit of smooth delta is one notch; up and right are positive.
        acc_y_ -= dy * WHEEL_DELTA;
        acc_x_ += dx * WHEEL_DELTA;
        break;
    }
    // Both axes go through the accumulators, so fine movements add up across events. Three smooth
    // steps of 0.4 down bring acc_y_ to -48, -96 and -144; the third sends one notch of -120 and
    // leaves -24 for the next event.
    emit_wheel(acc_y_, WM_MOUSEWHEEL, e->state, s);
    emit_wheel(acc_x_, WM_MOUSEHWHEEL, e->state, s);
  }

  void emit_wheel(double& acc, UINT msg, guint state, Point s) {
    while (std::fabs(acc) >= WHEEL_DELTA - 1e-6) {
      // The small margin lets a sum such as 119.9999999 count as a full notch. The delta travels
      // in a signed 16-bit half of wParam: 273 notches make 32760, which fits under 32767, while
      // 274 would not. The loop sends what is left over in further messages.
      const int notches = std::clamp(static_cast<int>(std::trunc((acc + (acc > 0 ? 1e-6 : -1e-6)) / WHEEL_DELTA)), -273, 273);
      const int delta = notches * WHEEL_DELTA;
      acc -= delta;
      dispatch(hwnd_, msg, make_wparam(static_cast<std::int32_t>(mk_flags(state)), delta), make_lparam(s.x, s.y));
    }
  }

  static int double_click_time() {
    gint t = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &t, nullptr);
    return t;
  }
  static int double_click_distance() {
    gint d = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-distance", &d, nullptr);
    return d;
  }

  // ---- keys and the input method ----
  enum class ImeEvent { Start, Changed, End, Commit };
  // An input method signal raised while a key is being filtered, kept until the key message itself
  // has been sent.
  struct Pending {
    ImeEvent kind;
    std::string text;
  };

  void on_key(GdkEventKey* e, bool press) {
    sync_modifiers(e->state);
    GdkKeymap* map = gdk_keymap_get_for_display(gtk_widget_get_display(window_));
    GdkKeymapKey* keys = nullptr;
    guint* vals = nullptr;
    gint n = 0;
    std::vector<std::uint32_t> syms;
    // Collects every symbol this physical key can give across layouts and levels, so that
    // virtual_key_from_keysym has more to go on than the symbol just typed. The list stays empty
    // when the keymap does not know the key code.
    if (gdk_keymap_get_entries_for_keycode(map, e->hardware_keycode, &keys, &vals, &n)) {
      syms.assign(vals, vals + n);
      g_free(keys);
      g_free(vals);
    }
    const std::uint32_t vk = virtual_key_from_keysym(e->keyval, e->hardware_keycode, syms);
    // Read before the state is changed: a key that was down already is an automatic repeat, marked
    // by bit 30 of lParam below.
    const bool was_down = vk && (get_key_state(vk) & 0x8000);
    if (vk) set_key_down(vk, press);
    const bool ctrl = get_key_state(VK_CONTROL) & 0x8000;
    const bool alt = (e->state & GDK_MOD1_MASK) || (vk == VK_MENU && press);
    // Follows the Win32 layout: repeat count 1, then the scan code from bit 16. X key codes lie 8
    // above the kernel's, so key code 38 gives 30, and lParam starts as 0x001E0001. Bit 24 marks
    // extended keys; a release sets bits 30 and 31.
    LPARAM lp = 1 | static_cast<LPARAM>((e->hardware_keycode - 8) & 0xFF) << 16;
    if (is_extended_key(e->keyval)) lp |= LPARAM{1} << 24;
    if (press && was_down) lp |= LPARAM{1} << 30;
    if (!press) lp |= LPARAM{3} << 30;
    last_key_lparam_ = lp;
    const bool sys = (alt && !ctrl) || vk == VK_F10;
    if (!press) {
      // The input method sees releases too, but its answer is not used: the procedure gets the
      // key-up either way.
      if (ime_open_) gtk_im_context_filter_keypress(im_, e);
      if (vk) dispatch(hwnd_, sys ? WM_SYSKEYUP : WM_KEYUP, vk, lp);
      return;
    }
    // The window's pre-filter comes before the input method, so a key it
    // takes reaches neither the input method nor the procedure.
    if (vk && filter_key_press(hwnd_, {vk, preedit_active_})) return;
    const UINT msg = sys ? WM_SYSKEYDOWN : WM_KEYDOWN;
    // Characters typed with Ctrl or Alt held are shortcuts, not text.
    const bool plain_text_allowed = !ctrl && !alt;
    // With the input method closed, the character comes straight from the key symbol. A key with
    // no virtual code can still type its character, since the two steps do not depend on each
    // other.
    if (!ime_open_) {
      if (vk) dispatch(hwnd_, msg, vk, lp);
      if (plain_text_allowed) {
        if (const gunichar uc = gdk_keyval_to_unicode(e->keyval)) {
          std::string s;
          append_utf8(s, uc);
          send_chars(s);
        }
      }
      return;
    }
    in_filter_ = true;
    // Records whether a composition existed at any moment of this key: it may have been active
    // before, or on_ime may set the flag if one starts during the filtering. A key that ends the
    // composition still counts as part of it.
    composed_in_filter_ = preedit_active_;
    pending_.clear();
    const gboolean handled = gtk_im_context_filter_keypress(im_, e);
    in_filter_ = false;
    const bool composing = composed_in_filter_ || preedit_active_;
    // A key the composition used up reaches the procedure as VK_PROCESSKEY, so it does not act on
    // it as a command. Without a composition the real key is sent even if the input method handled
    // it: typing a plain letter gives WM_KEYDOWN first, then WM_CHAR from the queued commit.
    if (handled && composing)
      dispatch(hwnd_, WM_KEYDOWN, VK_PROCESSKEY, lp);
    else if (vk)
      dispatch(hwnd_, msg, vk, lp);
    // Moved into a local list because the handlers called in the loop may run a nested loop, and
    // another key handled there clears pending_.
    std::vector<Pending> events = std::move(pending_);
    pending_.clear();
    bool ended = false;
    for (auto& p : events) {
      switch (p.kind) {
        case ImeEvent::Commit:
          if (composing)
            deliver_result(p.text);
          else if (plain_text_allowed)
            send_chars(p.text);
          break;
        // The end is held until the other events are out, so the procedure gets the committed text
        // while the composition is still open, whichever order the input method used.
        case ImeEvent::End: ended = true; break;
        default: deliver_ime(p.kind, std::move(p.text)); break;
      }
    }
    if (ended) deliver_ime(ImeEvent::End, {});
  }

  void on_ime(ImeEvent kind, std::string text) {
    if (kind == ImeEvent::Start) {
      // The flag follows the input method at once even when the message is only queued, because
      // on_key reads it right after the filter call.
      preedit_active_ = true;
      composed_in_filter_ = composed_in_filter_ || in_filter_;
    }
    if (kind == ImeEvent::End) preedit_active_ = false;
    if (in_filter_) {
      pending_.push_back({kind, std::move(text)});
      return;
    }
    deliver_ime(kind, std::move(text));
  }

  void on_commit(const char* s) {
    std::string text = s ? s : "";
    if (in_filter_) {
      pending_.push_back({ImeEvent::Commit, std::move(text)});
      return;
    }
    // A commit outside a key press (an input method that answers later).
    if (preedit_active_)
      deliver_result(text);
    else
      send_chars(text);
  }

  void deliver_ime(ImeEvent kind, std::string text) {
    switch (kind) {
      case ImeEvent::Start: dispatch(hwnd_, WM_IME_STARTCOMPOSITION, 0, 0); break;
      case ImeEvent::Changed:
        composition_ = std::move(text);
        dispatch(hwnd_, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
        break;
      case ImeEvent::End:
        composition_.clear();
        dispatch(hwnd_, WM_IME_ENDCOMPOSITION, 0, 0);
        break;
      case ImeEvent::Commit: deliver_result(text); break;
    }
  }

  void deliver_result(const std::string& text) {
    result_ = text;
    dispatch(hwnd_, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    // The result is there for the length of the message only; the handler has to fetch it with
    // ime_string before it returns.
    result_.clear();
  }

  // One WM_CHAR per UTF-16 unit; control characters never travel as text.
  void send_chars(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    // A character beyond the 16-bit range arrives as two messages: U+1F600 comes as 0xD83D and
    // then 0xDE00, and the receiver joins them. Text committed outside a key press carries the
    // lParam of the last key.
    for (char16_t u : units) {
      if (u < 0x20 || u == 0x7F) continue;
      dispatch(hwnd_, WM_CHAR, u, last_key_lparam_);
    }
  }

  // ---- drag and drop ----
  void on_drop(GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint time) {
    gchar** uris = gtk_selection_data_get_uris(data);
    DropFiles files;
    if (uris) {
      std::string list;
      for (gchar** u = uris; *u; ++u) {
        list += *u;
        list += "\r\n";
      }
      g_strfreev(uris);
      files.paths = paths_from_uri_list(list);
    }
    gtk_drag_finish(ctx, !files.paths.empty(), FALSE, time);
    if (files.paths.empty()) return;
    files.point = client_px(x, y);
    const WPARAM h = make_drop_handle(std::move(files));
    // Posted, so the program handles the files after the toolkit's drop callback has returned. A
    // posted handle belongs to the receiver, which frees it with drag_finish; if the message could
    // not be queued nobody else will, so it is freed here.
    if (!post_message(hwnd_, WM_DROPFILES, h, 0)) drag_finish(h);
  }

  void on_drag_get(GtkSelectionData* data, guint info) {
    if (info == 0) {
      std::vector<gchar*> uris;
      for (const auto& p : drag_paths_) uris.push_back(g_filename_to_uri(p.c_str(), nullptr, nullptr));
      uris.push_back(nullptr);
      gtk_selection_data_set_uris(data, uris.data());
      for (gchar* u : uris) g_free(u);
    } else {
      std::string text;
      for (std::size_t i = 0; i < drag_paths_.size(); ++i) {
        // Separates the paths and adds nothing after the last, so a single file is offered as its
        // bare path.
        if (i) text += "\r\n";
        text += drag_paths_[i].string();
      }
      gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
    }
  }

  Hwnd hwnd_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkIMContext* im_ = nullptr;
  GdkFrameClock* frame_clock_ = nullptr;
  mutable std::optional<Point> origin_;  // the drawing area's screen origin, window system units
  std::shared_ptr<gfx::CairoRenderTarget> target_;
  std::map<std::string, GdkCursor*> cursors_;
  bool invalid_ = true, in_draw_ = false, minimized_ = false, maximized_ = false, has_focus_ = false;
  bool grabbed_ = false;
  bool painted_ = false;  // the first frame has been drawn on screen
  std::vector<std::function<void()>> after_paint_;
  guint after_paint_source_ = 0;
  // Counts presses in the client area that have not been released. Above zero the press itself
  // holds the pointer, so capture makes no grab and on_motion skips the hit test.
  int buttons_down_ = 0;
  // Matches none of the three kinds send_size uses, so its first call is sent whatever the size.
  WPARAM last_kind_ = 99;
  LPARAM last_size_ = -1;
  std::uint32_t dpi_ = 96;
  double press_root_x_ = 0, press_root_y_ = 0;
  guint32 press_time_ = GDK_CURRENT_TIME;
  guint last_button_ = 0;
  guint32 last_time_ = 0;
  Point last_point_;
  bool last_was_double_ = false;
  double acc_x_ = 0, acc_y_ = 0;
  // Input method.
  bool ime_open_ = true, in_filter_ = false, preedit_active_ = false, composed_in_filter_ = false;
  std::vector<Pending> pending_;
  std::string composition_, result_;
  Point caret_, candidate_;
  LPARAM last_key_lparam_ = 1;
  // Drag out.
  GMainLoop* drag_loop_ = nullptr;
  bool drag_failed_ = false;
  std::vector<std::filesystem::path> drag_paths_;

  friend void replay_deferred();
};

void replay_deferred() {
  while (!g_deferred.empty() && !dispatch_suspended()) {
    auto [hwnd, ev] = g_deferred.front();
    // Taken off the list before it is handled, because the handler may hold back more input or
    // destroy the window, and both change the list. The suspension is tested again for each event,
    // since a replayed click may start a new one.
    g_deferred.erase(g_deferred.begin());
    // The window may be gone by now; its event is then just freed. Fake windows are passed over
    // because their backend is not a GtkBackend and the cast would be wrong.
    if (auto rec = find_window(hwnd); rec && !rec->fake && rec->backend)
      static_cast<GtkBackend*>(rec->backend.get())->replay(ev);
    gdk_event_free(ev);
  }
}
}  // namespace

std::vector<std::uint8_t> pixbuf_rgba(void* pixbuf, std::uint32_t& width, std::uint32_t& height) {
  auto* pb = static_cast<GdkPixbuf*>(pixbuf);
  width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pb));
  height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pb));
  const int n = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are found by the stride, which may be wider than the pixels: five RGB pixels take 15
      // bytes in a row of 16. Each pixel has three or four bytes in the source and four in the
      // packed result, with alpha 255 where the source has none. Colours are not multiplied by
      // alpha.
      const guchar* s = src + static_cast<std::size_t>(y) * stride + x * n;
      std::uint8_t* d = out.data() + (std::size_t{y} * width + x) * 4;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = alpha ? s[3] : 255;
    }
  return out;
}

Result<std::unique_ptr<WindowBackend>> make_gtk_backend(Hwnd hwnd, const WindowConfig& config) {
  if (!g_gtk) return fail("无法打开显示");
  return std::unique_ptr<WindowBackend>(std::make_unique<GtkBackend>(hwnd, config));
}

TimerService& glib_timers() {
  static GlibTimers timers;
  return timers;
}

bool gtk_ready() { return g_gtk; }

// TRUE lets the call sleep until at least one source is ready, so a loop built on it does not spin
// while idle.
void run_loop_iteration() { g_main_context_iteration(nullptr, TRUE); }

}  // namespace detail

Result<void> init_window_system() {
  using namespace detail;
  // Calling this again is harmless. g_gtk is set as the last step, so after a failure it is still
  // false, windows are refused by make_gtk_backend, and a later call tries again.
  if (g_gtk) return {};
  // Every window here is drawn with cairo, never with GL; without this the
  // toolkit loads the GL driver (tens of megabytes, a software rasterizer
  // among them) just to choose its visuals, on every display where no
  // program has left that choice behind. Only the toolkit's own start reads
  // it, so it is gone again before anything is started from here.
  const bool set_gl = g_getenv("GDK_GL") == nullptr;
  // Done only when the variable is absent, so a choice made in the environment stands. It is
  // removed again before the result is looked at, so a failed start leaves nothing behind either.
  if (set_gl) g_setenv("GDK_GL", "disable", FALSE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (set_gl) g_unsetenv("GDK_GL");
  if (!opened) return fail("无法打开显示");
  // Has to follow the opening of the display: the toolkit's own I/O error handler is in place by
  // then and is kept as the fallback for when no handler of the program is set.
  guard_display_connection();
  GSource* posted = g_source_new(&g_posted_funcs, sizeof(GSource));
  g_source_set_priority(posted, kPostedPriority);
  g_source_attach(posted, nullptr);
  g_source_unref(posted);
  // The posted source sets no poll timeout, so without this a message posted while the loop sleeps
  // would wait for some unrelated event.
  set_queue_wakeup(&wake_main_context);
  g_gtk = true;
  return {};
}

bool window_system_ready() { return detail::g_gtk; }

void set_program_class(const std::string& name) {
  // GTK gives each window its name and class from these two when the window is created, so this
  // has to come before the first window.
  g_set_prgname(name.c_str());
  gdk_set_program_class(name.c_str());
}

std::vector<Rect> list_monitors() {
  std::vector<Rect> out;
  // Before the window system is up there is no display to ask, and the list is empty.
  if (!detail::g_gtk) return out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int s = gdk_monitor_get_scale_factor(m);
    out.push_back({r.x * s, r.y * s, (r.x + r.width) * s, (r.y + r.height) * s});
  }
  return out;
}

std::uint32_t get_system_dpi() {
  if (!detail::g_gtk) return 96;
  GdkScreen* screen = gdk_screen_get_default();
  const double res = screen ? gdk_screen_get_resolution(screen) : -1;
  GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default());
  const int scale = m ? gdk_monitor_get_scale_factor(m) : 1;
  // The same sum as GtkBackend::compute_dpi, but with the primary monitor's scale, as no window is
  // involved: scale 1 and a resolution of 144 give 144. A window on a monitor with another scale
  // can therefore report a different value.
  return static_cast<std::uint32_t>(std::lround(96.0 * scale * (res > 0 ? res / 96.0 : 1.0)));
}

}  // namespace kelvra::platform::win
