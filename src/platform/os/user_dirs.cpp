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

// The folder above one of ours, created (mode 0700, with its own missing
// parents) when missing. It is the user's choice of place (such as a linked
// ~/.local/share), so it is opened as it stands.
Result<int> open_parent(const fs::path& dir, bool create) {
  if (dir.empty()) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      auto up = open_parent(dir.parent_path(), true);
      if (!up) return up;
      ::close(*up);
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir.string() + ": " + errno_text(errno), errno);
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return fail(dir.string() + ": " + errno_text(errno), errno);
  return fd;
}
}  // namespace

Result<int> open_private_subdir(int parent_fd, const std::string& name, const fs::path& shown, bool create,
                                bool exactly_private) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return refuse(shown, "不是目录名", EINVAL);
  if (create && ::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(shown.string() + ": " + errno_text(errno), errno);
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return checked_dir(fd, shown, exactly_private);
  struct stat link{};
  if (::fstatat(parent_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
    return refuse(shown, "不是目录", ENOTDIR);
  // Dotfile managers link these folders elsewhere. Such a link is followed
  // only when the user made it where nobody else could have put or swapped
  // it, and only to a folder of the user's that nobody else may enter: a
  // link planted by someone else, or one to a shared folder, is refused.
  struct stat holder{};
  if (link.st_uid != ::geteuid()) return refuse(shown, "符号链接不属于当前用户", ELOOP);
  if (::fstat(parent_fd, &holder) != 0 || (holder.st_mode & 022) != 0)
    return refuse(shown, "符号链接所在的目录其他用户可以写入", ELOOP);
  const int target = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target < 0 && errno == ENOTDIR) return refuse(shown, "不是目录", ENOTDIR);
  return checked_dir(target, shown, true);
}

Result<int> open_private_dir(const fs::path& dir, bool create) {
  if (dir.empty()) return fail("空路径");
  const fs::path clean = dir.lexically_normal();
  fs::path last = clean.filename();
  fs::path above = clean.parent_path();
  if (last.empty()) {  // a trailing slash
    last = above.filename();
    above = above.parent_path();
  }
  auto parent = open_parent(above, create);
  if (!parent) return parent;
  auto out = open_private_subdir(*parent, last.string(), dir, create, false);
  ::close(*parent);
  return out;
}

Result<void> ensure_private_dir(const fs::path& dir) {
  auto fd = open_private_dir(dir, true);
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

Result<int> open_product_temp_dir() { return open_private_dir(product_temp_dir(), true); }

Result<int> open_private_temp_dir(const std::string& name) {
  auto base = open_product_temp_dir();
  if (!base) return base;
  auto out = open_private_subdir(*base, name, product_temp_dir() / name, true, true);
  ::close(*base);
  return out;
}

}  // namespace kelvra::platform::os
