/*
 * Moves text, images and file lists between the program and the GTK clipboard, and converts
 * between local paths and URI lists. Each read first gets the clipboard, then holds a
 * SuspendDispatch while GTK waits for the owner's answer, since that wait runs the main loop.
 * Encoded images pass through a loader whose size callback can refuse them from the header alone.
 * Offered image bytes stay on the heap until GTK reports that the clipboard let go of them.
 */
#include "platform/win/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string_view>

#include "platform/win/backend.h"

namespace kelvra::platform::win {

std::vector<std::filesystem::path> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::filesystem::path> out;
  std::size_t pos = 0;
  while (pos < uri_list.size()) {
    std::size_t end = uri_list.find('\n', pos);
    // The last line may lack a newline; pos then moves past the end and the loop stops.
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
    // g_filename_to_uri accepts only absolute paths, so relative ones are resolved against the
    // working directory. A path that cannot be converted is left out without an error.
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, nullptr);
    if (!uri) continue;
    out += uri;
    out += "\r\n";
    g_free(uri);
  }
  return out;
}

namespace {
// Null until the window system is ready; callers turn that into an error or an empty result.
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
  // Lives until the function returns, so dispatch stays suspended for the whole wait.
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

namespace {

struct SizeCheck {
  ImageRefusal refusal;
};

// The loader emits this once it knows the image's dimensions. `data` points at the SizeCheck on
// decode_image_bytes' stack, which outlives the loader's use of it.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  const auto w = static_cast<std::uint64_t>(std::max(width, 0)), h = static_cast<std::uint64_t>(std::max(height, 0));
  // The area limit matters even when both sides pass: 10000 × 8000 is 80,000,000 pixels and is
  // refused, while 8000 × 8000 is exactly 64,000,000 and is accepted. Negative sizes were clamped
  // to 0 above, so the unsigned casts cannot turn them into huge values.
  if (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
    check->refusal = {true, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    // A zero size makes the loader stop before it allocates the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

}  // namespace

std::expected<ClipboardImage, ImageRefusal> decode_image_bytes(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &check);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  if (error) g_clear_error(&error);
  // Close comes first in the expression so that it runs even after a failed write: a loader must
  // be closed before its last reference is dropped. It also reports truncated data.
  ok = gdk_pixbuf_loader_close(loader, &error) && ok;
  if (error) g_clear_error(&error);
  // The pixbuf belongs to the loader, so it is not unreferenced here, and its pixels are copied
  // out before the loader is released.
  GdkPixbuf* pb = ok && !check.refusal.too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Starts as the refusal; too_large is still false when the bytes simply could not be decoded.
  std::expected<ClipboardImage, ImageRefusal> out = std::unexpected(check.refusal);
  if (pb) {
    ClipboardImage img;
    img.rgba = detail::pixbuf_rgba(pb, img.width, img.height);
    out = std::move(img);
  }
  g_object_unref(loader);
  return out;
}

// The outer optional is empty when no listed image type is offered or the contents cannot be
// fetched; the inner error means bytes arrived but were refused.
std::optional<std::expected<ClipboardImage, ImageRefusal>> read_clipboard_image() {
  GtkClipboard* c = clipboard();
  if (!c) return std::nullopt;
  detail::SuspendDispatch hold;
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!gtk_clipboard_wait_for_targets(c, &targets, &count)) return std::nullopt;
  GdkAtom chosen = GDK_NONE;
  // The order of this list decides, not the owner's: if image/jpeg is offered before image/png,
  // PNG is still chosen.
  for (const char* preferred : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/tiff"}) {
    for (gint i = 0; i < count && chosen == GDK_NONE; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      if (name && std::string_view(name) == preferred) chosen = targets[i];
      g_free(name);
    }
  }
  g_free(targets);
  if (chosen == GDK_NONE) return std::nullopt;
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(c, chosen);
  if (!data) return std::nullopt;
  const gint length = gtk_selection_data_get_length(data);
  const guchar* raw = gtk_selection_data_get_data(data);
  // A missing buffer or a length of zero or less becomes an empty span. The span points into
  // `data`, which must be freed only after decoding.
  auto out = decode_image_bytes(std::span<const std::uint8_t>(raw, raw && length > 0 ? static_cast<std::size_t>(length) : 0));
  gtk_selection_data_free(data);
  return out;
}

namespace {

struct OfferedImage {
  std::string bytes;
};

// Runs when a reader requests the content, possibly several times, so it leaves the bytes in
// place. The 8 is the number of bits per unit, which makes the length a byte count.
void offer_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* offered = static_cast<OfferedImage*>(data);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(offered->bytes.data()), static_cast<gint>(offered->bytes.size()));
}

void release_image(GtkClipboard*, gpointer data) { delete static_cast<OfferedImage*>(data); }

}  // namespace

Result<void> set_clipboard_image_bytes(const std::string& mime, std::string bytes) {
  GtkClipboard* c = clipboard();
  if (!c) return fail("无法打开剪贴板");
  GtkTargetEntry entry{const_cast<gchar*>(mime.c_str()), 0, 0};
  auto* offered = new OfferedImage{std::move(bytes)};
  // On success GTK owns `offered` and release_image deletes it later. On failure GTK ignores the
  // callbacks, so it is deleted here.
  if (!gtk_clipboard_set_with_data(c, &entry, 1, offer_image, release_image, offered)) {
    delete offered;
    return fail("无法写入剪贴板");
  }
  return {};
}

std::vector<std::filesystem::path> get_clipboard_files() {
  GtkClipboard* c = clipboard();
  if (!c) return {};
  detail::SuspendDispatch hold;
  gchar** uris = gtk_clipboard_wait_for_uris(c);
  if (!uris) return {};
  // Joins the URIs into one list so the parser above applies the same rules, dropping those that
  // are not local files.
  std::string list;
  for (gchar** u = uris; *u; ++u) {
    list += *u;
    list += "\n";
  }
  g_strfreev(uris);
  return paths_from_uri_list(list);
}

}  // namespace kelvra::platform::win
