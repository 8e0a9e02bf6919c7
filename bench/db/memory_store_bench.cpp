// Memory store: open time of a large store file, and the vector index's
// query latency and recall@5 against the exact scan; the window's side: the
// longest tick while a 100,000-message store opens on the worker, against an
// idle tick, and the close's wait for 20 conversations; the store's entry
// search (`search_entries`, a candidate pool from the graph, then the scope
// filter) against the exact answer among the entries the filter passes.
//
// Vectors are 512-d. The main data set has low intrinsic dimension (a random
// linear image of a 32-d Gaussian plus small noise), as sentence embeddings
// do; a run with uniformly random directions, the hardest case for a graph
// index, is reported beside it. Queries come from the same distribution and
// are not stored.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <chrono>
#include <thread>

#include "ai_panel/ai_panel.h"
#include "ai_panel/memory_handoff.h"
#include "db/hnsw.h"
#include "db/memory_db.h"
#include "memory/kelvra_db_store.h"
#include "memory/memory_records.h"
#include "memory/memory_worker.h"

using namespace kelvra::db;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDim = 512;

class VectorSource {
 public:
  VectorSource(bool low_rank, std::uint32_t seed) : low_rank_(low_rank), rng_(seed) {
    if (low_rank_)
      for (int c = 0; c < kLatent; ++c) basis_.push_back(gaussian(kDim, 1.0f));
  }
  std::vector<float> next() {
    if (!low_rank_) return gaussian(kDim, 1.0f);
    auto v = gaussian(kDim, kNoise);
    const auto z = gaussian(kLatent, 1.0f);
    for (int c = 0; c < kLatent; ++c)
      for (std::size_t i = 0; i < kDim; ++i) v[i] += z[c] * basis_[c][i];
    return v;
  }

 private:
  static constexpr int kLatent = 32;
  static constexpr float kNoise = 0.5f;  // about a tenth of the signal's spread per element
  std::vector<float> gaussian(std::size_t n, float sigma) {
    std::normal_distribution<float> d(0.0f, sigma);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng_);
    return v;
  }
  bool low_rank_;
  std::mt19937 rng_;
  std::vector<std::vector<float>> basis_;
};

// ---- open time ------------------------------------------------------------------

struct StoreFile {
  fs::path dir;
  fs::path file;
  std::size_t bytes = 0;
};

// 1000 conversations of 100 messages each: 100 000 message records with
// vectors plus the conversation records, written the way the store writes them.
const StoreFile& large_store() {
  static StoreFile s = [] {
    StoreFile f;
    // A plain array, so the clean-up at exit does not depend on the order
    // in which static objects are destroyed.
    static char dir[] = "/tmp/kelvra-bench-XXXXXX";
    f.dir = mkdtemp(dir);
    f.file = f.dir / "kelvra_memory.kvdb";
    std::string out = store_file_header(kDim);
    VectorSource src(true, 1);
    const std::string text(240, 'x');
    for (int c = 0; c < 1000; ++c) {
      const std::string conv = "conv-" + std::to_string(c);
      out += encode_record(1, kOpPut, "0123456789abcdef", conv,
                           R"({"id":")" + conv + R"(","title":"t","workspace_hash":"0123456789abcdef","mode":"Agent","created_at":1,"updated_at":2,"message_count":100})",
                           std::nullopt);
      for (int m = 0; m < 100; ++m) {
        const std::string id = conv + ":" + std::to_string(m);
        const std::string payload = R"({"id":")" + id + R"(","conv_id":")" + conv + R"(","msg_index":)" +
                                    std::to_string(m) + R"(,"role":"user","content":")" + text +
                                    R"(","schema_ver":1,"created_at":2})";
        const auto v = src.next();
        out += encode_record(2, kOpPut, conv, id, payload, std::span<const float>(v));
      }
    }
    FILE* fp = std::fopen(f.file.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), fp);
    std::fclose(fp);
    f.bytes = out.size();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return f;
  }();
  return s;
}

