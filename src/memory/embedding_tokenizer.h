#pragma once
// The embedding model's tokenizer, configured entirely by a tokenizer.json
// file of the BERT kind: normaliser, pre-tokeniser, WordPiece vocabulary,
// added and special tokens, post-processor template, and truncation and
// padding when the file sets them.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
};

class Tokenizer {
 public:
  // Builds the tokenizer a tokenizer.json text describes; an error names
  // what is wrong with it.
  static Result<Tokenizer> from_json(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // One text to its encoding. With add_special_tokens the post-processor's
  // template is applied. Invalid UTF-8 reads as U+FFFD.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens = true) const;

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra
