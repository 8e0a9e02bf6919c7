#pragma once
// Strict JSON for the records the program stores and exchanges (launch
// request, settings file). The reader keeps member order and repeated keys,
// knows each number's form and where each value ended, so that record readers
// can apply the house rules: object or field-order array, exact keys, unknown
// keys skipped, a known key twice rejected, per-key defaults, exact integer
// ranges and a nesting limit. Messages read like
// "invalid type: null, expected struct X at line 1 column 15".
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvra::json {

enum class Type : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t uint_value = 0;  // Type::UInt: a non-negative integer without fraction or exponent
  std::int64_t int_value = 0;    // Type::Int: a negative integer without fraction or exponent
  double float_value = 0;        // Type::Float: any other number
  // Type::Float: the same text read straight into 32 bits. Going through the
  // double rounds twice and can land one step off.
  float float32_value = 0;
  std::string string_value;      // Type::String, decoded UTF-8
  std::vector<Value> items;      // Type::Array
  std::vector<Member> members;   // Type::Object, in document order, repeats kept
  // Where the value's last character stands (1-based line and column),
  // the position errors about this value report.
  std::uint32_t line = 1;
  std::uint32_t column = 0;

  bool is_null() const { return type == Type::Null; }
  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

// Nesting limit: 127 levels of arrays and objects are read, a 128th is an error.
inline constexpr int kMaxDepth = 127;

// Reads exactly one JSON value surrounded by optional whitespace
// (space, tab, line feed, carriage return).
Result<Value> parse(std::string_view text);

// Byte escapes carry texts that are not UTF-8 (file names are bytes) through
// the JSON text losslessly: each byte that is not part of a well-formed
// UTF-8 sequence is written as a lone low surrogate escape \udc80..\udcff,
// which no UTF-8 text can hold, so the form is unambiguous.
struct ParseOptions {
  bool byte_escapes = false;  // a lone \udc80..\udcff reads as that byte
};
Result<Value> parse(std::string_view text, ParseOptions options);

// ---- error texts --------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
Error error_at(const Value& v, std::string_view message);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
// "invalid length 2, expected struct X with 6 elements" for an array too short.
Error invalid_length(const Value& v, std::size_t length, std::string_view expected);

// ---- typed reads ----------------------------------------------------------

Result<bool> read_bool(const Value& v);
// An integer in [0, max]; `kind` names it in messages ("u32", "u64", "u16").
Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view kind);
Result<std::int64_t> read_int(const Value& v, std::int64_t min, std::int64_t max, std::string_view kind);
Result<double> read_f64(const Value& v);
Result<float> read_f32(const Value& v);
Result<std::string> read_string(const Value& v);
// One of the given texts (exact match), or an object with exactly one member
// whose key is one of them and whose value is null. Returns its index. With
// `other`, an unknown text is no error and gives that index (a catch-all variant).
Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> variants,
                                      std::optional<std::size_t> other = std::nullopt);

// ---- records ---------------------------------------------------------------

struct RecordRules {
  // Array form: fewer values than fields leave the rest to the caller's
  // defaults (true), or are an error (false).
  bool array_may_be_short = true;
};

// Reads a record from an object (keys exact, any order, unknown keys skipped,
// a field given twice an error) or from an array of its values in field
// order (more values than fields an error). `visit` is called for every field
// present with its index into `fields`; `seen` (optional) reports which were.
// Anything else is an error naming `expected` (e.g. "struct AutoSaveSettings").
Result<void> read_record(const Value& v, std::string_view expected,
                         std::span<const std::string_view> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& visit,
                         std::vector<bool>* seen = nullptr, RecordRules rules = {});

// "missing field `name`" at the record's position.
Error missing_field(const Value& record, std::string_view field);

// ---- writing ---------------------------------------------------------------

// Appends s in double quotes: \" and \\, \b \t \n \f \r for those control
// characters, \u00XX (lower-case hex) for the other ones below 0x20; every
// other character, slash and non-ASCII included, as itself.
void write_string(std::string& out, std::string_view s, bool byte_escapes = false);
// The one number text of files and request bodies: the shortest decimal
// that reads back to the same value. Whole numbers below 1e16 are written
// plainly with ".0" (1.0, 100000000.0); larger ones, and fractions whose
// exponent form is shorter, in exponent form without padding or plus sign
// (1e20, 1e-7, 2.5e-5; but 0.7, 0.01). Not finite: "null".
std::string format_f32(float f);
std::string format_f64(double d);

// Streaming writer: compact, or pretty with two spaces per level, each member
// and element on its own line, "{}" and "[]" for empty containers.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  // A string whose bytes that are not UTF-8 go out as byte escapes.
  Writer& byte_string(std::string_view s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& uint(std::uint64_t n);
  Writer& integer(std::int64_t n);
  Writer& f32(float f);  // null when not finite
  Writer& f64(double d); // null when not finite
  // A value already in JSON form.
  Writer& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> has_items_;  // one entry per open container
  std::string out_;
};

}  // namespace kelvra::json
