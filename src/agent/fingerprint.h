#pragma once
// A cheap 64-bit fingerprint of what the file tree shows: the root folder and
// every expanded folder, one level each (names, kinds, whole-second
// modification times; never file contents). After agent commands were queued
// the window compares it on every tick for a while and refreshes the tree
// when it moves, so files a command creates show up without a manual refresh.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/clock.h"
#include "base/hash.h"

namespace kelvra {

// Feeds one folder's listing (sorted, so the system's order does not matter).
// A folder that cannot be read feeds nothing. Links are never folders here.
void hash_folder_listing(SipHasher13& hasher, const std::filesystem::path& folder);

// `expanded_dirs` are relative to the root (what the tree reports as
// expanded); order does not matter. Without a root: the hash of no input.
std::uint64_t workspace_fingerprint(const std::optional<std::filesystem::path>& root,
                                    std::span<const std::filesystem::path> expanded_dirs);

inline constexpr std::chrono::seconds kFingerprintWatchLength{60};

// The watch after a command batch: the fingerprint of that moment and how
// long to keep comparing.
struct FingerprintWatch {
  std::uint64_t stored = 0;
  std::optional<SteadyTime> deadline;  // none: not watching
};

// A new batch restarts the watch with a fresh value.
void start_fingerprint_watch(FingerprintWatch& watch, std::uint64_t fingerprint, SteadyTime now);

// One tick: ends the watch once the deadline has passed, else computes the
// fingerprint and answers true (tree refresh and repaint due) when it moved.
template <class Compute>
bool fingerprint_watch_tick(FingerprintWatch& watch, SteadyTime now, Compute&& compute) {
  if (!watch.deadline) return false;
  if (now > *watch.deadline) {
    watch.deadline.reset();
    return false;
  }
  const std::uint64_t fp = compute();
  if (fp == watch.stored) return false;
  watch.stored = fp;
  return true;
}

}  // namespace kelvra
