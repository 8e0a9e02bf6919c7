/*
 * Pins two helpers on FileChange: is_deletion holds only when text with something visible becomes
 * blank, and clone_original_content returns the optional original text, never the before text.
 */
#include <gtest/gtest.h>

#include "agent/file_change.h"

using namespace kelvra;

TEST(FileChange, DeletionAndOriginalContent) {
  struct Case {
    std::string before, after;
    bool deletion;
  } cases[] = {
      {"x", "   \n", true},
      {"   ", "   \n", false},
      {"", "", false},
      {"x", "a", false},
      {"", "a", false},
      {"text", "\u3000\t", true},  // a wide blank is white space too
      {"\u3000", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + "|" + c.after);
    EXPECT_EQ(is_deletion(FileChange{"f", std::nullopt, c.before, c.after}), c.deletion);
  }
  EXPECT_EQ(clone_original_content(FileChange{"f", std::nullopt, "a", "b"}), std::nullopt);
  EXPECT_EQ(clone_original_content(FileChange{"f", std::string(), "a", "b"}), std::optional<std::string>(""));
  // The length 7 is 3 + 1 + 3 bytes; without it the string would end at the NUL.
  EXPECT_EQ(clone_original_content(FileChange{"f", std::string("原\0文", 7), "a", "b"}),
            std::optional<std::string>(std::string("原\0文", 7)));
}
