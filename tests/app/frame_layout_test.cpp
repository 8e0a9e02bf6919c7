// Layout regions, the tab and menu-title records, the render target's size
// and the sidebar's conversation lists.
#include <chrono>

#include "app/render/draw_helpers.h"
#include "app/render/layout_records.h"
#include "app/render/workspace_conversations.h"
#include "frame_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks the geometry a frame is built from and the conversation lists shown in the sidebar. The
// first tests call the layout functions on plain values and compare regions, scrollbar thumbs, tab
// records and menu titles with sums worked out by hand. Those on the frame fixture draw whole
// frames and read back the stored tab records and the recorded drawing calls. The last ones
// refresh the lists from a fake source, passing the time in as an argument so that the refresh
// interval can be stepped through exactly.
TEST(WindowLayoutRegions, DpiChangeKeepsDraggedProportionsAndRecomputesBars) {
  WindowLayout l;
  l.sidebar_width = 240;
  // Dragged widths are multiplied by the scale, 240 × 1.5 = 360, and so is the right panel, 280 ×
  // 1.5 = 420. A panel of height 0 stays at 0.
  rescale_window_layout(l, 1.5f);
  EXPECT_FLOAT_EQ(l.sidebar_width, 360);
  EXPECT_FLOAT_EQ(l.bottom_panel_height, 0);
  EXPECT_FLOAT_EQ(l.title_bar_height, 42);
  EXPECT_FLOAT_EQ(l.right_panel_width, 420);
  // The factor is the new scale over the previous one: 360 × 1.0 / 1.5 = 240. Multiplying by the
  // argument alone would leave 360.
  rescale_window_layout(l, 1.0f);
  EXPECT_FLOAT_EQ(l.sidebar_width, 240);
}

TEST(WindowLayoutRegions, NarrowAndShortWindowsNeverGiveNegativeSizes) {
  WindowLayout l;
  l.width = 400;  // less than 232 + 280
  // The width would be 400 - 232 - 280 = -112 and is held at 0.
  EXPECT_EQ(content_area_rect(l, false), (LayoutRect{232, 28, 0, 756}));
  l.bottom_panel_shown = true;
  l.bottom_panel_height = 900;
  l.title_bar_shown = l.status_bar_shown = false;
  // With the title bar hidden the content starts right below the 30-high tab strip, and its
  // height, 800 - 30 - 900, is held at 0.
  EXPECT_EQ(content_area_rect(l, true), (LayoutRect{232, 30, 0, 0}));
  // The height is not cut to the window, so the panel's top goes negative, to -100.
  EXPECT_EQ(bottom_panel_rect(l), (LayoutRect{232, 800 - 900, 0, 900}));
}

TEST(WindowLayoutRegions, ClientSizeInUnitsSetsAFullRepaint) {
  WindowLayout l;
  DirtyRectList dirty;
  // Emptied first, so the full repaint seen below was set by the resize.
  clear_dirty_rects(dirty);
  // Fractions are dropped: 1921 / 1.5 is 1280.67 and gives 1280, 1081 / 1.5 is 720.67 and gives
  // 720.
  const ClientSizeDips size = set_window_layout_size(l, dirty, 1921, 1081, 1.5f);
  EXPECT_EQ(size.width, 1280u);
  EXPECT_EQ(size.height, 720u);
  EXPECT_FLOAT_EQ(l.width, 1280);
  EXPECT_TRUE(dirty.full_repaint);
}

