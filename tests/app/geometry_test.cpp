// Scale and geometry of the window: DPI changes, the frameless hit test and
// cursor, the input-method areas, the activity bar order and the layout and
// display-cell helpers.
#include <gtest/gtest.h>

#include "app/activity_bar.h"
#include "app/window/display_cells.h"
#include "app/window/dpi.h"
#include "app/window/hit_test.h"
#include "app/window/layout_geometry.h"
#include "app/window/sub_states.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

using GeometryTest = ShellTest;

// Sizes are rescaled by the ratio of new to old scale instead of being reset, so a bottom panel
// dragged to 120 becomes 180 at 144 DPI, and a collapsed panel stays at 0.
TEST_F(GeometryTest, DpiChangeRescalesBarsAndKeepsDraggedProportions) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  s.layout.right_panel_width = 0;  // collapsed
  s.layout.bottom_panel_height = 120;
  win::fake_dpi_change(h, 144);
  expect_bars_at_scale(s.layout, 1.5f);  // title 42, activity 48, status 24, sidebar 300
  EXPECT_FLOAT_EQ(s.layout.right_panel_width, 0);
  EXPECT_FLOAT_EQ(s.layout.bottom_panel_height, 180);
  EXPECT_EQ(s.status_text, "DPI: 144 (150%)");
  EXPECT_FLOAT_EQ(s.ime.scale, 1.5f);
  EXPECT_FLOAT_EQ(s.render.target.dpi, 144);
  // Layout and target follow the client rectangle at the new scale.
  EXPECT_EQ(s.render.target.pixel_width, 1920u);
  EXPECT_EQ(s.display.client_width_dips, 1280u);

  // Going back divides by the same 1.5, so the sidebar returns from 300 to 200 without drift.
  win::fake_dpi_change(h, 96);
  expect_bars_at_scale(s.layout, 1.0f);  // sidebar 200 again
  // Scales below 1 are kept as they are, not raised to 1.
  win::fake_dpi_change(h, 48);
  EXPECT_FLOAT_EQ(s.ime.scale, 0.5f);
}

TEST(RescaleLayout, AStoredScaleBelowOneHundredthCountsAsOneHundredth) {
  WindowLayout l;
  l.scale = 0;
  l.sidebar_width = 2;
  rescale_window_layout(l, 1.0f);
  EXPECT_FLOAT_EQ(l.sidebar_width, 200);
  EXPECT_EQ(dpi_status_text(96, 1.0f), "DPI: 96 (100%)");
}

TEST(FramelessHitTest, BorderZonesAndTheirWidthByDpi) {
  // The border is 8 pixels at 96 DPI and grows in proportion: 8 * 144 / 96 = 12 and 8 * 120 / 96 =
  // 10.
  EXPECT_EQ(resize_border_pixels(96), 8);
  EXPECT_EQ(resize_border_pixels(144), 12);
  EXPECT_EQ(resize_border_pixels(120), 10);
  const win::Rect r{100, 100, 900, 700};
  struct Case {
    win::Point p;
    std::int32_t border;
    win::LRESULT want;
  };
  // Corners win over sides where two zones meet. The inner limit is exclusive: with the top edge
  // at 100, y 108 is client area for a border of 8 but still the top zone for a border of 12.
  const Case cases[] = {
      {{103, 103}, 8, win::HTTOPLEFT},     {{500, 103}, 8, win::HTTOP},        {{896, 103}, 8, win::HTTOPRIGHT},
      {{103, 500}, 8, win::HTLEFT},        {{500, 500}, 8, win::HTCLIENT},     {{896, 500}, 8, win::HTRIGHT},
      {{103, 696}, 8, win::HTBOTTOMLEFT},  {{500, 696}, 8, win::HTBOTTOM},     {{896, 696}, 8, win::HTBOTTOMRIGHT},
      {{500, 108}, 8, win::HTCLIENT},      {{500, 108}, 12, win::HTTOP},       {{110, 500}, 12, win::HTLEFT},
  };
  for (const Case& c : cases) EXPECT_EQ(frameless_hit_test(r, c.p, c.border), c.want) << c.p.x << "," << c.p.y;
}

TEST(FramelessHitTest, AMaximizedRectangleIsInsetOnlyWhenItCoversTheMonitor) {
  // Overhangs the monitor by 8 on each side, so an inset of 8 lands exactly on the monitor's
  // rectangle.
  win::Rect covering{-8, -8, 1928, 1088};
  EXPECT_TRUE(inset_maximized_rect(covering, {0, 0, 1920, 1080}, 8));
  EXPECT_EQ(covering, (win::Rect{0, 0, 1920, 1080}));
  win::Rect normal{100, 100, 900, 700};
  EXPECT_FALSE(inset_maximized_rect(normal, {0, 0, 1920, 1080}, 8));
  EXPECT_EQ(normal, (win::Rect{100, 100, 900, 700}));
}

