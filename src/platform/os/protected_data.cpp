/*
 * Seals and opens byte strings with a secret key kept in a file of the current user. Both entry
 * points first fetch the key through load_key, which checks an existing file before reading it.
 * Only sealing may create a missing key, since a fresh one could not open anything sealed earlier.
 * The key is read from disk on each call and held in a KeyHolder, so calls share no state in
 * memory.
 */
#include "platform/os/protected_data.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/os/user_dirs.h"

namespace kelvra::platform::os {

namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  // A plain memset could be optimised away here, as the array is not read again; sodium_memzero is
  // made to stay.
  ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

std::unexpected<Error> fail_errno(const fs::path& p, int err) {
  return std::unexpected(Error(p.string() + ": " + errno_text(err), err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Result<void> read_key(const fs::path& path, int fd, Key& key) {
  struct stat st{};
  // Looks at the open descriptor rather than the path, so the file examined is the one read below.
  if (::fstat(fd, &st) != 0) return fail_errno(path, errno);
  // 0600 & 077 is 0 and passes; 0640 & 077 leaves 040 and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(key.size()))
    return fail(path.string() + ": 数据保护密钥文件不可信（须为当前用户独占、权限 0600）");
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(path, errno);
    if (n == 0) return fail(path.string() + ": 数据保护密钥文件不完整");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_all(const fs::path& path, int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(path, errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a new random key under a temporary name and links it into place, so
// the key file never exists half-written and two processes making it at once
// end up sharing the one that was linked first.
Result<void> create_key(const fs::path& path, Key& key) {
  std::array<unsigned char, 8> tag{};
  randombytes_buf(tag.data(), tag.size());
  char hex[2 * tag.size() + 1];
  sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
  fs::path temp = path;
  temp += ".tmp." + std::to_string(::getpid()) + "." + hex;

  KeyHolder fresh;
  crypto_secretbox_keygen(fresh.key.data());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail_errno(temp, errno);
    auto r = write_all(temp, fd.get(), fresh.key.data(), fresh.key.size());
    // The bytes are flushed before the final name exists, so that name does not appear ahead of
    // its contents.
    if (r && ::fsync(fd.get()) != 0) r = fail_errno(temp, errno);
    // release() comes first so that the destructor does not close the same number again; close
    // itself can still report a write error.
    if (r && ::close(fd.release()) != 0) r = fail_errno(temp, errno);
    if (!r) {
      ::unlink(temp.c_str());
      return r;
    }
  }
  // Unlike rename, link fails with EEXIST instead of replacing a key that may already have sealed
  // something.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved now because unlink may overwrite errno.
  int link_err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) {
    key = fresh.key;
    return {};
  }
  if (link_err != EEXIST) return fail_errno(path, link_err);
  // Someone else made it first: use theirs.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail_errno(path, errno);
  return read_key(path, fd.get(), key);
}

Result<void> load_key(bool create_missing, Key& key) {
  if (sodium_init() < 0) return fail("libsodium 初始化失败");
  const fs::path dir = product_config_dir();
  if (auto r = ensure_private_dir(dir); !r) return r;
  const fs::path path = dir / kDataProtectionKeyFile;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return read_key(path, fd.get(), key);
  // Only a missing file leads to a new key; a symlink or a permission error is returned to the
  // caller.
  if (errno != ENOENT || !create_missing) return fail_errno(path, errno);
  return create_key(path, key);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

Result<std::string> protect_bytes(std::string_view plain) {
  KeyHolder k;
  if (auto r = load_key(true, k.key); !r) return std::unexpected(r.error());
  // Five plain bytes give 24 + 16 + 5 = 45 bytes of output.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes(plain), plain.size(), nonce,
                            k.key.data()) != 0)
    return fail("加密失败");
  return out;
}

Result<std::string> unprotect_bytes(std::string_view sealed) {
  // An empty text seals to exactly 40 bytes; anything shorter would make the size subtractions
  // below wrap around.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail("受保护的数据已损坏（长度不足）");
  KeyHolder k;
  if (auto r = load_key(false, k.key); !r) return std::unexpected(r.error());
  const unsigned char* nonce = bytes(sealed);
  const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
  // The tag is verified before decryption, so a wrong key or a single changed byte ends in the
  // error.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce,
                                 k.key.data()) != 0)
    return fail("无法解密：数据已损坏，或不是用当前用户的密钥加密的");
  return plain;
}

}  // namespace kelvra::platform::os
