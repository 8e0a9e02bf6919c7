#include "app/security_scan/credential_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <span>

#include "base/text.h"
#include "symbol/confine.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kSkippedFolders = {".git", ".trae", "target", ".qoder", "node_modules"};
constexpr std::array<std::string_view, 25> kSkippedExtensions = {
    "gz",  "7z",  "so",  "png", "jpg", "gif",  "bmp",  "ico",  "zip",  "exe",  "dll",   "pdb",  "bin",
    "pdf", "ttf", "otf", "mp3", "mp4", "wav", "jpeg", "webp", "tiff", "woff", "dylib", "woff2"};

// The begin line of an unencrypted PKCS#8 key: shown in place of the file's own line.
constexpr std::string_view kPrivateKeyValue = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kAwsKeyPrefix = "AKIA";
// OpenAI-style secret keys, then classic and fine-grained code-hosting access tokens.
constexpr std::array<std::string_view, 3> kTokenPrefixes = {"sk-", "ghp_", "github_pat_"};
constexpr std::size_t kTokenBodyMax = 64;
constexpr std::size_t kTokenBodyMin = 16;

constexpr std::array<std::string_view, 10> kSecretKeyWords = {"api_key", "apikey",   "api-key", "secret",     "token",
                                                               "password", "passwd", "pwd",     "access_key", "private_key"};
constexpr std::array<std::string_view, 9> kPlaceholderParts = {"xxx",      "***",         "your_",    "your-",   "example",
                                                               "placeholder", "changeme", "dummy",   "redacted"};
constexpr std::array<std::string_view, 4> kReferenceStarts = {"<", "${", "env(", "$env:"};

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool contains_any(std::string_view s, std::span<const std::string_view> parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}

std::optional<LineHit> aws_key(std::string_view line) {
  const std::size_t at = line.find(kAwsKeyPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + kAwsKeyPrefix.size());
  std::size_t n = 0;
  while (n < rest.size() && n < 16 && ((rest[n] >= 'A' && rest[n] <= 'Z') || (rest[n] >= '0' && rest[n] <= '9'))) ++n;
  if (n < 16) return std::nullopt;
  return LineHit{"AWS Access Key", mask_secret_value(line.substr(at, kAwsKeyPrefix.size() + 16))};
}

std::optional<LineHit> api_token(std::string_view line) {
  for (const std::string_view prefix : kTokenPrefixes) {
    const std::size_t at = line.find(prefix);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + prefix.size());
    std::size_t n = 0;
    while (n < rest.size() && n < kTokenBodyMax && is_key_char(rest[n])) ++n;
    if (n >= kTokenBodyMin) return LineHit{"API Token", mask_secret_value(line.substr(at, prefix.size() + n))};
  }
  return std::nullopt;
}

bool ends_value(char32_t c) {
  return is_unicode_white_space(c) || c == U'"' || c == U'\'' || c == U')' || c == U'`' || c == U'}';
}

std::optional<LineHit> assigned_secret(std::string_view line) {
  const std::string lower = ascii_to_lower(line);
  std::size_t sep = lower.find('=');
  if (sep == std::string::npos) sep = lower.find(':');
  if (sep == std::string::npos) return std::nullopt;

  const std::string_view key = trim_white_space(std::string_view(lower).substr(0, sep));
  std::size_t word_start = key.size();
  while (word_start > 0 && is_key_char(key[word_start - 1])) --word_start;
  const std::string_view word = key.substr(word_start);
  if (!contains_any(word, kSecretKeyWords)) return std::nullopt;

  std::string_view value = trim_white_space(line.substr(sep + 1));
  while (!value.empty() && (value.front() == '"' || value.front() == '\'' || value.front() == '`')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ';' || value.back() == ',')) value.remove_suffix(1);
  std::size_t end = 0;
  while (end < value.size()) {
    std::size_t len = 1;
    if (ends_value(decode_char_at(value, end, len))) break;
    end += len;
  }
  value = value.substr(0, end);
  if (value.size() < 8) return std::nullopt;

  const std::string v = ascii_to_lower(value);
  if (contains_any(v, kPlaceholderParts)) return std::nullopt;
  if (std::ranges::any_of(kReferenceStarts, [&](std::string_view s) { return v.starts_with(s); })) return std::nullopt;
  if (v.size() > 10 && v.starts_with("process.env")) return std::nullopt;
  return LineHit{"疑似硬编码密钥/口令", mask_secret_value(value)};
}

