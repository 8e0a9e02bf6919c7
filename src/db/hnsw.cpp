/*
 * Finds the stored vectors nearest to a query by cosine distance, through a layered neighbour
 * graph or by a full scan. insert_vector stores a normalised vector, draws its top level and links
 * it from there down, with search_layer finding the neighbours; graph_search descends through the
 * same routine to level 0. The per-node arrays run in parallel and are indexed by node number,
 * while callers of the two searches get the stored ids. search_layer writes the visit marks and
 * stamp even through a const index, so two graph searches on one index must not overlap.
 */
#include "db/hnsw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvra::db {

namespace {

// Xorshift step followed by an exponential draw, so higher levels are ever rarer. The state must
// not be zero, since the shifts would keep it zero for good. The sequence depends only on
// rng_state, so equal states give equal levels.
std::size_t draw_level(HnswIndex& index) {
  std::uint64_t s = index.rng_state;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  index.rng_state = s;
  // The top 53 bits plus one keep the logarithm finite: bits of 0 give 2^-53, and the largest
  // value gives exactly 1, whose logarithm is 0 and so yields level 0.
  const double u = static_cast<double>((s >> 11) + 1) * 0x1p-53;  // in (0, 1]
  const double level = std::floor(-std::log(u) * kHnswLevelFactor);
  if (!(level > 0)) return 0;
  return std::min(static_cast<std::size_t>(level), kHnswHighestLevel);
}

// Starts a new search's visited set: a node is visited when its mark equals
// the current stamp.
void begin_visit(const HnswIndex& index) {
  // Nodes added since the last search get mark 0, which never equals a running stamp.
  if (index.visit_marks.size() < index.size()) index.visit_marks.resize(index.size(), 0);
  // Raising the stamp empties the set without touching the marks. When it wraps to 0, old marks
  // could match later stamps, so they are all cleared and counting restarts at 1.
  if (++index.visit_stamp == 0) {
    std::fill(index.visit_marks.begin(), index.visit_marks.end(), 0);
    index.visit_stamp = 1;
  }
}

bool visit(const HnswIndex& index, std::uint32_t node) {
  auto& mark = index.visit_marks[node];
  if (mark == index.visit_stamp) return false;
  mark = index.visit_stamp;
  return true;
}

// Dot product in sixteen independent lanes, reduced in one fixed order. A
// vector's sum of squares is its dot product with itself, so the squared
// norms kept per node give exactly what a full cosine computation would.
float dot_lanes(const float* a, const float* b, std::size_t n) {
  using Lanes = float __attribute__((vector_size(32)));
  Lanes s0 = {}, s1 = {};
  std::size_t i = 0;
  // For n = 35, two rounds cover elements 0 to 31 and the scalar loop below adds the last three.
  // memcpy is used because the floats need not be aligned for a vector load.
  for (; i + 16 <= n; i += 16) {
    Lanes x0, y0, x1, y1;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    s0 += x0 * y0;
    s1 += x1 * y1;
  }
  s0 += s1;
  float d = 0;
  for (int j = 0; j < 8; ++j) d += s0[j];
  for (; i < n; ++i) d += a[i] * b[i];
  return d;
}

// Takes the dot product and both squared norms. For (3, 4) against itself this is 1 - 25 / (5 * 5)
// = 0, and opposite vectors give 2. A zero or NaN norm has no direction and gets 2, the far end of
// the range, instead of a division by zero.
float combine_cosine(float dot, float aa, float bb) {
  if (!(aa > 0) || !(bb > 0)) return 2.0f;
  return 1.0f - dot / (std::sqrt(aa) * std::sqrt(bb));
}

// A query with its squared norm, compared against nodes by their kept norms.
struct PreparedQuery {
  std::span<const float> v;
  float squares;
  explicit PreparedQuery(std::span<const float> q) : v(q), squares(dot_lanes(q.data(), q.data(), q.size())) {}
};

float node_distance(const HnswIndex& index, const PreparedQuery& q, std::uint32_t node) {
  const auto& v = index.vectors[node];
  // With different lengths only the common prefix is compared, and the kept norm covers the whole
  // vector, so it cannot be used here.
  if (v.size() != q.v.size()) return cosine_distance(q.v, v);
  if (v.empty()) return 2.0f;
  return combine_cosine(dot_lanes(q.v.data(), v.data(), v.size()), q.squares, index.squared_norms[node]);
}

float node_to_node(const HnswIndex& index, std::uint32_t a, std::uint32_t b) {
  const auto& va = index.vectors[a];
  const auto& vb = index.vectors[b];
  if (va.size() != vb.size() || va.empty()) return cosine_distance(va, vb);
  return combine_cosine(dot_lanes(va.data(), vb.data(), va.size()), index.squared_norms[a], index.squared_norms[b]);
}

void prefetch_vector(const std::vector<float>& v) {
  const char* p = reinterpret_cast<const char*>(v.data());
  const std::size_t bytes = v.size() * sizeof(float);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
}

bool pair_less(const NodeDistance& a, const NodeDistance& b) {
  return distance_less(a.second, b.second);
}

// Inserts into an ascending list behind the pairs of equal distance.
void insert_ascending(std::vector<NodeDistance>& list, NodeDistance p) {
  list.insert(std::upper_bound(list.begin(), list.end(), p, pair_less), p);
}

}  // namespace

