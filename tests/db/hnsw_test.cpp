/*
 * Tests the vector index on its own and then through the database's search_vectors. The first part
 * covers the distance function, repeatable graph building and how often the graph finds a stored
 * point. The second stores records in a temporary database of dimension 16 and looks at order,
 * replacement, deletion and filtering by meta. Small indexes are scanned exactly and larger ones
 * searched through the graph, which can miss results, so several tests set the node count on
 * purpose and the graph cases allow for gaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "db/hnsw.h"
#include "db/memory_db.h"
#include "support/test_support.h"

using namespace kelvra;
using namespace kelvra::db;

namespace {

// The seeds are fixed, so runs repeat. The standard does not fix how normal_distribution produces
// its values, though, so another standard library may yield other vectors from the same seed.
std::vector<float> random_vector(std::mt19937& rng, std::size_t dim) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::vector<float> v(dim);
  for (auto& x : v) x = n(rng);
  return v;
}

// A store of a small dimension, so index tests stay quick.
struct SmallStore {
  static constexpr std::size_t kDim = 16;
  // Declared before the database, so the folder is destroyed after it.
  test::TempDir tmp;
  MemoryDb db;
  SmallStore() {
    auto opened = open_memory_db(tmp.path() / "kelvra_memory.kvdb", kDim);
    EXPECT_TRUE(opened);
    db = std::move(*opened);
  }
  void put(std::uint8_t kind, const std::string& key, std::vector<float> v, const std::string& meta = "") {
    // A failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(put_record(db, kind, key, meta, "{}", std::move(v)));
  }
};

std::vector<std::string> keys_of(const std::vector<VectorHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.key);
  return out;
}

}  // namespace

TEST(VectorMath, CosineDistanceAndNormalisation) {
  // a has length 5, b points the same way, and c is perpendicular: 3 x -4 + 4 x 3 = 0.
  const std::vector<float> a{3, 4}, b{6, 8}, c{-4, 3}, zero{0, 0};
  EXPECT_NEAR(cosine_distance(a, b), 0.0f, 1e-6);
  EXPECT_NEAR(cosine_distance(a, c), 1.0f, 1e-6);
  EXPECT_NEAR(cosine_distance(a, std::vector<float>{-3, -4}), 2.0f, 1e-6);
  // A zero or empty vector has no direction, so the distance is fixed at 2, the same as for
  // opposite vectors.
  EXPECT_EQ(cosine_distance(a, zero), 2.0f);
  EXPECT_EQ(cosine_distance(zero, zero), 2.0f);
  EXPECT_EQ(cosine_distance({}, a), 2.0f);
  // Only the common prefix counts.
  EXPECT_NEAR(cosine_distance(std::vector<float>{1, 0, 5}, std::vector<float>{1, 0}), 0.0f, 1e-6);
  const auto n = normalize_vector(a);
  EXPECT_NEAR(n[0], 0.6f, 1e-6);
  EXPECT_NEAR(n[1], 0.8f, 1e-6);
  EXPECT_EQ(normalize_vector(zero), zero);
}

TEST(Hnsw, IdenticalInsertSequencesBuildIdenticalGraphs) {
  std::mt19937 rng(42);
  std::vector<std::vector<float>> data;
  for (int i = 0; i < 600; ++i) data.push_back(random_vector(rng, 16));
  HnswIndex a = make_hnsw_index(16), b = make_hnsw_index(16);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The return value is the node's position, counted from 0, not the number passed as the third
    // argument.
    EXPECT_EQ(insert_vector(a, data[i], 100 + i), i);
    insert_vector(b, data[i], 100 + i);
  }
  // The links can match only if the choice of levels is repeatable and does not depend on the run
  // or on the other index.
  EXPECT_EQ(a.links, b.links);
  EXPECT_EQ(a.entry_point, b.entry_point);
  EXPECT_EQ(a.max_level, b.max_level);
  // Makes sure that the data reached an upper level, so that the comparison covers more than level
  // 0.
  EXPECT_GT(a.max_level, 0u);
  // Lists stay within their limits and name existing nodes.
  for (const auto& node : a.links)
    for (std::size_t l = 0; l < node.size(); ++l) {
      EXPECT_LE(node[l].size(), l == 0 ? kHnswMaxLinksLevel0 : kHnswMaxLinks);
      for (auto e : node[l]) EXPECT_LT(e, a.size());
    }
}

TEST(Hnsw, GraphFindsTheExactNearestOfStoredPoints) {
  std::mt19937 rng(5);
  HnswIndex index = make_hnsw_index(16);
  std::vector<std::vector<float>> data;
  for (int i = 0; i < 3000; ++i) {
    data.push_back(random_vector(rng, 16));
    insert_vector(index, data.back(), i);
  }
  int found = 0;
  // Steps of 37 from 0 to 2997 make 82 queries. The search is approximate, so up to four may miss
  // their own point.
  for (int i = 0; i < 3000; i += 37) {
    auto hits = graph_search(index, normalize_vector(data[i]), 5);
    ASSERT_FALSE(hits.empty());
    if (hits[0].first == static_cast<std::uint64_t>(i)) ++found;
  }
  EXPECT_GE(found, 78);  // of 82 queries
}

TEST(VectorSearch, EmptyCasesReturnNothing) {
  SmallStore s;
  EXPECT_TRUE(search_vectors(s.db, 2, std::vector<float>(16, 1.0f), 5).empty());  // no vectors yet
  // A record without a vector is accepted but must not turn up in a vector search.
  ASSERT_TRUE(put_record(s.db, 2, "novec", "", "{}", std::nullopt));
  EXPECT_TRUE(search_vectors(s.db, 2, std::vector<float>(16, 1.0f), 5).empty());
  s.put(2, "m", std::vector<float>(16, 1.0f));
  EXPECT_TRUE(search_vectors(s.db, 2, std::vector<float>(16, 1.0f), 0).empty());
  // The query is twice the stored vector. Length does not matter, so the distance is 0.
  auto hits = search_vectors(s.db, 2, std::vector<float>(16, 2.0f), 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].distance, 0.0f, 1e-6);
}

TEST(VectorSearch, ZeroVectorIsStoredUnchangedAndIsAlwaysDistanceTwo) {
  SmallStore s;
  s.put(2, "zero", std::vector<float>(16, 0.0f));
  s.put(2, "one", std::vector<float>(16, 1.0f));
  EXPECT_EQ(*get_record(s.db, 2, "zero")->vector, std::vector<float>(16, 0.0f));
  auto hits = search_vectors(s.db, 2, std::vector<float>(16, 1.0f), 5);
  ASSERT_EQ(hits.size(), 2u);
  // With its fixed distance of 2 the zero vector sorts behind the real match, but it is still
  // returned.
  EXPECT_EQ(hits[1], (VectorHit{"zero", 2.0f}));
  auto from_zero = search_vectors(s.db, 2, std::vector<float>(16, 0.0f), 5);
  ASSERT_EQ(from_zero.size(), 2u);
  EXPECT_EQ(from_zero[0].distance, 2.0f);
  EXPECT_EQ(from_zero[1].distance, 2.0f);
}

TEST(VectorSearch, EqualDistancesComeBackInInsertionOrder) {
  SmallStore s;
  std::vector<float> v(16, 0.0f);
  v[0] = 1;
  // The insertion order differs from the alphabetical one, so a tie broken by key would fail.
  for (const char* key : {"m-c", "m-a", "m-b"}) s.put(2, key, v);
  EXPECT_EQ(keys_of(search_vectors(s.db, 2, v, 3)), (std::vector<std::string>{"m-c", "m-a", "m-b"}));
}

TEST(VectorSearch, ExactScanUpTo2048NodesAndGraphFrom2049) {
  SmallStore s;
  std::mt19937 rng(9);
  // 2040 new records and 8 replacements make 2048 nodes, since a replacement adds a node instead
  // of reusing the old one. k1500 is not among those replaced.
  for (int i = 0; i < 2040; ++i) s.put(2, "k" + std::to_string(i), random_vector(rng, 16));
  // Replaced records leave flagged nodes behind; they count toward the limit.
  for (int i = 0; i < 8; ++i) s.put(2, "k" + std::to_string(i), random_vector(rng, 16));
  HnswIndex& index = s.db.indexes.at(2);
  ASSERT_EQ(index.size(), 2048u);
  // With every link cut, only an exact scan can still find the nearest.
  auto cut_links = [&] {
    for (auto& node : index.links)
      for (auto& level : node) level.clear();
  };
  cut_links();
  const auto query = *get_record(s.db, 2, "k1500")->vector;
  auto hits = search_vectors(s.db, 2, query, 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].key, "k1500");

  s.put(2, "extra", random_vector(rng, 16));  // node 2049
  // The new node was linked on insertion, so the links have to be cut again.
  cut_links();
  hits = search_vectors(s.db, 2, query, 3);
  // The graph search now only sees its entry point (none if that was replaced).
  ASSERT_LE(hits.size(), 1u);
  if (!hits.empty()) {
    EXPECT_NE(hits[0].key, "k1500");
  }
}

TEST(VectorSearch, ReplacedVectorIsNeverReturned) {
  // The two puts of target add two nodes, which gives 2 in the first round and 2102 in the second,
  // past the limit of 2048.
  for (int extra : {0, 2100}) {  // exact scan, then graph search
    SmallStore s;
    std::mt19937 rng(11);
    for (int i = 0; i < extra; ++i) s.put(2, "f" + std::to_string(i), random_vector(rng, 16));
    std::vector<float> old_v(16, 0.0f), new_v(16, 0.0f);
    old_v[3] = 1;
    new_v[4] = 1;
    s.put(2, "target", old_v);
    s.put(2, "target", new_v);
    auto hits = search_vectors(s.db, 2, old_v, 50);
    int seen = 0;
    for (const auto& h : hits) {
      if (h.key != "target") continue;
      ++seen;
      // The old and new vectors are perpendicular, so the distance must be 1. A distance of 0
      // would mean that the replaced vector was still being compared.
      EXPECT_NEAR(h.distance, cosine_distance(old_v, new_v), 1e-6);
    }
    // At most one, not exactly one, because the graph search may miss the record.
    EXPECT_LE(seen, 1);
    auto near_new = search_vectors(s.db, 2, new_v, 1);
    ASSERT_EQ(near_new.size(), 1u);
    EXPECT_EQ(near_new[0].key, "target");
    ASSERT_TRUE(delete_record(s.db, 2, "target"));
    for (const auto& h : search_vectors(s.db, 2, new_v, 50)) EXPECT_NE(h.key, "target");
  }
}

TEST(VectorSearch, MetaFilter) {
  SmallStore s;
  std::mt19937 rng(3);
  std::vector<float> q(16, 0.0f);
  q[0] = 1;
  // Small group: scanned exactly, with the stored (unnormalised) vectors.
  std::vector<float> scaled(16, 0.0f);
  // Equal parts in two directions put this vector at 45 degrees to q, hence the distance 1 -
  // 1/sqrt(2), about 0.293. The factor 5 has no effect.
  scaled[0] = 5;
  scaled[1] = 5;
  s.put(2, "a1", scaled, "convA");
  s.put(2, "b1", q, "convB");
  auto hits = search_vectors(s.db, 2, q, 5, "convA");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].key, "a1");
  EXPECT_NEAR(hits[0].distance, 1.0f - 1.0f / std::sqrt(2.0f), 1e-6);

  // A group of 5000: the graph gives 4 x k candidates, and only those of
  // the group are kept, so the nearest others crowd it out.
  for (int i = 0; i < 5000; ++i) {
    auto v = random_vector(rng, 16);
    // The first component is at most -4, so the angle to q is over 90 degrees and the distance is
    // above 1.
    v[0] = -std::fabs(v[0]) - 4;  // far from q
    s.put(2, "big" + std::to_string(i), v, "big");
  }
  for (int i = 0; i < 40; ++i) {
    auto v = q;
    // The small side component, 0.01 to 0.4, keeps these within about 0.07 of q, nearer than any
    // record in the big group.
    v[1 + i % 15] = 0.01f * static_cast<float>(i + 1);
    s.put(2, "near" + std::to_string(i), v, "other");
  }
  // With k = 5 the graph gives 20 candidates. The 40 near records can fill those places, so fewer
  // than five of the group are left after filtering, possibly none.
  hits = search_vectors(s.db, 2, q, 5, "big");
  EXPECT_LT(hits.size(), 5u);
  for (const auto& h : hits) EXPECT_TRUE(h.key.starts_with("big"));
}