TEST(WindowLayoutRegions, ScrollbarThumbs) {
  const LayoutRect viewport{0, 0, 400, 300};
  // Fits both ways: no bars.
  ScrollMetrics m = editor_scroll_metrics({.line_height = 20, .char_width = 8, .line_count = 5,
                                           .longest_line_chars = 10}, viewport);
  EXPECT_FALSE(m.vertical_track || m.horizontal_track);
  EXPECT_FLOAT_EQ(m.max_scroll_y, 0);
  // A long document: the thumb never shrinks below 30 and stops at the end.
  m = editor_scroll_metrics({.line_height = 20, .char_width = 8, .line_count = 100000, .longest_line_chars = 10,
                             .scroll_y = 1e9f}, viewport);
  // In proportion the thumb would be far below one unit high, 300 × 300 / 2,000,000, so the
  // minimum of 30 applies. The huge scroll offset is clamped, which puts the thumb's lower edge at
  // the viewport's, 300.
  ASSERT_TRUE(m.vertical_thumb);
  EXPECT_FLOAT_EQ(m.vertical_thumb->height, 30);
  EXPECT_FLOAT_EQ(m.vertical_thumb->y + m.vertical_thumb->height, 300);
  // A very low viewport: the thumb is the whole track.
  m = editor_scroll_metrics({.line_height = 20, .char_width = 8, .line_count = 100}, {0, 0, 400, 20});
  ASSERT_TRUE(m.vertical_thumb);
  // The minimum of 30 gives way when the track itself is shorter.
  EXPECT_FLOAT_EQ(m.vertical_thumb->height, 20);
  // Both bars leave the corner to neither.
  m = editor_scroll_metrics({.line_height = 20, .char_width = 8, .line_count = 100, .longest_line_chars = 500},
                            viewport);
  ASSERT_TRUE(m.vertical_track && m.horizontal_track);
  // Each track gives up 10, the thickness of the other bar: 300 - 10 and 400 - 10.
  EXPECT_FLOAT_EQ(m.vertical_track->height, 290);
  EXPECT_FLOAT_EQ(m.horizontal_track->width, 390);
}

TEST(LayoutRecords, TabWidthsClampBetween80And200) {
  auto one = tab_strip_records(1, 1000);
  ASSERT_EQ(one.size(), 1u);
  // A single tab could fill the strip of 1000 but stops at the upper limit of 200.
  EXPECT_EQ(one[0], (TabStripRecord{0, 0, 200, 184, 16}));
  auto eleven = tab_strip_records(11, 600);
  ASSERT_EQ(eleven.size(), 11u);
  // An even share would be 600 / 11, about 55, so the lower limit of 80 applies. Tabs are 82
  // apart, a gap of 2 between them, and the last starts at 10 × 82 = 820, beyond the strip's end.
  EXPECT_FLOAT_EQ(eleven[10].x, 820);
  EXPECT_FLOAT_EQ(eleven[10].width, 80);
  EXPECT_TRUE(tab_strip_records(0, 600).empty());
}

TEST(LayoutRecords, MenuTitlesMeasuredEstimatedAndPlaced) {
  MenuTitleLayout layout;
  const std::vector<std::string> titles{"文件(F)", "Edit"};
  update_menu_title_layout(layout, titles, nullptr);  // nothing to measure with
  // The estimate counts 13 for a wide character and 8 for a narrow one, plus 16 of padding: 66 and
  // 48. The second title starts where the first one ends, at 8 + 66.
  EXPECT_EQ(layout.widths, (std::vector<float>{2 * 13 + 3 * 8 + 16, 4 * 8 + 16}));
  EXPECT_EQ(layout.positions, (std::vector<float>{8, 8 + 66}));
  EXPECT_FALSE(layout.widths_stale);
  // Without widths the titles step by 60 from x 8.
  layout.widths.clear();
  update_menu_title_layout(layout, titles, nullptr);
  EXPECT_EQ(layout.positions, (std::vector<float>{8, 68}));
  // Stale widths and no menus: both lists end empty.
  layout.widths_stale = true;
  update_menu_title_layout(layout, {}, nullptr);
  EXPECT_TRUE(layout.widths.empty() && layout.positions.empty());
}

class LayoutRecordsFrame : public FrameTest {};

TEST_F(LayoutRecordsFrame, RecordsStayWhileTheStripIsHidden) {
  for (int i = 0; i < 3; ++i) state->tabs.push_back(TabRecord{});
  render_frame(*state);
  ASSERT_EQ(state->frame.tab_records.size(), 3u);
  state->tabs[0].kind = TabKind::Welcome;  // the strip hides
  // A fourth tab makes the check meaningful: records rebuilt for the hidden strip would number
  // four.
  state->tabs.push_back(TabRecord{});
  render_frame(*state);
  EXPECT_EQ(state->frame.tab_records.size(), 3u);
}

