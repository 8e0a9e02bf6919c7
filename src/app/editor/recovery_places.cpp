/*
 * Lists the folders that can hold recovery files and opens them as descriptors, which the caller
 * must close. Named places sit two levels deep, a product folder and a recovery folder inside it,
 * while temporary ones sit directly under the temporary root and are found again by their name
 * prefix. Making and finding the latter share one root lookup, so a later start finds them only
 * under the same root.
 */
#include "app/editor/recovery_places.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTempPrefix = "Kelvra-recovery-";

fs::path temp_root() {
  // An empty or relative TMPDIR is ignored, so the root does not depend on the working directory.
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return t;
  return "/tmp";
}

}  // namespace

std::vector<fs::path> named_recovery_places() {
  std::vector<fs::path> out = {platform::os::data_root() / platform::os::kProductFolder / "recovery",
                               platform::os::cache_root() / platform::os::kProductFolder / "recovery"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    out.push_back(fs::path(runtime) / platform::os::kProductFolder / "recovery");
  return out;
}

Result<int> open_recovery_place(const fs::path& dir, bool create) {
  // Both the product folder and the recovery folder are ours: each is
  // checked on its own descriptor, the second opened relative to the first.
  auto product = platform::os::open_private_dir(dir.parent_path(), create);
  if (!product) return product;
  auto fd = platform::os::open_private_subdir(*product, dir.filename().string(), dir, create, false);
  ::close(*product);
  if (!fd) return fd;
  struct stat st{};
  // Mode 0750 & 077 gives 050, so the folder is narrowed; 0700 gives 0 and is left alone. A
  // failure here does not stop the open.
  if (::fstat(*fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(*fd, 0700);
  return fd;
}

Result<int> make_temp_recovery_place(fs::path& dir) {
  std::string pattern = (temp_root() / (std::string(kTempPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail(pattern + ": " + errno_text(errno), errno);
  // Set before the open, so that a caller whose open fails still has the path to remove; when
  // mkdtemp fails it stays untouched.
  dir = pattern;
  return open_temp_recovery_place(dir);
}

std::vector<fs::path> temp_recovery_places() {
  std::vector<fs::path> out;
  const fs::path root = temp_root();
  DIR* d = ::opendir(root.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kTempPrefix)) continue;
    struct stat st{};
    // Only folders of ours with mode 0700: others' names are not looked into.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700)
      out.push_back(root / name);
  }
  ::closedir(d);
  return out;
}

Result<int> open_temp_recovery_place(const fs::path& dir) {
  const int root = ::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail(dir.parent_path().string() + ": " + errno_text(errno), errno);
  auto fd = platform::os::open_private_subdir(root, dir.filename().string(), dir, false, true);
  ::close(root);
  return fd;
}

std::string shown_folder(const fs::path& dir) {
  const std::string home = platform::os::home_dir().lexically_normal().native();
  std::string path = dir.native();
  // With a home of "/" the prefix would shrink to nothing and every absolute path would be shown
  // under "~".
  if (home.size() > 1) {
    std::string_view h = home;
    if (h.ends_with('/')) h.remove_suffix(1);
    if (path == h) path = "~";
    else if (path.starts_with(std::string(h) + "/")) path = "~" + path.substr(h.size());
  }
  return utf8_lossy(path);
}

}  // namespace kelvra