void BM_OpenStore100kMessages(benchmark::State& state) {
  const auto& s = large_store();
  for (auto _ : state) {
    auto db = open_memory_db(s.file, kDim);
    if (!db) {
      state.SkipWithError(db.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(db->records.size());
    state.counters["records"] = static_cast<double>(db->records.size());
  }
  state.counters["file_MB"] = static_cast<double>(s.bytes) / 1e6;
}

// Baseline: reading the same file and checking every record's CRC, which
// any open has to do; the rest of the open is building tables and the index.
void BM_ReadAndChecksumBaseline(benchmark::State& state) {
  const auto& s = large_store();
  for (auto _ : state) {
    std::string data(s.bytes, '\0');
    int fd = ::open(s.file.c_str(), O_RDONLY);
    std::size_t got = 0;
    while (got < data.size()) {
      ssize_t r = ::read(fd, data.data() + got, data.size() - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc32(std::string_view(data).substr(kHeaderSize)));
  }
}

// ---- query latency and recall ---------------------------------------------------

struct IndexFixture {
  HnswIndex index;
  std::vector<std::vector<float>> queries;  // normalised
};

const IndexFixture& fixture(std::size_t n, bool low_rank) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<IndexFixture>> cache;
  auto& slot = cache[{n, low_rank}];
  if (!slot) {
    slot = std::make_unique<IndexFixture>();
    slot->index = make_hnsw_index(kDim);
    VectorSource src(low_rank, 2);
    for (std::size_t i = 0; i < n; ++i) insert_vector(slot->index, src.next(), i);
    for (int q = 0; q < 200; ++q) slot->queries.push_back(normalize_vector(src.next()));
  }
  return *slot;
}

void report_recall(benchmark::State& state, const IndexFixture& f) {
  std::size_t found = 0, total = 0;
  for (const auto& q : f.queries) {
    const auto exact = exact_scan(f.index, q, 5);
    const auto graph = graph_search(f.index, q, 5);
    for (const auto& e : exact) {
      ++total;
      if (std::any_of(graph.begin(), graph.end(), [&](const auto& g) { return g.first == e.first; })) ++found;
    }
  }
  state.counters["recall_at_5"] = static_cast<double>(found) / static_cast<double>(total);
}

void BM_GraphQuery(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(graph_search(f.index, f.queries[i++ % f.queries.size()], 5));
  report_recall(state, f);
}

void BM_ExactScanQuery(benchmark::State& state) {
  const auto& f = fixture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(exact_scan(f.index, f.queries[i++ % f.queries.size()], 5));
}

// ---- search_entries: candidate pool, then filter --------------------------------

// A store of n playbook entries written as the store writes them (the
// embedding both in the payload and as the record's vector). A share of
// `pass_percent` belongs to the workspace the query filters for; the rest to
// other workspaces, so the filter rejects them.
struct EntryStore {
  fs::path dir;
  std::shared_ptr<kelvra::MemoryStore> store;
  std::vector<std::vector<float>> vectors;  // normalised
  std::vector<bool> passes;
  std::vector<std::vector<float>> queries;
  kelvra::EntryScopeFilter filter = kelvra::EntryScopeFilter::all();
};

const EntryStore& entry_store(std::size_t n, int pass_percent) {
  static std::map<std::pair<std::size_t, int>, std::unique_ptr<EntryStore>> cache;
  auto& slot = cache[{n, pass_percent}];
  if (slot) return *slot;
  slot = std::make_unique<EntryStore>();
  EntryStore& e = *slot;
  static std::vector<std::string> dirs;  // removed at exit
  char tmpl[] = "/tmp/kelvra-bench-entries-XXXXXX";
  e.dir = mkdtemp(tmpl);
  if (dirs.empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : dirs) fs::remove_all(d, ec);
    });
  dirs.push_back(e.dir.string());
  std::string out = store_file_header(kDim);
  VectorSource src(true, 3);
  for (std::size_t i = 0; i < n; ++i) {
    kelvra::PlaybookBullet b;
    b.id = "entry-" + std::to_string(i);
    b.section = "general";
    b.content = "prefer small functions and early returns " + std::to_string(i);
    b.scope = kelvra::EntryScope::Project;
    const bool pass = static_cast<int>(i % 100) < pass_percent;
    b.workspace_hash = pass ? "aaaaaaaaaaaaaaaa" : "bbbbbbbbbbbbbbbb";
    b.embedding = normalize_vector(src.next());  // as the embedding model gives them
    b.created_at = b.updated_at = 1;
    const auto payload = kelvra::serialize_playbook_bullet(b);
    out += encode_record(kelvra::kKindPlaybookBullet, kOpPut, b.section, b.id, *payload,
                         std::span<const float>(*b.embedding));
    e.vectors.push_back(normalize_vector(*b.embedding));
    e.passes.push_back(pass);
  }
  for (int q = 0; q < 100; ++q) e.queries.push_back(src.next());
  FILE* fp = std::fopen((e.dir / std::string(kStoreFileName)).c_str(), "wb");
  std::fwrite(out.data(), 1, out.size(), fp);
  std::fclose(fp);
  auto store = kelvra::open_kelvra_db_store(e.dir);
  if (!store) std::abort();
  e.store = *store;
  e.filter = pass_percent >= 100 ? kelvra::EntryScopeFilter::all()
                                 : kelvra::EntryScopeFilter::visible(false, std::string("aaaaaaaaaaaaaaaa"));
  return e;
}

