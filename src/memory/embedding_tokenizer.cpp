/*
 * Turns text into the token ids, type ids and attention mask a BERT-style model takes, following a
 * tokenizer.json. Reading fills one Impl, which encoding then uses without changing it. Encoding
 * cuts out added tokens, normalizes the text between them, splits it into words and breaks those
 * into vocabulary pieces; truncation, the special-token template and padding follow in that order.
 * Problems in the JSON or the vocabulary come back as errors through Result.
 */
#include "memory/embedding_tokenizer.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/text.h"

namespace kelvra {

namespace {

#include "memory/embedding_tokenizer_unicode_tables.inc"

// ---- character classes ------------------------------------------------------

enum Cat : std::uint8_t {
  // The order is part of the logic: table bytes are cast straight to these values, and the tests
  // below compare ranges, such as everything up to Me for letters and marks, Pc to Po for
  // punctuation, and Cc onward for the rest. Moving an entry breaks them without a compile error.
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn
};

// The search finds the first run that starts after `c`, and the run before it holds `c`. This
// needs a table sorted by start whose first run begins at 0, or `it - 1` would point before the
// table.
Cat category(char32_t c) {
  if (c > 0x10FFFF) return Cn;
  auto it = std::upper_bound(std::begin(kCategoryRuns), std::end(kCategoryRuns), c,
                             [](char32_t v, const CategoryRun& r) { return v < r.start; });
  return static_cast<Cat>((it - 1)->category);
}

// The White_Space property.
bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tab and line breaks are Cc and so count here as well; a caller that wants to keep them must
// exempt them.
bool is_other(char32_t c) { return category(c) >= Cc; }

bool is_punctuation(char32_t c) {
  Cat k = category(c);
  return k >= Pc && k <= Po;
}

// Needed beside is_punctuation because Unicode files some ASCII marks, such as $, +, <, = and ~,
// under symbols, and BERT splits at those too.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Letters, marks, digits and connectors: what a word is made of when a
// token must stand as a word of its own.
bool is_word_char(char32_t c) {
  // No is left out, so a superscript two next to a token does not count as part of a word.
  Cat k = category(c);
  return k <= Me || k == Nd || k == Nl || k == Pc;
}

// Kana and Hangul lie outside these ranges, so their text is not split character by character.
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// A character missing from the table is its own lower-case form. A mapping may yield two
// characters; an `extra` of 0 means there is no second one.
void append_lowercase(std::u32string& out, char32_t c) {
  auto it = std::lower_bound(std::begin(kLowerMaps), std::end(kLowerMaps), c,
                             [](const LowerMap& m, char32_t v) { return m.from < v; });
  if (it == std::end(kLowerMaps) || it->from != c) {
    out.push_back(c);
    return;
  }
  out.push_back(it->to);
  if (it->extra) out.push_back(it->extra);
}

std::uint8_t combining_class(char32_t c) {
  auto it = std::upper_bound(std::begin(kCombiningRuns), std::end(kCombiningRuns), c,
                             [](char32_t v, const CombiningRun& r) { return v < r.first; });
  if (it == std::begin(kCombiningRuns)) return 0;
  --it;
  // The runs have gaps, so finding the last run that starts at or before `c` is not enough; its
  // end must be checked too.
  return c <= it->last ? it->ccc : 0;
}

// Appends the decomposed characters without putting marks in order; nfd does that once the whole
// string is there.
void append_decomposition(std::u32string& out, char32_t c) {
  // Hangul syllables decompose by rule.
  constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
  constexpr char32_t kVCount = 21, kTCount = 28, kSCount = 11172;
  if (c >= kSBase && c < kSBase + kSCount) {
    // U+D55C gives s = 10588: lead 10588 / 588 = 18, vowel 4 / 28 = 0, tail 10588 % 28 = 4, so
    // U+1112, U+1161 and U+11AB.
    char32_t s = c - kSBase;
    out.push_back(kLBase + s / (kVCount * kTCount));
    out.push_back(kVBase + (s % (kVCount * kTCount)) / kTCount);
    // A tail of 0 means the syllable has no final consonant; kTBase itself is one below the first
    // real tail.
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                             [](const Decomposition& d, char32_t v) { return d.cp < v; });
  if (it == std::end(kDecompositions) || it->cp != c) {
    out.push_back(c);
    return;
  }
  // Unused places in `parts` are 0. The parts are not looked up again, so each table entry has to
  // hold the full decomposition.
  for (char32_t p : it->parts)
    if (p) out.push_back(p);
}

std::u32string nfd(const std::u32string& s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) append_decomposition(out, c);
  // Canonical ordering: a stable sort of each run of combining marks.
  for (std::size_t i = 0; i < out.size();) {
    if (combining_class(out[i]) == 0) {
      ++i;
      continue;
    }
    // Marks are sorted only within a run between class 0 characters, so none moves to another base
    // letter. Classes 230, 220 become 220, 230, while marks of equal class keep their order
    // because that order carries meaning.
    std::size_t j = i;
    while (j < out.size() && combining_class(out[j]) != 0) ++j;
    std::stable_sort(out.begin() + i, out.begin() + j,
                     [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = j;
  }
  return out;
}

// Removes marks only where they are characters of their own. A precomposed é passes unchanged, so
// nfd has to run first to turn it into e and U+0301.
std::u32string strip_nonspacing_marks(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s)
    if (category(c) != Mn) out.push_back(c);
  return out;
}

// ---- configuration ------------------------------------------------------------

struct NormalizerStep {
  // One normalizing action. The flags from clean_text to lowercase count for Bert alone, and the
  // two strip sides for Strip alone; the other kinds have no settings.
  enum Kind { Bert, Lowercase, Nfd, StripAccents, Strip } kind = Bert;
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;
  bool lowercase = true;
  bool strip_left = true;
  bool strip_right = true;
};

// Both steps split at white space and drop it; Bert also makes each punctuation character a word
// of its own.
enum class PreTokenizerStep { Bert, WhitespaceSplit };

// A token matched as a whole, without going through the vocabulary pieces. When `normalized` is
// set, `content` holds the normalized form, since it is compared with normalized text.
struct AddedToken {
  std::u32string content;
  std::uint32_t id = 0;
  bool single_word = false;
  bool normalized = true;
};

// One slot of the output layout: either the place where the text's own ids go, or fixed ids to
// insert. `type_id` is given to every id the slot produces.
struct TemplatePiece {
  bool is_sequence = false;
  std::uint32_t type_id = 0;
  std::vector<std::uint32_t> ids;  // a special token's ids
};

struct Truncation {
  std::size_t max_length = 512;
  // The order must match the names in read_truncation, which casts the index of the name to this
  // type. For a single text the first two act the same.
  enum Strategy { LongestFirst, OnlyFirst, OnlySecond } strategy = LongestFirst;
  bool from_left = false;
};

struct Padding {
  std::optional<std::size_t> fixed;  // none: as long as the longest of the batch
  bool left = false;
  // Zero means the length is not rounded.
  std::size_t multiple_of = 0;
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
};

// Together with std::equal_to<>, `is_transparent` lets the vocabulary be searched with a
// string_view, so word_piece needs no new string per lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Everything read from the JSON. The lists run in file order, and the methods are const, so
// encoding does not alter it.
struct Tokenizer::Impl {
  std::vector<NormalizerStep> normalizer;
  std::vector<PreTokenizerStep> pre_tokenizer;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> vocab;
  std::string unk_token = "[UNK]";
  std::string subword_prefix = "##";
  // Counted in code points, not in UTF-8 bytes.
  std::size_t max_input_chars_per_word = 100;
  std::vector<AddedToken> raw_tokens;         // matched in the text as given
  std::vector<AddedToken> normalized_tokens;  // matched after normalisation
  // Without a template no special tokens are added, even when the caller asks for them.
  std::optional<std::vector<TemplatePiece>> single_template;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;

