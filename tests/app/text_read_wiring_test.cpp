// A large file opened in two steps, through the wiring the program installs:
// its first lines are drawn as its whole text will draw them, so the whole
// text's arrival puts nothing new on the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/editor/text_read.h"
#include "app/editor/viewport.h"
#include "app/render/damage.h"
#include "app/render/line_cache.h"
#include "input_wiring_fixture.h"
#include "platform/win/fake_window.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using TextReadWiring = WiringTest;

bool overlaps(const gfx::PixelRect& r, const LayoutRect& area) {
  return r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height &&
         area.y < r.y + r.height;
}

// Lines of a language with colours: the first 64 KiB hold a few thousand
// lines (four-digit numbers, colours for a small file), the whole file
// about a million (seven digits, plain as a large file is drawn).
TEST_F(TextReadWiring, TheWholeTextArrivesWithoutDrawingTheFirstScreenAgain) {
  const fs::path file = files / "large.css";
  std::string whole;
  for (int i = 0; whole.size() <= kReadInStepsFrom; ++i) whole += ".c" + std::to_string(i) + " { color: red; }\n";
  write_file(file, whole);
  const std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(whole, '\n')) + 1;

  // The start-up's late work (the memory store coming up) lands first.
  frame();
  for (int i = 0; i < 300; ++i) {
    win::pump_messages();
    std::this_thread::sleep_for(milliseconds(1));
  }
  (void)win::fake_take_drawn(hwnd);

  ASSERT_TRUE(open_file_by_kind(s(), file)) << s().status_text;
  // Drawn before the worker's record can be taken from the queue.
  win::invalidate_rect(hwnd);
  win::update_window(hwnd);
  ASSERT_TRUE(s().document.text_not_loaded);
  ASSERT_LT(s().document.buffer.line_count, 10000u);
  const float gutter_first = editor_gutter_width(s());
  EXPECT_TRUE(s().document.large_document) << "the first lines were coloured: the whole text will not be";
  const std::uint64_t expected = expected_line_count(s().document);
  EXPECT_GT(expected, lines * 9 / 10);
  EXPECT_LT(expected, lines * 11 / 10);
  (void)win::fake_take_drawn(hwnd);

  // What the frames of the message that brings the whole text draw, and of the next.
  std::vector<gfx::PixelRect> drawn;
  for (int i = 0; i < 5000 && s().document.text_not_loaded; ++i) {
    win::pump_messages();
    if (s().document.text_not_loaded) {
      (void)win::fake_take_drawn(hwnd);
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  ASSERT_FALSE(s().document.text_not_loaded);
  win::pump_messages();
  drawn = win::fake_take_drawn(hwnd);
  ASSERT_EQ(s().document.buffer.line_count, lines);
  EXPECT_EQ(editor_gutter_width(s()), gutter_first);
  EXPECT_TRUE(s().document.large_document);
  const LayoutRect view = frame_regions(s()).editor;
  for (const auto& r : drawn)
    EXPECT_FALSE(overlaps(r, view)) << "the arrival drew " << r.width << "x" << r.height << "+" << r.x << "+" << r.y
                                    << " over the text view";
  EXPECT_EQ(text(), whole);
}

}  // namespace
}  // namespace kelvra::test
