#include <gtest/gtest.h>

#include <string>

#include "ai_panel/editor_context.h"
#include "ai_panel/text_cut.h"
#include "base/text.h"

using namespace kelvra;

// Each cut with a character of every width lying across the cut point.
TEST(TextCut, EveryCutEndsOnACharacterBoundary) {
  for (const std::string ch : {"é", "你", "😀"}) {
    SCOPED_TRACE(ch.size());
    for (std::size_t shift = 1; shift < ch.size(); ++shift) {
      // The character starts `shift` bytes before the limit.
      std::string text(10 - shift, 'a');
      text += ch + "tail";
      std::string cut = prefix_within_bytes(text, 10);
      EXPECT_EQ(cut, std::string(10 - shift, 'a'));
      EXPECT_TRUE(utf8_valid(cut));
    }
    // Character counts for the char-based clips.
    std::string run;
    for (int i = 0; i < 200; ++i) run += ch;
    EXPECT_EQ(clip_chars(run, 160), [&] {
      std::string s;
      for (int i = 0; i < 160; ++i) s += ch;
      return s + "…";
    }());
    EXPECT_EQ(first_chars(run, 18).size(), 18 * ch.size());
    EXPECT_EQ(count_chars(run), 200u);
  }
}

TEST(TextCut, UserMessageCapOf10001Bytes) {
  // Byte 10001 inside a three-byte character: 9999 or 9998 bytes, never inside it.
  for (std::size_t pad : {9999u, 9998u}) {
    std::string text(pad, 'a');
    while (text.size() < 10001) text += "你";
    std::string cut = prefix_within_bytes(text, 10000);
    EXPECT_EQ(cut.size(), pad + (10000 - pad) / 3 * 3);
    EXPECT_LE(cut.size(), 10000u);
    EXPECT_GE(cut.size(), 9998u);
    EXPECT_TRUE(utf8_valid(cut));
  }
}

TEST(TextCut, IllFormedInputYieldsValidText) {
  // Tool output read lossily may still carry stray bytes; cuts repair them first.
  std::string bad = std::string("ab\xE4\xBD", 4) + "c\xFF" + "你好";
  EXPECT_TRUE(utf8_valid(prefix_within_bytes(bad, 6)));
  EXPECT_TRUE(utf8_valid(first_chars(bad, 3)));
  EXPECT_TRUE(utf8_valid(clip_chars(bad, 2)));
}

TEST(TruncateMiddle, CutsAroundTheOmissionNote) {
  std::string doc(40000, 'x');
  std::string cut = truncate_middle(doc, 30000);
  EXPECT_EQ(cut, std::string(15000, 'x') + "\n...（已省略 10000 字符）...\n" + std::string(15000, 'x'));
  EXPECT_EQ(truncate_middle(std::string(30000, 'y'), 30000), std::string(30000, 'y'));

  // A cut inside a multi-byte character moves to its start on both sides.
  std::string wide;
  for (int i = 0; i < 10; ++i) wide += "你";  // 30 bytes
  std::string c = truncate_middle(wide, 10);      // half 5: head 3 bytes, tail from byte 24
  EXPECT_EQ(c, "你\n...（已省略 20 字符）...\n你你");
  EXPECT_TRUE(utf8_valid(c));
}