  std::u32string normalize(const std::u32string& s) const;
  std::vector<std::u32string> pre_tokenize(const std::u32string& s) const;
  Result<void> word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids) const;
  Result<void> tokenize_piece(const std::u32string& piece, std::vector<std::uint32_t>& ids) const;
  std::size_t special_token_count() const;
};

namespace {

// ---- normalising and splitting --------------------------------------------------

std::u32string apply_normalizer(const NormalizerStep& step, const std::u32string& in) {
  // The Bert kind does its parts in a fixed order: clean, space out ideographs, strip accents,
  // lower-case. Each part reads the result of the one before.
  std::u32string s = in;
  switch (step.kind) {
    case NormalizerStep::Bert: {
      if (step.clean_text) {
        std::u32string out;
        for (char32_t c : s) {
          // Tab and line breaks are control characters as well; they are spared here so that the
          // line below can turn them into spaces and they still separate words.
          bool control = c != U'\t' && c != U'\n' && c != U'\r' && is_other(c);
          if (c == 0 || c == 0xFFFD || control) continue;
          out.push_back(is_whitespace(c) ? U' ' : c);
        }
        s = std::move(out);
      }
      if (step.handle_chinese_chars) {
        std::u32string out;
        for (char32_t c : s) {
          if (is_cjk_ideograph(c)) {
            // The spaces make every ideograph a word of its own once the text is split. Two in a
            // row get two spaces between them, which does no harm because splitting yields no
            // empty words.
            out.push_back(U' ');
            out.push_back(c);
            out.push_back(U' ');
          } else {
            out.push_back(c);
          }
        }
        s = std::move(out);
      }
      // The text is not composed again afterwards, so Hangul syllables go on to the vocabulary as
      // separate jamo.
      if (step.strip_accents) s = strip_nonspacing_marks(nfd(s));
      if (step.lowercase) {
        std::u32string out;
        for (char32_t c : s) append_lowercase(out, c);
        s = std::move(out);
      }
      return s;
    }
    case NormalizerStep::Lowercase: {
      std::u32string out;
      for (char32_t c : s) append_lowercase(out, c);
      return out;
    }
    case NormalizerStep::Nfd:
      return nfd(s);
    case NormalizerStep::StripAccents:
      return strip_nonspacing_marks(s);
    case NormalizerStep::Strip: {
      // Strips by moving two bounds inward. The second loop stops at `b`, so text made of white
      // space alone gives an empty string.
      std::size_t b = 0, e = s.size();
      if (step.strip_left)
        while (b < e && is_whitespace(s[b])) ++b;
      if (step.strip_right)
        while (e > b && is_whitespace(s[e - 1])) --e;
      return s.substr(b, e - b);
    }
  }
  return s;
}

// With Bert, "don't stop" gives don, ', t and stop; WhitespaceSplit gives don't and stop.
std::vector<std::u32string> apply_pre_tokenizer(PreTokenizerStep step, const std::u32string& s) {
  std::vector<std::u32string> words;
  std::u32string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(std::move(cur));
    // A moved-from string may hold anything, so it is cleared before it collects the next word.
    cur.clear();
  };
  for (char32_t c : s) {
    if (is_whitespace(c)) {
      flush();
    } else if (step == PreTokenizerStep::Bert && (is_ascii_punctuation(c) || is_punctuation(c))) {
      flush();
      words.emplace_back(1, c);
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return words;
}

// A piece of the input: plain text, or an added token already matched.
struct Piece {
  // Stays empty when `token` is set; readers look at `token` first.
  std::u32string text;
  std::optional<std::uint32_t> token;
};

// The length is tested before comparing, so nothing past the end is read. An empty token never
// matches; otherwise the caller would accept it without moving forward.
bool matches_at(const std::u32string& s, std::size_t pos, const std::u32string& token) {
  return !token.empty() && pos + token.size() <= s.size() &&
         std::equal(token.begin(), token.end(), s.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Splits out the added tokens, leftmost first and the longest at a position.
std::vector<Piece> split_added_tokens(const std::u32string& s, const std::vector<AddedToken>& tokens) {
  std::vector<Piece> pieces;
  if (tokens.empty()) {
    pieces.push_back({s, std::nullopt});
    return pieces;
  }
  std::size_t text_start = 0;  // start of the plain text not yet emitted
  std::size_t pos = 0;
  while (pos < s.size()) {
    const AddedToken* best = nullptr;
    // Every token is tried at this position. With equal lengths the first in the list stays,
    // because only a longer one replaces it.
    for (const AddedToken& t : tokens)
      if (matches_at(s, pos, t.content) && (!best || t.content.size() > best->content.size())) best = &t;
    if (best) {
      std::size_t start = pos, stop = pos + best->content.size();
      // A token that must stand alone is dropped when a word character touches it: "cat" is
      // refused in "cats" and accepted in "cat.". A shorter match at the same position is not
      // tried then.
      bool accepted = true;
      if (best->single_word) {
        bool word_before = start > 0 && is_word_char(s[start - 1]);
        bool word_after = stop < s.size() && is_word_char(s[stop]);
        accepted = !word_before && !word_after;
      }
      if (accepted) {
        // Plain text before the token goes out first to keep the order of the input. For "ab[X]c"
        // with token "[X]" the pieces are "ab", the token and "c".
        if (start > text_start) pieces.push_back({s.substr(text_start, start - text_start), std::nullopt});
        pieces.push_back({{}, best->id});
        text_start = pos = stop;
        continue;
      }
    }
    // The character skipped here is not lost: it stays in the span from text_start and goes out
    // with the next piece.
    ++pos;
  }
  if (text_start < s.size()) pieces.push_back({s.substr(text_start), std::nullopt});
  return pieces;
}

}  // namespace

// Steps run in the listed order, each on the result of the last, so Lowercase before or after
// StripAccents can matter. Without steps the text is returned unchanged.
std::u32string Tokenizer::Impl::normalize(const std::u32string& s) const {
  std::u32string out = s;
  for (const NormalizerStep& step : normalizer) out = apply_normalizer(step, out);
  return out;
}

// Starts with the whole text as one word and lets each step split the words left by the one
// before.
std::vector<std::u32string> Tokenizer::Impl::pre_tokenize(const std::u32string& s) const {
  std::vector<std::u32string> words{s};
  for (PreTokenizerStep step : pre_tokenizer) {
    std::vector<std::u32string> next;
    for (const std::u32string& w : words)
      for (std::u32string& part : apply_pre_tokenizer(step, w)) next.push_back(std::move(part));
    words = std::move(next);
  }
  // With no steps the starting list would hold one empty word for an empty text; with steps,
  // splitting has already removed it.
  if (pre_tokenizer.empty() && s.empty()) words.clear();
  return words;
}

// Takes the longest vocabulary entry at the front, then goes on behind it with the prefix added.
// With "play" and "##ing" in the vocabulary, "playing" first shrinks to "play" and then finds
// "##ing". If any part finds nothing, the whole word becomes the unknown token.
Result<void> Tokenizer::Impl::word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids) const {
  // Adds the unknown token's id; the only failure is a vocabulary that lacks that token.
  auto unknown = [&]() -> Result<void> {
    auto it = vocab.find(unk_token);
    if (it == vocab.end()) return fail("WordPiece error: Missing " + unk_token + " token from the vocabulary");
    ids.push_back(it->second);
    return {};
  };
  if (word.size() > max_input_chars_per_word) return unknown();
  const std::string bytes = chars_to_string(word);
  // Pieces are collected apart from `ids`, so a word that fails halfway leaves none of them
  // behind, only the unknown token.
  std::vector<std::uint32_t> parts;
  std::string candidate;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.size();
    std::optional<std::uint32_t> found;
    while (start < end) {
      candidate.clear();
      if (start > 0) candidate = subword_prefix;
      candidate.append(bytes, start, end - start);
      if (auto it = vocab.find(std::string_view(candidate)); it != vocab.end()) {
        found = it->second;
        break;
      }
      // Steps back to the start of the last character, so a candidate never ends inside a UTF-8
      // sequence. When `end` reaches `start`, nothing was found.
      end = utf8_char_start(bytes, end - 1);
    }
    if (!found) return unknown();
    parts.push_back(*found);
    start = end;
  }
  ids.insert(ids.end(), parts.begin(), parts.end());
  return {};
}

// Handles text between raw tokens: normalizes it, cuts out the tokens that match normalized text,
// then splits and looks up the rest. Ids are appended, so the caller's earlier ones stay in front;
// on an error `ids` may be partly filled.
Result<void> Tokenizer::Impl::tokenize_piece(const std::u32string& piece, std::vector<std::uint32_t>& ids) const {
  for (const Piece& p : split_added_tokens(normalize(piece), normalized_tokens)) {
    if (p.token) {
      ids.push_back(*p.token);
      continue;
    }
    for (const std::u32string& word : pre_tokenize(p.text))
      if (auto r = word_piece(word, ids); !r) return r;
  }
  return {};
}

// The number of ids the template adds around a text. Encoding takes it off the length limit so
// that the finished sequence still fits.
std::size_t Tokenizer::Impl::special_token_count() const {
  std::size_t n = 0;
  if (single_template)
    for (const TemplatePiece& p : *single_template) n += p.ids.size();
  return n;
}

// ---- encoding ------------------------------------------------------------------

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  const Impl& t = *impl_;
  std::vector<std::uint32_t> sequence;
  // Raw tokens are cut out before any normalizing, as lower-casing would otherwise turn "[SEP]"
  // into "[sep]" and it would no longer match.
  for (const Piece& p : split_added_tokens(utf8_to_chars(text), t.raw_tokens)) {
    if (p.token) {
      sequence.push_back(*p.token);
    } else if (auto r = t.tokenize_piece(p.text, sequence); !r) {
      return std::unexpected(r.error());
    }
  }

