/*
 * Hands URIs and files to the desktop through a shared table of two replaceable functions: one
 * starts the default handler through GIO, the other asks the file manager over the session bus to
 * show items. The public functions read the table at call time, so a replacement takes effect on
 * the next call. Revealing a file tries the bus first and falls back to opening its folder.
 */
#include "platform/os/shell_open.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace kelvra::platform::os {

namespace {

// Takes over the error: the text is copied before the GError is freed. The fallback serves a null
// error as well as one without a message.
std::string take_error(GError* e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return text;
}

std::expected<void, std::string> desktop_launch_uri(const std::string& uri) {
  GError* e = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return {};
  return std::unexpected(take_error(e, "没有可用的默认程序"));
}

std::expected<void, std::string> desktop_show_items(const std::vector<std::string>& uris) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) return std::unexpected(take_error(e, "没有会话总线"));
  // The builder is consumed by the argument tuple, and the call takes over that tuple's floating
  // reference, so only the bus and the reply are released below.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
  // Without a file manager on the bus the call fails quickly instead of
  // starting one that is not installed.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1", "ShowItems",
                                            g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                            nullptr, &e);
  g_object_unref(bus);
  if (!r) return std::unexpected(take_error(e, "文件管理器没有响应"));
  g_variant_unref(r);
  return {};
}

ShellLaunchers desktop_launchers() { return {desktop_launch_uri, desktop_show_items}; }

}  // namespace

ShellLaunchers& shell_launchers() {
  static ShellLaunchers l = desktop_launchers();
  return l;
}

void reset_shell_launchers() { shell_launchers() = desktop_launchers(); }

std::string file_uri_of(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned bytes stay in range for isalnum and for the two table lookups: a space, 0x20, splits
  // into 2 and 0 and gives %20. Slashes stay, so the path keeps its segments.
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::expected<void, std::string> open_with_default_handler(const std::string& uri) {
  if (!shell_launchers().launch_uri) return std::unexpected(std::string("没有可用的默认程序"));
  return shell_launchers().launch_uri(uri);
}

std::string reveal_in_file_manager(const std::filesystem::path& path) {
  const std::string shown = path.string();
  std::string why;
  if (shell_launchers().show_items) {
    auto r = shell_launchers().show_items({file_uri_of(path)});
    if (r) return fmt::format("已在文件管理器中打开: {}", shown);
    why = r.error();
  }
  // A bare file name has no parent; the path itself is opened then.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  auto r = open_with_default_handler(file_uri_of(folder));
  if (r) return fmt::format("已在文件管理器中打开: {}", shown);
  // When both ways fail, the bus error comes first and the handler's second.
  return fmt::format("打开文件管理器失败: {}", why.empty() ? r.error() : why + "; " + r.error());
}

std::expected<void, std::string> open_with_shell(const std::string& address) {
  std::string lower = address.substr(0, 8);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool web = lower.starts_with("http://") || lower.starts_with("https://");
  // Control characters would let an address smuggle arguments or a second line.
  const bool clean = std::ranges::none_of(address, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  if (!web || !clean) return std::unexpected(fmt::format("不支持的地址: {}", address));
  return open_with_default_handler(address);
}

}  // namespace kelvra::platform::os
