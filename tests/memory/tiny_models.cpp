/*
 * Runs the Python model generator as a child process, parses the golden.json it leaves behind, and
 * answers questions about the samples from that parsed document. The accessors walk the JSON in
 * memory, so they need a TinyModels that make_tiny_models has filled. One index selects both a
 * sample and its row in a variant's vectors.
 */
#include "tiny_models.h"

#include <fstream>
#include <iterator>

#include "memory/onnx_runtime.h"
#include "platform/os/process.h"

namespace kelvra::test {

namespace fs = std::filesystem;

namespace {

const json::Value& sample(const json::Value& golden, std::size_t i) {
  return golden.find("samples")->items.at(i);
}

std::vector<std::uint32_t> uint_list(const json::Value& list) {
  std::vector<std::uint32_t> out;
  for (const json::Value& v : list.items) out.push_back(static_cast<std::uint32_t>(v.uint_value));
  return out;
}

// The type tells which member holds the value: a component written as 0 or -1 may arrive as an
// integer, 0.5 as a float.
double number(const json::Value& v) {
  switch (v.type) {
    case json::Type::UInt: return static_cast<double>(v.uint_value);
    case json::Type::Int: return static_cast<double>(v.int_value);
    default: return v.float_value;
  }
}

}  // namespace

std::size_t TinyModels::sample_count() const { return golden.find("samples")->items.size(); }
std::string TinyModels::sample_text(std::size_t i) const { return sample(golden, i).find("text")->string_value; }
std::vector<std::uint32_t> TinyModels::sample_ids(std::size_t i) const {
  return uint_list(*sample(golden, i).find("ids"));
}
std::vector<std::uint32_t> TinyModels::sample_type_ids(std::size_t i) const {
  return uint_list(*sample(golden, i).find("type_ids"));
}
std::vector<std::uint32_t> TinyModels::sample_attention_mask(std::size_t i) const {
  return uint_list(*sample(golden, i).find("attention_mask"));
}

// An unknown variant gives an empty vector, but the index gets no such leniency and must be below
// sample_count().
std::vector<float> TinyModels::expected_vector(std::string_view variant, std::size_t i) const {
  const json::Value* v = golden.find("vectors")->find(variant);
  std::vector<float> out;
  if (!v) return out;
  for (const json::Value& x : v->items.at(i).items) out.push_back(static_cast<float>(number(x)));
  return out;
}

fs::path tokenizer_fixture() {
  return fs::path(KELVRA_EMBEDDING_SOURCE_DIR) / "tests" / "memory" / "data" / "tokenizer.json";
}

Result<TinyModels> make_tiny_models(const fs::path& out_dir, std::string_view variants) {
  platform::os::SpawnOptions options;
  // Debian's interpreter: it has the onnx and numpy modules.
  options.argv = {"/usr/bin/python3",
                  (fs::path(KELVRA_EMBEDDING_SOURCE_DIR) / "tools" / "make_tiny_embedding_model.py").string(),
                  "--tokenizer", tokenizer_fixture().string(),
                  "--out", out_dir.string(),
                  "--variants", std::string(variants)};
  auto run = platform::os::run_process(options, std::chrono::minutes(5));
  if (!run) return std::unexpected(run.error());
  // A script that ran can still have failed; its error output goes into the message to show why.
  if (!run->status.success()) return fail("model generator failed: " + run->err);
  // A file that cannot be opened leaves the text empty, so it is reported as a parse error below.
  std::ifstream in(out_dir / "golden.json", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto golden = json::parse(text);
  if (!golden) return std::unexpected(golden.error());
  // Only the path is kept, so the caller must keep the folder alive for as long as it uses
  // folder().
  return TinyModels{out_dir, std::move(*golden)};
}

void use_configured_onnx_runtime() { onnx::set_runtime_library(KELVRA_EMBEDDING_ORT_LIBRARY); }

}  // namespace kelvra::test
