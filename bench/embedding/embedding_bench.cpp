// Embeddings per second: through the tiny generated models (hidden sizes 32
// and 384) and through the n-gram fallback, the baseline of the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "memory/embedding.h"
#include "tiny_models.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvra;

// A sentence of a chat message, and a paragraph of about 200 tokens.
const std::string kShort = "今天我们修复了编辑器的撤销历史，并在 memory store 里记录了这个 bug。";
std::string paragraph() {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "向量检索的记忆条目 recall the playbook entries for this request. ";
  return s;
}

// main fills both globals before RunSpecifiedBenchmarks, because load reads them from inside each
// model benchmark.
fs::path g_root;
test::TinyModels g_models;

// Aborts when loading fails, so a fallback result is not reported under a model's name.
void load(std::string_view variant) {
  const fs::path folder[] = {g_models.folder(variant)};
  if (!load_embedding_model_from(folder, g_root / "user")) std::abort();
}

void BM_Fallback(benchmark::State& state, std::string text) {
  // embed_text uses whichever model is loaded, so the slot is emptied first; otherwise a model
  // left there would be timed as the baseline.
  clear_embedding_model_slot_for_tests();
  for (auto _ : state) benchmark::DoNotOptimize(embed_text(text));
  state.SetItemsProcessed(state.iterations());
}

// Loading, the check and the final clearing stay outside the timed loop, so the rate covers
// embed_text alone.
void BM_Model(benchmark::State& state, std::string variant, std::string text) {
  load(variant);
  // embed_text falls back without an error, so a vector equal to the n-gram one is the sign that
  // the model was not used. After SkipWithError the loop below runs zero times, and the slot is
  // still cleared.
  if (embed_text(text) == ngram_embedding(text)) state.SkipWithError("the model did not run");
  for (auto _ : state) benchmark::DoNotOptimize(embed_text(text));
  state.SetItemsProcessed(state.iterations());
  clear_embedding_model_slot_for_tests();
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kelvra-embedding-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  test::use_configured_onnx_runtime();
  auto models = test::make_tiny_models(g_root / "models", "h32,pooler");
  if (!models) {
    std::fprintf(stderr, "%s\n", models.error().message.c_str());
    return 1;
  }
  g_models = std::move(*models);

  const std::string para = paragraph();
  benchmark::RegisterBenchmark("fallback/sentence", BM_Fallback, kShort);
  benchmark::RegisterBenchmark("fallback/paragraph", BM_Fallback, para);
  benchmark::RegisterBenchmark("tiny_h32/sentence", BM_Model, "h32", kShort);
  benchmark::RegisterBenchmark("tiny_h32/paragraph", BM_Model, "h32", para);
  // The "pooler" variant is the one reported as hidden size 384.
  benchmark::RegisterBenchmark("tiny_h384/sentence", BM_Model, "pooler", kShort);
  benchmark::RegisterBenchmark("tiny_h384/paragraph", BM_Model, "pooler", para);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With an error_code, a failed removal does not throw and the finished run still returns 0.
  fs::remove_all(g_root, ec);
  return 0;
}
