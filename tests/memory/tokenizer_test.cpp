/*
 * Checks the tokenizer against ids computed by the Python generator, then against hand-built
 * expectations for truncation, padding, word pieces, added tokens and broken files. Most
 * variations start from the fixture's JSON text, change a fragment of it and load the result with
 * Tokenizer::from_json, so the fragments must match the fixture byte for byte, spaces included.
 * Expected ids are looked up in the fixture's vocabulary or cut from an untruncated encoding,
 * which leaves few ids fixed in the code.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/embedding_tokenizer.h"
#include "base/json.h"
#include "support/test_support.h"
#include "tiny_models.h"

namespace kelvra {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using U32s = std::vector<std::uint32_t>;

std::string fixture_text() { return test::read_file(test::tokenizer_fixture()); }

// Changes the first match only, so the fragment must be long enough to hit the intended place.
// ASSERT_NE needs a void function and leaves just this helper: the test is marked failed, but the
// caller carries on with unchanged text.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// The fixture with one piece of its text replaced.
std::string fixture_with(std::string_view from, std::string_view to) {
  std::string s = fixture_text();
  replace_once(s, from, to);
  return s;
}

// With no tokenizer to return there is nothing to continue with, so a load failure ends the whole
// test program after recording the message. Tests that expect a refusal call Tokenizer::from_json
// directly.
Tokenizer tokenizer_from(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().message);
  if (!t) std::abort();
  return std::move(*t);
}

// A failed encoding is recorded here and then returned as an empty list, so callers can compare
// the result without checking it first.
U32s ids_of(const Tokenizer& t, std::string_view text) {
  auto e = t.encode(text);
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message);
  return e ? e->ids : U32s{};
}

// A token's id in the fixture's vocabulary.
std::uint32_t vocab_id(std::string_view token) {
  auto doc = json::parse(fixture_text());
  const json::Value* v = doc ? doc->find("model")->find("vocab")->find(token) : nullptr;
  // The fallback 0 is also the id of [PAD], so this check is what tells a missing token from a
  // real one.
  EXPECT_NE(v, nullptr) << token;
  return v ? static_cast<std::uint32_t>(v->uint_value) : 0;
}

// These must agree with the fixture's vocabulary, where [UNK] is 1.
constexpr std::uint32_t kUnk = 1, kCls = 2, kSep = 3;

TEST(EmbeddingTokenizer, MatchesIndependentlyComputedGoldenIds) {
  test::TempDir dir;
  auto models = test::make_tiny_models(dir.path(), "h32");
  ASSERT_TRUE(models) << models.error().message;
  // The generator was given this same fixture, so both sides work from one vocabulary and one set
  // of rules.
  Tokenizer t = tokenizer_from(fixture_text());
  for (std::size_t i = 0; i < models->sample_count(); ++i) {
    SCOPED_TRACE(i);
    auto e = t.encode(models->sample_text(i));
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_THAT(e->ids, ElementsAreArray(models->sample_ids(i)));
    EXPECT_THAT(e->type_ids, ElementsAreArray(models->sample_type_ids(i)));
    EXPECT_THAT(e->attention_mask, ElementsAreArray(models->sample_attention_mask(i)));
  }
  // The mixed sample really holds ideographs, sub-words and full-width punctuation.
  const U32s mixed = models->sample_ids(test::kMixedSample);
  EXPECT_GT(mixed.size(), 40u);
  EXPECT_EQ(mixed.front(), kCls);
  EXPECT_EQ(mixed.back(), kSep);
  // The edge sample: accents stripped, case folded, "[SEP]" in the text is
  // the special token, the emoji and an unknown word are [UNK].
  EXPECT_THAT(models->sample_ids(test::kEdgeSample),
              ::testing::IsSupersetOf({kUnk, kSep, kCls}));
  EXPECT_THAT(models->sample_ids(test::kEmptySample), ElementsAreArray({kCls, kSep}));
}

TEST(EmbeddingTokenizer, TruncationAndPaddingOnlyWhenTheFileSetsThem) {
  Tokenizer plain = tokenizer_from(fixture_text());
  const std::string text = "今天天气很好，我们去公园散步吧！hello world";
  const U32s full = ids_of(plain, text);
  // At least 13 ids leave 11 or more between [CLS] and [SEP]. The first six and the last six can
  // then share one id at most, so cutting from the wrong side shows up.
  ASSERT_GT(full.size(), 12u);
  const U32s seq(full.begin() + 1, full.end() - 1);
  // Takes its list by value, so the caller's slice stays as it was.
  auto with_cls_sep = [](U32s inner) {
    inner.insert(inner.begin(), kCls);
    inner.push_back(kSep);
    return inner;
  };

  struct Case {
    const char* name;
    const char* truncation;
    const char* padding;
    U32s ids;
    U32s mask;
  };
  // max_length counts the two template tokens as well: 8 - 2 leaves room for six ids of the text.
  const U32s first6 = with_cls_sep(U32s(seq.begin(), seq.begin() + 6));
  // Direction "Left" removes ids from the start, so the end of the text survives.
  const U32s last6 = with_cls_sep(U32s(seq.end() - 6, seq.end()));
  // Padding is applied to the already truncated 8 ids. Fixed 10 adds two zeros at the end; a
  // multiple of 5 rounds 8 up to 10 and, padding on the left, puts two zeros in front. The mask is
  // 0 exactly where padding stands. U32s(8, 1) with round brackets means eight ones, not the pair
  // 8 and 1.
  const Case cases[] = {
      {"right truncation", R"({"max_length": 8, "strategy": "LongestFirst", "stride": 0, "direction": "Right"})",
       "null", first6, U32s(8, 1)},
      {"left truncation", R"({"max_length": 8, "strategy": "OnlyFirst", "stride": 0, "direction": "Left"})",
       "null", last6, U32s(8, 1)},
      {"no cut when short enough", R"({"max_length": 512, "strategy": "LongestFirst", "stride": 0, "direction": "Right"})",
       "null", full, U32s(full.size(), 1)},
      {"fixed padding after truncation",
       R"({"max_length": 8, "strategy": "LongestFirst", "stride": 0, "direction": "Right"})",
       R"({"strategy": {"Fixed": 10}, "direction": "Right", "pad_to_multiple_of": null, "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"})",
       [&] { U32s v = first6; v.insert(v.end(), 2, 0); return v; }(), [] { U32s m(8, 1); m.insert(m.end(), 2, 0); return m; }()},
      {"left padding to a multiple",
       R"({"max_length": 8, "strategy": "LongestFirst", "stride": 0, "direction": "Right"})",
       R"({"strategy": "BatchLongest", "direction": "Left", "pad_to_multiple_of": 5, "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"})",
       [&] { U32s v = first6; v.insert(v.begin(), 2, 0); return v; }(), [] { U32s m(8, 1); m.insert(m.begin(), 2, 0); return m; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are null in the fixture, so a case that passes "null" puts the same text back
    // and leaves that feature off.
    std::string json = fixture_with("\"truncation\": null", std::string("\"truncation\": ") + c.truncation);
    replace_once(json, "\"padding\": null", std::string("\"padding\": ") + c.padding);
    Tokenizer t = tokenizer_from(json);
    auto e = t.encode(text);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_THAT(e->ids, ElementsAreArray(c.ids));
    EXPECT_THAT(e->attention_mask, ElementsAreArray(c.mask));
    EXPECT_EQ(e->type_ids.size(), c.ids.size());
  }

  // A limit below the template's own tokens cannot be met.
  Tokenizer tiny = tokenizer_from(fixture_with(
      "\"truncation\": null", R"("truncation": {"max_length": 1, "strategy": "LongestFirst", "stride": 0, "direction": "Right"})"));
  // The file itself loads; the error appears at encoding, where [CLS] and [SEP] alone already
  // exceed the limit of 1.
  auto e = tiny.encode("hello");
  ASSERT_FALSE(e);
  EXPECT_THAT(e.error().message, HasSubstr("Truncation error"));
}

TEST(EmbeddingTokenizer, WordPieceAndCleaningEdges) {
  Tokenizer t = tokenizer_from(fixture_text());
  const std::string long_word(101, 'a');
  struct Case {
    std::string text;
    U32s ids;  // without [CLS] and [SEP]
  };
  auto id = [](std::string_view token) { return vocab_id(token); };
  // Pieces are matched from the left, with "##" marking a continuation: "abbb" becomes "a" and
  // three times "##b". In "[cls]" the special token is not recognised, so punctuation splitting
  // leaves "[", "cls" and "]", and the middle word is unknown.
  const Case cases[] = {
      {"abbb", {id("a"), id("##b"), id("##b"), id("##b")}},
      {long_word, {kUnk}},                                  // longer than a word may be
      {"abd", {kUnk}},                                      // one piece missing: the whole word is unknown
      {"\xff\x01", {}},                                     // invalid byte and control character vanish
      {"hello\u3000world\u00a0", {id("hello"), id("world")}},  // ideographic and no-break spaces split
      {"[CLS][SEP]", {kCls, kSep}},                         // special tokens written in the text
      {"[cls]", {id("["), kUnk, id("]")}},                  // but only as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    U32s expected = c.ids;
    expected.insert(expected.begin(), kCls);
    expected.push_back(kSep);
    EXPECT_THAT(ids_of(t, c.text), ElementsAreArray(expected));
  }
  // Passing false leaves out the template, so neither [CLS] nor [SEP] is added.
  auto without = t.encode("hello world", false);
  ASSERT_TRUE(without);
  EXPECT_THAT(without->ids, ElementsAreArray({id("hello"), id("world")}));
}

TEST(EmbeddingTokenizer, AddedTokenOptionsAndOtherNormalisers) {
  // A normalised added token matches after lower-casing; a single-word token
  // does not match inside a longer word.
  Tokenizer t = tokenizer_from(fixture_with(
      "\"added_tokens\": [",
      R"("added_tokens": [{"id": 200, "content": "HELLO", "single_word": false, "lstrip": false, "rstrip": false, "normalized": true, "special": false},
                          {"id": 201, "content": "fox", "single_word": true, "lstrip": false, "rstrip": false, "normalized": true, "special": false},)"));
  const std::uint32_t world = vocab_id("world");
  // "HELLO" and "Hello" both become "hello" before matching, which gives 200 instead of the
  // vocabulary's own id for the word.
  EXPECT_THAT(ids_of(t, "Hello world"), ElementsAreArray({kCls, 200u, world, kSep}));
  // The "fox" inside "foxes" is passed over and the whole word ends up unknown; the separate "fox"
  // gives 201.
  EXPECT_THAT(ids_of(t, "foxes fox"), ElementsAreArray({kCls, kUnk, 201u, kSep}));

  // A sequence of simple normalisers and a plain whitespace split: no
  // ideograph splitting, no punctuation split.
  std::string json = fixture_with(
      R"("normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true})",
      R"("normalizer": {"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}, {"type": "Lowercase"}, {"type": "Strip", "strip_left": true, "strip_right": true}]})");
  replace_once(json, R"({"type": "BertPreTokenizer"})", R"({"type": "WhitespaceSplit"})");
  Tokenizer simple = tokenizer_from(json);
  Tokenizer bert = tokenizer_from(fixture_text());
  // NFD has to come first: it splits "é" into "e" and a combining accent, which StripAccents can
  // then remove. Lower-casing and the whitespace split do the rest, giving the same words as "cafe
  // naive".
  EXPECT_EQ(ids_of(simple, " Café  NAÏVE "), ids_of(bert, "cafe naive"));
  EXPECT_THAT(ids_of(simple, "今天"), ElementsAreArray({kCls, kUnk, kSep}));  // one unknown word
  // Without a punctuation split the full stop stays attached, and "fox." as one word cannot be
  // built from the vocabulary.
  EXPECT_THAT(ids_of(simple, "fox."), ElementsAreArray({kCls, kUnk, kSep}));
}

TEST(EmbeddingTokenizer, FilesThatDoNotDescribeATokenizerAreRefused) {
  // Two edits are needed: one takes [UNK] out of the vocabulary, the other names an unknown token
  // that is not there either. The name [NONE] returns in the error checked at the end.
  std::string no_unk = fixture_text();
  replace_once(no_unk, "\"[UNK]\": 1,", "");
  replace_once(no_unk, "\"unk_token\": \"[UNK]\"", "\"unk_token\": \"[NONE]\"");
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  // Each message is a fragment that must occur in the error, enough to show that the file was
  // refused for the intended reason. The replaced texts include a neighbouring key where the value
  // alone could match elsewhere.
  const Case cases[] = {
      {"not JSON", "{not json", "line 1 column"},
      {"not an object", "[]", "expected struct Tokenizer"},
      {"no model", "{\"normalizer\": null}", "missing field `model`"},
      {"other model kind", fixture_with("\"type\": \"WordPiece\", \"unk_token\"", "\"type\": \"BPE\", \"unk_token\""),
       "unknown variant `BPE`"},
      {"unknown normaliser", fixture_with("\"type\": \"BertNormalizer\"", "\"type\": \"Precompiled\""),
       "unknown variant `Precompiled`"},
      {"template names a missing token", fixture_with("\"id\": \"[CLS]\", \"type_id\": 0", "\"id\": \"[BOS]\", \"type_id\": 0"),
       "[BOS]"},
      {"vocabulary id out of range", fixture_with("\"[PAD]\": 0", "\"[PAD]\": -1"), "u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t);
    EXPECT_THAT(t.error().message, HasSubstr(c.message));
  }

  // A vocabulary without its unknown token fails only when one is needed.
  Tokenizer t = tokenizer_from(no_unk);
  // "hello" is in the vocabulary, so the missing token is never looked up; "zzz" has no matching
  // pieces and needs it.
  EXPECT_TRUE(t.encode("hello"));
  auto e = t.encode("zzz");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "WordPiece error: Missing [NONE] token from the vocabulary");
}

}  // namespace
}  // namespace kelvra
