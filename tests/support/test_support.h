#pragma once
// Helpers shared by the test suites.
#include <filesystem>
#include <optional>
#include <string>

namespace kelvra::test {

// A fresh private folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points HOME and the XDG folders into a temporary folder for its lifetime;
// the runtime folder exists with mode 0700, the others do not exist yet.
class UserDirsSandbox {
 public:
  UserDirsSandbox();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::filesystem::path cache() const { return dir_.path() / "cache"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path runtime() const { return dir_.path() / "runtime"; }

 private:
  TempDir dir_;
  ScopedEnv home_, config_, cache_, data_, runtime_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// Source tree and build tree (set for every test by the build).
std::filesystem::path source_dir();
std::filesystem::path build_dir();

}  // namespace kelvra::test
