#pragma once
// Handing an address or a file to the desktop: the user's default program
// for a URI, the file manager showing a file, and the guarded opening of web
// addresses typed by the user.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvra::platform::os {

// The desktop services used here; tests replace them.
struct ShellLaunchers {
  // The default handler of a URI; the error text when none could start.
  std::function<std::expected<void, std::string>(const std::string& uri)> launch_uri;
  // The file manager's ShowItems over the session bus.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& uris)> show_items;
};

ShellLaunchers& shell_launchers();  // the process's; the desktop's by default
void reset_shell_launchers();

// "file:///..." for an absolute path (each byte outside the unreserved set
// percent-encoded); other URIs pass unchanged.
std::string file_uri_of(const std::filesystem::path& path);

std::expected<void, std::string> open_with_default_handler(const std::string& uri);

// Shows the file selected in the file manager, or else opens its folder.
// Returns the status text: "已在文件管理器中打开: {}" or "打开文件管理器失败: {}".
std::string reveal_in_file_manager(const std::filesystem::path& path);

// Only http:// and https:// addresses are handed on (case-insensitive
// scheme); anything else gives "不支持的地址: {}". Other failures give the
// launcher's text.
std::expected<void, std::string> open_with_shell(const std::string& address);

}  // namespace kelvra::platform::os
