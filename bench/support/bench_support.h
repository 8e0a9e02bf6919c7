#pragma once
// Helpers shared by the benchmark programs.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kelvra::bench {

// A fresh private folder under $TMPDIR (or /tmp) named after the bench,
// removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvra-" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fresh private user folders (HOME and the XDG ones) under `root` for a
// program the bench starts, named in this process's environment too so that
// the settings library writes where the child will read; returns them as
// NAME=value lines for the child's environment.
inline std::vector<std::string> fresh_user_dirs(const std::filesystem::path& root) {
  std::vector<std::string> env;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const std::filesystem::path dir = root / name;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    ::setenv(name, dir.c_str(), 1);
    env.push_back(std::string(name) + "=" + dir.string());
  }
  return env;
}

// Small, fast, repeatable pseudo-random numbers (xorshift64).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
};

}  // namespace kelvra::bench
