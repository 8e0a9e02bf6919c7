/*
 * Moves items into the user's trash and back by renaming, so an item's contents are never read or
 * copied. Trashing settles the item's absolute path, makes the two trash folders, claims a free
 * name by creating its info file, fills and syncs that file, and renames the item last. A failure
 * after the claim removes the info file again. The returned record carries the three paths that
 * restoring needs: it renames stored back to original, then deletes the info file.
 */
#include "platform/os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "platform/os/user_dirs.h"

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument, so building the text cannot disturb it. For example, 18
// becomes 0x00000012; eight digits and the terminator fit the buffer.
std::unexpected<Error> fail_call(const char* call, int err) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(err));
  return fail(std::string(call) + " 失败，错误码: 0x" + code + "（" + errno_text(err) + "）", err);
}

Result<void> make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  // Saved at once, because the recursion and the later calls may overwrite errno.
  const int err = errno;
  if (err == ENOENT) {
    if (auto r = make_private_dir(dir.parent_path()); !r) return r;
    // The parent exists by now. EEXIST here means another process made the folder between the two
    // attempts, which counts as success.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return fail_call("mkdir", errno);
  }
  if (err != EEXIST) return fail_call("mkdir", err);
  // EEXIST says only that the name is taken. stat follows links, so a link to a directory is
  // accepted and a plain file is reported as ENOTDIR.
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return fail_call("stat", errno);
  if (!S_ISDIR(st.st_mode)) return fail_call("mkdir", ENOTDIR);
  return {};
}

// The trash keeps paths as URIs do: every byte outside the unreserved set
// and "/" is percent-encoded.
std::string escape_path(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    // Unsigned, so bytes from 0x80 up index kHex correctly. A space (0x20) becomes %20, and the
    // two UTF-8 bytes of é become %C3%A9.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~' || b == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string local_time_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

Result<void> write_all(int fd, const std::string& text) {
  // write may take only part of the text, so done marks where to resume. An interrupted call is
  // retried, and a return of 0 becomes EIO so the loop cannot spin forever.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_call("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

fs::path trash_dir() { return data_root() / "Trash"; }

Result<void> move_to_recycle_bin(const fs::path& path) {
  if (auto r = move_to_recycle_bin_item(path); !r) return std::unexpected(r.error());
  return {};
}

Result<void> restore_from_recycle_bin(const TrashedItem& item) {
  // The kernel checks and renames in one step, so nothing can appear at the original path between
  // a check and the move.
  if (::renameat2(AT_FDCWD, item.stored.c_str(), AT_FDCWD, item.original.c_str(), RENAME_NOREPLACE) != 0)
    return fail_call("rename", errno);
  ::unlink(item.info.c_str());
  return {};
}

Result<TrashedItem> move_to_recycle_bin_item(const fs::path& path) {
  // The item's absolute place, without following a link in its last component.
  fs::path item = fs::path(path).lexically_normal();
  // A trailing slash leaves an empty file name: "/a/b/" becomes "/a/b".
  if (!item.has_filename()) item = item.parent_path();
  if (item.is_relative()) {
    std::error_code ec;
    item = fs::absolute(item, ec);
    if (ec) return fail_call("getcwd", ec.value());
  }
  // Refuses the root and paths that normalize to a dot, such as "a/..", which name no entry that
  // could be moved.
  if (!item.has_filename() || item.filename() == "." || item.filename() == "..") return fail_call("rename", EINVAL);
  struct stat st{};
  if (::lstat(item.c_str(), &st) != 0) return fail_call("lstat", errno);

  const fs::path trash = trash_dir();
  if (auto r = make_private_dir(trash / "files"); !r) return std::unexpected(r.error());
  if (auto r = make_private_dir(trash / "info"); !r) return std::unexpected(r.error());

  // The info file is made first and exclusively: it reserves the name
  // against other programs trashing at the same time.
  const std::string base = item.filename().string();
  std::string name;
  int fd = -1;
  // A taken name moves on to the next number: "a.txt", then "a.txt.2", then "a.txt.3".
  for (unsigned n = 1; fd < 0; ++n) {
    name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail_call("open", errno);
    if (fd >= 0 && ::access((trash / "files" / name).c_str(), F_OK) == 0) {
      // An item without its info file keeps its name too.
      ::close(fd);
      ::unlink(info.c_str());
      fd = -1;
    }
    if (n > 100000) return fail_call("open", EEXIST);
  }
  const fs::path info = trash / "info" / (name + ".trashinfo");
  auto written = write_all(fd, "[Trash Info]\nPath=" + escape_path(item.string()) +
                                   "\nDeletionDate=" + local_time_text() + "\n");
  // The record is synced before the item moves. Once written holds an error, the remaining steps
  // are skipped and that first error is returned.
  if (written && ::fsync(fd) != 0) written = fail_call("fsync", errno);
  ::close(fd);
  if (written && ::rename(item.c_str(), (trash / "files" / name).c_str()) != 0) written = fail_call("rename", errno);
  if (!written) {
    ::unlink(info.c_str());
    return std::unexpected(written.error());
  }
  return TrashedItem{item, trash / "files" / name, info};
}

}  // namespace kelvra::platform::os