  if (t.truncation) {
    // Room for the special tokens is set aside before cutting, so the closing one survives: a
    // limit of 512 with two special tokens keeps 510 ids of text.
    std::size_t added = add_special_tokens ? t.special_token_count() : 0;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge number.
    if (added > t.truncation->max_length)
      return fail("Truncation error: Specified max length is too low to respect the various constraints");
    // Checked whatever the length, so this strategy fails even for a text that needs no cutting.
    if (t.truncation->strategy == Truncation::OnlySecond)
      return fail("Truncation error: Second sequence not provided");
    std::size_t keep = t.truncation->max_length - added;
    if (sequence.size() > keep) {
      // Cutting from the left keeps the last `keep` ids, cutting from the right the first ones.
      if (t.truncation->from_left)
        sequence.erase(sequence.begin(), sequence.end() - static_cast<std::ptrdiff_t>(keep));
      else
        sequence.resize(keep);
    }
  }

  Encoding e;
  // All ids go through here so that the three vectors stay equally long; run_model feeds them as
  // parallel inputs.
  auto push = [&e](std::uint32_t id, std::uint32_t type_id) {
    e.ids.push_back(id);
    e.type_ids.push_back(type_id);
    e.attention_mask.push_back(1);
  };
  if (add_special_tokens && t.single_template) {
    for (const TemplatePiece& piece : *t.single_template) {
      if (piece.is_sequence) {
        for (std::uint32_t id : sequence) push(id, piece.type_id);
      } else {
        for (std::uint32_t id : piece.ids) push(id, piece.type_id);
      }
    }
  } else {
    for (std::uint32_t id : sequence) push(id, 0);
  }

