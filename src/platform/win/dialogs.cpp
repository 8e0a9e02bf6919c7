#include "platform/win/dialogs.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "platform/win/backend.h"
#include "platform/win/session_end.h"

namespace kelvra::platform::win {

namespace {
GtkWindow* parent_of(Hwnd owner);

// Once the session ends nobody is there to answer: every dialog open is
// dismissed as if closed from its title bar, the toolkit's own questions
// inside ours too (the file chooser's "replace?"), innermost first, since
// each runs a loop of its own inside ours and ours cannot end before it.
gboolean dismiss_when_session_ends(gpointer) {
  if (!session_ending()) return G_SOURCE_CONTINUE;
  GList* open = gtk_window_list_toplevels();
  for (GList* l = g_list_last(open); l; l = l->prev) {
    g_object_ref(l->data);
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
    g_object_unref(l->data);
  }
  g_list_free(open);
  // Again on the next turn: a dialog may still open on the way out.
  return G_SOURCE_CONTINUE;
}

// gtk_dialog_run spins a nested loop on the default context, where our timer
// and posted-message sources keep running.
int run_modal(GtkWidget* dialog) {
  if (session_ending()) return GTK_RESPONSE_DELETE_EVENT;
  const guint watch = g_timeout_add(50, dismiss_when_session_ends, nullptr);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  g_source_remove(watch);
  return response;
}

// A dialog's text is laid out with the toolkit's own fonts, kept open after
// it closes (the CJK one several megabytes of the process); the next dialog
// opens them again.
void release_dialog_fonts() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_cache_clear(PANGO_FC_FONT_MAP(map));
}

int run_dialog(GtkWidget* dialog) {
  const int response = run_modal(dialog);
  gtk_widget_destroy(dialog);
  release_dialog_fonts();
  return response;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

std::optional<std::filesystem::path> run_chooser(GtkWidget* dialog) {
  std::optional<std::filesystem::path> out;
  if (run_modal(dialog) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      out = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  release_dialog_fonts();
  return out;
}

std::optional<std::filesystem::path> chooser(Hwnd owner, const std::string& title, GtkFileChooserAction action,
                                             const char* accept, const std::vector<FileFilter>& filters,
                                             const std::filesystem::path& start, const std::string& name) {
  if (!window_system_ready()) return std::nullopt;
  GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent_of(owner), action, "取消", GTK_RESPONSE_CANCEL,
                                             accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  auto* fc = GTK_FILE_CHOOSER(d);
  add_filters(fc, filters);
  if (!start.empty()) gtk_file_chooser_set_current_folder(fc, start.c_str());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
  }
  return run_chooser(d);
}

GtkWindow* parent_of(Hwnd owner) {
  // Dialogs stay above the window that opened them.
  auto rec = detail::find_window(owner);
  if (!rec || !rec->backend) return nullptr;
  void* w = rec->backend->native();
  return w ? GTK_WINDOW(w) : nullptr;
}
}  // namespace

int message_box(Hwnd owner, const std::string& text, const std::string& caption, UINT flags) {
  if (!window_system_ready()) return 0;
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (flags & 0xF0) {
    case MB_ICONERROR: type = GTK_MESSAGE_ERROR; break;
    case MB_ICONQUESTION: type = GTK_MESSAGE_QUESTION; break;
    case MB_ICONWARNING: type = GTK_MESSAGE_WARNING; break;
    default: break;
  }
  GtkWidget* d = gtk_message_dialog_new(parent_of(owner), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
  const UINT buttons = flags & 0x0F;
  if (buttons == MB_YESNO) {
    gtk_dialog_add_buttons(GTK_DIALOG(d), "否(_N)", GTK_RESPONSE_NO, "是(_Y)", GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
  } else if (buttons == MB_OKCANCEL) {
    gtk_dialog_add_buttons(GTK_DIALOG(d), "取消", GTK_RESPONSE_CANCEL, "确定", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(d), "确定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  }
  switch (run_dialog(d)) {
    case GTK_RESPONSE_YES: return IDYES;
    case GTK_RESPONSE_NO: return IDNO;
    case GTK_RESPONSE_OK: return IDOK;
    default:
      // Closed from the title bar or with Escape.
      return buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
  }
}

std::optional<std::filesystem::path> pick_folder_dialog(Hwnd owner, const std::string& title,
                                                        const std::filesystem::path& start) {
  return chooser(owner, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", {}, start, {});
}

std::optional<std::filesystem::path> open_file_dialog(Hwnd owner, const std::string& title,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& start) {
  return chooser(owner, title, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", filters, start, {});
}

std::optional<std::filesystem::path> save_file_dialog(Hwnd owner, const std::string& title,
                                                      const std::string& suggested_name,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::filesystem::path& start) {
  return chooser(owner, title, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", filters, start, suggested_name);
}

}  // namespace kelvra::platform::win
