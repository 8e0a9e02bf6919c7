#include "platform/win/clipboard.h"

#include <gtk/gtk.h>

#include "platform/win/backend.h"

namespace kelvra::platform::win {

std::vector<std::filesystem::path> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::filesystem::path> out;
  std::size_t pos = 0;
  while (pos < uri_list.size()) {
    std::size_t end = uri_list.find('\n', pos);
    if (end == std::string::npos) end = uri_list.size();
    std::string line = uri_list.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    gchar* file = g_filename_from_uri(line.c_str(), nullptr, nullptr);
    if (!file) continue;  // not a local file
    out.emplace_back(file);
    g_free(file);
  }
  return out;
}

std::string uri_list_from_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, nullptr);
    if (!uri) continue;
    out += uri;
    out += "\r\n";
    g_free(uri);
  }
  return out;
}

namespace {
GtkClipboard* clipboard() {
  if (!window_system_ready()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}
}  // namespace

Result<void> set_clipboard_text(const std::string& utf8) {
  GtkClipboard* c = clipboard();
  if (!c) return fail("无法打开剪贴板");
  gtk_clipboard_set_text(c, utf8.data(), static_cast<gint>(utf8.size()));
  return {};
}

std::optional<std::string> get_clipboard_text() {
  GtkClipboard* c = clipboard();
  if (!c) return std::nullopt;
  detail::SuspendDispatch hold;
  gchar* text = gtk_clipboard_wait_for_text(c);
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

std::optional<ClipboardImage> get_clipboard_image() {
  GtkClipboard* c = clipboard();
  if (!c) return std::nullopt;
  detail::SuspendDispatch hold;
  GdkPixbuf* pb = gtk_clipboard_wait_for_image(c);
  if (!pb) return std::nullopt;
  ClipboardImage img;
  img.rgba = detail::pixbuf_rgba(pb, img.width, img.height);
  g_object_unref(pb);
  return img;
}

std::vector<std::filesystem::path> get_clipboard_files() {
  GtkClipboard* c = clipboard();
  if (!c) return {};
  detail::SuspendDispatch hold;
  gchar** uris = gtk_clipboard_wait_for_uris(c);
  if (!uris) return {};
  std::string list;
  for (gchar** u = uris; *u; ++u) {
    list += *u;
    list += "\n";
  }
  g_strfreev(uris);
  return paths_from_uri_list(list);
}

}  // namespace kelvra::platform::win
