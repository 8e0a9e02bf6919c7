// The whole window after each user action, through the wiring the program
// installs: what the partial frames leave on screen is what a full repaint of
// the same state draws, and the press areas the frames left are those a
// drawing of that state records from nothing (an area of something no longer
// drawn takes presses where the screen shows something else).
//
// One table, played in order as one session: each row is an action and the
// state it leaves is where the next row starts. A row that needs more than
// the picture says so in `also`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/lsp.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/render/press_areas.h"
#include "app/render/workbench.h"
#include "app/context_menus.h"
#include "app/render/settings_frame.h"
#include "app/settings_pages/page_state.h"
#include "settings/model_form.h"
#include "app/window/chat_input.h"
#include "app/window/deferred_commands.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "lsp/client.h"
#include "platform/gfx/image.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace gfx = platform::gfx;
using std::chrono::milliseconds;

// The reply the provider streams: lines enough to scroll the chat, a link
// to a file of the folder and a question; the answer gets a short one.
const std::string kReply = [] {
  // Forty numbered lines come first; the literals after the lambda add the file link and the
  // question, whose two choices become the two option hits that later rows wait for and press.
  std::string r;
  for (int i = 1; i <= 40; ++i) r += "第 " + std::to_string(i) + " 行说明。\n";
  return r;
}() +
    "先看 `f3.txt` 的内容。\n"
    "<<<<<<< KELVRA_ASK\n"
    "要继续吗？\n"
    "- 是\n"
    "- 否\n"
    ">>>>>>> KELVRA_END_ASK\n";

// Plays the user on one live window. The input helpers finish with paint(), so the partial frames
// are drawn as a display would show them. The geometry helpers read what the last frame recorded,
// so they only hold after a paint, and a press may replace the records they read.
// expect_true_picture() then compares the result with a full repaint.
class WindowPicture : public WiringTest {
 public:
  // Fills the folder, answers both pickers and the trust question without a dialog, and scripts
  // the chat provider, so the whole session runs without anyone at the screen.
  WindowPicture() {
    for (int i = 0; i < 10; ++i) write_file(files / ("f" + std::to_string(i) + ".txt"), "line " + std::to_string(i) + "\n");
    fs::create_directories(files / "src" / "inner");
    write_file(files / "src" / "inner" / "deep.txt", "deep\n");
    write_file(files / "src" / "main.c", "int main(void) { return 0; }\n");
    deferred_dialogs().pick_folder = [this](win::Hwnd, const std::string&) {
      return std::optional<fs::path>{files.path()};
    };
    // Reads `picked` when the picker is called, not now, so a row sets it just before pressing
    // Ctrl+O.
    deferred_dialogs().pick_file = [this](win::Hwnd, const std::string&) { return std::optional<fs::path>{picked}; };
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    provider.route(kChatPath, [](const CapturedRequest& req, Responder& out) {
      // A conversation's second request carries the earlier question in its body, which is how the
      // two replies are told apart.
      const bool answer = req.body.find("要继续吗") != std::string::npos;  // the question asked before
      const std::string reply = answer ? std::string("好的。") : std::string(kReply);
      out.write(http_head(200, "text/event-stream", std::nullopt));
      for (std::size_t at = 0; at < reply.size();) {
        // Pieces are 24 bytes, lengthened when the cut would fall inside a UTF-8 character, whose
        // later bytes all have the form 10xxxxxx. The numbered lines up to 9 are 19 bytes each, so
        // the first piece ends cleanly at 24; the next cut, at 48, is the second byte of a
        // character and moves on to 50.
        std::size_t next = std::min(reply.size(), at + 24);
        while (next < reply.size() && (static_cast<unsigned char>(reply[next]) & 0xC0) == 0x80) ++next;
        out.write(sse_data(delta_json(reply.substr(at, next - at))));
        // Spreads the stream over time, so that frames are drawn while the reply is only partly
        // there.
        out.pause(milliseconds(10));
        at = next;
      }
      out.write("data: [DONE]\n\n");
    });
  }

  // ---- the window as a display would run it

