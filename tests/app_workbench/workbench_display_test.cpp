// The workbench in the real main window under the X server: the new-tab
// cards, the files view, the Markdown preview and an image preview, each
// drawn by the window's own frame and kept as a screenshot.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/glib_pump.h"
#include "app/editor_state.h"
#include "app/render/workbench.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/cairo_target.h"
#include "platform/gfx/image_decode.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;
namespace gfx = platform::gfx;

// Channels are ints so that they can be summed or compared with a tolerance without wrapping at
// 255.
struct Rgb {
  int r, g, b;
};
// Takes 0xAARRGGBB and drops the alpha: 0xFF204060 gives 32, 64, 96.
Rgb rgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF), static_cast<int>(argb & 0xFF)};
}

class WorkbenchDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    // The count outlives a single test, so it is set back before this test's window is made.
    live_window_count().store(0);
    h = create_main_window(real_window_options(false));
    // Nothing can be drawn or sampled before the window is on screen. The wait has a limit, so a
    // window that never appears fails the test instead of hanging it.
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 10000)) << "never mapped";
  }
  void TearDown() override {
    win::destroy_window(h);
    // Destruction finishes through the event loop, so it is pumped until the handle is no longer a
    // window; only then is the quit state cleared for the next test.
    pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    // A std::thread destroyed while still joinable ends the process, so every loader thread is
    // joined here.
    for (std::thread& t : take_loader_threads()) t.join();
  }
  // Looked up through the window's cell on each call, so it needs a live window.
  EditorState& state() { return *window_state_cell(h)->state; }

  // Sets the state up, lets the window draw a whole frame and keeps it.
  gfx::CairoRenderTarget& show(const std::string& name, const std::function<void(EditorState&)>& setup) {
    EditorState& s = state();
    setup(s);
    // Set after the setup has run, so each screenshot has the same panel width whatever the setup
    // did.
    s.layout.right_panel_width = 640;
    set_full_repaint(s.dirty_rects);
    win::invalidate_rect(h);
    // The full repaint flag was set just above; once it has gone down, a whole frame with the new
    // state has been drawn.
    EXPECT_TRUE(pump_glib_until([&] { return !state().dirty_rects.full_repaint; }, 10000)) << name;
    auto* back = dynamic_cast<gfx::CairoRenderTarget*>(state().render.target.target.get());
    // EXPECT is used because ASSERT returns without a value and this function returns a reference.
    EXPECT_NE(back, nullptr);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    EXPECT_TRUE(back->write_png(out / (name + ".png")));
    // This is the window's own target, not a copy. Sample its pixels before calling show() again,
    // since the next frame may draw over them.
    return *back;
  }
  // Takes layout coordinates and scales them to device pixels, cutting off the fraction: at a
  // scale of 1.5, x = 100.5 reads column 150.
  Rgb at(gfx::CairoRenderTarget& back, float x, float y) {
    const float sc = state().display.dpi_scale;
    return rgb(back.pixel(static_cast<std::uint32_t>(x * sc), static_cast<std::uint32_t>(y * sc)));
  }
  // Bars count with the height they currently show. The strip adds 30 above the content in the two
  // document previews and is left out for the files view.
  float content_top(const EditorState& s, bool strip) {
    return shown_size(s.layout.title_bar_height, s.layout.title_bar_shown) +
           shown_size(s.layout.menu_bar_height, s.layout.menu_bar_shown) + (strip ? 30.0f : 0.0f);
  }
  float panel_left(const EditorState& s) { return s.layout.width - s.layout.right_panel_width; }

  win::Hwnd h = win::Hwnd::None;
  // Built before SetUp and destroyed after TearDown, so the window lives entirely within the
  // sandboxed folders.
  UserDirsSandbox dirs;
};

