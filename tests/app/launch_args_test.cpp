/*
 * Pins down how launch requests are read, written and found among command-line arguments. A table
 * feeds texts to read_launch_args and compares the optional result, where nullopt means the
 * request is refused. The round-trip tests pass the output of write_launch_args back to the
 * reader, also for file names that are not UTF-8. The last test hands argument lists to
 * launch_args_from_command_line, which returns a plain LaunchArgs and falls back to ordinary
 * arguments when no request can be read.
 */
#include <gtest/gtest.h>

#include "app/launch_args.h"
#include "base/text.h"

using namespace kelvra;

namespace {
// Arrays inside one another: nest(2) is "[[]]" and nest(0) is empty.
std::string nest(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

// Two layouts are accepted: an object with named keys, and an array holding paths, new_window,
// goto and wait in that order. In the object goto may be missing or null, while the other three
// keys are required and case matters. Unknown keys are skipped, yet their values must still be
// well-formed. Line and column are unsigned 64-bit integers, so a sign, a fraction, an exponent or
// UINT64_MAX + 1 refuses the whole request.
TEST(LaunchArgs, ReadTable) {
  struct Case {
    std::string text;
    std::optional<LaunchArgs> want;
  } cases[] = {
      {R"({"paths":["a"],"new_window":false,"goto":{"line":3,"column":4},"wait":true})",
       LaunchArgs{{"a"}, false, GotoPosition{3, 4}, true}},
      {R"({"paths":[],"new_window":true,"wait":false})", LaunchArgs{{}, true, std::nullopt, false}},
      {R"({"paths":[],"new_window":false,"goto":null})", std::nullopt},   // no "wait"
      {R"({"new_window":false,"wait":false})", std::nullopt},             // no "paths"
      {R"({"paths":[],"new_window":false,"wait":false,"wait":true})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false} {})", std::nullopt},
      {" \t\r\n{\"paths\":[],\"new_window\":false,\"wait\":false}\n ", LaunchArgs{}},
      {R"([["x"],false,[1,2],true])", LaunchArgs{{"x"}, false, GotoPosition{1, 2}, true}},
      {R"([["x"],false,null])", std::nullopt},
      {R"([["x"],false,null,true,1])", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"extra":{"deep":[1,{"k":null}]}})", LaunchArgs{}},
      {R"({"paths":[],"new_window":false,"wait":false,"extra":[1,}]})", std::nullopt},
      {R"({"paths":[],"new_window":null,"wait":false})", std::nullopt},
      {R"({"paths":[],"new_window":0,"wait":false})", std::nullopt},
      {R"({"paths":[1],"new_window":false,"wait":false})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":{"line":1}})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":{"line":1,"column":2,"x":0}})",
       LaunchArgs{{}, false, GotoPosition{1, 2}, false}},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":{"line":-1,"column":2}})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":{"line":1.0,"column":2}})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":{"line":1e2,"column":2}})", std::nullopt},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":[18446744073709551615,0]})",
       LaunchArgs{{}, false, GotoPosition{UINT64_MAX, 0}, false}},
      {R"({"paths":[],"new_window":false,"wait":false,"goto":[18446744073709551616,0]})", std::nullopt},
      {R"({"paths":["\ud83d\ude00"],"new_window":false,"wait":false})", LaunchArgs{{"😀"}, false, std::nullopt, false}},
      {R"({"paths":["\ud83d"],"new_window":false,"wait":false})", std::nullopt},
      {R"({"paths":["\ude00"],"new_window":false,"wait":false})", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {R"({"Paths":[],"new_window":false,"wait":false})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_launch_args(c.text), c.want) << c.text;
}

// The nesting sits under an unknown key, so skipping a value must count depth just as reading one
// does. For 127 the object is one level and nest(126) adds the rest.
TEST(LaunchArgs, DepthLimitCountsSkippedValues) {
  auto with_extra = [](int depth) {
    return R"({"paths":[],"new_window":false,"wait":false,"x":)" + nest(depth - 1) + "}";
  };
  // The request object itself is the first level.
  EXPECT_TRUE(read_launch_args(with_extra(127)));
  // 1 + 127 = 128 levels are refused, although the JSON is well-formed.
  EXPECT_FALSE(read_launch_args(with_extra(128)));
}

TEST(LaunchArgs, WriteThenReadKeepsEveryCharacter) {
  LaunchArgs a;
  a.paths = {"C:\\Users\\王\\\"quoted\".txt", "/tmp/a b/c", std::string("ctl\x01\x1f\b\t\n\f\r", 10), "/"};
  a.new_window = true;
  // UINT64_MAX has no exact double, so a number routed through floating point would come back
  // changed.
  a.go_to = GotoPosition{UINT64_MAX, 0};
  a.wait = true;
  const std::string text = write_launch_args(a);
  // Slashes and non-ASCII text are written as they are. Control characters with a short JSON
  // escape use it; the others get four lower-case hex digits.
  EXPECT_EQ(text,
            "{\"paths\":[\"C:\\\\Users\\\\王\\\\\\\"quoted\\\".txt\",\"/tmp/a b/c\","
            "\"ctl\\u0001\\u001f\\b\\t\\n\\f\\r\",\"/\"],\"new_window\":true,"
            "\"goto\":{\"line\":18446744073709551615,\"column\":0},\"wait\":true}");
  EXPECT_EQ(read_launch_args(text), a);
  // A missing position is written out as null, though the reader also accepts the key being
  // absent.
  EXPECT_EQ(write_launch_args(LaunchArgs{}), R"({"paths":[],"new_window":false,"goto":null,"wait":false})");
}

// File names are bytes: those that are not UTF-8 travel as byte escapes and
// come back byte for byte, while the text stays UTF-8.
TEST(LaunchArgs, PathsThatAreNotUtf8SurviveTheRoundTrip) {
  const std::vector<std::string> paths = {
      "/ws/caf\xE9.txt",                    // Latin-1 name
      "/ws/\xFF\xFE\x80",                   // bytes never valid
      "/ws/\xED\xA0\x80",                   // an encoded surrogate
      "/ws/\xC3",                           // a sequence cut short at the end
      "/ws/\xE4\xB8\xADok\xE4\xB8",          // valid 中 next to a cut one
      "/ws/\\udcff literally.txt",          // the escape's spelling as plain text
  };
  for (const auto& p : paths) {
    const std::string text = write_launch_args(LaunchArgs{{p}, false, std::nullopt, false});
    EXPECT_TRUE(utf8_valid(text)) << text;
    const auto back = read_launch_args(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->paths, std::vector<std::string>{p}) << text;
  }
  // 0xE9 opens a three-byte sequence that 0xE4 cannot continue, so it alone is escaped, as 0xDC00
  // + 0xE9 = 0xDCE9. Decoding resumes at 0xE4 and 中 stays whole.
  EXPECT_EQ(write_launch_args(LaunchArgs{{"/a\xE9\xE4\xB8\xAD"}, false, std::nullopt, false}),
            R"({"paths":["/a\udce9中"],"new_window":false,"goto":null,"wait":false})");
  // Only the 128 byte escapes are bytes: other lone surrogates stay errors.
  EXPECT_EQ(read_launch_args(R"({"paths":["\udc80\udcFF"],"new_window":false,"wait":false})").value().paths,
            std::vector<std::string>{"\x80\xFF"});
  // One below the escape range 0xDC80 to 0xDCFF: it would stand for 0x7F, which is ASCII and needs
  // no escape.
  EXPECT_FALSE(read_launch_args(R"({"paths":["\udc7f"],"new_window":false,"wait":false})"));
  // The second half alone would be a byte escape, so pairing has to be tried first: 0x10000 + 0x80
  // is U+10080, in UTF-8 F0 90 82 80.
  const auto pair = read_launch_args(R"({"paths":["\ud800\udc80x"],"new_window":false,"wait":false})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->paths[0], "\xF0\x90\x82\x80x") << "a surrogate pair is a character, not two bytes";
}

TEST(LaunchArgs, CommandLineSearch) {
  const std::string good = R"({"paths":["p"],"new_window":false,"wait":false})";
  const std::string other = R"({"paths":["q"],"new_window":false,"wait":false})";
  using V = std::vector<std::string>;
  // The first readable request wins and replaces the plain arguments. An unreadable one is passed
  // over together with its value, and the search goes on. Unknown options are dropped without
  // taking the argument after them.
  struct Case {
    V args;
    std::vector<std::string> paths;
  } cases[] = {
      {V{"kelvra"}, {}},
      {V{"kelvra", "--kelvra-launch-args"}, {}},
      {V{"kelvra", "some/path", "-x", "--flag", "b.txt"}, {"some/path", "b.txt"}},
      {V{"kelvra", "a.txt", "--kelvra-launch-args", good}, {"p"}},
      {V{"kelvra", "--kelvra-launch-args", good}, {"p"}},
      {V{"kelvra", "--kelvra-launch-args", "{bad", "--kelvra-launch-args", other}, {"q"}},
      {V{"kelvra", "x.txt", "--kelvra-launch-args", "{bad"}, {"x.txt"}},
      {V{"kelvra", "--kelvra-launch-args", good, "--kelvra-launch-args", other}, {"p"}},
      // Not the switch: its argument is a plain one.
      {V{"kelvra", "--KELVRA-LAUNCH-ARGS", "f"}, {"f"}},
      // The argument after a bad request is not itself a switch candidate.
      {V{"kelvra", "--kelvra-launch-args", "--kelvra-launch-args", good}, {good}},
  };
  // In the last row the second switch is consumed as the value of the first and fails to parse,
  // which leaves the good request standing as a plain path.
  for (const auto& c : cases) EXPECT_EQ(launch_args_from_command_line(c.args).paths, c.paths);
}
