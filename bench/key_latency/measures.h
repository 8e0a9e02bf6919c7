#pragma once
// The key-latency bench's measurements, each from one fresh start of one
// program. Each returns a failure text, empty when it measured.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "key_latency/frames.h"
#include "key_latency/running.h"

namespace kelvra::key_latency {

using Samples = std::vector<double>;

// measure name -> samples; a run adds to the measures it took.
using Takes = std::map<std::string, Samples>;

enum class Row { last, first };

// Typing 100 characters on the view's last row (after Ctrl+End) or its first
// (after Ctrl+Home): press to the key's own first damage (ms), the pixels of
// its frame (kpx), and the idle-shaped frames that came meanwhile, per
// second. With `idle_first`, the window's damage while it idles is taken
// before (pixels and frames per second) and its sizes learned into `idle`.
struct Typing {
  std::string time, pixels, blinks;      // measure names
  std::string idle_pixels, idle_frames;  // empty: no idle look
};
std::string type_keys(const Program& program, const std::filesystem::path& file, Row row, const Typing& names,
                      IdleShapes& idle, Takes& out);

// Page Down from the top: press to the last damage of the burst it causes.
std::string page_down(const Program& program, const std::filesystem::path& file, const IdleShapes& idle,
                      const std::string& name, Takes& out);

// Start with a file in a folder listed as trusted, as a returning user's:
// spawn to the last damage before the window rests.
std::string open_to_settled(const Program& program, const std::filesystem::path& file, const IdleShapes& idle,
                            const std::string& name, Takes& out);

// Start, watched from before the window exists: to the map of the window, to
// its first paint, and (with a file, in a trusted folder) to the last damage
// before it rests.
struct StartNames {
  std::string mapped, painted, settled;  // settled empty: not waited for
};
std::string start_up(const Program& program, const std::optional<std::filesystem::path>& file,
                     const IdleShapes& idle, const StartNames& names, Takes& out);

// Resident memory with the file open and the window at rest; with `trusted`
// the folder is listed as trusted, and what the program started (its language
// server) is waited for until it has nothing left to do and counted apart.
struct MemoryNames {
  std::string process, anon, server, total;  // server and total: with `trusted` only
};
std::string resident(const Program& program, const std::filesystem::path& file, bool trusted,
                     const MemoryNames& names, Takes& out);

// Resident memory with one-line documents open, the window at rest: the
// whole process at each count of `files` (the first that many), and what
// each document beyond the second count's first costs (KB).
struct DocumentNames {
  std::vector<std::size_t> counts;
  std::vector<std::string> process;  // one name per count
  std::string per_document;
};
std::string resident_documents(const Program& program, const std::vector<std::filesystem::path>& files,
                               const DocumentNames& names, Takes& out);

}  // namespace kelvra::key_latency