// The strip sits over the 280-wide right column: the settings tab and the
// evaluation tab opened after it both fit, the "+" too, and nothing scrolls
// the settings tab's title out of view. With the right column hidden the
// strip spans the centre and one tab takes the widest width.
TEST_F(LayoutRecordsFrame, TabsAreSizedToTheStripTheyAreDrawnIn) {
  state->tabs.push_back(TabRecord{.kind = TabKind::Settings});
  state->tabs.push_back(TabRecord{.kind = TabKind::SandboxEval});
  state->active_tab = 1;
  render_frame(*state);
  const float strip = state->layout.right_panel_width;
  ASSERT_EQ(state->frame.tab_records.size(), 2u);
  // The 4 and the 36 are the room kept before the first tab and after the last, where the "+"
  // goes.
  for (const TabStripRecord& r : state->frame.tab_records) EXPECT_LE(4 + r.x + r.width + 36, strip) << r.index;
  EXPECT_FLOAT_EQ(state->frame.tab_scroll.target, 0);
  // The checks in the loop would pass unnoticed if the title were never drawn, hence the flag.
  bool title_drawn = false;
  for (const auto& c : recording->calls())
    if (c.op == "draw_text" && c.text == "设置") {
      title_drawn = true;
      ASSERT_FALSE(c.clips.empty());
      EXPECT_GE(c.rect.left, c.clips.back().left);
      EXPECT_LE(c.rect.right, c.clips.back().right);
    }
  EXPECT_TRUE(title_drawn);

  state->layout.right_panel_shown = false;
  state->tabs.pop_back();
  // Removing the last tab left the active index at 1, past the end of the list.
  state->active_tab = 0;
  render_frame(*state);
  ASSERT_EQ(state->frame.tab_records.size(), 1u);
  EXPECT_FLOAT_EQ(state->frame.tab_records[0].width, 200);
}

TEST_F(LayoutRecordsFrame, RenderTargetIsTheClientSizeTimesTheScale) {
  // Size and scale are set before the window is made, because the fake window takes its size from
  // them: 1024 × 1.25 = 1280 and 768 × 1.25 = 960. The DPI is 96 × 1.25 = 120.
  state->display.client_width_dips = 1024;
  state->display.client_height_dips = 768;
  state->display.dpi_scale = 1.25f;
  on_fake_window();
  ASSERT_TRUE(init_render_target(*state));
  EXPECT_EQ(state->render.target.target->pixel_size(), (gfx::SizeU{1280, 960}));
  EXPECT_FLOAT_EQ(state->render.target.target->dpi(), 120);
  EXPECT_FLOAT_EQ(state->render.target.dpi, 120);
}

TEST(DrawHelpers, EstimatedWidthAndOutline) {
  // This estimate uses 6 for a narrow character and 11 for a wide one, with no padding, unlike the
  // menu titles.
  EXPECT_FLOAT_EQ(estimate_text_width("hello"), 30);
  EXPECT_FLOAT_EQ(estimate_text_width("中文"), 22);
  EXPECT_FLOAT_EQ(estimate_text_width(""), 0);
  gfx::RecordingRenderTarget t;
  auto brush = t.create_solid_color_brush({0, 0, 0, 1});
  ASSERT_TRUE(brush);
  t.begin_draw();
  outline_rect(t, 5, 5, 1, 1, **brush);
  ASSERT_EQ(t.end_draw(), gfx::S_OK);
  ASSERT_EQ(t.calls().size(), 6u);  // begin, four fills, end
  // In a 1 × 1 outline the four edges fall on the same square, so none of them may reach outside
  // it.
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(t.calls()[i].rect, (gfx::RectF{5, 5, 6, 6}));
}

// ---- the sidebar's conversations ----

