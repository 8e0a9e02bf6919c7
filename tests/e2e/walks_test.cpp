// The main roads a user takes, walked in the real program.
#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace kelvra::e2e {
namespace {

constexpr const char* kMainRs = "fn main() {\n    let greeting = \"hello\";\n    println!(\"{}\", greeting);\n}\n";
constexpr const char* kNotes = "foo and foo\nno match here\nfoo\n";

// Regions of the 1280x800 window at 96 DPI: the workbench's right 280 px
// holds the tab strip, the file tree below its header and the open file.
constexpr Rect kTree{1000, 92, 280, 400};
constexpr Rect kTabStrip{1000, 28, 280, 28};
constexpr Rect kEditorText{1040, 56, 240, 640};

// The designed token colours of the light theme.
const std::uint32_t kKeywordColour = rgb(0.77f, 0.52f, 0.75f);
const std::uint32_t kStringColour = rgb(0.81f, 0.57f, 0.47f);

std::vector<std::pair<std::string, std::string>> three_files() {
  return {{"main.rs", kMainRs}, {"notes.txt", kNotes}, {"readme.md", "# Walk\n"}};
}

// Starts the program in a folder of three files (trusted) and waits until
// the tree shows the folder's row and one row per file; the rows' bands.
::testing::AssertionResult open_three(Walk& w, fs::path& folder, std::vector<std::pair<int, int>>& rows) {
  folder = w.make_folder("three", three_files());
  if (auto r = w.start_in_folder(folder); !r) return r;
  return w.wait_until("the folder and its three files in the tree", [&] {
    auto img = w.grab();
    rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
    return rows.size() == 4;
  });
}

// Clicks a row of the tree (1: the first file, in name order).
::testing::AssertionResult open_row(Walk& w, const std::vector<std::pair<int, int>>& rows, std::size_t row) {
  auto before = w.grab();
  if (!before) return ::testing::AssertionFailure() << "no window to look at";
  w.focus_editor();
  w.click(kTree.x + 60, (rows[row].first + rows[row].second) / 2);
  return w.wait_region_changed(kTabStrip, *before);
}

TEST(EndToEnd, OpenAFolder) {
  Walk w("open_folder");
  fs::path folder;
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_three(w, folder, rows));
  // One row per file below the folder's, each one tree row apart.
  for (std::size_t i = 2; i < rows.size(); ++i) EXPECT_NEAR(rows[i].first - rows[i - 1].first, 15, 2);
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, OpenAFileShowsItsTokenColours) {
  Walk w("open_file");
  fs::path folder;
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_three(w, folder, rows));
  ASSERT_TRUE(open_row(w, rows, 1));
  ASSERT_TRUE(w.wait_until("keyword and string colours in the first lines", [&] {
    auto img = w.grab();
    return img && count_colour(*img, kEditorText, kKeywordColour, 12) >= 3 &&
           count_colour(*img, kEditorText, kStringColour, 12) >= 3;
  }));
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

}  // namespace
}  // namespace kelvra::e2e