TEST_F(GeometryTest, WindowAnswersHitTestsAtItsDpi) {
  // Set before open(), so the window is created at this DPI and its border is 12 pixels: x 10 hits
  // the left edge and x 13 does not.
  dpi = 144;
  const win::Hwnd h = open();  // the fake's window rectangle is (0, 0, 1280, 800)
  EXPECT_EQ(win::send_message(h, win::WM_NCHITTEST, 0, win::make_lparam(10, 400)), win::HTLEFT);
  EXPECT_EQ(win::send_message(h, win::WM_NCHITTEST, 0, win::make_lparam(13, 400)), win::HTCLIENT);
  EXPECT_EQ(win::send_message(h, win::WM_NCHITTEST, 0, win::make_lparam(640, 5)), win::HTTOP);
  EXPECT_EQ(win::send_message(h, win::WM_NCCALCSIZE, 0, 0), 0);
  EXPECT_EQ(win::send_message(h, win::WM_NCACTIVATE, 0, 0), 1);
}

TEST_F(GeometryTest, CursorFollowsTheRegionsOfTheLayout) {
  const win::Hwnd h = open();
  EditorState& s = state_of(h);
  s.layout.bottom_panel_shown = true;
  s.layout.bottom_panel_height = 200;
  // 1280 × 800: top 28, left 232, right panel from 1000, status 16, central 756.
  struct Case {
    float x, y;
    std::uint32_t want;
  };
  // The bottom panel's upper edge lies at 800 - 16 - 200 = 584. Where it meets a vertical edge,
  // the diagonal cursor takes precedence over both straight ones.
  const Case without_tabs[] = {
      {500, 10, win::IDC_ARROW},   {232, 300, win::IDC_SIZEWE}, {1000, 300, win::IDC_SIZEWE},
      {600, 584, win::IDC_SIZENS}, {232, 584, win::IDC_SIZENWSE}, {1000, 584, win::IDC_SIZENESW},
      // The new-tab page as the first frame drew it: above its box, the box, a card.
      {1100, 100, win::IDC_ARROW}, {1100, 190, win::IDC_IBEAM}, {1100, 300, win::IDC_HAND},
      {600, 790, win::IDC_ARROW},
  };
  for (const Case& c : without_tabs) EXPECT_EQ(region_cursor(s, c.x, c.y), c.want) << c.x << "," << c.y;
  // With a tab open the same point lies over text instead of a new-tab card, so the hand turns
  // into the I-beam; an image document has no text and shows the arrow.
  s.tabs.push_back(TabRecord{});
  EXPECT_EQ(region_cursor(s, 1100, 300), win::IDC_IBEAM);
  EXPECT_EQ(region_cursor(s, 1100, 40), win::IDC_ARROW);  // the tab strip
  s.document.language = LanguageId::Image;
  EXPECT_EQ(region_cursor(s, 1100, 300), win::IDC_ARROW);
  // A feature that claims the point decides: the sidebar's edge being
  // dragged keeps its cursor wherever the pointer is.
  s.tabs.clear();
  win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::make_lparam(232, 300));
  ASSERT_TRUE(s.mouse.panels.sidebar_edge);
  // WM_SETCURSOR carries no coordinates in its lparam, so the pointer's place has to be supplied
  // as the message position. It is far from the edge at 232, which leaves only the drag to explain
  // the cursor.
  win::detail::set_message_pos({600, 400});
  // set_cursor() returns the cursor it replaces. Clearing it here lets the second call reveal what
  // the message handler set.
  win::set_cursor(win::Cursor::None);
  EXPECT_EQ(win::send_message(h, win::WM_SETCURSOR, 0, win::make_lparam(win::HTCLIENT, win::WM_MOUSEMOVE)), 1);
  EXPECT_EQ(win::set_cursor(win::Cursor::None), win::Cursor::SizeWE);
  win::send_message(h, win::WM_LBUTTONUP, 0, win::make_lparam(600, 400));
}

