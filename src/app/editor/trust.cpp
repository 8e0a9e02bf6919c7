#include "app/editor/trust.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "app/config_files.h"
#include "base/text.h"
#include "platform/os/atomic_file.h"
#include "platform/win/dialogs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "trusted_folders.txt";

// Trust answered Yes in this process, so a failed write still lets the
// folder open this time.
std::set<std::string>& session_trust() {
  static std::set<std::string> keys;
  return keys;
}
std::mutex& session_mutex() {
  static std::mutex m;
  return m;
}

std::set<std::string> parse_keys(std::string_view text) {
  std::set<std::string> keys;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) keys.emplace(line);
    start = end + 1;
  }
  return keys;
}

bool known(const std::string& key) {
  {
    std::lock_guard l(session_mutex());
    if (session_trust().contains(key)) return true;
  }
  return read_trusted_folders().contains(key);
}

void remember(const std::string& key) {
  {
    std::lock_guard l(session_mutex());
    session_trust().insert(key);
  }
  const auto file = trusted_folders_path();
  if (!file) return;
  // Read again just before writing, so keys another window added stay.
  std::set<std::string> keys;
  auto text = read_config_file(*file);
  if (!text) set_aside_corrupt_file(*file, text.error().message);
  else if (*text && !utf8_valid(**text)) set_aside_corrupt_file(*file, "不是 UTF-8 文本");
  else if (*text) keys = parse_keys(**text);
  keys.insert(key);
  std::string out;
  for (const std::string& k : keys) out += k + '\n';
  (void)platform::os::write_file_atomically(*file, out);
}

}  // namespace

TrustQuestion& trust_question() {
  static TrustQuestion ask = [](platform::win::Hwnd owner, const std::string& text) {
    namespace win = platform::win;
    return win::message_box(owner, text, "工作区信任", win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES;
  };
  return ask;
}

std::string trusted_folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) canonical = fs::absolute(folder, ec).lexically_normal();
  std::string key = utf8_lossy(canonical.native());
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::optional<fs::path> trusted_folders_path() {
  auto dir = user_config_dir();
  if (!dir) return std::nullopt;
  return *dir / kFileName;
}

std::set<std::string> read_trusted_folders() {
  const auto file = trusted_folders_path();
  if (!file) return {};
  auto text = read_config_file(*file);
  if (!text || !*text || !utf8_valid(**text)) return {};
  return parse_keys(**text);
}

std::optional<TrustedFolder> confirm_workspace_trust(platform::win::Hwnd owner, const fs::path& folder) {
  const std::string key = trusted_folder_key(folder);
  if (known(key)) return TrustedFolder(folder);
  const std::string text = fmt::format(
      "是否信任此文件夹中的代码作者？\n\n{}\n\n信任后将允许执行 Git 检测、LSP、插件等可能运行该目录中代码的功能。",
      utf8_lossy(folder.native()));
  if (!trust_question()(owner, text)) return std::nullopt;
  remember(key);
  return TrustedFolder(folder);
}

std::optional<TrustedFolder> already_trusted_folder(const fs::path& folder) {
  if (known(trusted_folder_key(folder))) return TrustedFolder(folder);
  return std::nullopt;
}

bool path_in_trusted_folder(const fs::path& path) {
  std::string key = trusted_folder_key(path);
  std::set<std::string> keys = read_trusted_folders();
  {
    std::lock_guard l(session_mutex());
    keys.insert(session_trust().begin(), session_trust().end());
  }
  for (const std::string& k : keys) {
    if (key == k) return true;
    if (key.size() > k.size() && key.starts_with(k) && (k == "/" || key[k.size()] == '/')) return true;
  }
  return false;
}

}  // namespace kelvra