  if (t.padding) {
    // Without a fixed length the target is the sequence's own length, as there is no batch here. A
    // fixed length below it does not cut anything.
    std::size_t target = t.padding->fixed.value_or(e.ids.size());
    // Rounds up: 13 with a multiple of 8 has remainder 5 and grows by 3 to 16. The test for 0 also
    // keeps the modulo from dividing by zero.
    if (std::size_t m = t.padding->multiple_of; m > 0 && target % m != 0) target += m - target % m;
    if (target > e.ids.size()) {
      std::size_t n = target - e.ids.size();
      // Looks the position up in the given vector at each insert, because an iterator belongs to
      // one vector and goes stale when that grows.
      auto at = [&](std::vector<std::uint32_t>& v) { return t.padding->left ? v.begin() : v.end(); };
      e.ids.insert(at(e.ids), n, t.padding->pad_id);
      e.type_ids.insert(at(e.type_ids), n, t.padding->pad_type_id);
      // Padding gets mask 0, which tells the model to ignore those positions.
      e.attention_mask.insert(at(e.attention_mask), n, 0);
    }
  }
  return e;
}

// ---- reading tokenizer.json ----------------------------------------------------------

namespace {

using json::Value;

// Treats a null member like a missing one, so callers fall back to the default. Where a null
// should be a type error instead, the code calls `find` directly.
const Value* member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v && !v->is_null() ? v : nullptr;
}

Result<const Value*> require_object(const Value& v, std::string_view expected) {
  if (v.type != json::Type::Object) return std::unexpected(json::invalid_type(v, expected));
  return &v;
}

// Reads the "type" name that selects which variant an object describes; a value that is not an
// object is reported with the `expected` text.
Result<std::string> type_tag(const Value& v, std::string_view expected) {
  if (auto r = require_object(v, expected); !r) return std::unexpected(r.error());
  const Value* tag = v.find("type");
  if (!tag) return std::unexpected(json::missing_field(v, "type"));
  return json::read_string(*tag);
}

// Absent or null gives the fallback, while a value of another type is an error and not silently
// replaced.
Result<bool> read_flag(const Value& object, std::string_view key, bool fallback) {
  const Value* v = member(object, key);
  if (!v) return fallback;
  return json::read_bool(*v);
}

// The limit passed to read_uint makes the cast below lossless.
Result<std::uint32_t> read_u32(const Value& v) {
  auto n = json::read_uint(v, UINT32_MAX, "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

Error unknown_variant(const Value& v, std::string_view got, std::string_view expected) {
  return json::error_at(v, "unknown variant `" + std::string(got) + "`, expected " + std::string(expected));
}

// Appends the steps of `v` to `out`. A Sequence adds no step of its own: the function calls itself
// for each entry, so nested lists end up as one flat list in reading order.
Result<void> read_normalizer(const Value& v, std::vector<NormalizerStep>& out) {
  auto tag = type_tag(v, "struct Normalizer");
  if (!tag) return std::unexpected(tag.error());
  NormalizerStep step;
  if (*tag == "Sequence") {
    const Value* list = member(v, "normalizers");
    if (!list) return std::unexpected(json::missing_field(v, "normalizers"));
    if (list->type != json::Type::Array) return std::unexpected(json::invalid_type(*list, "a sequence"));
    for (const Value& item : list->items)
      if (auto r = read_normalizer(item, out); !r) return r;
    return {};
  }
  if (*tag == "BertNormalizer") {
    step.kind = NormalizerStep::Bert;
    auto clean = read_flag(v, "clean_text", true);
    auto chinese = read_flag(v, "handle_chinese_chars", true);
    auto lower = read_flag(v, "lowercase", true);
    // When several flags are bad, the first in reading order is reported. The check also has to
    // come before `*lower` serves as a default below.
    if (!clean || !chinese || !lower)
      return std::unexpected((!clean ? clean : !chinese ? chinese : lower).error());
    // Accents follow the lower-casing unless the file says otherwise.
    auto strip = read_flag(v, "strip_accents", *lower);
    if (!strip) return std::unexpected(strip.error());
    step.clean_text = *clean;
    step.handle_chinese_chars = *chinese;
    step.lowercase = *lower;
    step.strip_accents = *strip;
  } else if (*tag == "Lowercase") {
    step.kind = NormalizerStep::Lowercase;
  } else if (*tag == "NFD") {
    step.kind = NormalizerStep::Nfd;
  } else if (*tag == "StripAccents") {
    step.kind = NormalizerStep::StripAccents;
  } else if (*tag == "Strip") {
    step.kind = NormalizerStep::Strip;
    auto l = read_flag(v, "strip_left", true);
    auto r = read_flag(v, "strip_right", true);
    if (!l || !r) return std::unexpected((!l ? l : r).error());
    step.strip_left = *l;
    step.strip_right = *r;
  } else {
    return std::unexpected(unknown_variant(v, *tag, "`BertNormalizer`, `Lowercase`, `NFD`, `StripAccents`, `Strip` or `Sequence`"));
  }
  out.push_back(step);
  return {};
}

// Flattens nested Sequences into `out` in the same way as read_normalizer.
Result<void> read_pre_tokenizer(const Value& v, std::vector<PreTokenizerStep>& out) {
  auto tag = type_tag(v, "struct PreTokenizer");
  if (!tag) return std::unexpected(tag.error());
  if (*tag == "Sequence") {
    const Value* list = member(v, "pretokenizers");
    if (!list) return std::unexpected(json::missing_field(v, "pretokenizers"));
    if (list->type != json::Type::Array) return std::unexpected(json::invalid_type(*list, "a sequence"));
    for (const Value& item : list->items)
      if (auto r = read_pre_tokenizer(item, out); !r) return r;
    return {};
  }
  if (*tag == "BertPreTokenizer") {
    out.push_back(PreTokenizerStep::Bert);
  } else if (*tag == "WhitespaceSplit") {
    out.push_back(PreTokenizerStep::WhitespaceSplit);
  } else {
    return std::unexpected(unknown_variant(v, *tag, "`BertPreTokenizer`, `WhitespaceSplit` or `Sequence`"));
  }
  return {};
}

// Fills the vocabulary and the WordPiece settings. "type" may be missing, but a different type is
// refused; settings that are absent keep the defaults of Impl.
Result<void> read_model(const Value& v, Tokenizer::Impl& t) {
  if (auto r = require_object(v, "struct WordPiece"); !r) return std::unexpected(r.error());
  if (const Value* tag = member(v, "type")) {
    auto name = json::read_string(*tag);
    if (!name) return std::unexpected(name.error());
    if (*name != "WordPiece") return std::unexpected(unknown_variant(*tag, *name, "`WordPiece`"));
  }
  const Value* vocab = member(v, "vocab");
  if (!vocab) return std::unexpected(json::missing_field(v, "vocab"));
  if (vocab->type != json::Type::Object) return std::unexpected(json::invalid_type(*vocab, "a map"));
  t.vocab.reserve(vocab->members.size());
  for (const auto& [token, id] : vocab->members) {
    auto n = read_u32(id);
    if (!n) return std::unexpected(n.error());
    // Assigning rather than inserting lets the later entry win if a token comes up twice.
    t.vocab.insert_or_assign(token, *n);
  }
  if (const Value* unk = member(v, "unk_token")) {
    auto s = json::read_string(*unk);
    if (!s) return std::unexpected(s.error());
    t.unk_token = *s;
  }
  if (const Value* prefix = member(v, "continuing_subword_prefix")) {
    auto s = json::read_string(*prefix);
    if (!s) return std::unexpected(s.error());
    t.subword_prefix = *s;
  }
  if (const Value* max = member(v, "max_input_chars_per_word")) {
    auto n = json::read_uint(*max, SIZE_MAX, "usize");
    if (!n) return std::unexpected(n.error());
    t.max_input_chars_per_word = static_cast<std::size_t>(*n);
  }
  return {};
}

// Sorts the tokens into the raw and the normalized list. It calls `t.normalize`, so the normalizer
// must have been read before; otherwise the stored contents would not match normalized text.
Result<void> read_added_tokens(const Value& v, Tokenizer::Impl& t) {
  if (v.type != json::Type::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  for (const Value& item : v.items) {
    if (auto r = require_object(item, "struct AddedToken"); !r) return std::unexpected(r.error());
    AddedToken token;
    const Value* id = item.find("id");
    const Value* content = item.find("content");
    if (!id) return std::unexpected(json::missing_field(item, "id"));
    if (!content) return std::unexpected(json::missing_field(item, "content"));
    auto n = read_u32(*id);
    if (!n) return std::unexpected(n.error());
    auto text = json::read_string(*content);
    if (!text) return std::unexpected(text.error());
    token.id = *n;
    token.content = utf8_to_chars(*text);
    auto single = read_flag(item, "single_word", false);
    auto normalized = read_flag(item, "normalized", true);
    for (auto* r : {&single, &normalized})
      if (!*r) return std::unexpected(r->error());
    token.single_word = *single;
    token.normalized = *normalized;
    // Tokens matched after normalisation are normalised the same way.
    if (token.normalized) token.content = t.normalize(token.content);
    // Content may be empty in the file or become empty through normalizing, for instance when it
    // is only white space and a Strip step runs.
    if (token.content.empty()) continue;
    (token.normalized ? t.normalized_tokens : t.raw_tokens).push_back(std::move(token));
  }
  return {};
}

// Looks up the ids behind a special token's name. One name may stand for several ids, and all go
// into the output. `where` is the place in the JSON that a missing name is reported at.
Result<std::vector<std::uint32_t>> special_token_ids(const Value& specials, const std::string& name,
                                                     const Value& where) {
  const Value* entry = specials.find(name);
  if (!entry) return std::unexpected(json::error_at(where, "Missing SpecialToken(s) with id(s) `" + name + "`"));
  if (auto r = require_object(*entry, "struct SpecialToken"); !r) return std::unexpected(r.error());
  const Value* ids = entry->find("ids");
  if (!ids) return std::unexpected(json::missing_field(*entry, "ids"));
  if (ids->type != json::Type::Array) return std::unexpected(json::invalid_type(*ids, "a sequence"));
  std::vector<std::uint32_t> out;
  for (const Value& id : ids->items) {
    auto n = read_u32(id);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

// Turns either processor form into the same list of template pieces, so encoding needs no case for
// them. The list is stored only after all of it has been read without error.
Result<void> read_post_processor(const Value& v, Tokenizer::Impl& t) {
  auto tag = type_tag(v, "struct PostProcessor");
  if (!tag) return std::unexpected(tag.error());
  std::vector<TemplatePiece> pieces;
  if (*tag == "TemplateProcessing") {
    const Value* single = member(v, "single");
    if (!single) return std::unexpected(json::missing_field(v, "single"));
    if (single->type != json::Type::Array) return std::unexpected(json::invalid_type(*single, "a sequence"));
    const Value* specials = member(v, "special_tokens");
    if (specials && specials->type != json::Type::Object)
      return std::unexpected(json::invalid_type(*specials, "a map"));
    for (const Value& item : single->items) {
      // Each entry is an object with one member whose key names the kind, such as {"SpecialToken":
      // {"id": "[CLS]", "type_id": 0}}.
      if (item.type != json::Type::Object || item.members.size() != 1)
        return std::unexpected(json::invalid_type(item, "enum Piece"));
      const auto& [kind, body] = item.members.front();
      if (auto r = require_object(body, "struct Piece"); !r) return std::unexpected(r.error());
      const Value* id = body.find("id");
      if (!id) return std::unexpected(json::missing_field(body, "id"));
      auto name = json::read_string(*id);
      if (!name) return std::unexpected(name.error());
      TemplatePiece piece;
      if (const Value* type_id = member(body, "type_id")) {
        auto n = read_u32(*type_id);
        if (!n) return std::unexpected(n.error());
        piece.type_id = *n;
      }
      if (kind == "Sequence") {
        if (*name != "A") return std::unexpected(json::error_at(*id, "a single-sequence template can only hold `A`"));
        piece.is_sequence = true;
      } else if (kind == "SpecialToken") {
        // Stands in for an absent "special_tokens" map, so that a template naming a token gets the
        // usual missing-token error and one without special tokens still loads.
        static const Value kNoSpecials{.type = json::Type::Object};
        auto ids = special_token_ids(specials ? *specials : kNoSpecials, *name, *id);
        if (!ids) return std::unexpected(ids.error());
        piece.ids = std::move(*ids);
      } else {
        return std::unexpected(unknown_variant(item, kind, "`Sequence` or `SpecialToken`"));
      }
      pieces.push_back(std::move(piece));
    }
  } else if (*tag == "BertProcessing") {
    // "cls": ["[CLS]", 101], "sep": ["[SEP]", 102]
    auto pair_id = [&](std::string_view key) -> Result<std::uint32_t> {
      const Value* p = member(v, key);
      if (!p) return std::unexpected(json::missing_field(v, key));
      if (p->type != json::Type::Array || p->items.size() != 2)
        return std::unexpected(json::invalid_type(*p, "a tuple of 2 elements"));
      // Only the id is used; the token text in the first place is not checked.
      return read_u32(p->items[1]);
    };
    auto cls = pair_id("cls");
    if (!cls) return std::unexpected(cls.error());
    auto sep = pair_id("sep");
    if (!sep) return std::unexpected(sep.error());
    // Gives the layout cls, text, sep, all with type id 0. A text of ids 7 and 8 with the pair 101
    // and 102 becomes 101, 7, 8, 102.
    pieces.push_back({false, 0, {*cls}});
    pieces.push_back({true, 0, {}});
    pieces.push_back({false, 0, {*sep}});
  } else {
    return std::unexpected(unknown_variant(v, *tag, "`TemplateProcessing` or `BertProcessing`"));
  }
  t.single_template = std::move(pieces);
  return {};
}

// Starts from the defaults in Truncation and replaces what the file gives. Setting `t.truncation`
// is what turns cutting on, so even an empty object limits sequences to 512.
Result<void> read_truncation(const Value& v, Tokenizer::Impl& t) {
  if (auto r = require_object(v, "struct TruncationParams"); !r) return std::unexpected(r.error());
  Truncation tr;
  if (const Value* max = member(v, "max_length")) {
    auto n = json::read_uint(*max, SIZE_MAX, "usize");
    if (!n) return std::unexpected(n.error());
    tr.max_length = static_cast<std::size_t>(*n);
  }
  if (const Value* s = member(v, "strategy")) {
    static constexpr std::string_view kStrategies[] = {"LongestFirst", "OnlyFirst", "OnlySecond"};
    auto i = json::read_unit_variant(*s, kStrategies);
    if (!i) return std::unexpected(i.error());
    // The index is cast to the enum, so kStrategies has to list the names in the enum's order.
    tr.strategy = static_cast<Truncation::Strategy>(*i);
  }
  if (const Value* d = member(v, "direction")) {
    static constexpr std::string_view kDirections[] = {"Right", "Left"};
    auto i = json::read_unit_variant(*d, kDirections);
    if (!i) return std::unexpected(i.error());
    tr.from_left = *i == 1;
  }
  t.truncation = tr;
  return {};
}

Result<void> read_padding(const Value& v, Tokenizer::Impl& t) {
  if (auto r = require_object(v, "struct PaddingParams"); !r) return std::unexpected(r.error());
  Padding p;
  if (const Value* s = member(v, "strategy")) {
    // The strategy comes in two shapes: an object such as {"Fixed": 128} or the plain name
    // "BatchLongest".
    if (s->type == json::Type::Object && s->members.size() == 1 && s->members.front().first == "Fixed") {
      auto n = json::read_uint(s->members.front().second, SIZE_MAX, "usize");
      if (!n) return std::unexpected(n.error());
      p.fixed = static_cast<std::size_t>(*n);
    } else {
      static constexpr std::string_view kStrategies[] = {"BatchLongest"};
      // Read only to refuse other names; `fixed` staying empty already means the batch's own
      // length.
      auto i = json::read_unit_variant(*s, kStrategies);
      if (!i) return std::unexpected(i.error());
    }
  }
  if (const Value* d = member(v, "direction")) {
    static constexpr std::string_view kDirections[] = {"Right", "Left"};
    auto i = json::read_unit_variant(*d, kDirections);
    if (!i) return std::unexpected(i.error());
    p.left = *i == 1;
  }
  if (const Value* m = member(v, "pad_to_multiple_of")) {
    auto n = json::read_uint(*m, SIZE_MAX, "usize");
    if (!n) return std::unexpected(n.error());
    p.multiple_of = static_cast<std::size_t>(*n);
  }
  // Pairs each key with the address of its field so that one body reads both; an absent key leaves
  // the field at 0.
  for (auto [key, field] : {std::pair{"pad_id", &p.pad_id}, std::pair{"pad_type_id", &p.pad_type_id}}) {
    if (const Value* n = member(v, key)) {
      auto id = read_u32(*n);
      if (!id) return std::unexpected(id.error());
      *field = *id;
    }
  }
  t.padding = p;
  return {};
}

}  // namespace

// Builds the tokenizer section by section and stops at the first error, so no half-filled one gets
// out. Only "model" is required. The normalizer has to be read before the added tokens, whose
// contents pass through it.
Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
  auto doc = json::parse(json_text);
  if (!doc) return std::unexpected(doc.error());
  const Value& root = *doc;
  if (auto r = require_object(root, "struct Tokenizer"); !r) return std::unexpected(r.error());
  auto impl = std::make_unique<Impl>();
  // Uses `find` so that a null model reaches read_model and is reported as a wrong type, not as a
  // missing field.
  const Value* model = root.find("model");
  if (!model) return std::unexpected(json::missing_field(root, "model"));
  if (auto r = read_model(*model, *impl); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "normalizer"))
    if (auto r = read_normalizer(*v, impl->normalizer); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "pre_tokenizer"))
    if (auto r = read_pre_tokenizer(*v, impl->pre_tokenizer); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "added_tokens"))
    if (auto r = read_added_tokens(*v, *impl); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "post_processor"))
    if (auto r = read_post_processor(*v, *impl); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "truncation"))
    if (auto r = read_truncation(*v, *impl); !r) return std::unexpected(r.error());
  if (const Value* v = member(root, "padding"))
    if (auto r = read_padding(*v, *impl); !r) return std::unexpected(r.error());
  return Tokenizer(std::move(impl));
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined in this file because Impl is complete only here, and
// deleting through unique_ptr needs the full type. A moved-from tokenizer has no Impl and must not
// encode.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

}  // namespace kelvra
