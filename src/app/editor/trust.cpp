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

// A key is the folder's path byte for byte; a line of the file is UTF-8 text
// that reads back as exactly those bytes. What a line cannot carry as it
// stands is written as \uXXXX: a byte that is not UTF-8 as \udc80..\udcff
// (as the hand-over writes it), a control character, white space at either
// end (reading trims it), and the backslash of a text that would read as
// such an escape. A line holding none of these reads as it is written.
std::optional<std::uint32_t> escape_at(std::string_view line, std::size_t i) {
  if (line.size() - i < 6 || line[i] != '\\' || line[i + 1] != 'u') return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = line[k];
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
    else return std::nullopt;
  }
  const bool byte = v >= 0xDC80 && v <= 0xDCFF;
  if (!byte && v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return v;
}

std::string key_from_line(std::string_view line) {
  std::string key;
  for (std::size_t i = 0; i < line.size();) {
    if (const auto v = escape_at(line, i)) {
      if (*v >= 0xDC80 && *v <= 0xDCFF) key.push_back(static_cast<char>(*v - 0xDC00));
      else append_utf8(key, *v);
      i += 6;
    } else {
      key.push_back(line[i++]);
    }
  }
  return key;
}

std::string line_from_key(std::string_view key) {
  const std::string_view core = trim_white_space(key);
  const std::size_t core_begin = static_cast<std::size_t>(core.data() - key.data());
  const std::size_t core_end = core_begin + core.size();
  std::string line;
  auto escape = [&](std::uint32_t v) { line += fmt::format("\\u{:04x}", v); };
  for (std::size_t i = 0; i < key.size();) {
    char32_t c = 0;
    const std::size_t len = utf8_decode(key, i, c);
    if (len == 0) {
      escape(0xDC00 + static_cast<unsigned char>(key[i]));
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || i < core_begin || i >= core_end ||
        (c == '\\' && escape_at(key, i)))
      escape(static_cast<std::uint32_t>(c));
    else
      line.append(key.substr(i, len));
    i += len;
  }
  return line;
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
    if (!line.empty()) keys.insert(key_from_line(line));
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
  for (const std::string& k : keys) out += line_from_key(k) + '\n';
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
  std::string key = canonical.native();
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