// The exact five nearest among the entries the filter passes.
std::vector<std::string> exact_entries(const EntryStore& e, const std::vector<float>& query) {
  const auto q = normalize_vector(query);
  std::vector<std::pair<float, std::size_t>> scored;
  for (std::size_t i = 0; i < e.vectors.size(); ++i) {
    if (!e.passes[i]) continue;
    float dot = 0;
    for (std::size_t d = 0; d < kDim; ++d) dot += q[d] * e.vectors[i][d];
    scored.emplace_back(-dot, i);
  }
  const std::size_t k = std::min<std::size_t>(5, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end());
  std::vector<std::string> ids;
  for (std::size_t j = 0; j < k; ++j) ids.push_back("entry-" + std::to_string(scored[j].second));
  return ids;
}

// Arguments: entries, percent of them the filter passes.
void BM_SearchEntries(benchmark::State& state) {
  const auto& e = entry_store(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t i = 0;
  for (auto _ : state) {
    auto hits = e.store->search_entries(e.queries[i++ % e.queries.size()], e.filter, 5);
    if (!hits) {
      state.SkipWithError(hits.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(hits->data());
  }
  std::size_t found = 0, total = 0;
  for (const auto& q : e.queries) {
    const auto exact = exact_entries(e, q);
    const auto got = e.store->search_entries(q, e.filter, 5);
    for (const auto& id : exact) {
      ++total;
      if (got && std::any_of(got->begin(), got->end(), [&](const auto& h) { return h.first.id == id; })) ++found;
    }
  }
  state.counters["recall_at_5"] = total ? static_cast<double>(found) / static_cast<double>(total) : 0;
}

// Baseline: the exact answer from vectors already in memory (no parsing).
void BM_SearchEntriesExactBaseline(benchmark::State& state) {
  const auto& e = entry_store(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(exact_entries(e, e.queries[i++ % e.queries.size()]));
}

// ---- the window's side --------------------------------------------------------

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One window tick's memory work: taking the worker's answers. Beside its
// time, what the thread's own counters saw during it: a voluntary switch
// means the tick blocked (a lock, a channel), an involuntary one that the
// scheduler took the core away, a page fault that the kernel ran for it.
struct Tick {
  double seconds = 0;
  long blocked = 0, preempted = 0, faults = 0;
};

Tick tick_once(kelvra::AiPanel& panel) {
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  const auto t = Clock::now();
  kelvra::hand_off_conversations(panel);
  Tick tick{seconds_since(t)};
  getrusage(RUSAGE_THREAD, &after);
  tick.blocked = after.ru_nvcsw - before.ru_nvcsw;
  tick.preempted = after.ru_nivcsw - before.ru_nivcsw;
  tick.faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
  return tick;
}

// The longest tick while the store opens on the worker, as a ratio to the
// longest of as many idle ticks once it is open: near 1 means the window
// does not feel the open. As many, because the longest of a few thousand
// ticks on a busy machine is longer than the longest of a few hundred
// whatever the ticks do. The same among the ticks the scheduler did not
// interrupt tells a wait in the tick apart from a busy machine.
void BM_TickWhileStoreOpens(benchmark::State& state) {
  const auto& s = large_store();
  for (auto _ : state) {
    kelvra::AiPanel panel = kelvra::new_ai_panel(std::nullopt);
    panel.warm_data = kelvra::open_memory_store(s.dir);
    Tick longest_opening, longest_idle;
    double longest_opening_undisturbed = 0, longest_idle_undisturbed = 0;
    long blocked_ticks = 0, preempted_ticks = 0, faulting_ticks = 0;
    int opening_ticks = 0;
    while (!panel.warm_data->ready && !panel.warm_data->gone) {
      const Tick t = tick_once(panel);
      if (t.seconds > longest_opening.seconds) longest_opening = t;
      if (t.preempted == 0) longest_opening_undisturbed = std::max(longest_opening_undisturbed, t.seconds);
      blocked_ticks += t.blocked > 0;
      preempted_ticks += t.preempted > 0;
      faulting_ticks += t.faults > 0;
      ++opening_ticks;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    if (!panel.warm_data->ready) {
      state.SkipWithError("the store did not open");
      return;
    }
    for (int i = 0; i < opening_ticks; ++i) {
      const Tick t = tick_once(panel);
      if (t.seconds > longest_idle.seconds) longest_idle = t;
      if (t.preempted == 0) longest_idle_undisturbed = std::max(longest_idle_undisturbed, t.seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    state.counters["ticks_while_opening"] = opening_ticks;
    state.counters["longest_tick_us"] = longest_opening.seconds * 1e6;
    state.counters["ratio_to_idle"] = longest_idle.seconds > 0 ? longest_opening.seconds / longest_idle.seconds : 0;
    state.counters["longest_preempted"] = static_cast<double>(longest_opening.preempted);
    state.counters["undisturbed_ratio"] =
        longest_idle_undisturbed > 0 ? longest_opening_undisturbed / longest_idle_undisturbed : 0;
    state.counters["undisturbed_longest_us"] = longest_opening_undisturbed * 1e6;
    state.counters["blocked_ticks"] = static_cast<double>(blocked_ticks);
    state.counters["preempted_ticks"] = static_cast<double>(preempted_ticks);
    state.counters["faulting_ticks"] = static_cast<double>(faulting_ticks);
  }
}

// The close: one batch of 20 conversations of 10 messages, then the wait for
// the worker (embeddings without a model: the fallback vectors).
void BM_ShutdownWait20Conversations(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    char dir[] = "/tmp/kelvra-bench-close-XXXXXX";
    const fs::path folder = mkdtemp(dir);
    kelvra::AiPanel panel = kelvra::new_ai_panel(std::nullopt);
    panel.warm_data = kelvra::open_memory_store(folder);
    while (!panel.warm_data->ready && !panel.warm_data->gone) {
      kelvra::hand_off_conversations(panel);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    panel.tabs.clear();
    for (int c = 0; c < 20; ++c) {
      auto tab = kelvra::new_conversation_tab("conv-1-" + std::to_string(c), "t");
      for (int m = 0; m < 10; ++m)
        tab.messages->push_back(kelvra::make_message(m % 2 ? kelvra::MessageRole::Assistant : kelvra::MessageRole::User,
                                                     std::string(300, 'a' + static_cast<char>(m))));
      panel.tabs.push_back(std::move(tab));
    }
    kelvra::load_tab_into_panel(panel, 0);
    state.ResumeTiming();
    const auto unarchived = kelvra::archive_all_conversations(panel);
    state.PauseTiming();
    state.counters["unarchived"] = static_cast<double>(unarchived.size());
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_TickWhileStoreOpens)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ShutdownWait20Conversations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenStore100kMessages)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_ReadAndChecksumBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arguments: entries, low-rank data (1) or uniform directions (0).
BENCHMARK(BM_GraphQuery)->Args({10000, 1})->Args({50000, 1})->Args({10000, 0})->Args({50000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactScanQuery)->Args({10000, 1})->Args({50000, 1})->Args({10000, 0})->Args({50000, 0})->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_SearchEntries)->Args({10000, 100})->Args({50000, 100})->Args({10000, 50})->Args({50000, 50})
    ->Args({10000, 5})->Args({50000, 5})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchEntriesExactBaseline)->Args({10000, 100})->Args({50000, 100})->Args({10000, 50})
    ->Args({50000, 50})->Args({10000, 5})->Args({50000, 5})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
