#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/text.h"

using namespace kelvra;

TEST(Text, LossyReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                  // truncated 3-byte: one replacement
      {"\xE4\xB8" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong lead is invalid on its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out);
  }
}

TEST(Text, Utf16RoundTripAndIndexMapping) {
  const std::string s = "a中😀b";  // 1 + 3 + 4 + 1 bytes; 1 + 1 + 2 + 1 units
  std::u16string w = utf8_to_utf16(s);
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w.c_str()[5], u'\0');
  EXPECT_EQ(utf16_to_utf8(w), s);
  struct {
    std::size_t byte, unit;
  } map[] = {{0, 0}, {1, 1}, {4, 2}, {8, 4}, {9, 5}};
  for (auto m : map) {
    EXPECT_EQ(utf8_to_utf16_index(s, m.byte), m.unit);
    EXPECT_EQ(utf16_to_utf8_index(s, m.unit), m.byte);
  }
  // Inside a character: the whole character counts.
  EXPECT_EQ(utf8_to_utf16_index(s, 2), 2u);
  EXPECT_EQ(utf16_to_utf8_index(s, 3), 8u);
  // Invalid bytes map like the lossy conversion: one unit per ill-formed part.
  EXPECT_EQ(utf8_to_utf16_index("\xE4\xB8" "x", 3), 2u);
  std::u16string lone = u"a";
  lone.push_back(char16_t(0xD800));
  EXPECT_FALSE(utf16_to_utf8(lone));
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "a\xEF\xBF\xBD");
}

// The cursor gives what the walks from the start give, in any order of
// positions: inside characters, past the end and over ill-formed bytes too.
TEST(Text, Utf16CursorAgreesWithTheWalksFromTheStart) {
  const std::string s = "a中😀b\xE4\xB8x\xFF😀😀 end";
  const std::size_t units = utf8_to_utf16_index(s, s.size());
  Utf16Cursor cursor;
  std::uint64_t h = 7;
  for (int i = 0; i < 400; ++i) {
    h = h * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t u = (h >> 33) % (units + 3), b = (h >> 17) % (s.size() + 3);
    EXPECT_EQ(cursor.to_utf8(s, u), utf16_to_utf8_index(s, u)) << u;
    EXPECT_EQ(cursor.to_utf16(s, b), utf8_to_utf16_index(s, b)) << b;
    if (i % 3 == 0) EXPECT_EQ(cursor.to_utf8(s, u + 1), utf16_to_utf8_index(s, u + 1)) << u + 1;
  }
}

TEST(Text, CharsAndBoundaries) {
  EXPECT_EQ(utf8_to_chars("a中"), (std::u32string{U'a', U'中'}));
  EXPECT_EQ(chars_to_string(U"中文"), "中文");
  const std::string s = "x中\xFFy";
  EXPECT_EQ(utf8_char_start(s, 2), 1u);
  EXPECT_EQ(utf8_char_start(s, 4), 4u);
  EXPECT_EQ(utf8_char_len(s, 4), 1u);
  EXPECT_EQ(utf8_char_count(s), 4u);
}

TEST(Hash, WorkspaceIdIsFnv1a64InHex) {
  EXPECT_EQ(hex16(fnv1a64("")), "cbf29ce484222325");
  EXPECT_EQ(hex16(fnv1a64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(workspace_id("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(workspace_id("C:/x"), workspace_id("C:/x"));
  EXPECT_NE(workspace_id("C:/x"), workspace_id("C:/x/"));
  EXPECT_EQ(workspace_id("\xFF"), hex16(fnv1a64("\xEF\xBF\xBD")));
}
