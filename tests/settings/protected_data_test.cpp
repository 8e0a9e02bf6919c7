#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/protected_data.h"
#include "platform/os/user_dirs.h"
#include "support/test_support.h"

using namespace kelvra;
using namespace kelvra::platform::os;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

fs::path key_file() { return product_config_dir() / kDataProtectionKeyFile; }

}  // namespace

TEST(ProtectedData, RoundTripWithAPrivateKeyMadeOnFirstUse) {
  test::UserDirsSandbox dirs;
  // Opening needs the key; it is never made by a read.
  EXPECT_FALSE(unprotect_bytes(std::string(64, 'x')));
  EXPECT_FALSE(fs::exists(key_file()));

  const std::string plain = "{\"a\":\"sk-密钥\"}";
  auto sealed = protect_bytes(plain);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(sealed->find("sk-"), std::string::npos);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(product_config_dir()), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);

  auto opened = unprotect_bytes(*sealed);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, plain);
  // A fresh nonce every time; the same key for the same user.
  auto again = protect_bytes(plain);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *sealed);
  EXPECT_EQ(*unprotect_bytes(*again), plain);
  EXPECT_EQ(*unprotect_bytes(*protect_bytes("")), "");

  std::string tampered = *sealed;
  tampered.back() ^= 1;
  EXPECT_FALSE(unprotect_bytes(tampered));
  EXPECT_FALSE(unprotect_bytes(sealed->substr(0, 30)));

  // Bytes sealed under another key (another user, another machine) do not open.
  fs::remove(key_file());
  EXPECT_FALSE(unprotect_bytes(*sealed));
  ASSERT_TRUE(protect_bytes("x"));
  EXPECT_FALSE(unprotect_bytes(*sealed));
}

TEST(ProtectedData, UntrustworthyKeyFilesAreRefused) {
  test::UserDirsSandbox dirs;
  ASSERT_TRUE(protect_bytes("x"));
  const std::string key = test::read_file(key_file());

  fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_FALSE(protect_bytes("x"));
  EXPECT_FALSE(unprotect_bytes(std::string(64, 'x')));

  // A link planted in place of the key is not followed.
  fs::remove(key_file());
  const fs::path elsewhere = dirs.root() / "planted.key";
  test::write_file(elsewhere, key);
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_symlink(elsewhere, key_file());
  EXPECT_FALSE(protect_bytes("x"));

  // A key of the wrong size is damaged, not silently replaced.
  fs::remove(key_file());
  test::write_file(key_file(), key.substr(0, 16));
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_FALSE(protect_bytes("x"));
  EXPECT_EQ(test::read_file(key_file()), key.substr(0, 16));

  if (::geteuid() == 0) {
    fs::remove(key_file());
    ASSERT_TRUE(protect_bytes("x"));
    ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(protect_bytes("x"));
    // A configuration folder that someone else owns is not used at all.
    fs::remove(key_file());
    ASSERT_EQ(::chown(product_config_dir().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(protect_bytes("x"));
    EXPECT_FALSE(fs::exists(key_file()));
  }
}