TEST(ImeAreas, ScaledOffsetsOfTheCompositionAndCandidateWindows) {
  ImeState ime{win::Hwnd::None, 1.5f};
  // The area starts 6 below the given y and measures 330 by 300, all at scale 1.5.
  EXPECT_EQ(ime_candidate_area(ime, 100, 200), (win::Rect{100, 206, 430, 506}));
  ime.scale = 0.5f;
  const win::Rect comp = ime_composition_area(ime, 10, 20);
  EXPECT_EQ(comp.width(), 200);
  EXPECT_EQ(comp.height(), 30);
  // Converting NaN or a value beyond the 32-bit range to an integer is undefined in C++, so NaN
  // has to become 0 and 3e9 has to stop at the largest value.
  EXPECT_EQ(scaled_offset(std::nanf("")), 0);
  EXPECT_EQ(scaled_offset(3e9f), 2147483647);
  ime.scale = 1e9f;  // the sums saturate as well
  EXPECT_EQ(ime_composition_area(ime, 2000000000, 0).right, 2147483647);
}

TEST(SubStates, DisplayNamesSearchPanelAndDiagnosticOrder) {
  DocumentState d = new_document_state();
  EXPECT_EQ(document_display_name(d), "未命名");
  d.path = "/work/src/main.rs";
  EXPECT_EQ(document_display_name(d), "main.rs");

  SearchPanel panel;
  panel.results.push_back({});
  // An empty query is turned down first and also discards the old results.
  run_workspace_search(panel, std::nullopt);
  EXPECT_EQ(panel.message, "请输入搜索内容");
  EXPECT_TRUE(panel.results.empty());
  panel.query = "needle";
  panel.results.push_back({});
  // Without a workspace the message changes, but the earlier result is left in place.
  run_workspace_search(panel, std::nullopt);
  EXPECT_EQ(panel.message, "未打开工作区");
  EXPECT_EQ(panel.results.size(), 1u);
  TempDir root;
  write_file(root / "a.txt", "no match here\n");
  run_workspace_search(panel, root.path());
  EXPECT_EQ(panel.message, "找到 0 个结果");
  EXPECT_FALSE(panel.searching);

  std::vector<std::optional<std::int32_t>> severities = {2, 1, 4, 1, std::nullopt};
  std::vector<int> order = {0, 1, 2, 3, 4};
  // The sort must be stable so that equal severities keep their order: the two with severity 1
  // stay as 1 then 3, and the entry without a severity goes last.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return diagnostic_order_key(severities[a]) < diagnostic_order_key(severities[b]); });
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2, 4}));
}

// The selection is held twice, as an index in the bar and as a flag on the item, and both are set
// here so that they agree. The index must be below 3.
ActivityBar three_items(std::uint64_t selected) {
  ActivityBar bar;
  bar.items = {{"资源管理器", false, ActivityKind::Explorer},
               {"终端", false, ActivityKind::Terminal},
               {"AI 助手", false, ActivityKind::AiAssistant}};
  bar.selected = selected;
  bar.items[selected].selected = true;
  return bar;
}

std::vector<std::string> names(const ActivityBar& bar) { return activity_bar_order_names(bar.items); }

TEST(ActivityBarOrder, DropMovesTheItemAndTheSelectionStaysWithItsItem) {
  struct Case {
    std::uint64_t selected, source, drop;
    std::vector<std::string> want;
    std::uint64_t want_selected;
  };
  // The drop value is a gap counted before the item is taken out, from 0 to 3. Moving item 0 to
  // gap 2 therefore puts it at index 1, and gap 1 leaves it where it was. The selected index
  // shifts whenever its item does.
  const Case cases[] = {
      {0, 0, 3, {"terminal", "aiAssistant", "explorer"}, 2},
      {1, 0, 1, {"explorer", "terminal", "aiAssistant"}, 1},
      {2, 0, 2, {"terminal", "explorer", "aiAssistant"}, 2},
      {0, 2, 0, {"aiAssistant", "explorer", "terminal"}, 1},
      {0, 0, 4, {"explorer", "terminal", "aiAssistant"}, 0},  // drop past the end
      {0, 3, 0, {"explorer", "terminal", "aiAssistant"}, 0},  // no such source
  };
  for (const Case& c : cases) {
    ActivityBar bar = three_items(c.selected);
    bar.drag = ActivityDrag{c.source, true, c.drop};
    activity_bar_drop_item(bar);
    EXPECT_EQ(names(bar), c.want) << c.source << "->" << c.drop;
    EXPECT_EQ(bar.selected, c.want_selected) << c.source << "->" << c.drop;
    EXPECT_TRUE(bar.items[bar.selected].selected);
  }
  ActivityBar bar = three_items(0);
  bar.drag = ActivityDrag{0, false, 3};  // released before the drag started
  activity_bar_drop_item(bar);
  EXPECT_EQ(names(bar), (std::vector<std::string>{"explorer", "terminal", "aiAssistant"}));
}

