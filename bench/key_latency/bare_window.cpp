// The baseline of the key-latency bench: the least a GTK program does to show
// a page of text and a typed character, a 1280x800 window that lays out and
// draws a page of monospace text with Pango (the text typed so far on its
// last line) and asks for a redraw of itself on every key press.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_page;
std::string g_typed = "// notes: ";

// What a page of a C file looks like: 36 lines.
std::string make_page() {
  std::string page;
  for (int n = 0; n < 3; ++n) {
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  "/* Sums the first %d entries of the table, skipping the negative ones. */\n"
                  "static long sum_%d(const long *table, unsigned count) {\n"
                  "    long total = 0;\n"
                  "    for (unsigned i = 0; i < count && i < %du; ++i) {\n"
                  "        if (table[i] < 0)\n"
                  "            continue;\n"
                  "        total += table[i] * %d;\n"
                  "    }\n"
                  "    return total;\n"
                  "}\n\n",
                  n, n, n + 3, n + 1);
    page += buf;
  }
  return page;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
  PangoFontDescription* font = pango_font_description_from_string("Monospace 10.5");
  pango_layout_set_font_description(layout, font);
  const std::string text = g_page + g_typed;
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  cairo_move_to(cr, 10, 10);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  return TRUE;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* e, gpointer) {
  if (const gunichar c = gdk_keyval_to_unicode(e->keyval); c >= 0x20 && c < 0x7F) {
    g_typed.push_back(static_cast<char>(c));
    gtk_widget_queue_draw(widget);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_page = make_page();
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