bool skipped_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_to_lower(name.substr(dot + 1));
  return std::ranges::find(kSkippedExtensions, ext) != kSkippedExtensions.end();
}

// Scans one file's text; false once the hit cap is reached.
bool scan_text(std::string_view text, const std::string& rel, CredentialScan& scan) {
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    if (auto hit = scan_line(line)) {
      scan.hits.push_back({rel, number, std::move(hit->label), std::move(hit->value)});
      if (scan.hits.size() >= kScanMaxHits) {
        scan.capped = true;
        return false;
      }
    }
    if (last) break;
    start = nl + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_plain_file(int dir_fd, const char* name, std::size_t limit) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    bytes = read_descriptor(fd, std::min(static_cast<std::size_t>(st.st_size), limit), limit);
  ::close(fd);
  return bytes;
}

std::string mask_secret_value(std::string_view value) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t len = 1;
    decode_char_at(value, i, len);
    chars.push_back(value.substr(i, len));
    i += len;
  }
  const std::size_t n = chars.size();
  if (n == 0) return "*";
  if (n <= 4) return std::string(n, '*');
  if (n <= 10) return std::string(chars.front()) + "***" + std::string(chars.back());
  return std::string(chars[0]) + std::string(chars[1]) + std::string(chars[2]) + "***" + std::string(chars[n - 2]) +
         std::string(chars[n - 1]);
}

std::optional<LineHit> scan_line(std::string_view line) {
  if (line.find("-----BEGIN ") != std::string_view::npos && line.find("PRIVATE KEY-----") != std::string_view::npos)
    return LineHit{"私钥块（PRIVATE KEY）", std::string(kPrivateKeyValue)};
  if (auto hit = aws_key(line)) return hit;
  if (auto hit = api_token(line)) return hit;
  return assigned_secret(line);
}

CredentialScan scan_workspace_credentials(const fs::path& root) {
  CredentialScan scan;
  std::vector<fs::path> folders{root};
  while (!folders.empty() && !scan.capped) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;  // never leads out of the workspace
      if (S_ISDIR(st.st_mode)) {
        if (std::ranges::find(kSkippedFolders, name) == kSkippedFolders.end()) folders.push_back(folder / name);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (static_cast<std::uint64_t>(st.st_size) > kScanMaxFileBytes || skipped_extension(name)) continue;
      auto bytes = read_plain_file(dfd, e->d_name, kScanMaxFileBytes);
      if (!bytes) continue;
      const std::size_t probe = std::min(bytes->size(), kScanBinaryProbeBytes);
      if (std::string_view(*bytes).substr(0, probe).find('\0') != std::string_view::npos) continue;
      ++scan.scanned_files;
      const fs::path rel = (folder / name).lexically_relative(root);
      const std::string rel_text = rel.empty() ? (folder / name).string() : rel.string();
      if (!scan_text(utf8_lossy(*bytes), rel_text, scan)) break;
    }
    ::closedir(dir);
  }
  return scan;
}

std::string credential_scan_text(const CredentialScan& scan) {
  std::string out = fmt::format("扫描 {} 个文本文件，发现 {} 处疑似凭据\n", scan.scanned_files, scan.hits.size());
  for (std::size_t i = 0; i < scan.hits.size() && i < kScanListedHits; ++i) {
    const SecurityHit& h = scan.hits[i];
    out += fmt::format("- `{}`:{} {}：`{}`\n", h.path, h.line, h.label, h.value);
  }
  if (scan.hits.size() > kScanListedHits)
    out += fmt::format("（其余 {} 处已省略，建议优先处理前 50 条）\n", scan.hits.size() - kScanListedHits);
  if (scan.capped) out += fmt::format("（命中达上限 {}，扫描提前结束）", kScanMaxHits);
  out.resize(trim_white_space_end(out).size());
  return out;
}

}  // namespace kelvra
