#include "db/hnsw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvra::db {

namespace {

std::size_t draw_level(HnswIndex& index) {
  std::uint64_t s = index.rng_state;
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  index.rng_state = s;
  const double u = static_cast<double>((s >> 11) + 1) * 0x1p-53;  // in (0, 1]
  const double level = std::floor(-std::log(u) * kHnswLevelFactor);
  if (!(level > 0)) return 0;
  return std::min(static_cast<std::size_t>(level), kHnswHighestLevel);
}

// Starts a new search's visited set: a node is visited when its mark equals
// the current stamp.
void begin_visit(const HnswIndex& index) {
  if (index.visit_marks.size() < index.size()) index.visit_marks.resize(index.size(), 0);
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
  // Eight independent lanes, so the loop vectorises without reassociating
  // floating-point sums (the result is the same on every run).
  float dot[8] = {}, aa[8] = {}, bb[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const float x = a[i + j], y = b[i + j];
      dot[j] += x * y;
      aa[j] += x * x;
      bb[j] += y * y;
    }
  }
  float d = 0, sa = 0, sb = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    d += dot[j];
    sa += aa[j];
    sb += bb[j];
  }
  for (; i < n; ++i) {
    d += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  if (!(sa > 0) || !(sb > 0)) return 2.0f;
  return 1.0f - d / (std::sqrt(sa) * std::sqrt(sb));
}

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

std::vector<NodeDistance> search_layer(const HnswIndex& index, std::span<const float> query,
                                       std::uint64_t ep, std::size_t ef, std::size_t level) {
  if (ep >= index.size() || ef == 0) return {};
  begin_visit(index);
  const auto start = static_cast<std::uint32_t>(ep);
  visit(index, start);
  const float d0 = cosine_distance(query, index.vectors[start]);
  // Candidates are kept in descending order so the nearest is taken from the back.
  std::vector<NodeDistance> candidates{{start, d0}};
  std::vector<NodeDistance> results{{start, d0}};
  while (!candidates.empty()) {
    const auto [c, dc] = candidates.back();
    if (results.size() >= ef && distance_less(results.back().second, dc)) break;
    candidates.pop_back();
    if (index.links[c].size() <= level) continue;
    for (std::uint32_t e : index.links[c][level]) {
      if (e >= index.size() || !visit(index, e)) continue;
      const float de = cosine_distance(query, index.vectors[e]);
      if (results.size() < ef || distance_less(de, results.back().second)) {
        // Ascending order puts a new pair behind equal ones; in the reversed
        // candidate list that is in front of them.
        auto pos = std::partition_point(candidates.begin(), candidates.end(),
                                        [&](const NodeDistance& p) { return distance_less(de, p.second); });
        candidates.insert(pos, {e, de});
        insert_ascending(results, {e, de});
        if (results.size() > ef) results.pop_back();
      }
    }
  }
  return results;
}

std::uint64_t insert_vector(HnswIndex& index, std::span<const float> vector, std::uint64_t id) {
  std::vector<float> q = normalize_vector(vector);
  const std::uint64_t n = index.size();
  const std::size_t level = draw_level(index);
  index.vectors.push_back(std::move(q));
  index.ids.push_back(id);
  index.deleted.push_back(false);
  index.links.emplace_back(level + 1);
  if (!index.entry_point) {
    index.entry_point = n;
    index.max_level = level;
    return n;
  }
  const std::span<const float> query = index.vectors[n];
  std::uint64_t ep = *index.entry_point;
  for (std::size_t l = index.max_level; l > level; --l) {
    auto w = search_layer(index, query, ep, 1, l);
    if (!w.empty()) ep = w.front().first;
  }
  const auto node = static_cast<std::uint32_t>(n);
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
      for (std::uint32_t other : list) scored.emplace_back(other, cosine_distance(index.vectors[y], index.vectors[other]));
      std::stable_sort(scored.begin(), scored.end(), pair_less);
      list.clear();
      for (std::size_t k = 0; k < limit; ++k) list.push_back(scored[k].first);
    }
    if (!w.empty()) ep = w.front().first;
  }
  if (level > index.max_level) {
    index.entry_point = n;
    index.max_level = level;
  }
  return n;
}

void mark_node_deleted(HnswIndex& index, std::uint64_t node) {
  if (node < index.size()) index.deleted[node] = true;
}

std::vector<std::pair<std::uint64_t, float>> exact_scan(const HnswIndex& index,
                                                        std::span<const float> normalised_query,
                                                        std::size_t m) {
  std::vector<std::pair<std::uint64_t, float>> pairs;
  pairs.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i)
    if (!index.deleted[i]) pairs.emplace_back(index.ids[i], cosine_distance(normalised_query, index.vectors[i]));
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return distance_less(a.second, b.second); });
  if (pairs.size() > m) pairs.resize(m);
  return pairs;
}

std::vector<std::pair<std::uint64_t, float>> graph_search(const HnswIndex& index,
                                                          std::span<const float> normalised_query,
                                                          std::size_t m) {
  std::vector<std::pair<std::uint64_t, float>> pairs;
  if (!index.entry_point || m == 0) return pairs;
  std::uint64_t ep = *index.entry_point;
  for (std::size_t l = index.max_level; l >= 1; --l) {
    auto w = search_layer(index, normalised_query, ep, 1, l);
    if (!w.empty()) ep = w.front().first;
  }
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
