/*
 * Gives tests throwaway folders, temporary environment changes and whole-file reads and writes.
 * The guards undo in their destructors what their constructors did, and UserDirsSandbox is built
 * from the other two. The environment belongs to the whole process, so guards that overlap on one
 * variable must end in reverse order of creation.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvra::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvra-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Each folder gets its owner bits before the iterator's increment tries to enter it. Errors go
// into codes, because a throw from a destructor would end the program.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    // Links are passed over: fs::permissions follows them and could change a folder outside.
    if (it->is_directory(e2) && !it->is_symlink(e2))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied now, since the setenv below may invalidate the pointer.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

// dir_ is declared first, so its path is ready here and the variables are restored before the
// folder goes.
UserDirsSandbox::UserDirsSandbox()
    : home_("HOME", dir_.path().string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      runtime_("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()) {
  fs::create_directory(runtime());
  fs::permissions(runtime(), fs::perms::owner_all, fs::perm_options::replace);
}

// A missing file reads as an empty string, just like an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path source_dir() {
  const char* v = std::getenv("KELVRA_SOURCE_DIR");
  return v && *v ? fs::path(v) : fs::path(KELVRA_SOURCE_DIR_DEFAULT);
}

fs::path build_dir() {
  const char* v = std::getenv("KELVRA_BUILD_DIR");
  return v && *v ? fs::path(v) : fs::path(KELVRA_BUILD_DIR_DEFAULT);
}

}  // namespace kelvra::test
