/*
 * Parses JSON text into a tree of Values, converts those into typed results, and writes JSON back
 * out. Parser descends recursively over one cursor and stamps each value with the line and column
 * where it ended. The typed readers put that stamp into their errors, so a wrong type can still be
 * located after the text is gone. The first failure ends a parse or a record read and comes back
 * as an Error. In the other direction Writer appends to a string and keeps a stack of open
 * containers, from which it places commas and indentation.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "base/text.h"

namespace kelvra::json {

// Linear search in document order. The parser keeps duplicate keys, so the first of them wins
// here. The pointer leads into this value's own members and lasts only until they change.
const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// A number's text read into 32 bits with one rounding. Beyond the float
// range it becomes an infinity or a zero of the right sign, as narrowing the
// double would give.
float read_float32(std::string_view text, double wide) {
  float f = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), f).ec == std::errc{}) return f;
  // The conversion failed on range, so the double tells which end was passed: 1e39 gives infinity,
  // -1e-60 gives -0.0.
  const float magnitude = std::fabs(wide) > 1 ? std::numeric_limits<float>::infinity() : 0.0f;
  return std::signbit(wide) ? -magnitude : magnitude;
}

// Recursive descent over s_, with pos_ at the next unread byte. Code that rejects a character
// usually steps past it first, because error columns name the last byte consumed.
class Parser {
 public:
  Parser(std::string_view text, ParseOptions options) : s_(text), options_(options) {}

  Result<Value> run() {
    skip_ws();
    Value v;
    if (auto r = parse_value(v, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (pos_ < s_.size()) {
      ++pos_;  // the offending character is reported as read
      return err("trailing characters");
    }
    return v;
  }

 private:
  std::string_view s_;
  ParseOptions options_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;

  // Position of the last consumed byte (serde_json's convention).
  std::uint32_t column() const {
    // Counts bytes, not characters. line_start_ is the offset just after the last newline, so
    // having read three bytes of a line gives column 3, and having read none gives 0.
    return static_cast<std::uint32_t>(pos_ > line_start_ ? pos_ - line_start_ : 0);
  }

  std::unexpected<Error> err(std::string_view msg) {
    return std::unexpected(Error(std::string(msg) + " at line " + std::to_string(line_) +
                                 " column " + std::to_string(column())));
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        ++pos_;
        // Lines are counted here alone. That is enough, since whitespace between tokens is the one
        // place where the grammar accepts a raw newline; inside a string it is an error.
        ++line_;
        line_start_ = pos_;
      } else {
        break;
      }
    }
  }

  // Call this after the value's last byte is consumed: the stamp is the end of the value, and for
  // a container it is the closing bracket.
  void mark_end(Value& v) {
    v.line = line_;
    v.column = column();
  }

  // Empty on success, else the error for a literal cut short or misspelt.
  std::optional<std::unexpected<Error>> eat_literal(std::string_view lit) {
    // Starts at the literal's first letter, which the caller has only peeked at. What follows is
    // not checked here: in "nullx" the null is accepted and the caller then trips over the x.
    for (char c : lit) {
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      if (s_[pos_++] != c) return err("expected ident");
    }
    return std::nullopt;
  }

  // Expects leading whitespace to be skipped already. `depth` is the number of containers around
  // this value; only arrays and objects raise it.
  Result<void> parse_value(Value& v, int depth) {
    if (pos_ >= s_.size()) return err("EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case 'n':
        if (auto e = eat_literal("null")) return *e;
        v.type = Type::Null;
        mark_end(v);
        return {};
      case 't':
        if (auto e = eat_literal("true")) return *e;
        v.type = Type::Bool;
        v.boolean = true;
        mark_end(v);
        return {};
      case 'f':
        if (auto e = eat_literal("false")) return *e;
        v.type = Type::Bool;
        v.boolean = false;
        mark_end(v);
        return {};
      case '"':
        ++pos_;
        v.type = Type::String;
        if (auto r = parse_string(v.string_value); !r) return r;
        mark_end(v);
        return {};
      case '[':
        return parse_array(v, depth + 1);
      case '{':
        return parse_object(v, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
        ++pos_;
        return err("expected value");
    }
  }

  Result<void> parse_array(Value& v, int depth) {
    ++pos_;  // '['
    // Checked before any item is read, which bounds the recursion and so the stack use. An array
    // at the top level has depth 1, and nesting of exactly kMaxDepth is still accepted.
    if (depth > kMaxDepth) return err("recursion limit exceeded");
    v.type = Type::Array;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      mark_end(v);
      return {};
    }
    for (;;) {
      skip_ws();
      Value item;
      // The item gets the depth of this array; parse_value adds one if the item is itself a
      // container.
      if (auto r = parse_value(item, depth); !r) return r;
      v.items.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return err("EOF while parsing a list");
      char c = s_[pos_++];
      if (c == ']') break;
      if (c != ',') return err("expected `,` or `]`");
      skip_ws();
      // Caught here to give a precise message; otherwise the next round would report the bracket
      // as "expected value". The bracket is not consumed, so the column is that of the byte before
      // it.
      if (pos_ < s_.size() && s_[pos_] == ']') return err("trailing comma");
    }
    mark_end(v);
    return {};
  }

  Result<void> parse_object(Value& v, int depth) {
    ++pos_;  // '{'
    if (depth > kMaxDepth) return err("recursion limit exceeded");
    v.type = Type::Object;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      mark_end(v);
      return {};
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size()) return err("EOF while parsing an object");
      if (s_[pos_] != '"') {
        ++pos_;
        return err("key must be a string");
      }
      // parse_string starts after the opening quote, so the quote is consumed here, as it is for
      // string values.
      ++pos_;
      std::string key;
      if (auto r = parse_string(key); !r) return r;
      skip_ws();
      if (pos_ >= s_.size()) return err("EOF while parsing an object");
      if (s_[pos_++] != ':') return err("expected `:`");
      skip_ws();
      Value member;
      if (auto r = parse_value(member, depth); !r) return r;
      // Appended without looking for an earlier equal key. Order and duplicates survive in the
      // tree, and read_record is the one that rejects a repeated field.
      v.members.emplace_back(std::move(key), std::move(member));
      skip_ws();
      if (pos_ >= s_.size()) return err("EOF while parsing an object");
      char c = s_[pos_++];
      if (c == '}') break;
      if (c != ',') return err("expected `,` or `}`");
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') return err("trailing comma");
    }
    mark_end(v);
    return {};
  }

  Result<unsigned> hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return err("EOF while parsing a string");
      char c = s_[pos_++];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return err("invalid escape");
      value = value * 16 + d;
    }
    return value;
  }

  // Appends the decoded text to `out` up to and including the closing quote. It does not clear
  // `out`, so callers pass an empty string.
  Result<void> parse_string(std::string& out) {
    for (;;) {
      if (pos_ >= s_.size()) return err("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) {
        ++pos_;
        return err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return err("EOF while parsing a string");
        char e = s_[pos_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            auto u = hex4();
            if (!u) return std::unexpected(u.error());
            char32_t cp = *u;
            if (options_.byte_escapes && cp >= 0xDC80 && cp <= 0xDCFF) {
              out.push_back(static_cast<char>(cp - 0xDC00));
              break;
            }
            if (cp >= 0xDC00 && cp < 0xE000) return err("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp < 0xDC00) {
              if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                if (pos_ >= s_.size()) return err("EOF while parsing a string");
                return err("lone leading surrogate in hex escape");
              }
              pos_ += 2;
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo >= 0xE000) return err("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return err("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      char32_t cp;
      // Decoded only to validate the sequence. The original bytes are then copied whole, and a
      // length of 0 is treated as ill-formed.
      std::size_t len = utf8_decode(s_, pos_, cp);
      if (len == 0) {
        ++pos_;
        return err("invalid unicode code point");
      }
      out.append(s_.substr(pos_, len));
      pos_ += len;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the grammar by hand while adding up the integer part, then picks a type: UInt for plain
  // integers, Int for negative ones that fit, Float for the rest. The caller guarantees a '-' or a
  // digit at pos_.
  Result<void> parse_number(Value& v) {
    const std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size()) return err("EOF while parsing a value");
    if (!is_digit(s_[pos_])) {
      ++pos_;
      return err("invalid number");
    }
    bool overflow = false;
    std::uint64_t significand = 0;
    if (s_[pos_] == '0') {
      ++pos_;
      // JSON allows no leading zeros, so "0" and "0.5" pass while "01" fails.
      if (pos_ < s_.size() && is_digit(s_[pos_])) {
        ++pos_;
        return err("invalid number");
      }
    } else {
      while (pos_ < s_.size() && is_digit(s_[pos_])) {
        unsigned d = s_[pos_] - '0';
        // Tests whether significand * 10 + d would exceed 64 bits without computing it.
        // 18446744073709551615 still fits; one more sets overflow, after which the significand is
        // ignored and the number is read from its text.
        if (significand > (UINT64_MAX - d) / 10) overflow = true;
        else significand = significand * 10 + d;
        ++pos_;
      }
    }
    bool is_float = overflow;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      if (!is_digit(s_[pos_])) {
        ++pos_;
        return err("invalid number");
      }
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      is_float = true;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      if (!is_digit(s_[pos_])) {
        ++pos_;
        return err("invalid number");
      }
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
      is_float = true;
    }
    if (!is_float) {
      if (!negative) {
        v.type = Type::UInt;
        v.uint_value = significand;
      } else {
        // Negates in unsigned arithmetic, where wrapping is defined. 5 becomes -5 and 2^63 becomes
        // the smallest int64, but 0 and anything above 2^63 come out non-negative and take the
        // float branch.
        std::int64_t neg = static_cast<std::int64_t>(0 - significand);
        if (neg >= 0) {  // -0 and magnitudes beyond i64 read as floats
          v.type = Type::Float;
          v.float_value = -static_cast<double>(significand);
          v.float32_value = -static_cast<float>(significand);
        } else {
          v.type = Type::Int;
          v.int_value = neg;
        }
      }
      mark_end(v);
      return {};
    }
    // strtod needs a terminated string, and s_ is a view that may run on into further text.
    std::string lexeme(s_.substr(start, pos_ - start));
    double d = std::strtod(lexeme.c_str(), nullptr);
    // 1e400 is refused because it overflows to infinity. A number too small for a double, such as
    // 1e-400, passes as zero.
    if (!std::isfinite(d)) return err("number out of range");
    v.type = Type::Float;
    v.float_value = d;
    // Kept beside the double because narrowing that later would round a second time. The value may
    // be infinite here although the double is finite.
    v.float32_value = read_float32(lexeme, d);
    mark_end(v);
    return {};
  }
};

// Float text for error messages: no exponent, and a ".0" on whole numbers so that 3.0 is not
// mistaken for an integer.
std::string float_display(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest double has 309 digits, and tiny ones need over 300
  // zeros after the point.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text, {}).run(); }
Result<Value> parse(std::string_view text, ParseOptions options) { return Parser(text, options).run(); }

// Names what was found, for the "invalid type" and "invalid value" messages. Scalars show their
// content, with strings quoted and escaped; containers show just their kind.
std::string describe(const Value& v) {
  switch (v.type) {
    case Type::Null: return "null";
    case Type::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Type::UInt: return "integer `" + std::to_string(v.uint_value) + "`";
    case Type::Int: return "integer `" + std::to_string(v.int_value) + "`";
    case Type::Float: return "floating point `" + float_display(v.float_value) + "`";
    case Type::String: {
      std::string out = "string ";
      write_string(out, v.string_value);
      return out;
    }
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

// Appends the position in the same form as the parser's own errors, so syntax and type failures
// read alike.
Error error_at(const Value& v, std::string_view message) {
  return Error(std::string(message) + " at line " + std::to_string(v.line) + " column " +
               std::to_string(v.column));
}

Error invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& v, std::string_view expected) {
  return error_at(v, "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_length(const Value& v, std::size_t length, std::string_view expected) {
  return error_at(v, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Value& v) {
  if (v.type != Type::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

// Accepts integers from 0 to max. A float is refused even when whole, so 3.0 is a type error.
Result<std::uint64_t> read_uint(const Value& v, std::uint64_t max, std::string_view kind) {
  if (v.type == Type::UInt) {
    if (v.uint_value > max) return std::unexpected(invalid_value(v, kind));
    return v.uint_value;
  }
  // The parser produces Int for negative numbers only, so this is the right kind of value but out
  // of range.
  if (v.type == Type::Int) return std::unexpected(invalid_value(v, kind));
  return std::unexpected(invalid_type(v, kind));
}

Result<std::int64_t> read_int(const Value& v, std::int64_t min, std::int64_t max,
                              std::string_view kind) {
  if (v.type == Type::UInt) {
    // `max` is converted to unsigned for the comparison and so must not be negative. `min` is not
    // consulted for UInt values; it bounds the negative ones.
    if (v.uint_value > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, kind));
    return static_cast<std::int64_t>(v.uint_value);
  }
  if (v.type == Type::Int) {
    if (v.int_value < min || v.int_value > max) return std::unexpected(invalid_value(v, kind));
    return v.int_value;
  }
  return std::unexpected(invalid_type(v, kind));
}

// Takes integers as well as floats. Integers beyond 2^53 may be rounded to the nearest double.
Result<double> read_f64(const Value& v) {
  switch (v.type) {
    case Type::UInt: return static_cast<double>(v.uint_value);
    case Type::Int: return static_cast<double>(v.int_value);
    case Type::Float: return v.float_value;
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

Result<float> read_f32(const Value& v) {
  switch (v.type) {
    case Type::UInt: return static_cast<float>(v.uint_value);
    case Type::Int: return static_cast<float>(v.int_value);
    // Uses the value rounded directly from the text, not the double narrowed.
    case Type::Float: return v.float32_value;
    default: return std::unexpected(invalid_type(v, "f32"));
  }
}

Result<std::string> read_string(const Value& v) {
  if (v.type != Type::String) return std::unexpected(invalid_type(v, "a string"));
  return v.string_value;
}

// Finds the index of a named variant, written either as "Name" or as {"Name": null}. When `other`
// is given, names not in the list map to it instead of failing.
Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> variants,
                                      std::optional<std::size_t> other) {
  auto unknown = [&](const Value& at, const std::string& name) {
    std::string msg = "unknown variant `" + name + "`, expected ";
    if (variants.size() == 1) {
      msg += "`" + std::string(variants[0]) + "`";
    } else {
      msg += "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) msg += ", ";
        msg += "`" + std::string(variants[i]) + "`";
      }
    }
    return std::unexpected(error_at(at, msg));
  };
  auto lookup = [&](const std::string& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == name) return i;
    return other;
  };
  if (v.type == Type::String) {
    if (auto i = lookup(v.string_value)) return *i;
    return unknown(v, v.string_value);
  }
  if (v.type == Type::Object && v.members.size() == 1) {
    const auto& [name, inner] = v.members[0];
    auto i = lookup(name);
    if (!i) return unknown(v, name);
    // The name is resolved first, so an unknown name is reported ahead of an unexpected payload.
    // This error carries the payload's position.
    if (!inner.is_null()) return std::unexpected(invalid_type(inner, "unit variant"));
    return *i;
  }
  // An object with no member or with several cannot name one variant.
  if (v.type == Type::Object) return std::unexpected(error_at(v, "expected value"));
  return std::unexpected(invalid_type(v, "string or map"));
}

// Accepts a record as an object matched by key or as an array matched by position, and passes
// `visit` the field index with the value. Objects are visited in document order. Absent object
// fields are not an error here: seen_out tells the caller, who can then use missing_field or a
// default.
Result<void> read_record(const Value& v, std::string_view expected,
                         std::span<const std::string_view> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& visit,
                         std::vector<bool>* seen_out, RecordRules rules) {
  std::vector<bool> seen(fields.size(), false);
  if (v.type == Type::Object) {
    for (const auto& [key, member] : v.members) {
      std::size_t idx = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key) {
          idx = i;
          break;
        }
      if (idx == fields.size()) continue;  // unknown key: skipped with its value
      // A repeat is an error even if both values agree. The first one has already been visited by
      // then.
      if (seen[idx]) return std::unexpected(error_at(member, "duplicate field `" + key + "`"));
      seen[idx] = true;
      if (auto r = visit(idx, member); !r) return r;
    }
  } else if (v.type == Type::Array) {
    // Checked before any visit, and it also keeps the index below within `seen`.
    if (v.items.size() > fields.size()) return std::unexpected(error_at(v, "trailing characters"));
    // With array_may_be_short, the fields past the end of the array simply stay unseen, like
    // absent keys of an object.
    if (!rules.array_may_be_short && v.items.size() < fields.size())
      return std::unexpected(invalid_length(v, v.items.size(),
                                            std::string(expected) + " with " +
                                                std::to_string(fields.size()) + " elements"));
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      seen[i] = true;
      if (auto r = visit(i, v.items[i]); !r) return r;
    }
  } else {
    return std::unexpected(invalid_type(v, expected));
  }
  // Written on success only; after an error the caller's vector is untouched.
  if (seen_out) *seen_out = std::move(seen);
  return {};
}

Error missing_field(const Value& record, std::string_view field) {
  return error_at(record, "missing field `" + std::string(field) + "`");
}

// Writes a quoted string, escaping quotes, backslashes and control characters. Without
// byte_escapes, bytes from 0x80 up are copied unchecked; with it, well-formed UTF-8 is copied and
// each ill-formed byte becomes an escape that parsing with byte_escapes turns back.
void write_string(std::string& out, std::string_view s, bool byte_escapes) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    auto c = static_cast<unsigned char>(ch);
    if (byte_escapes && c >= 0x80) {
      char32_t cp;
      const std::size_t len = utf8_decode(s, i, cp);
      if (len == 0) {
        out += "\\udc";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      } else {
        out.append(s.substr(i, len));
        // One less than the length, as the loop adds the last step.
        i += len - 1;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

namespace {

// Numbers of at least this many integer digits go out in exponent form.
constexpr int kPlainWholeDigits = 16;

template <typename T>
std::string format_number(T value) {
  // JSON has no infinity or NaN. The null does not read back as a number: read_f32 and read_f64
  // reject it.
  if (!std::isfinite(value)) return "null";
  // The shortest digits that read back, as d.ddde±x.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, r.ptr);
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  char digit_buf[32];
  std::size_t n = 0;
  // Strips the point to leave the bare digits, so 1.25e+01 gives "125" with exponent 1. The
  // shortest form of a double has at most 17 digits, well within the buffer.
  for (char c : text.substr(0, e_at))
    if (c != '.') digit_buf[n++] = c;
  const std::string_view digits(digit_buf, n);
  std::string_view exp_text = text.substr(e_at + 1);
  // from_chars accepts a minus sign but no plus. Going through an int also drops the padding zero,
  // turning "-07" into -7.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const std::string exponent_text = std::to_string(exponent);
  const int point = exponent + 1;  // digits before the decimal point

  auto put_scientific = [&] {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent_text;
  };
  // No digit falls after the decimal point. 1500 has digits "15" and point 4, so two zeros are
  // added to give 1500.0. With point 16, 1e15 is still written out; 1e16 has point 17 and stays
  // 1e16.
  if (point >= static_cast<int>(n)) {
    // A whole number keeps a fraction part so that it reads back as a float.
    if (point > kPlainWholeDigits) {
      put_scientific();
    } else {
      out += digits;
      out.append(static_cast<std::size_t>(point) - n, '0');
      out += ".0";
    }
    return out;
  }
  // Below, the shorter notation wins and a tie goes to the plain one: 0.001 becomes 1e-3 (4
  // characters against 5), while 0.01 stays. The sign is already written and would add the same to
  // both.
  const std::size_t scientific_len = n + (n > 1 ? 1 : 0) + 1 + exponent_text.size();
  const std::size_t plain_len = point > 0 ? n + 1 : 2 + static_cast<std::size_t>(-point) + n;
  if (scientific_len < plain_len) {
    put_scientific();
  } else if (point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

}  // namespace

std::string format_f32(float f) { return format_number(f); }

std::string format_f64(double d) { return format_number(d); }

// Two spaces for each container still open, so the caller must push or pop has_items_ first.
void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_items_.size() * 2, ' ');
}

// Runs before each key and value to put the separator in place. A value right after its key needs
// none, since key() has already written the comma and indent for the pair; a value outside any
// container needs none either.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  // Needs an open container, so each end call must match a begin call.
  bool had = has_items_.back();
  has_items_.pop_back();
  // The level is popped already, so the brace lines up with the line that opened it. An empty
  // object stays "{}" even when pretty.
  if (pretty_ && had) newline_indent();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(']');
  return *this;
}

// Takes the comma and indent for the whole pair, then sets after_key_ so that the next value
// follows directly. Exactly one value must come next.
Writer& Writer::key(std::string_view k) {
  before_value();
  write_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  write_string(out_, s);
  return *this;
}

// For text that may hold ill-formed UTF-8. Reading the bytes back needs the byte_escapes parse
// option.
Writer& Writer::byte_string(std::string_view s) {
  before_value();
  write_string(out_, s, true);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::uint(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::integer(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::f32(float f) { return raw(format_f32(f)); }

Writer& Writer::f64(double d) { return raw(format_f64(d)); }

// Inserts ready-made JSON as one value, without checking or re-indenting it. The caller must pass
// a single complete value, or the surrounding commas no longer fit.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace kelvra::json