  // Posted messages, then the frames the window asks for, until it asks for
  // none (the tab strip's scroll asks for one frame after another).
  void paint() {
    // The body is empty because pumping also delivers the paints. The limit of 200 rounds keeps a
    // window that never stops asking for frames from hanging the test.
    for (int i = 0; i < 200 && (win::pump_messages() > 0 || win::fake_paint_pending(hwnd)); ++i) {
    }
  }
  // The window's own timers for `d` of its clock, each step drawn.
  void play(milliseconds d) {
    // Whole steps only, so the time is rounded up: 100 ms plays seven steps, which is 112 ms.
    for (milliseconds done{0}; done < d; done += milliseconds(16)) {
      timers.advance(milliseconds(16));
      paint();
    }
  }
  // Posted messages and the window's timers (with real pauses for workers)
  // until `done` holds; false after 20 s. The clock waits while a reply has
  // no data yet, so a slow start never reaches the reply's time-out.
  bool until(const std::function<bool()>& done) {
    // Measured on the real clock, because the workers are real threads that the test's own clock
    // does not drive.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (awaiting_provider())
        paint();
      else
        play(milliseconds(16));
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  // True from the moment the request is sent until its first data or its end. The reply is looked
  // at only while the chat is busy. A poisoned lock counts as not waiting, so until() goes on
  // running the timers.
  bool awaiting_provider() {
    if (!s().ai.busy) return false;
    auto r = s().ai.reply->lock();
    return !r.poisoned() && r->sent_at && !r->first_data && !r->done;
  }
  void move(float x, float y) {
    mouse(win::WM_MOUSEMOVE, x, y);
    paint();
  }
  void press_at(float x, float y) {
    // The pointer arrives first and its frame is drawn, so the press starts from a window already
    // showing its hover state, as it would under a real mouse.
    move(x, y);
    click(x, y);
    paint();
  }
  void press_key(std::uint32_t vk, bool ctrl = false, bool shift = false) {
    press(vk, ctrl, shift);
    paint();
  }
  void drag(float x0, float y0, float x1, float y1) {
    move(x0, y0);
    mouse(win::WM_LBUTTONDOWN, x0, y0, win::MK_LBUTTON);
    paint();
    // The halfway stop gets a frame of its own, so anything a drag leaves behind in between has a
    // chance to show up in the comparison.
    mouse(win::WM_MOUSEMOVE, (x0 + x1) / 2, (y0 + y1) / 2, win::MK_LBUTTON);
    paint();
    mouse(win::WM_MOUSEMOVE, x1, y1, win::MK_LBUTTON);
    paint();
    mouse(win::WM_LBUTTONUP, x1, y1);
    paint();
  }
  void wheel(float x, float y, int delta) {
    win::Point p{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    // A wheel message carries screen coordinates, unlike the other mouse messages here, so the
    // client point has to be converted.
    ASSERT_TRUE(win::client_to_screen(hwnd, p));
    win::send_message(hwnd, win::WM_MOUSEWHEEL, win::make_wparam(0, delta), win::make_lparam(p.x, p.y));
    paint();
  }
  // Takes rectangles given as x, y, width and height; those given as left, top, right and bottom
  // need their middle worked out by the caller.
  template <class R>
  void press_middle(const R& r) {
    press_at(r.x + r.width / 2, r.y + r.height / 2);
  }
  // A command typed into the focused terminal and run, until it printed `line`.
  void run_in_terminal(const std::string& command, const std::string& line) {
    type(command);
    press_key(win::VK_RETURN);
    // The whole line must match. The typed command shows up in the terminal too, but with its
    // arithmetic still unevaluated, so only the shell's own output satisfies this.
    ASSERT_TRUE(until([&] { return std::ranges::find(s().terminal.screen.lines, line) != s().terminal.screen.lines.end(); }));
    play(milliseconds(100));
  }
  // A file of the folder through Ctrl+O and its picker.
  void open_by_picker(const std::string& name) {
    // Has to come before the key, as the picker's hook returns this path.
    picked = files / name;
    press_key('O', true);
    ASSERT_TRUE(until([&] { return s().document.path == picked; })) << name;
  }

  // ---- where things are

  // The middle of the tree row showing `name` (window DIPs).
  std::pair<float, float> tree_row(const std::string& name) {
    // Row indices mean nothing on an outdated list, so it is brought up to date first.
    ensure_visible_rows(s());
    const LayoutRect panel = tree_panel_rect(s());
    const auto& rows = s().workspace.visible_rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (tree_node_name(*s().file_tree, rows[i]) == name) {
        // Half a row is added to reach the middle: the row with index 2 is centred 2.5 row heights
        // below the first row's top. The panel's own offset is added on return.
        const float y = tree_first_row_top(s()) + tree_row_height(s()) * (static_cast<float>(i) + 0.5f);
        return {panel.x + tree_icon_left(s(), s().file_tree->nodes[rows[i]].depth) + 30, panel.y + y};
      }
    // This failure is not fatal: the caller goes on with a press at the origin, and the row still
    // fails.
    ADD_FAILURE() << "no tree row " << name;
    return {0, 0};
  }
  // Searches every node of the tree, also those inside closed folders, while tree_row() finds only
  // rows on show. It returns the first match, so it relies on names being unique in the test
  // folder.
  std::optional<std::uint32_t> node(const std::string& name) {
    if (!s().file_tree) return std::nullopt;
    for (std::uint32_t i = 0; i < s().file_tree->nodes.size(); ++i)
      if (tree_node_name(*s().file_tree, i) == name) return i;
    return std::nullopt;
  }
  float tab_x(std::size_t i) {
    const TabStripRecord& r = s().frame.tab_records.at(i);
    // Records hold positions along the unscrolled strip. With the strip at 300, a tab at 500 that
    // is 120 wide and a scroll of 200, the middle is at 300 + 500 - 200 + 60 = 660.
    return tab_strip_rect(s()).x + r.x - s().frame.tab_scroll.current + r.width / 2;
  }
  // Half-way down the tabs: 15 below the title bar's 28.
  static constexpr float kStripY = 28 + 15;
  std::pair<float, float> menu_title(std::size_t i) {
    const MenuTitleLayout& m = s().frame.menu_titles;
    return {m.positions.at(i) + m.widths.at(i) / 2, 14};
  }
  // Without an input box this is an all-zero rectangle, so a press in its middle goes to the
  // window's corner and the row's own check has to notice.
  LayoutRect chat_box() { return ai_input_box_rect(s()).value_or(LayoutRect{}); }

  // ---- what the window shows

  gfx::Image shown() {
    auto image = win::capture_window(hwnd);
    EXPECT_TRUE(image.has_value());
    // An empty image stands for a failed capture; the size check in expect_true_picture() stops
    // before any pixel of it is read.
    return image ? std::move(*image) : gfx::Image{};
  }
  // Takes its own copy and orders it by part, name and rectangle, so failures are listed in the
  // same order however the frame recorded its areas.
  static std::vector<RecordedPressArea> sorted(std::vector<RecordedPressArea> v) {
    std::ranges::sort(v, [](const RecordedPressArea& a, const RecordedPressArea& b) {
      return std::tie(a.part, a.name, a.rect.x, a.rect.y, a.rect.width, a.rect.height) <
             std::tie(b.part, b.name, b.rect.x, b.rect.y, b.rect.width, b.rect.height);
    });
    return v;
  }

  // Under a clip of several damage rectangles cairo rasterizes an
  // antialiased edge along another path than with no clip: the edge pixels
  // of a glyph may come out one step (of 255) apart in a channel. Anything
  // stale or missing is a different colour, tens of steps away.
  static constexpr int kAntialiasTolerance = 1;
  static int channel_distance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    // The largest difference of the four channels counts, not their sum: FF102030 against FF112233
    // differs by 0, 1, 2 and 3, so the distance is 3 and the pixel counts as wrong.
    for (int shift = 0; shift < 32; shift += 8)
      d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return d;
  }

  // The picture and press areas left by the frames so far against those of
  // a full repaint that starts from no areas at all.
  void expect_true_picture(const std::string& row) {
    // Lets the row's last frames finish; what is still pending afterwards would be a difference in
    // time, not in drawing.
    paint();
    const gfx::Image partial = shown();
    // Picture and areas must both be taken before the next lines, which throw the areas away and
    // redraw everything.
    const auto left = sorted(recorded_press_areas(s()));
    // Emptied for each part, so every area found afterwards was recorded by the full repaint
    // itself.
    for (std::uint8_t i = 0; i < kPressPartCount; ++i) forget_press_areas(s(), static_cast<PressPart>(i));
    set_full_repaint(s().dirty_rects);
    // The flag in the state makes the next frame a full one, and this makes the window ask for
    // that frame.
    win::invalidate_rect(hwnd);
    win::update_window(hwnd);  // this frame alone: nothing posted runs in between
    const gfx::Image full = shown();
    const auto drawn = sorted(recorded_press_areas(s()));

    // Both images are read with the same coordinates below, so a difference in size has to end the
    // check here.
    ASSERT_EQ(partial.bgra.size(), full.bgra.size());
    std::size_t differ = 0;
    std::string first;
    // Goes row by row from the top. The count rises only for pixels beyond the tolerance, and the
    // increment inside the condition lets only the first of them set the reported position.
    for (std::uint32_t y = 0; y < full.height; ++y)
      for (std::uint32_t x = 0; x < full.width; ++x)
        if (channel_distance(partial.pixel(x, y), full.pixel(x, y)) > kAntialiasTolerance && differ++ == 0)
          first = std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(differ, 0u) << "pixels the partial frames left differ from a full repaint, first at " << first;
    // Both pictures are written only on a mismatch, under the row's name, so that they can be
    // compared by eye.
    if (differ > 0) {
      const fs::path out = fs::path(KELVRA_TEST_OUTPUT_DIR) / "window_picture";
      fs::create_directories(out);
      (void)gfx::write_png(partial, out / (row + ".partial.png"));
      (void)gfx::write_png(full, out / (row + ".full.png"));
    }
    // The lists are compared both ways: this pass finds areas left over from something no longer
    // drawn, the next one finds areas the partial frames failed to record.
    for (const RecordedPressArea& a : left)
      if (std::ranges::find(drawn, a) == drawn.end())
        ADD_FAILURE() << "press area \"" << a.name << "\" at " << a.rect.x << "," << a.rect.y << " " << a.rect.width
                      << "x" << a.rect.height << " outlives what drew it";
    for (const RecordedPressArea& a : drawn)
      if (std::ranges::find(left, a) == left.end())
        ADD_FAILURE() << "press area \"" << a.name << "\" at " << a.rect.x << "," << a.rect.y << " was never recorded";
    // Each lies on the window's client area, where something was drawn.
    for (const RecordedPressArea& a : drawn)
      EXPECT_TRUE(a.rect.x >= 0 && a.rect.y >= 0 && a.rect.x + a.rect.width <= s().layout.width + 0.5f &&
                  a.rect.y + a.rect.height <= s().layout.height + 0.5f)
          << a.name << " lies off the window: " << a.rect.x << "," << a.rect.y << " " << a.rect.width << "x"
          << a.rect.height;
  }

  // The palette's fix command shows its shortcut on one line, in its row's
  // shortcut column (11 DIPs of text laid out from 10 below the row's top).
  void expect_fix_shortcut_on_one_line(const gfx::Image& shot) {
    const CommandPalette& p = s().palette;
    std::optional<std::size_t> row;
    // The list may be scrolled, so the row on screen is the index among the matches less the first
    // one shown.
    for (std::size_t i = 0; i < p.filtered.size(); ++i)
      if (p.commands[p.filtered[i]].label == "AI: 修复当前诊断") row = i - p.first_row;
    ASSERT_TRUE(row) << "the fix command is not listed";
    // The palette is 600 wide and centred: in a window 1280 wide it runs from 340 to 940.
    const float left = (s().layout.width - 600) / 2, right = left + 600;
    // The list starts at 28 + 20 + 48 = 96 and its rows are 36 high, so the third row begins at
    // 168.
    const float top = 28 + 20 + 48 + 36 * static_cast<float>(*row);
    // Ink: a pixel unlike the row's background just right of the column.
    std::vector<std::uint32_t> ink_rows;
    for (auto y = static_cast<std::uint32_t>(top); y < static_cast<std::uint32_t>(top + 36); ++y) {
      // Sampled anew on each pixel row, so the row's highlight or a border is not taken for ink.
      // At a right edge of 940 the sample is at 932 and the search runs from 840 to 927.
      const std::uint32_t back = shot.pixel(static_cast<std::uint32_t>(right - 8), y);
      for (auto x = static_cast<std::uint32_t>(right - 100); x < static_cast<std::uint32_t>(right - 12); ++x)
        if (shot.pixel(x, y) != back) {
          ink_rows.push_back(y);
          break;
        }
    }
    // Must be fatal, since front() and back() below need at least one entry.
    ASSERT_FALSE(ink_rows.empty()) << "no shortcut drawn";
    EXPECT_GE(ink_rows.front(), static_cast<std::uint32_t>(top + 10));
    // A single line of 11 DIP text starting at 10 ends by 26; a wrapped second line would leave
    // ink below that.
    EXPECT_LE(ink_rows.back(), static_cast<std::uint32_t>(top + 26)) << "the shortcut runs onto a second line";
  }

  // The start page's "浏览并选择文件夹" button shows its whole label: the
  // label's light strokes keep clear of the button's rounded edges.
  void expect_label_inside_browse_button(const gfx::Image& shot) {
    ASSERT_TRUE(s().ai.browse_folder_button);
    const HitRect b = *s().ai.browse_folder_button;
    // Fractions are cut off, so the scan begins on the pixel that holds the button's left edge.
    const auto x0 = static_cast<std::uint32_t>(b.x), x1 = static_cast<std::uint32_t>(b.x + b.width);
    std::optional<std::uint32_t> first, last;
    for (auto y = static_cast<std::uint32_t>(b.y); y < static_cast<std::uint32_t>(b.y + b.height); ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::uint32_t p = shot.pixel(x, y);
        // A pixel counts as light when its three colours add up to 480 or more, an average of 160
        // each.
        if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 160) continue;  // the dark fill
        // Light inside the button's rectangle: a label stroke, or the pale
        // background at the rounded corners.
        if (y < b.y + 6 || y >= b.y + b.height - 6) continue;
        // The first light pixel sets both ends; later ones can only widen the span, so after the
        // scan it covers the label's full width over all its rows.
        first = std::min(first.value_or(x), x);
        last = std::max(last.value_or(x), x);
      }
    ASSERT_TRUE(first && last) << "no label drawn";
    // Six pixels must stay free on either side. A label too wide for the button would have strokes
    // inside that margin.
    EXPECT_GE(*first, x0 + 6) << "the label starts on the button's edge";
    EXPECT_LE(*last + 6, x1) << "the label ends on the button's edge";
  }

