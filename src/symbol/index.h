#pragma once
// The workspace's symbol index: every definition of the workspace's source
// files, looked up by name in three tiers (exact, prefix, substring), and
// the process-wide cache that keeps one index for a minute.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "symbol/extract.h"

namespace kelvra {

inline constexpr std::size_t kMaxIndexRecords = 60000;
inline constexpr std::size_t kMaxIndexSourceFiles = 20000;
inline constexpr std::uint64_t kMaxIndexFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxLookupCandidates = 20;
inline constexpr std::chrono::seconds kSymbolIndexFreshness{61};

// One distinct lower-cased name and the positions of its records.
struct SymbolNameEntry {
  std::string key;
  std::vector<std::uint32_t> positions;  // ascending
};

struct SymbolIndex {
  std::filesystem::path root;
  std::vector<SymbolRecord> symbols;  // scan order; paths relative to root with "/"
  // The map from lower-cased name to positions in `symbols`, kept as one
  // array sorted by key: look-ups walk every name, and a walk over
  // contiguous entries is many times faster than one over tree nodes.
  std::vector<SymbolNameEntry> by_name;
};

// Appends the definitions below `folder` (depth first) to `index`, counting
// source files in `source_files`. Links are never followed, "." folders and
// dependency or build-output folders are never entered, files over 1 MiB or
// not UTF-8 are skipped, and the walk stops near 60000 records or 20000
// counted files.
void scan_workspace_symbols(SymbolIndex& index, const std::filesystem::path& folder,
                            std::size_t& source_files);

// A whole new index of `root`, `by_name` included.
SymbolIndex build_symbol_index(const std::filesystem::path& root);

// Rank of the kind, then path bytes, then line.
std::strong_ordering symbol_order(const SymbolRecord& a, const SymbolRecord& b);

// Up to 20 records: names equal to the trimmed, lower-cased query, then names
// starting with it, then names containing it, each tier in symbol_order.
std::vector<const SymbolRecord*> lookup_symbols(const SymbolIndex& index, std::string_view query);

// The cached index of one root, held under the cache's lock for as long as
// the holder lives: look-ups and the formatting of their answer happen
// while no other window can replace it. A thread holds one at a time.
class SymbolIndexLease {
 public:
  SymbolIndexLease(std::unique_lock<std::mutex> lock, const SymbolIndex& index)
      : lock_(std::move(lock)), index_(&index) {}
  const SymbolIndex& operator*() const { return *index_; }
  const SymbolIndex* operator->() const { return index_; }

 private:
  std::unique_lock<std::mutex> lock_;
  const SymbolIndex* index_;
};

// One slot: an index, its root and when it was built.
class SymbolIndexCache {
 public:
  // The index of `root`, rebuilt unless the slot holds one of the same root
  // built less than 61 whole seconds ago (by the program's clock).
  SymbolIndexLease ensure(const std::filesystem::path& root);

 private:
  struct Slot {
    std::filesystem::path root;
    SteadyTime built;
    SymbolIndex index;
  };
  std::mutex mutex_;
  std::optional<Slot> slot_;
};

// The process-wide cache shared by every window.
SymbolIndexCache& symbol_index_cache();

inline SymbolIndexLease ensure_symbol_index(const std::filesystem::path& root) {
  return symbol_index_cache().ensure(root);
}

}  // namespace kelvra
