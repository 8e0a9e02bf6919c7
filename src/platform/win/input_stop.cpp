/*
 * Gives the user two ways to end a run, a button in a pop-up note and a grabbed Escape key, and
 * leads both to the same callback. start() takes the grab before it builds the window, so a
 * refused key leaves no note on screen. Key events then reach the callback through a GDK filter,
 * button clicks through a signal. The flag grabbed_ ties the parts together: the filter,
 * suspend_escape() and the destructor all act on it. GTK and GDK keep raw pointers to the watch,
 * so it has to undo both registrations before it dies.
 */
#include "platform/win/input_stop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>

namespace kelvra::platform::win {

namespace {

// NumLock and CapsLock must not make Escape slip past the grab.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class GtkInputStopWatch final : public InputStopWatch {
 public:
  GtkInputStopWatch(GdkDisplay* display, std::function<void()> on_stop)
      : display_(display), xdisplay_(gdk_x11_display_get_xdisplay(display)), on_stop_(std::move(on_stop)) {
    root_ = DefaultRootWindow(xdisplay_);
    escape_ = XKeysymToKeycode(xdisplay_, XK_Escape);
  }

  ~GtkInputStopWatch() override {
    if (grabbed_) grab(false);
    // GDK matches the function and data pointer given to add_filter; a filter left behind would
    // call into the destroyed object.
    gdk_window_remove_filter(nullptr, &GtkInputStopWatch::filter, this);
    if (window_) gtk_widget_destroy(window_);
    gdk_display_flush(display_);
  }

  bool start(const std::string& note, const std::string& button) {
    // Keycode 0 means the keymap has no Escape. It must stop here, because XGrabKey reads 0 as
    // AnyKey and would grab the whole keyboard.
    if (escape_ == 0 || !grab(true)) return false;
    gdk_window_add_filter(nullptr, &GtkInputStopWatch::filter, this);

    // A pop-up takes no keyboard focus from the window the run types into.
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), 8);
    GtkWidget* label = gtk_label_new(note.c_str());
    GtkWidget* stop = gtk_button_new_with_label(button.c_str());
    gtk_widget_set_can_focus(stop, FALSE);
    g_signal_connect(stop, "clicked", G_CALLBACK(&GtkInputStopWatch::clicked), this);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), stop, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);

    GdkMonitor* monitor = gdk_display_get_primary_monitor(display_);
    if (!monitor) monitor = gdk_display_get_monitor(display_, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // Centres within the monitor's own offset: a 300 pixel note on a 1920 wide monitor at x 1920
    // goes to 1920 + 810 = 2730.
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - width) / 2, area.y + 8);
    gdk_display_flush(display_);
    return true;
  }

  void suspend_escape(bool suspended) override {
    // Already in the wanted state, so repeated calls send nothing to the X server.
    if (suspended == !grabbed_) return;
    grab(!suspended);
  }

 private:
  bool grab(bool on) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned mods : kLockVariants) {
      if (on)
        XGrabKey(xdisplay_, escape_, mods, root_, False, GrabModeAsync, GrabModeAsync);
      else
        XUngrabKey(xdisplay_, escape_, mods, root_);
    }
    // X reports a refused grab asynchronously; without this round trip the error would arrive
    // after the trap is popped.
    XSync(xdisplay_, False);
    const bool ok = gdk_x11_display_error_trap_pop(display_) == 0;
    grabbed_ = on && ok;
    if (on && !ok) {  // another program holds Escape: leave nothing half grabbed
      gdk_x11_display_error_trap_push(display_);
      for (unsigned mods : kLockVariants) XUngrabKey(xdisplay_, escape_, mods, root_);
      XSync(xdisplay_, False);
      gdk_x11_display_error_trap_pop_ignored(display_);
    }
    return ok;
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkInputStopWatch*>(self_ptr);
    auto* ev = static_cast<XEvent*>(raw);
    // Grabbed keys are reported on the root window, so Escape events for other windows pass
    // through.
    if ((ev->type != KeyPress && ev->type != KeyRelease) || ev->xkey.keycode != self->escape_ ||
        ev->xkey.window != self->root_ || !self->grabbed_)
      return GDK_FILTER_CONTINUE;
    // The release is swallowed without a call, but a held key auto-repeats and can run the
    // callback several times.
    if (ev->type == KeyPress) self->on_stop_();
    return GDK_FILTER_REMOVE;
  }

  static void clicked(GtkButton*, gpointer self_ptr) { static_cast<GtkInputStopWatch*>(self_ptr)->on_stop_(); }

  GdkDisplay* display_;
  Display* xdisplay_;
  std::function<void()> on_stop_;
  ::Window root_ = 0;
  KeyCode escape_ = 0;
  bool grabbed_ = false;
  GtkWidget* window_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<InputStopWatch>> start_input_stop_watch(const std::string& note, const std::string& button,
                                                               std::function<void()> on_stop) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("无法打开显示");
  auto watch = std::make_unique<GtkInputStopWatch>(display, std::move(on_stop));
  // The watch is destroyed on this path, with grabbed_ false and no window, so its destructor
  // skips both.
  if (!watch->start(note, button)) return fail("Esc 键已被其他程序占用");
  return std::unique_ptr<InputStopWatch>(std::move(watch));
}

}  // namespace kelvra::platform::win