TEST(ActivityBarOrder, SelectingTheAssistantAndRebuildingFromSavedNames) {
  ActivityBar bar = three_items(0);
  activity_bar_select_ai_assistant(bar);
  EXPECT_EQ(bar.selected, 2u);
  EXPECT_FALSE(bar.items[0].selected);
  EXPECT_TRUE(bar.items[2].selected);

  ActivityBar workspace = init_workspace_section();
  activity_bar_select_ai_assistant(workspace);  // no such item: nothing changes
  EXPECT_EQ(workspace.selected, 0u);
  EXPECT_FALSE(workspace.items[0].selected);
  EXPECT_EQ(names(workspace), std::vector<std::string>{"explorer"});

  // Unknown names are skipped, a repeated name counts once, and the assistant, which the saved
  // list lacks, is added at the end. It keeps index 2 and so stays selected.
  build_activity_bar_items(bar, {"terminal", "bogus", "terminal", "explorer"});
  EXPECT_EQ(names(bar), (std::vector<std::string>{"terminal", "explorer", "aiAssistant"}));
  EXPECT_EQ(bar.selected, 2u);
  EXPECT_TRUE(activity_bar_order_names({}).empty());
}

TEST(LayoutHelpers, BottomPanelLimitsAndCornerGrips) {
  WindowLayout l;
  l.height = 800;
  l.bottom_panel_height = 300;
  // The second argument is a change in height, not a position: 300 + 500 is cut to 640, four
  // fifths of the window, and 300 - 300 is raised to 100.
  resize_bottom_panel(l, 500);
  EXPECT_FLOAT_EQ(l.bottom_panel_height, 640);
  l.bottom_panel_height = 300;
  resize_bottom_panel(l, -300);
  EXPECT_FLOAT_EQ(l.bottom_panel_height, 100);
  l.height = 100;
  // In a window this low the upper limit of 80 falls below the minimum of 100, and the upper limit
  // wins.
  resize_bottom_panel(l, 0);
  EXPECT_FLOAT_EQ(l.bottom_panel_height, 80);

  WindowLayout g;  // bottom panel hidden
  EXPECT_FALSE(left_corner_grip_rect(g));
  EXPECT_FALSE(right_corner_grip_rect(g));
  g.bottom_panel_shown = true;
  g.bottom_panel_height = 200;
  // Each 12-unit grip is centred on a crossing of panel edges: 226 + 6 = 232 and 994 + 6 = 1000
  // across, 578 + 6 = 584 down.
  EXPECT_EQ(left_corner_grip_rect(g), (LayoutRect{226, 578, 12, 12}));
  EXPECT_EQ(right_corner_grip_rect(g), (LayoutRect{994, 578, 12, 12}));
}

TEST(DisplayCells, WidthsSplittingAndBlanking) {
  std::string wide = "中文字符";
  // Each of these characters takes two cells, so two fill 4 of the 5 and a third would need 6; a
  // character is never cut in half.
  truncate_to_display_width(wide, 5);
  EXPECT_EQ(wide, "中文");
  std::string first_too_wide = "中";
  truncate_to_display_width(first_too_wide, 1);
  EXPECT_EQ(first_too_wide, "");
  std::string tabbed = "\tx";
  // The tab takes up all four cells, leaving no room for the x.
  truncate_to_display_width(tabbed, 4);
  EXPECT_EQ(tabbed, "\t");

  std::string line = "ab中c";
  // The third cell falls on the first half of the wide character, so both of its halves are
  // blanked and the c keeps its column.
  fill_display_cells(line, 3);
  EXPECT_EQ(line, "    c");
  std::string control = "\x01z";  // width 0 still takes a cell
  fill_display_cells(control, 1);
  EXPECT_EQ(control, " z");

  // Empty fields, x, a lone plus sign and a number too large for 32 bits are passed over without
  // ending the walk. A leading plus is accepted, and the largest 32-bit value still fits.
  NumberSplitter split("1;;x;+7;99999999999;+;4294967295", ';');
  EXPECT_EQ(split.split_next_by_char(), 1u);
  EXPECT_EQ(split.split_next_by_char(), 7u);
  EXPECT_EQ(split.split_next_by_char(), 4294967295u);
  EXPECT_EQ(split.split_next_by_char(), std::nullopt);
}

}  // namespace
}  // namespace kelvra::test
