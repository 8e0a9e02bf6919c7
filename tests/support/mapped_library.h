#pragma once
// Whether a shared library is loaded into this process (a mapping of a file
// whose path holds `library`).
#include <fstream>
#include <string>

namespace kelvra::test {

inline bool library_mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

}  // namespace kelvra::test