  // The answer of the file picker's hook.
  fs::path picked;
  gfx::RectF old_box;  // where the new-tab page drew its address box
};

// One step of the session. The name also becomes part of a file name when the pictures differ, so
// it must not hold characters a path cannot take. `also` may stay empty and is tested before it is
// called.
struct Row {
  std::string name;
  std::function<void()> act;
  std::function<void(const gfx::Image&)> also = nullptr;  // a further look once the picture is checked
};

TEST_F(WindowPicture, EveryActionLeavesThePictureAFullRepaintDraws) {
  paint();
  // A node that is not in the tree counts as not expanded.
  const auto expanded = [&](const std::string& name) {
    const auto n = node(name);
    return n && s().file_tree->nodes[*n].expanded != 0;
  };
  const std::vector<Row> rows{
      // The start page, then a folder opened from it.
      {"the empty window", [] {}, [&](const gfx::Image& shot) { expect_label_inside_browse_button(shot); }},
      {"the new-tab page's box focused", [&] {
         const auto box = s().browser.new_tab.rect;
         ASSERT_TRUE(box);
         // Copied, because the record is emptied once a frame no longer draws the box, and later
         // rows press the same spot.
         old_box = *box;
         press_at((box->left + box->right) / 2, (box->top + box->bottom) / 2);
         EXPECT_TRUE(s().browser.new_tab.focused);
       }},
      {"an address typed into the box", [&] {
         type("example.org");
         paint();
         EXPECT_EQ(s().browser.new_tab.text, "example.org");
       }},
      {"the window made too short for the box", [&] {
         win::fake_resize(hwnd, 1280, 480);
         paint();
         // At 480 high the frame draws no box, and its recorded rectangle has to go with it.
         EXPECT_FALSE(s().browser.new_tab.rect);
       }},
      {"keys typed while the box is not drawn", [&] {
         // The box had the focus when it disappeared. Neither the letter nor Enter may reach it
         // now: its text stays as it was and no tab opens.
         type("x");
         ASSERT_NE(s().browser.new_tab.text, "example.orgx") << "a key reached the box the frame did not draw";
         press_key(win::VK_RETURN);
         EXPECT_TRUE(s().tabs.empty());
       }},
      {"the window at its size again", [&] {
         win::fake_resize(hwnd, 1280, 800);
         paint();
         EXPECT_TRUE(s().browser.new_tab.rect);
       }},
      {"the box focused again", [&] {
         press_at((old_box.left + old_box.right) / 2, (old_box.top + old_box.bottom) / 2);
         EXPECT_TRUE(s().browser.new_tab.focused);
       }},
      {"a folder opened from the start page's button", [&] {
         ASSERT_TRUE(s().ai.browse_folder_button);
         press_middle(*s().ai.browse_folder_button);
         // The folder is listed in the background, so a tree being there is not enough: the
         // listing of its root must have finished too.
         ASSERT_TRUE(until([&] { return s().file_tree && !s().workspace.root_listing; }));
         EXPECT_TRUE(files_view_shown(s()));
       }},
      {"keys typed where the box was", [&] {
         // The same trap as with the short window, but this time another view covers the spot. An
         // address taken by Enter would show up as a second tab.
         type("x");
         press_key(win::VK_RETURN);
         EXPECT_EQ(s().tabs.size(), 1u) << "a key reached the box the files view replaced";
         EXPECT_TRUE(s().browser.new_tab.text.empty());
       }},
      {"a tree row where the box was pressed", [&] {
         const float x = (old_box.left + old_box.right) / 2, y = (old_box.top + old_box.bottom) / 2;
         const LayoutRect panel = tree_panel_rect(s());
         ensure_visible_rows(s());
         // The reverse of tree_row(): the height below the first row's top, divided by the row
         // height and cut to a whole number, gives the row under the old box.
         const auto row = static_cast<std::size_t>((y - panel.y - tree_first_row_top(s())) / tree_row_height(s()));
         ASSERT_LT(row, s().workspace.visible_rows.size());
         // The expected file is looked up before the press, which may change the rows.
         const auto file = tree_node_path(s(), s().workspace.visible_rows[row]);
         press_at(x, y);
         EXPECT_EQ(s().document.path, file) << "the press went to the box the files view replaced";
       }},
      {"its tab closed", [&] {
         press_key('W', true);
         EXPECT_TRUE(files_view_shown(s()));
       }},

      // The files view.
      {"the pointer onto a folder row", [&] {
         auto [x, y] = tree_row("inner");
         move(x, y);
         EXPECT_EQ(s().workspace.hover, node("inner"));
       }},
      // The same folder pressed three times, each press drawn by the frame it asks for.
      {"the folder pressed: it opens", [&] {
         auto [x, y] = tree_row("inner");
         click(x, y);
         paint();
         EXPECT_TRUE(expanded("inner"));
       }},
      {"its listing arriving", [&] { ASSERT_TRUE(until([&] { return node("deep.txt").has_value(); })); }},
      {"the folder pressed again: it closes", [&] {
         auto [x, y] = tree_row("inner");
         click(x, y);
         paint();
         EXPECT_FALSE(expanded("inner"));
       }},
      {"the folder pressed a third time: it opens", [&] {
         auto [x, y] = tree_row("inner");
         click(x, y);
         paint();
         EXPECT_TRUE(expanded("inner"));
       }},
      {"the pointer off the tree", [&] {
         move(chat_box().x + 20, 200);
         EXPECT_FALSE(s().workspace.hover);
       }},
      {"the tree's menu opened on a file", [&] {
         auto [x, y] = tree_row("f9.txt");
         move(x, y);
         mouse(win::WM_RBUTTONDOWN, x, y, win::MK_RBUTTON);
         mouse(win::WM_RBUTTONUP, x, y);
         paint();
         EXPECT_TRUE(s().context_menus.tree_node.open);
       }},
      {"the pointer over the menu", [&] {
         const auto m = s().context_menus.tree_node.drawn;
         ASSERT_TRUE(m);
         move(m->x + 40, m->y + 20);
         EXPECT_TRUE(s().context_menus.tree_node.hovered);
       }},
      {"rename chosen from the menu", [&] {
         const TreeMenu& m = s().context_menus.tree_node;
         ASSERT_TRUE(m.drawn);
         // Walks down the menu to the entry with id 3: it starts 4 below the menu's top and adds 9
         // for each separator or 32 for each entry passed. With two entries and one separator
         // ahead that gives 4 + 32 + 32 + 9 = 77, and the press goes 16 further, to the middle of
         // the entry.
         float top = m.drawn->y + 4;
         for (std::uint8_t id : m.rows) {
           if (id == 3) break;
           top += tree_menu_separator(id, true) ? 9 : 32;
         }
         press_at(m.drawn->x + 60, top + 16);
         ASSERT_TRUE(s().tree_inline_edit);
         EXPECT_EQ(s().tree_inline_edit->mode, TreeInlineEdit::Mode::Rename);
       }},
      {"the old name erased", [&] {
         // One press for each of the six characters of f9.txt, with a frame after each.
         for (int i = 0; i < 6; ++i) press_key(win::VK_BACK);
         EXPECT_EQ(s().tree_inline_edit->name, "");
       }},
      {"a new name typed", [&] {
         type("renamed.txt");
         paint();
       }},
      {"the file renamed", [&] {
         press_key(win::VK_RETURN);
         ASSERT_TRUE(until([&] { return node("renamed.txt").has_value(); }));
       }},
      {"the inline box for a new file", [&] {
         ASSERT_TRUE(s().workspace.new_file_button);
         press_middle(*s().workspace.new_file_button);
         ASSERT_TRUE(s().tree_inline_edit);
         EXPECT_EQ(s().tree_inline_edit->mode, TreeInlineEdit::Mode::NewFile);
       }},
      {"a name typed into it", [&] { type("new.txt"); paint(); }},
      {"the new file made", [&] {
         press_key(win::VK_RETURN);
         ASSERT_TRUE(until([&] { return node("new.txt").has_value(); }));
       }},

      // The tab strip.
      {"a second file opened", [&] { open_by_picker("f6.txt"); }},
      {"a third file opened", [&] { open_by_picker("f7.txt"); }},
      {"the first tab pressed", [&] {
         press_at(tab_x(0), kStripY);
         EXPECT_EQ(s().active_tab, 0u);
       }},
      {"the pointer onto a tab", [&] {
         move(tab_x(1), kStripY);
         // Ten steps, so that a hover effect that fades in has come to rest before the pictures
         // are compared.
         play(milliseconds(160));
         EXPECT_EQ(s().workbench.tabs.hovered, 1u);
       }},
      {"the pointer off the tabs", [&] {
         move(tab_x(1), 300);
         play(milliseconds(160));
         EXPECT_FALSE(s().workbench.tabs.hovered);
       }},
      {"a tab dragged to the end", [&] {
         // The title is noted first, because the indices shift with the move. Dropping 30 past the
         // middle of the third tab puts the first one behind it.
         const std::string first = tab_title(s(), 0);
         drag(tab_x(0), kStripY, tab_x(2) + 30, kStripY);
         EXPECT_EQ(tab_title(s(), 2), first);
       }},
      {"a tab closed by its button", [&] {
         const TabStripRecord& r = s().frame.tab_records.at(1);
         // The button's position is also along the unscrolled strip, so the scroll is taken off as
         // in tab_x(). The record is read before the press, whose frame rebuilds the list it
         // belongs to.
         press_at(tab_strip_rect(s()).x + r.close_x - s().frame.tab_scroll.current + r.close_size / 2, kStripY);
         EXPECT_EQ(s().tabs.size(), 2u);
       }},
      {"eight more files opened", [&] {
         // Each name has to add a tab, as two are open and ten are expected; f7.txt can be opened
         // again because its tab was the one just closed.
         for (const char* name : {"f0.txt", "f1.txt", "f2.txt", "f3.txt", "f4.txt", "f8.txt", "renamed.txt", "f7.txt"})
           open_by_picker(name);
         play(milliseconds(300));
         EXPECT_EQ(s().tabs.size(), 10u);
       }},
      {"the tab strip scrolled by the wheel", [&] {
         const float before = s().frame.tab_scroll.current;
         const LayoutRect strip = tab_strip_rect(s());
         // Two notches of the wheel, at 120 each.
         wheel(strip.x + strip.width / 2, kStripY, 240);
         play(milliseconds(300));
         EXPECT_NE(s().frame.tab_scroll.current, before);
       }},
      {"the last tab but one pressed", [&] {
         press_at(tab_x(s().tabs.size() - 2), kStripY);
         play(milliseconds(300));
         EXPECT_EQ(s().active_tab, s().tabs.size() - 2);
       }},

      // The editor.
      {"the caret blinking", [&] {
         const bool shown = s().timers.editor_caret_visible;
         // Plays 34 steps, or 544 ms. The caret must change an odd number of times in that span,
         // or it would look the same at the end as at the start.
         play(milliseconds(540));
         EXPECT_NE(s().timers.editor_caret_visible, shown);
       }},
      // The close question takes the focus while it holds the window's
      // state, and the focus goes on elsewhere once it is answered: the
      // window draws no caret from then on.
      {"the close question answered, the focus gone elsewhere", [&] {
         win::set_focus(hwnd);
         // Leaves the document with an unsaved change, so that closing the window has something to
         // ask about.
         type("x");
         paint();
         win::FakeWindowConfig box;
         // A plain window that does nothing of its own; it is there only to take the focus away.
         box.proc = [](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) { return win::def_window_proc(h, m, w, l); };
         const win::Hwnd question = win::create_fake_window(box);
         // Taking the focus inside the hook makes the loss arrive while the close handler still
         // holds the state. The answer false keeps the window open.
         dialog_hooks().yes_no = [question](win::Hwnd, const std::string&, const std::string&) {
           win::set_focus(question);
           return false;
         };
         win::send_message(hwnd, win::WM_CLOSE, 0, 0);
         // The hook holds the handle of the question's window, so it is removed before that window
         // is destroyed.
         reset_dialog_hooks();
         win::destroy_window(question);
         paint();
         EXPECT_TRUE(win::is_window(hwnd));
         EXPECT_FALSE(s().power.window_focused);
         EXPECT_FALSE(s().timers.editor_caret_visible);
         EXPECT_FALSE(timers.armed(hwnd, TIMER_CARET_BLINK));
       }},
      {"the focus back", [&] {
         // Gaining the focus has to show the caret at once, without waiting for a blink.
         win::set_focus(hwnd);
         paint();
         EXPECT_TRUE(s().power.window_focused);
         EXPECT_TRUE(s().timers.editor_caret_visible);
       }},
      {"the find bar opened", [&] {
         press_key('F', true);
         EXPECT_TRUE(s().find.shown);
       }},
      {"a word typed into it", [&] {
         type("line");
         paint();
         EXPECT_EQ(s().find.query, "line");
       }},
      {"the find bar closed", [&] {
         press_key(win::VK_ESCAPE);
         EXPECT_FALSE(s().find.shown);
       }},
      {"a problem arriving from the language server", [&] {
         auto [client, events] = lsp::LspClient::create(std::string("file://") + files.path().string() + "/");
         s().lsp_editor.workspace_client = client;
         // The receiving end is hooked up before anything is sent, and the client shares the
         // folder's address with the files it reports on.
         watch_workspace_events(s(), std::move(events));
         s().lsp_editor.workspace_servers_running = true;
         lsp::Diagnostic d;
         // The first four characters of the first line.
         d.range = {{0, 0}, {0, 4}};
         d.severity = 1;
         d.message = "e";
         client->event_sender().send(lsp::event::Diagnostics{"file://" + s().document.path->string(), {d}});
         ASSERT_TRUE(until([&] { return s().lsp_editor.problems_by_path.contains(s().document.path->string()); }));
       }},
      {"a status message", [&] {
         press_at(s().chrome.title.back_button_x + 12, 14);
         EXPECT_EQ(s().status_text, "返回（待实现）");
       }},
  };
  std::vector<Row> table = rows;

  // Each menu of the menu bar opened and closed by its title.
  for (std::size_t i = 0; i < s().menu_bar.menus.size(); ++i) {
    // Captures the index by value, because the loop is long over when the row runs.
    table.push_back({"menu " + std::to_string(i + 1) + " opened", [this, i] {
                       auto [x, y] = menu_title(i);
                       press_at(x, y);
                       EXPECT_EQ(s().menu_bar.open_menu, i);
                     }});
    table.push_back({"menu " + std::to_string(i + 1) + " closed", [this, i] {
                       auto [x, y] = menu_title(i);
                       // The same press as in the row before: a second one on the title of an open
                       // menu closes it.
                       press_at(x, y);
                       EXPECT_FALSE(s().menu_bar.open_menu);
                     }});
  }

  const std::vector<Row> more{
      // The palette.
      {"the palette opened", [&] {
         press_key('P', true, true);
         EXPECT_TRUE(s().palette.open);
       }},
      {"the fix command looked for", [&] { type("修复"); paint(); }, [&](const gfx::Image& shot) {
         expect_fix_shortcut_on_one_line(shot);
       }},
      {"the palette closed", [&] {
         press_key(win::VK_ESCAPE);
         EXPECT_FALSE(s().palette.open);
       }},

      // The chat.
      {"Ask chosen on its chip", [&] {
         // The chips are listed in the order of the modes, Ask first and Agent second.
         ASSERT_EQ(s().ai.mode_chip_hits.size(), 2u);
         press_middle(s().ai.mode_chip_hits[0]);
         EXPECT_EQ(s().ai.mode, ConversationMode::Ask);
       }},
      {"Agent chosen again", [&] {
         press_middle(s().ai.mode_chip_hits[1]);
         EXPECT_EQ(s().ai.mode, ConversationMode::Agent);
       }},
      {"the chat input pressed", [&] {
         press_middle(chat_box());
         EXPECT_TRUE(s().ai.input_focused);
       }},
      {"a message typed", [&] {
         type("hi");
         paint();
         EXPECT_EQ(s().ai.input, "hi");
       }},
      {"the message sent", [&] {
         press_key(win::VK_RETURN);
         EXPECT_TRUE(s().ai.busy);
       }},
      {"its reply streaming in", [&] {
         // Waits only for the first piece of text, not the whole reply, so the comparison is made
         // while the answer is still growing.
         ASSERT_TRUE(until([&] {
           const ChatMessage& last = s().ai.messages->back();
           return last.role == MessageRole::Assistant && !last.content.empty();
         }));
       }},
      {"the reply finished", [&] {
         // The reply's question offers two choices, so two hits show that its end has been read
         // and drawn. The time played afterwards lets the chat come to rest.
         ASSERT_TRUE(until([&] { return !s().ai.busy && s().ai.option_hits.size() == 2; }));
         play(milliseconds(400));
       }},
      {"the pointer onto a file link", [&] {
         ASSERT_FALSE(s().ai.file_link_hits.empty());
         const HitRect& link = s().ai.file_link_hits.front();
         move(link.x + link.width / 2, link.y + link.height / 2);
         play(milliseconds(160));
         EXPECT_TRUE(s().ai.hovered_region);
       }},
      {"the pointer off the link", [&] {
         move(chat_box().x + 20, chat_box().y - 30);
         play(milliseconds(160));
         EXPECT_FALSE(s().ai.hovered_region);
       }},
      {"a question answered", [&] {
         ASSERT_EQ(s().ai.option_hits.size(), 2u);
         // Pressing a choice sends it as the next message, and the provider answers that with its
         // short reply.
         press_middle(s().ai.option_hits.front());
         ASSERT_TRUE(until([&] { return !s().ai.busy && s().ai.messages->back().content == "好的。"; }));
         play(milliseconds(400));
       }},
      {"the chat scrolled by the wheel", [&] {
         const float before = s().ai.scroll;
         // A positive delta turns the wheel away from the user, which moves the chat up towards
         // its start, so the offset must shrink.
         wheel(chat_box().x + 40, chat_box().y - 60, 240);
         EXPECT_LT(s().ai.scroll, before);
       }},
      {"the chat's other mode chip pressed", [&] {
         ASSERT_EQ(s().ai.mode_chip_hits.size(), 2u);
         const ConversationMode other =
             s().ai.mode == ConversationMode::Ask ? ConversationMode::Agent : ConversationMode::Ask;
         // The mode's own value serves as the index of its chip.
         press_middle(s().ai.mode_chip_hits.at(static_cast<std::size_t>(other)));
         EXPECT_EQ(s().ai.mode, other);
       }},
      {"a context chip pressed", [&] {
         ASSERT_FALSE(s().ai.context_chip_hits.empty());
         // Copied, because the frame after the press rebuilds the list. The chip's id carries the
         // kind of context it stands for.
         const HitRect chip = s().ai.context_chip_hits.back();
         const ContextItem item{static_cast<ContextItem::Kind>(chip.id)};
         const auto attached = [&] { return std::ranges::find(s().ai.context_items, item) != s().ai.context_items.end(); };
         // A press toggles the chip, so the check is for a change, whichever state earlier rows
         // left it in.
         const bool before = attached();
         press_middle(chip);
         EXPECT_NE(attached(), before);
       }},
      {"a new conversation started", [&] {
         ASSERT_TRUE(s().agent_sidebar.new_button);
         press_middle(*s().agent_sidebar.new_button);
         EXPECT_EQ(s().ai.tabs.size(), 2u);
       }},
      {"the first conversation taken up again", [&] {
         ASSERT_FALSE(s().agent_sidebar.tab_rows.empty());
         press_middle(s().agent_sidebar.tab_rows.front().rect);
         EXPECT_EQ(s().ai.active, 0u);
       }},

      // The history window.
      {"the history window opened", [&] {
         ASSERT_TRUE(s().agent_sidebar.history_button);
         press_middle(*s().agent_sidebar.history_button);
         EXPECT_TRUE(s().ai.history_open);
       }},
      {"the history window moved", [&] {
         ASSERT_TRUE(s().ai.history_hits.title);
         const HitRect t = *s().ai.history_hits.title;
         // Held by the title and moved 60 to the right and 50 down, through the halfway point that
         // drag() adds.
         drag(t.x + 40, t.y + t.height / 2, t.x + 100, t.y + t.height / 2 + 50);
         EXPECT_TRUE(s().ai.history_moved_at);
       }},
      {"the history window closed", [&] {
         ASSERT_TRUE(s().ai.history_hits.close);
         press_middle(*s().ai.history_hits.close);
         EXPECT_FALSE(s().ai.history_open);
       }},

      // The settings page.
      {"the settings opened", [&] {
         // The button is found by its distance from the right edge: at a width of 1280 the press
         // lands at 1138, in the middle of the title bar's height.
         press_at(s().layout.width - 154 + 12, 14);
         EXPECT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Settings);
       }},
      {"a model being added", [&] {
         const auto& buttons = s().settings_pages.card_button_regions;
         // Looks the button up by its id, as the page's buttons share one list and their order is
         // not relied on.
         const auto add = std::ranges::find(buttons, static_cast<std::uint64_t>(ModelCardButton::Add), &HitRect::id);
         ASSERT_NE(add, buttons.end());
         press_middle(*add);
         EXPECT_TRUE(s().settings_pages.editing_model);
       }},
      {"a field typed", [&] {
         ASSERT_FALSE(s().settings_pages.field_regions.empty());
         press_middle(s().settings_pages.field_regions.front());
         type("abc");
         paint();
         EXPECT_NE(s().settings_pages.form.focused_field, kNoFocusedField);
       }},
      {"back to a document", [&] {
         press_middle(settings_back_button(s()));
         EXPECT_NE(s().tabs.at(s().active_tab).kind, TabKind::Settings);
       }},

      // The bottom panel and its shell.
      {"the bottom panel shown", [&] {
         press_key('J', true);
         EXPECT_TRUE(s().layout.bottom_panel_shown);
       }},
      {"the shell printing", [&] {
         // The panel is shown before its shell is up, and a command typed too early would have
         // nothing to go to.
         ASSERT_TRUE(until([&] { return s().terminal.running; }));
         run_in_terminal("echo kelvra-$((6*7))", "kelvra-42");
       }},
      {"the bottom panel hidden", [&] {
         press_key('J', true);
         EXPECT_FALSE(s().layout.bottom_panel_shown);
       }},

      // A terminal tab: what the shell prints shows in the next frame, in
      // the workbench column where the tab is drawn.
      {"a terminal tab opened by its key", [&] {
         press_key('J', true, true);
         EXPECT_EQ(s().tabs.at(s().active_tab).kind, TabKind::Terminal);
       }},
      {"a command's output in the terminal tab", [&] {
         // Uses another sum than the panel's command, so a line left from there cannot pass for
         // this output.
         run_in_terminal("echo tab-$((6*6))", "tab-36");
       }},
      {"the terminal tab closed", [&] {
         press_key('W', true);
         EXPECT_NE(s().tabs.at(s().active_tab).kind, TabKind::Terminal);
       }},

      // The Markdown tab's mode button.
      {"a Markdown file opened", [&] {
         // The file must be on disk before the picker hands out its path.
         write_file(files / "notes.md", "# 标题\n\n正文\n");
         open_by_picker("notes.md");
         EXPECT_TRUE(s().frame.markdown_button_rect);
       }},
      {"its mode button pressed", [&] {
         ASSERT_TRUE(s().frame.markdown_button_rect);
         press_middle(*s().frame.markdown_button_rect);
         EXPECT_TRUE(s().markdown_preview);
       }},
      {"its mode button pressed again", [&] {
         ASSERT_TRUE(s().frame.markdown_button_rect);
         press_middle(*s().frame.markdown_button_rect);
         EXPECT_FALSE(s().markdown_preview);
       }},

      // With the folder open, the files view and the cards a key apart.
      {"the files view by its key", [&] {
         // Calls press() directly, since press_key() passes on only two of the modifiers, and then
         // paints itself.
         press('E', true, false, true);
         paint();
         EXPECT_TRUE(files_view_shown(s()));
       }},
      {"the cards by the same key", [&] {
         press('E', true, false, true);
         paint();
         EXPECT_FALSE(files_view_shown(s()));
         EXPECT_TRUE(new_tab_cards_geometry(s()).drawn);
       }},
      {"the new-tab page closed", [&] { press_key('W', true); }},

      // The layout.
      {"the workbench's splitter dragged", [&] {
         const float width = s().layout.right_panel_width, edge = s().layout.width - width;
         // The right panel is measured from the window's right edge, so moving the splitter 60 to
         // the left makes it 60 wider.
         drag(edge, 300, edge - 60, 300);
         EXPECT_FLOAT_EQ(s().layout.right_panel_width, width + 60);
       }},
      {"the window resized", [&] {
         win::fake_resize(hwnd, 1100, 720);
         paint();
         EXPECT_FLOAT_EQ(s().layout.width, 1100);
       }},

      // The chat at its narrowest: every chip drawn on rows of its own, the
      // toolbar's buttons inside the column.
      {"the chat made as narrow as the splitter lets it", [&] {
         const float edge = s().layout.width - s().layout.right_panel_width;
         // Aims far past the limit, at the window's left edge, so the splitter stops where the
         // layout itself holds it.
         drag(edge, 300, 0, 300);
         const auto column = s().chat_view.panel_rect;
         ASSERT_TRUE(column);
         EXPECT_EQ(s().ai.mode_chip_hits.size(), 2u);
         EXPECT_EQ(s().ai.context_chip_hits.size(), 5u);
         const auto inside = [&](const HitRect& r) {
           // Half a DIP is allowed on the right for rounding.
           return r.x >= column->left && r.x + r.width <= column->right + 0.5f;
         };
         for (const auto* list : {&s().ai.mode_chip_hits, &s().ai.context_chip_hits})
           for (const HitRect& chip : *list) EXPECT_TRUE(inside(chip)) << "a chip at " << chip.x;
         ASSERT_TRUE(s().ai.send_button && s().ai.attach_button);
         EXPECT_TRUE(inside(*s().ai.send_button)) << "send at " << s().ai.send_button->x;
         EXPECT_TRUE(inside(*s().ai.attach_button)) << "image at " << s().ai.attach_button->x;
       }},
      {"a context chip pressed on its second row", [&] {
         ASSERT_FALSE(s().ai.context_chip_hits.empty());
         const HitRect chip = s().ai.context_chip_hits.back();
         // If the last context chip were level with the mode chips, nothing would have wrapped and
         // the press would prove nothing new.
         ASSERT_GT(chip.y, s().ai.mode_chip_hits.front().y) << "the chips fit one row: no wrap to check";
         const ContextItem item{static_cast<ContextItem::Kind>(chip.id)};
         const auto attached = [&] { return std::ranges::find(s().ai.context_items, item) != s().ai.context_items.end(); };
         const bool before = attached();
         press_middle(chip);
         EXPECT_NE(attached(), before);
       }},
  };
  // The menu rows had to be made in a loop between the two lists, so the table is joined here in
  // playing order.
  table.insert(table.end(), more.begin(), more.end());
  ASSERT_GE(table.size(), 25u);

  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    row.act();
    expect_true_picture(row.name);
    // Runs after the comparison, so it looks at the full repaint, which by then is what the window
    // shows.
    if (row.also) row.also(shown());
    // A fatal check inside a row leaves only that row's function, so the picture is still
    // compared. The session ends here, because each further row would start from a state that was
    // never reached.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelvra::test
