/*
 * Finds the per-user config folder, reads a small file whole, and renames a damaged one out of the
 * way of a rewrite. Failures of the first two come back as errors; a failed rename is only
 * reported on standard error.
 */
#include "app/config_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

Result<fs::path> user_config_dir() {
  const fs::path dir = platform::os::product_config_dir();
  if (auto made = platform::os::ensure_private_dir(dir); !made) return std::unexpected(made.error());
  return dir;
}

Result<std::optional<std::string>> read_config_file(const fs::path& file) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as present and fails at
  // the open below instead of passing for a missing file.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法读取 " + file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("无法读取 " + file.string());
  return std::optional<std::string>(std::move(text));
}

void set_aside_corrupt_file(const fs::path& file, std::string_view why) {
  fs::path aside = file;
  aside += ".corrupt";
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec)
    std::fprintf(stderr, "警告: %s 无法读取 (%.*s)，且无法移到 %s: %s\n", file.c_str(), static_cast<int>(why.size()),
                 why.data(), aside.c_str(), ec.message().c_str());
  else
    std::fprintf(stderr, "警告: %s 无法读取 (%.*s)，已移到 %s\n", file.c_str(), static_cast<int>(why.size()), why.data(),
                 aside.c_str());
}

}  // namespace kelvra
