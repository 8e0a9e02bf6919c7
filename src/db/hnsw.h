#pragma once
// In-memory nearest-neighbour graph over the embedding vectors of one record
// kind. It is rebuilt from the store file at every open and never written:
// nodes only accumulate (a replaced record's node is flagged, not removed),
// and the level generator is seeded the same way in every new index, so the
// same insertion sequence always builds the same graph.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::db {

inline constexpr std::size_t kHnswNeighbours = 8;         // links a new node makes per level
inline constexpr std::size_t kHnswMaxLinks = 8;           // list limit, levels 1 and up
inline constexpr std::size_t kHnswMaxLinksLevel0 = 16;    // list limit, level 0
inline constexpr std::size_t kHnswInsertWidth = 64;       // ef while inserting
inline constexpr std::size_t kHnswHighestLevel = 8;
inline constexpr double kHnswLevelFactor = 0.48089834696298783;  // 1 / ln 8
inline constexpr std::uint64_t kHnswSeed = 0x9E3779B97F4A7C15ULL;
inline constexpr std::size_t kExactScanNodes = 2048;      // up to this many nodes: exact scan
inline constexpr std::size_t kExactScanGroup = 4096;      // meta group scanned exactly up to this size
inline constexpr std::size_t kMetaCandidateFactor = 4;
inline constexpr std::size_t kMinQueryWidth = 64;

// One search result: a record key and its cosine distance.
struct VectorHit {
  std::string key;
  float distance = 0;
  bool operator==(const VectorHit&) const = default;
};

using NodeDistance = std::pair<std::uint32_t, float>;

struct HnswIndex {
  std::optional<std::uint64_t> entry_point;
  std::vector<std::vector<float>> vectors;                 // normalised, one per node
  std::vector<float> squared_norms;                        // per node, as the distance sums them
  std::vector<std::uint64_t> ids;                          // vector id per node
  std::vector<std::vector<std::vector<std::uint32_t>>> links;  // per node, per level
  std::vector<bool> deleted;
  std::uint64_t dimension = 0;
  std::uint64_t max_level = 0;
  std::uint64_t rng_state = kHnswSeed;

  // Scratch "visited" marks of search_layer, stamped per search so that a
  // search does not clear an array as long as the index.
  mutable std::vector<std::uint32_t> visit_marks;
  mutable std::uint32_t visit_stamp = 0;

  std::size_t size() const { return vectors.size(); }
};

HnswIndex make_hnsw_index(std::uint64_t dimension);

// Adds a node for the vector (normalised on the way in); returns its number.
std::uint64_t insert_vector(HnswIndex& index, std::span<const float> vector, std::uint64_t id);

// Flags a node so searches skip it; a number outside the index is ignored.
void mark_node_deleted(HnswIndex& index, std::uint64_t node);

// Best-first search of one level from `ep`: at most ef (node, distance)
// pairs, nearest first. Flagged nodes are returned like any other.
std::vector<NodeDistance> search_layer(const HnswIndex& index, std::span<const float> query,
                                       std::uint64_t ep, std::size_t ef, std::size_t level);

// 1 - cos over the common prefix; 2.0 when either side has no length or no norm.
float cosine_distance(std::span<const float> a, std::span<const float> b);
std::vector<float> normalize_vector(std::span<const float> v);

// Ordering of distances used by every sort here: ascending, with a NaN after
// every number (plain `<` is not a strict order once a NaN is present).
inline bool distance_less(float a, float b) { return a < b || (a == a && b != b); }

// Nearest live nodes of the whole index by exhaustive scan: (vector id,
// distance) pairs, nearest first, equal distances in node order, at most m.
std::vector<std::pair<std::uint64_t, float>> exact_scan(const HnswIndex& index,
                                                        std::span<const float> normalised_query,
                                                        std::size_t m);

// The graph search: at most m live (vector id, distance) pairs, nearest first.
std::vector<std::pair<std::uint64_t, float>> graph_search(const HnswIndex& index,
                                                          std::span<const float> normalised_query,
                                                          std::size_t m);

}  // namespace kelvra::db
