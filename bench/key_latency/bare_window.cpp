// The baseline of the key-latency bench: the least a GTK program does to show
// a typed character, a 1280x800 window that draws the text typed so far and
// asks for a redraw of itself on every key press.
#include <gtk/gtk.h>

#include <string>

namespace {

std::string g_text = "// ";

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, 10, 30);
  cairo_show_text(cr, g_text.c_str());
  return TRUE;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* e, gpointer) {
  if (const gunichar c = gdk_keyval_to_unicode(e->keyval); c >= 0x20 && c < 0x7F) {
    g_text.push_back(static_cast<char>(c));
    gtk_widget_queue_draw(widget);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
