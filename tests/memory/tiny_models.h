#pragma once
// The tiny generated embedding models shared by the embedding tests and the
// benchmark: runs tools/make_tiny_embedding_model.py with Debian's Python
// into a folder and reads back its golden data.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kelvra::test {

struct TinyModels {
  std::filesystem::path root;
  json::Value golden;

  std::filesystem::path folder(std::string_view variant) const { return root / variant; }
  std::size_t sample_count() const;
  std::string sample_text(std::size_t i) const;
  std::vector<std::uint32_t> sample_ids(std::size_t i) const;
  std::vector<std::uint32_t> sample_type_ids(std::size_t i) const;
  std::vector<std::uint32_t> sample_attention_mask(std::size_t i) const;
  // The unit vector the variant's model gives for sample i.
  std::vector<float> expected_vector(std::string_view variant, std::size_t i) const;
};

// Sample indices, in the generator's order.
inline constexpr std::size_t kMixedSample = 0, kEdgeSample = 1, kEmptySample = 2, kLongSample = 3;

// Writes the models of the comma-separated variants into out_dir.
Result<TinyModels> make_tiny_models(const std::filesystem::path& out_dir, std::string_view variants);

// The fixture tokenizer.json the models are generated with.
std::filesystem::path tokenizer_fixture();

// Points the embedding code at the runtime library this build was
// configured with.
void use_configured_onnx_runtime();

}  // namespace kelvra::test
