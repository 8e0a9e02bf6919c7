// A large file opened in two steps, through the wiring the program installs:
// its first lines are drawn as its whole text will draw them, so the whole
// text's arrival puts nothing new on the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/editor/text_read.h"
#include "app/editor/viewport.h"
#include "app/render/damage.h"
#include "app/render/line_cache.h"
#include "app/window/lsp_state.h"
#include "input_wiring_fixture.h"
#include "lsp/client.h"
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

// The language server comes up while the file is read, not after: with the
// whole text still in the message queue (nothing is pumped), the server of
// the file's language runs. A stand-in server answers under the real one's name.
TEST_F(TextReadWiring, TheLanguageServerStartsWhileTheFileIsRead) {
  TempDir bin;
  const fs::path server = bin.path() / "pylsp";
  fs::copy_file(source_dir() / "tests/lsp/fake_server.py", server);
  ::chmod(server.c_str(), 0755);
  const char* path = std::getenv("PATH");
  ScopedEnv on_path("PATH", bin.path().string() + ":" + (path ? path : ""));
  open_workspace();
  const fs::path file = files / "large.py";
  std::string whole;
  for (int i = 0; whole.size() <= kReadInStepsFrom; ++i) whole += "value_" + std::to_string(i) + " = 1\n";
  write_file(file, whole);

  ASSERT_TRUE(open_file_by_kind(s(), file)) << s().status_text;
  ASSERT_TRUE(s().document.text_not_loaded);
  const auto client = s().language.client;
  ASSERT_TRUE(client);
  for (int i = 0; i < 1000 && !client->has_server("python"); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(client->has_server("python")) << "no server before the whole text arrived";
  EXPECT_TRUE(s().document.text_not_loaded);
  // The whole text and the server's events still on their way are taken
  // before the window goes.
  for (int i = 0; i < 2000 && s().document.text_not_loaded; ++i) {
    win::pump_messages();
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_FALSE(s().document.text_not_loaded);
  shutdown_language_services(s().language);
  win::pump_messages();
}

}  // namespace
}  // namespace kelvra::test