TEST_F(WorkbenchDisplay, NewTabCardsAndFilesView) {
  auto& cards = show("workbench_new_tab_cards", [](EditorState&) {});
  const NewTabCards g = new_tab_cards_geometry(state());
  ASSERT_TRUE(g.drawn);
  // White cards with the pale icon box; the page's gradient between them.
  const Rgb card = at(cards, g.left + g.width - 20, g.first_top + 5);
  EXPECT_EQ(card.r + card.g + card.b, 3 * 255);
  const Rgb box = at(cards, g.left + 15, g.first_top + 32);
  EXPECT_NEAR(box.r, 228, 2);
  const Rgb gap = at(cards, g.left + g.width - 20, g.first_top + 70);
  EXPECT_LT(gap.r, 235);

  auto& files = show("workbench_files_view", [](EditorState& s) {
    FileTree tree;
    // The returned node is the parent of the next two, so the folder has to be added first;
    // kNoNode puts an entry at the top level.
    const std::uint32_t src = file_tree_add_node(tree, "src", 1, kNoNode, 0);
    file_tree_add_node(tree, "main.cpp", 0, src, 1);
    file_tree_add_node(tree, "notes.md", 0, src, 1);
    file_tree_add_node(tree, "README.md", 0, kNoNode, 0);
    s.file_tree = std::move(tree);
    s.workbench.files.shown = true;
  });
  const float x = panel_left(state()), top = content_top(state(), false);
  const Rgb line = at(files, x + 100, top + 30);
  EXPECT_NEAR(line.r, 51, 2);  // the header line
  // Dark ink somewhere on the "src" row (folder names are drawn in the ink,
  // readable on the light column).
  bool ink = false;
  // Where the glyphs fall depends on the font, so the row is searched in half steps until one dark
  // pixel is found.
  for (float px = x + 30; px < x + 80 && !ink; px += 0.5f)
    for (float py = top + 51; py < top + 66 && !ink; py += 0.5f) ink = at(files, px, py).g < 120;
  EXPECT_TRUE(ink);
}

TEST_F(WorkbenchDisplay, MarkdownAndImagePreviews) {
  auto& md = show("workbench_markdown_preview", [](EditorState& s) {
    s.tabs.clear();
    s.tabs.push_back(TabRecord{.kind = TabKind::Document});
    s.active_tab = 0;
    s.document.path = "/notes/README.md";
    s.document.language = LanguageId::Markdown;
    s.document.buffer = piece_table_from_text(
        "# 标题 Title 🎉\n\nA paragraph with **bold**, *italic*, `code` and a [link](http://x).\n\n"
        "## Items\n- first\n  - nested\n3. third\n> a quote\n---\n```\nint main() { return 0; }\n```\n");
    ++s.document.edit_count;
    s.markdown_preview = true;
  });
  {
    const EditorState& s = state();
    const float L = s.editor_font.line_height, top = content_top(s, true), x = panel_left(s);
    const auto& hs = s.workbench.markdown.heights;
    // Blank lines count as blocks and the two fence lines do not: heading, blank, paragraph,
    // blank, heading, two bullets, number, quote, rule, code.
    ASSERT_EQ(hs.size(), 11u);  // every block, the code line last
    // The 24 of padding and the first ten heights lead to the top of the code line.
    float code_top = top + 24;
    for (std::size_t i = 0; i < 10; ++i) code_top += hs[i];
    // x + 22 lies left of the code's text, which starts 32 in, so the band is read and not a
    // glyph.
    const Rgb code = at(md, x + 22, code_top + 1.1f * L / 2);
    EXPECT_NEAR(code.r, 38, 3);  // the code line's dark band
    // Inside the padding above the first block, where only the background is drawn.
    const Rgb rule_gap = at(md, x + 22, top + 10);
    EXPECT_GT(rule_gap.r, 240);  // the light preview background
  }

  auto& img = show("workbench_image_preview", [](EditorState& s) {
    s.markdown_preview = false;
    s.document.path = std::filesystem::path(KELVRA_IMAGE_FIXTURES) / "sample.png";
    s.document.language = LanguageId::Image;
    auto decoded = gfx::decode_image_file(*s.document.path);
    // A failure here leaves just this lambda; show() still goes on to draw the frame.
    ASSERT_TRUE(decoded) << decoded.error().message;
    s.document.image_preview = std::make_shared<gfx::DecodedImage>(std::move(*decoded));
  });
  {
    const EditorState& s = state();
    const float x = panel_left(s), top = content_top(s, true);
    const float w = s.layout.right_panel_width;
    const float h = s.layout.height - top - shown_size(s.layout.status_bar_height, s.layout.status_bar_shown);
    // The same margins as in the fitting test: 20 at the sides and bottom, 60 at the top. The
    // height is kept to at least 1 for a very low window.
    const gfx::RectF r = {x + 20, top + 60, x + w - 20, top + 60 + std::max(h - 80, 1.0f)};
    const float cy = (r.top + r.bottom) / 2;
    // With a panel 640 wide the area is 600, so the samples lie 140 and 380 from the panel's left
    // edge, one in the red part of the sample and one in the blue.
    const Rgb left = at(img, r.left + r.width() * 0.2f, cy), right = at(img, r.left + r.width() * 0.6f, cy - 20);
    EXPECT_GT(left.r, 200);
    EXPECT_LT(left.b, 60);
    EXPECT_GT(right.b, 200);
    EXPECT_LT(right.r, 60);
  }
}

}  // namespace
}  // namespace kelvra::test