class FakeConversations : public ConversationSource {
 public:
  Result<std::vector<Conversation>> recent_conversations(std::size_t limit) override {
    // Counted before the failure check, so failed attempts show up in the count too. The limit is
    // recorded but not applied to the result.
    ++calls;
    last_limit = limit;
    if (fail) return std::unexpected(Error("存储不可用"));
    return stored;
  }
  std::vector<Conversation> stored;
  bool fail = false;
  int calls = 0;
  std::size_t last_limit = 0;
};

TEST(WorkspaceConversationsRefresh, TwelvePerWorkspaceEmptyListsAndThrottle) {
  auto fake = std::make_shared<FakeConversations>();
  for (int i = 0; i < 20; ++i)
    fake->stored.push_back({.id = "c" + std::to_string(i), .title = "t", .workspace_hash = "aaaa"});
  WorkspaceConversations c;
  c.source = fake;
  const std::vector<std::string> ids{"aaaa", "bbbb"};
  const SteadyTime t0{};
  refresh_workspace_conversations(c, ids, t0);
  EXPECT_EQ(fake->last_limit, 500u);
  // The first twelve are kept in the order the source gives them. The limit of 500 passed to the
  // source covers the whole listing, not one workspace.
  ASSERT_EQ(c.by_workspace["aaaa"].size(), 12u);
  EXPECT_EQ(c.by_workspace["aaaa"].front().id, "c0");
  EXPECT_EQ(c.by_workspace["aaaa"].back().id, "c11");
  // A workspace without conversations still gets an entry; that is what makes its id known, so the
  // next refresh can be skipped.
  EXPECT_TRUE(c.by_workspace.at("bbbb").empty());

  refresh_workspace_conversations(c, ids, t0 + seconds(29));
  EXPECT_EQ(fake->calls, 1);  // fresh and every id known
  const std::vector<std::string> more{"aaaa", "cccc"};
  refresh_workspace_conversations(c, more, t0 + seconds(29));
  EXPECT_EQ(fake->calls, 2);  // a new workspace forces a refresh
  // This is 31 seconds after the forced refresh at 29, so the lists have aged past the interval.
  refresh_workspace_conversations(c, more, t0 + seconds(60));
  EXPECT_EQ(fake->calls, 3);
}

TEST(WorkspaceConversationsRefresh, FailedListingKeepsTheOldListsAndNoStoreListsNothing) {
  auto fake = std::make_shared<FakeConversations>();
  fake->stored.push_back({.id = "c1", .title = "旧", .workspace_hash = "aaaa"});
  WorkspaceConversations c;
  c.source = fake;
  const std::vector<std::string> ids{"aaaa"};
  refresh_workspace_conversations(c, ids, SteadyTime{});
  fake->fail = true;
  refresh_workspace_conversations(c, ids, SteadyTime{} + seconds(31));
  // After the failed listing the earlier list is still in place, not replaced by an empty one.
  EXPECT_EQ(c.by_workspace.at("aaaa"), (std::vector<ConversationSummary>{{"c1", "旧"}}));

  // A store that fails from the start is asked once per interval, not by every frame.
  auto failing = std::make_shared<FakeConversations>();
  failing->fail = true;
  WorkspaceConversations f;
  f.source = failing;
  // Sixty frames 16 ms apart span less than a second. The failed attempt starts the interval as a
  // successful one does.
  for (int frame = 0; frame < 60; ++frame) refresh_workspace_conversations(f, ids, SteadyTime{} + milliseconds(16 * frame));
  EXPECT_EQ(failing->calls, 1);
  EXPECT_TRUE(f.by_workspace.at("aaaa").empty());
  failing->fail = false;
  failing->stored = fake->stored;
  // Exactly 30 seconds after the first attempt is enough to ask again.
  refresh_workspace_conversations(f, ids, SteadyTime{} + seconds(30));
  EXPECT_EQ(failing->calls, 2);
  EXPECT_EQ(f.by_workspace.at("aaaa").size(), 1u);

  WorkspaceConversations none;
  refresh_workspace_conversations(none, ids, SteadyTime{});
  // Without a source there are no entries, not even empty ones, and no refresh time is recorded.
  EXPECT_TRUE(none.by_workspace.empty());
  EXPECT_FALSE(none.refreshed_at);
}

}  // namespace
}  // namespace kelvra::test