HnswIndex make_hnsw_index(std::uint64_t dimension) {
  HnswIndex index;
  index.dimension = dimension;
  return index;
}

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 2.0f;
  return combine_cosine(dot_lanes(a.data(), b.data(), n), dot_lanes(a.data(), a.data(), n),
                        dot_lanes(b.data(), b.data(), n));
}

// A zero vector is returned unchanged, which avoids dividing by zero; combine_cosine later puts it
// at distance 2 from everything.
std::vector<float> normalize_vector(std::span<const float> v) {
  std::vector<float> out(v.begin(), v.end());
  float s = 0;
  for (float x : v) s += x * x;
  if (s != 0) {
    const float norm = std::sqrt(s);
    for (float& x : out) x /= norm;
  }
  return out;
}

// Best-first search on one level: it expands the nearest open candidate and keeps the ef nearest
// nodes seen, returned nearest first. Deleted nodes are walked through and returned like others,
// so callers must filter them. The result is empty only when ep is no node or ef is 0.
std::vector<NodeDistance> search_layer(const HnswIndex& index, std::span<const float> query,
                                       std::uint64_t ep, std::size_t ef, std::size_t level) {
  if (ep >= index.size() || ef == 0) return {};
  const PreparedQuery q(query);
  begin_visit(index);
  const auto start = static_cast<std::uint32_t>(ep);
  visit(index, start);
  const float d0 = node_distance(index, q, start);
  // Candidates are kept in descending order so the nearest is taken from the back.
  std::vector<NodeDistance> candidates{{start, d0}};
  std::vector<NodeDistance> results{{start, d0}};
  std::vector<std::uint32_t> fresh;
  while (!candidates.empty()) {
    const auto [c, dc] = candidates.back();
    // The nearest open candidate is already farther than the worst of a full result list, so the
    // search ends. While the list is not full, it goes on until no candidates remain.
    if (results.size() >= ef && distance_less(results.back().second, dc)) break;
    candidates.pop_back();
    if (index.links[c].size() <= level) continue;
    // Unvisited neighbours, in list order; their vectors are fetched from
    // memory ahead of use, which is what the search mostly waits for.
    fresh.clear();
    // Marking nodes as they are collected keeps one that is reachable from several neighbours from
    // being scored or listed twice.
    for (std::uint32_t e : index.links[c][level])
      if (e < index.size() && visit(index, e)) fresh.push_back(e);
    if (!fresh.empty()) prefetch_vector(index.vectors[fresh[0]]);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (i + 1 < fresh.size()) prefetch_vector(index.vectors[fresh[i + 1]]);
      const std::uint32_t e = fresh[i];
      const float de = node_distance(index, q, e);
      if (results.size() < ef || distance_less(de, results.back().second)) {
        // Ascending order puts a new pair behind equal ones; in the reversed
        // candidate list that is in front of them.
        auto pos = std::partition_point(candidates.begin(), candidates.end(),
                                        [&](const NodeDistance& p) { return distance_less(de, p.second); });
        candidates.insert(pos, {e, de});
        insert_ascending(results, {e, de});
        // The list is ascending, so the entry dropped is the farthest; the length never stays
        // above ef.
        if (results.size() > ef) results.pop_back();
      }
    }
  }
  return results;
}

