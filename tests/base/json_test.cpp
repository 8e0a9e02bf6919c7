/*
 * Checks JSON in both directions: text parsed into values and read as typed data, and data written
 * back as text. Parsing gives a tree of values that remember their place in the text, so the typed
 * readers can still name a line and column when a value does not fit. Errors come back as results
 * and their messages are mostly compared whole, which makes wording and columns part of the
 * contract. The float tests close the circle by comparing bits, so that the sign of zero and the
 * last digit count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include <array>

#include "base/json.h"

using namespace kelvra;
using json::Type;

namespace {
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Gives "<ok>" for text that parses, so wrongly accepted input shows up as a mismatch instead of
// reading an error that is not there.
std::string err(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("<ok>") : r.error().message;
}
}  // namespace

// Columns count from 1, and empty input reports column 0. In `[1 2]` the 2 is the fourth
// character, hence column 4. A lone surrogate is reported at the last hex digit of its escape,
// column 7. A byte order mark is not skipped, so it fails as the first character.
TEST(Json, SyntaxErrorsReadLikeTheReader) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[\n  1,\n  nul]", "expected ident at line 3 column 6"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.text), c.message) << c.text;
}

TEST(Json, NestingLimitIs127) {
  EXPECT_TRUE(json::parse(nested(127)));
  EXPECT_TRUE(err(nested(128)).starts_with("recursion limit exceeded")) << err(nested(128));
  // Objects and arrays share one depth count: the object is level 1 and the 127 arrays inside it
  // reach level 128, one too many.
  EXPECT_TRUE(err("{\"k\":" + nested(127) + "}").starts_with("recursion limit exceeded"));
}

TEST(Json, NumberForms) {
  struct Case {
    std::string text;
    Type type;
  } cases[] = {
      {"0", Type::UInt},           {"18446744073709551615", Type::UInt},
      {"18446744073709551616", Type::Float}, {"-1", Type::Int},
      {"-0", Type::Float},         {"-9223372036854775808", Type::Int},
      {"-9223372036854775809", Type::Float}, {"1.0", Type::Float},
      {"1e3", Type::Float},
  };
  // An integer too big for 64 bits becomes a float instead of failing: 18446744073709551615 is the
  // last UInt and -9223372036854775808 the last Int. "-0" is a float as well, because an integer
  // cannot keep the sign of zero.
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->type, c.type) << c.text;
  }
  auto v = json::parse("[4294967295, 4294967296, -1, 1000.5, \"1000\", 1e3]");
  ASSERT_TRUE(v);
  // The limit itself is allowed. Errors point at the last character of the value: 4294967296 fills
  // columns 14 to 23, so its message says 23.
  EXPECT_EQ(*json::read_uint(v->items[0], UINT32_MAX, "u32"), 4294967295u);
  EXPECT_EQ(json::read_uint(v->items[1], UINT32_MAX, "u32").error().message,
            "invalid value: integer `4294967296`, expected u32 at line 1 column 23");
  EXPECT_EQ(json::read_uint(v->items[2], UINT32_MAX, "u32").error().message,
            "invalid value: integer `-1`, expected u32 at line 1 column 27");
  EXPECT_EQ(json::read_uint(v->items[3], UINT32_MAX, "u32").error().message,
            "invalid type: floating point `1000.5`, expected u32 at line 1 column 35");
  EXPECT_EQ(json::read_uint(v->items[4], UINT32_MAX, "u32").error().message,
            "invalid type: string \"1000\", expected u32 at line 1 column 43");
  // A float is refused even when it is whole, and the message shows the parsed value 1000.0 and
  // not the text 1e3.
  EXPECT_EQ(json::read_uint(v->items[5], UINT32_MAX, "u32").error().message,
            "invalid type: floating point `1000.0`, expected u32 at line 1 column 48");
}

TEST(Json, RecordRules) {
  static constexpr std::array<std::string_view, 2> kFields{"a", "b"};
  // Collects each field as the callback receives it, so the result shows the order of the calls
  // too. A parse error, or the record's own error, is returned in place of the collected text.
  auto read = [](std::string_view text, json::RecordRules rules = {}) -> std::string {
    auto v = json::parse(text);
    if (!v) return v.error().message;
    std::string got;
    auto r = json::read_record(
        *v, "struct T", kFields,
        [&](std::size_t i, const json::Value& f) -> Result<void> {
          auto n = json::read_uint(f, 9, "u8");
          if (!n) return std::unexpected(n.error());
          got += std::string(kFields[i]) + "=" + std::to_string(*n) + ";";
          return {};
        },
        nullptr, rules);
    return r ? got : r.error().message;
  };
  // Fields arrive in document order, b before a, and the unknown key is skipped with all that is
  // nested in it.
  EXPECT_EQ(read("{\"b\":2,\"zz\":{\"x\":[1,{}]},\"a\":1}"), "b=2;a=1;");
  EXPECT_EQ(read("{\"zz\":1,\"zz\":2}"), "");  // unknown keys may repeat
  EXPECT_EQ(read("{\"a\":1,\"a\":2}"), "duplicate field `a` at line 1 column 12");
  // An array fills the fields by position. By default it may stop early, so b is simply not
  // reported.
  EXPECT_EQ(read("[1]"), "a=1;");
  EXPECT_EQ(read("[1]", {.array_may_be_short = false}),
            "invalid length 1, expected struct T with 2 elements at line 1 column 3");
  EXPECT_EQ(read("[1,2,3]"), "trailing characters at line 1 column 7");
  EXPECT_EQ(json::invalid_length(*json::parse("[[]]"), 1, "struct U with 2 elements").message,
            "invalid length 1, expected struct U with 2 elements at line 1 column 4");
  EXPECT_EQ(read("null"), "invalid type: null, expected struct T at line 1 column 4");
  // "A" is not the field "a". It counts as an unknown key and is ignored without an error.
  EXPECT_EQ(read("{\"A\":1}"), "");  // keys compare exactly
}

TEST(Json, UnitVariants) {
  static constexpr std::array<std::string_view, 3> kVariants{"auto_install", "notify_only", "disabled"};
  // Returns the variant's index in the list as text. The parse result is used unchecked, so
  // callers must pass valid JSON.
  auto pick = [](std::string_view text) -> std::string {
    auto v = json::parse(text);
    auto r = json::read_unit_variant(*v, kVariants);
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(pick("\"notify_only\""), "1");
  // A variant may also be written as an object with the name as its one key and null as the value.
  EXPECT_EQ(pick("{\"disabled\":null}"), "2");
  EXPECT_EQ(pick("\"Disabled\""),
            "unknown variant `Disabled`, expected one of `auto_install`, `notify_only`, `disabled` at line 1 column 10");

  // With a catch-all variant, unknown names pick it instead of failing.
  auto pick_other = [](std::string_view text) -> std::string {
    auto v = json::parse(text);
    // Only the first two names are known here, and index 2 stands for everything else.
    auto r = json::read_unit_variant(*v, std::span(kVariants).first(2), std::size_t{2});
    return r ? std::to_string(*r) : r.error().message;
  };
  EXPECT_EQ(pick_other("\"notify_only\""), "1");
  EXPECT_EQ(pick_other("\"Notify_only\""), "2");
  EXPECT_EQ(pick_other("{\"whatever\":null}"), "2");
  // The catch-all covers unknown names only. A payload other than null, or a value that is neither
  // string nor map, still fails.
  EXPECT_EQ(pick_other("{\"whatever\":1}"), "invalid type: integer `1`, expected unit variant at line 1 column 13");
  EXPECT_EQ(pick_other("7"), "invalid type: integer `7`, expected string or map at line 1 column 1");
}

TEST(Json, WriterEscapesAndLayout) {
  std::string s;
  json::write_string(s, "q\"b\\/中\x01\x1f\b\t\n\f\r");
  EXPECT_EQ(s, "\"q\\\"b\\\\/中\\u0001\\u001f\\b\\t\\n\\f\\r\"");

  json::Writer w(true);
  w.begin_object();
  w.key("ui").begin_object().key("x").uint(1).key("list").begin_array().end_array().end_object();
  w.key("e").begin_object().end_object();
  w.key("arr").begin_array().string("a").null().end_array();
  // A whole float keeps its ".0", so it reads back as a float, and NaN becomes null because JSON
  // has no text for it.
  w.key("f").f32(0.7f).key("g").f32(1.0f).key("h").f32(std::numeric_limits<float>::quiet_NaN());
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"ui\": {\n    \"x\": 1,\n    \"list\": []\n  },\n  \"e\": {},\n  \"arr\": [\n    \"a\",\n"
            "    null\n  ],\n  \"f\": 0.7,\n  \"g\": 1.0,\n  \"h\": null\n}");
  json::Writer c(false);
  c.begin_object().key("a").begin_array().uint(1).integer(-2).end_array().key("b").boolean(false).end_object();
  EXPECT_EQ(c.text(), "{\"a\":[1,-2],\"b\":false}");
}

TEST(Json, NumberTextIsTheShortestThatReadsBack) {
  const std::pair<float, std::string_view> floats[] = {
      {0.0f, "0.0"}, {-0.0f, "-0.0"}, {1.0f, "1.0"}, {0.7f, "0.7"}, {-2.5f, "-2.5"}, {123.25f, "123.25"},
      {1e8f, "100000000.0"}, {16777216.0f, "16777216.0"}, {1e15f, "1000000000000000.0"}, {1e16f, "1e16"},
      {1e20f, "1e20"}, {3.4028235e38f, "3.4028235e38"},
      {0.01f, "0.01"}, {0.0025f, "0.0025"}, {1e-3f, "1e-3"}, {1e-4f, "1e-4"}, {2.5e-5f, "2.5e-5"},
      {1e-7f, "1e-7"}, {-1e-7f, "-1e-7"}, {1.17549435e-38f, "1.1754944e-38"}, {1e-45f, "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& [f, text] : floats) {
    EXPECT_EQ(json::format_f32(f), text);
    // null stands for infinity and NaN, so there is no number to read back.
    if (text == "null") continue;
    auto back = json::read_f32(*json::parse(text));
    ASSERT_TRUE(back) << text;
    // Compares bits because -0.0 and 0.0 are equal as floats.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << text;
  }
  // Request bodies widen the 32-bit settings to double.
  const std::pair<double, std::string_view> doubles[] = {
      {0.7f, "0.699999988079071"}, {1e8, "100000000.0"}, {1e-7, "1e-7"}, {1e-7f, "1.0000000116860974e-7"},
      {1e-4, "1e-4"}, {2.5e-5, "2.5e-5"}, {0.1 + 0.2, "0.30000000000000004"}, {1e300, "1e300"},
      {5e-324, "5e-324"}, {-1.7976931348623157e308, "-1.7976931348623157e308"},
  };
  // 0.7f widened to double is no longer the double nearest 0.7, so its shortest exact text is
  // 0.699999988079071.
  for (const auto& [d, text] : doubles) EXPECT_EQ(json::format_f64(d), text);
  json::Writer w(false);
  w.begin_array().f32(1e8f).f64(2.5e-5).f32(std::numeric_limits<float>::infinity()).end_array();
  EXPECT_EQ(w.text(), "[100000000.0,2.5e-5,null]");
}

TEST(Json, FloatsAreReadStraightFromTheirText) {
  // Through a double these land one step off (two roundings meet on a midpoint).
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"7.038531e-26", 0x15ae43fd}, {"-7.038531e-26", 0x95ae43fd},
      {"16777217", 0x4b800000},  // integers round once too
      {"-0", 0x80000000}, {"-0.0", 0x80000000}, {"1e39", 0x7f800000}, {"-1e39", 0xff800000},
      {"1e-50", 0x00000000}, {"-1e-50", 0x80000000}, {"1e-400", 0x00000000},
  };
  // 16777217 lies halfway between two floats and goes to the even one, 16777216. 1e39 fits a
  // double but not a float and becomes infinity without an error, while values too small become
  // zero with their sign kept.
  for (const auto& [text, bits] : cases) {
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    auto f = json::read_f32(*v);
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), bits) << text;
  }
}
