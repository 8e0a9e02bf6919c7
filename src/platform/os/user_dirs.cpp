#include "platform/os/user_dirs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelvra::platform::os {

namespace fs = std::filesystem;

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string login_name() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

namespace {
fs::path xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  return home_dir() / fallback;
}
}  // namespace

fs::path config_root() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path data_root() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path cache_root() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}
fs::path product_config_dir() { return config_root() / kProductFolder; }
fs::path product_temp_dir() { return cache_root() / kProductFolder; }

Result<void> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return fail("空路径");
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(dir.string() + ": " + errno_text(errno), errno);
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      // Parents we create are ours too.
      if (auto r = ensure_private_dir(dir.parent_path()); !r) {
        // A parent that exists but is not ours (such as /home) is fine.
        struct stat pst{};
        if (::stat(dir.parent_path().c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return r;
      }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(dir.string() + ": " + errno_text(errno), errno);
    if (::lstat(dir.c_str(), &st) != 0) return fail(dir.string() + ": " + errno_text(errno), errno);
  }
  // Dotfile managers link these folders elsewhere. A link is followed only
  // to a folder that is ours and private; anything else is refused below.
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    if (::stat(dir.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && target.st_uid == ::geteuid() &&
        (target.st_mode & 0777) == 0700)
      return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(dir.string() + ": 不是目录", ENOTDIR);
  if (st.st_uid != ::geteuid()) {
    // Folders above ours (/, /home, /tmp) belong to others; only the last
    // component must be ours, which callers check by passing it.
    return fail(dir.string() + ": 目录不属于当前用户", EPERM);
  }
  return {};
}

namespace {
std::unexpected<Error> refuse(const fs::path& dir, const char* why, int code = EPERM) {
  return fail(dir.string() + ": " + why, code);
}

Result<void> check_dir(int fd, const fs::path& dir, bool exactly_private) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(dir.string() + ": " + errno_text(errno), errno);
  if (!S_ISDIR(st.st_mode)) return refuse(dir, "不是目录", ENOTDIR);
  if (st.st_uid != ::geteuid()) return refuse(dir, "目录不属于当前用户");
  if (exactly_private && (st.st_mode & 0777) != 0700) return refuse(dir, "目录权限不是 0700");
  if ((st.st_mode & 022) != 0) return refuse(dir, "其他用户可以写入该目录");
  return {};
}

// An open folder descriptor when it passes check_dir; closed otherwise.
Result<int> checked_dir(int fd, const fs::path& dir, bool exactly_private) {
  if (fd < 0) return fail(dir.string() + ": " + errno_text(errno), errno);
  if (auto r = check_dir(fd, dir, exactly_private); !r) {
    ::close(fd);
    return std::unexpected(r.error());
  }
  return fd;
}
}  // namespace

Result<int> open_product_temp_dir() {
  const fs::path dir = product_temp_dir();
  if (auto r = ensure_private_dir(dir); !r) return std::unexpected(r.error());
  struct stat link{};
  if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid())
    return refuse(dir, "符号链接不属于当前用户");
  return checked_dir(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir, false);
}

Result<int> open_private_temp_dir(const std::string& name) {
  auto base = open_product_temp_dir();
  if (!base) return base;
  const fs::path dir = product_temp_dir() / name;
  Result<int> out = std::unexpected(Error());
  if (::mkdirat(*base, name.c_str(), 0700) != 0 && errno != EEXIST)
    out = fail(dir.string() + ": " + errno_text(errno), errno);
  else  // only we write in the product folder, so a link standing here is ours to follow
    out = checked_dir(::openat(*base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir, true);
  ::close(*base);
  return out;
}

}  // namespace kelvra::platform::os