// Returns the node number, not the id passed in. The arrays must all grow together before any
// linking, because the searches below read the new node's vector and norm through them.
std::uint64_t insert_vector(HnswIndex& index, std::span<const float> vector, std::uint64_t id) {
  std::vector<float> q = normalize_vector(vector);
  const std::uint64_t n = index.size();
  const std::size_t level = draw_level(index);
  index.squared_norms.push_back(dot_lanes(q.data(), q.data(), q.size()));
  index.vectors.push_back(std::move(q));
  index.ids.push_back(id);
  index.deleted.push_back(false);
  index.links.emplace_back(level + 1);
  if (!index.entry_point) {
    index.entry_point = n;
    index.max_level = level;
    return n;
  }
  // A view into the stored vector; it stays valid because nothing is added to index.vectors after
  // this point.
  const std::span<const float> query = index.vectors[n];
  std::uint64_t ep = *index.entry_point;
  // Above the new node's own level nothing is linked; a width of 1 just moves the entry point
  // closer.
  for (std::size_t l = index.max_level; l > level; --l) {
    auto w = search_layer(index, query, ep, 1, l);
    if (!w.empty()) ep = w.front().first;
  }
  const auto node = static_cast<std::uint32_t>(n);
  // Starts at the lower of the two top levels and includes level 0. With level 3 and max_level 1
  // it links levels 1 and 0, and the node's lists for 2 and 3 stay empty.
  for (std::size_t l = std::min<std::uint64_t>(level, index.max_level) + 1; l-- > 0;) {
    auto w = search_layer(index, query, ep, kHnswInsertWidth, l);
    const std::size_t take = std::min(kHnswNeighbours, w.size());
    for (std::size_t i = 0; i < take; ++i) index.links[n][l].push_back(w[i].first);
    const std::size_t limit = l == 0 ? kHnswMaxLinksLevel0 : kHnswMaxLinks;
    for (std::size_t i = 0; i < take; ++i) {
      const std::uint32_t y = w[i].first;
      if (index.links[y].size() <= l) continue;  // cannot happen: y was reached on this level
      auto& list = index.links[y][l];
      list.push_back(node);
      if (list.size() <= limit) continue;
      std::vector<NodeDistance> scored;
      scored.reserve(list.size());
      // A full list is rescored from y's point of view and loses its farthest link. That may be
      // the new node itself, so links need not run both ways.
      for (std::uint32_t other : list) scored.emplace_back(other, node_to_node(index, y, other));
      std::stable_sort(scored.begin(), scored.end(), pair_less);
      list.clear();
      for (std::size_t k = 0; k < limit; ++k) list.push_back(scored[k].first);
    }
    // The nearest node found here is where the next lower level starts.
    if (!w.empty()) ep = w.front().first;
  }
  // Raised only after linking, so the searches above start from the old entry point and not from
  // the still unlinked node.
  if (level > index.max_level) {
    index.entry_point = n;
    index.max_level = level;
  }
  return n;
}

// Only sets a flag: the node keeps its links, so paths through it still lead to its neighbours. A
// number beyond the index is ignored.
void mark_node_deleted(HnswIndex& index, std::uint64_t node) {
  if (node < index.size()) index.deleted[node] = true;
}

std::vector<std::pair<std::uint64_t, float>> exact_scan(const HnswIndex& index,
                                                        std::span<const float> normalised_query,
                                                        std::size_t m) {
  // (distance, node) ordered by distance, then node: the nearest m in node
  // order among equals, as a stable sort of all of them would give.
  const PreparedQuery q(normalised_query);
  std::vector<NodeDistance> scored;
  scored.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i)
    if (!index.deleted[i]) scored.emplace_back(static_cast<std::uint32_t>(i), node_distance(index, q, static_cast<std::uint32_t>(i)));
  auto less = [](const NodeDistance& a, const NodeDistance& b) {
    if (distance_less(a.second, b.second)) return true;
    if (distance_less(b.second, a.second)) return false;
    // partial_sort is not stable, so ties need the node number to come out in a fixed order.
    return a.first < b.first;
  };
  const std::size_t keep = std::min(m, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), less);
  std::vector<std::pair<std::uint64_t, float>> pairs;
  pairs.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) pairs.emplace_back(index.ids[scored[i].first], scored[i].second);
  return pairs;
}

// May return fewer than m pairs, because deleted nodes take up places in the level 0 result and
// are dropped afterwards.
std::vector<std::pair<std::uint64_t, float>> graph_search(const HnswIndex& index,
                                                          std::span<const float> normalised_query,
                                                          std::size_t m) {
  std::vector<std::pair<std::uint64_t, float>> pairs;
  if (!index.entry_point || m == 0) return pairs;
  std::uint64_t ep = *index.entry_point;
  // Stops before level 0, which gets the wide search below; with a max_level of 0 the loop does
  // not run.
  for (std::size_t l = index.max_level; l >= 1; --l) {
    auto w = search_layer(index, normalised_query, ep, 1, l);
    if (!w.empty()) ep = w.front().first;
  }
  // Asking for at least twice m leaves room for deleted nodes. When doubling would overflow, the
  // width becomes SIZE_MAX, so the result list never fills and every node reachable on level 0 is
  // scored.
  const std::size_t width = m > SIZE_MAX / 2 ? SIZE_MAX : std::max(2 * m, kMinQueryWidth);
  auto w = search_layer(index, normalised_query, ep, width, 0);
  for (const auto& [node, distance] : w) {
    if (pairs.size() >= m) break;
    if (index.deleted[node]) continue;
    pairs.emplace_back(index.ids[node], distance);
  }
  return pairs;
}

}  // namespace kelvra::db
