// The baseline of the start-up bench: the least a GTK program does to show a
// 1280x800 window with something drawn in it. It says so on stdout once its
// first draw has been handled, as the editor logs its first frame.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  static bool reported = false;
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.85, 0.55, 0.2);
  cairo_rectangle(cr, w / 4.0, h / 4.0, w / 2.0, h / 2.0);
  cairo_fill(cr);
  if (!reported) {
    reported = true;
    std::printf("first draw\n");
    std::fflush(stdout);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
