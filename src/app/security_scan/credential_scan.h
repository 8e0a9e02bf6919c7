#pragma once
// The workspace's text files searched for hard-coded credentials: private
// key blocks, cloud access-key ids, API tokens and secrets assigned to
// key-like names. Values are only ever shown masked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct SecurityHit {
  std::string path;  // relative to the workspace root
  std::uint64_t line = 0;
  std::string label;
  std::string value;  // masked
  bool operator==(const SecurityHit&) const = default;
};

inline constexpr std::uint64_t kScanMaxFileBytes = 1'000'000;
inline constexpr std::size_t kScanBinaryProbeBytes = 1024;
inline constexpr std::size_t kScanMaxHits = 200;
inline constexpr std::size_t kScanListedHits = 50;

// n <= 4: n asterisks (one for ""); 5..10: first, "***", last; longer:
// first three, "***", last two (counted in characters).
std::string mask_secret_value(std::string_view value);

// The one hit a line gives, if any: label and masked value.
struct LineHit {
  std::string label;
  std::string value;
};
std::optional<LineHit> scan_line(std::string_view line);

struct CredentialScan {
  std::size_t scanned_files = 0;
  std::vector<SecurityHit> hits;
  bool capped = false;  // stopped at kScanMaxHits
};

// Walks the workspace (links never followed, build and tool folders left
// out, big and binary files skipped) until done or the hit cap.
CredentialScan scan_workspace_credentials(const std::filesystem::path& root);

// The bytes of a regular file (name relative to `dir_fd`, or AT_FDCWD), at
// most `limit` of them; none for a link, a folder, a device or a bigger file.
std::optional<std::string> read_plain_file(int dir_fd, const char* name, std::size_t limit);

// The section text of a scan.
std::string credential_scan_text(const CredentialScan& scan);

}  // namespace kelvra
