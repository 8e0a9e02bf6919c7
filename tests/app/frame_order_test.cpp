// The frame's pass on the recording target: which parts are drawn in which
// order, when nothing is drawn, the context-menu fast path and the clips.
#include "app/render/damage.h"
#include "app/render/end_of_frame.h"
#include "frame_fixture.h"

namespace kelvra::test {
namespace {

using Target = RendererHooks::Target;

// Drives render_frame() over one EditorState and checks it through two logs: steps, filled by the
// hooks a test installs in renderer_hooks(), names the parts that ran, and the recording target
// keeps the drawing calls that ops() and count_op() read. The first frame is a full repaint, so
// tests of partial frames call settle() beforehand and then add just the damage they mean to
// study. Both logs grow from frame to frame, so a test that compares them for a later frame clears
// them first.
class FrameOrderTest : public FrameTest {
 protected:
  // Every slot records its name; every gate is open.
  void open_everything() {
    RendererHooks& h = renderer_hooks();
    // The name is captured by value because the hook runs after this factory call has returned.
    auto named = [this](std::string name) { return [this, name](EditorState&, Target&) { steps.push_back(name); }; };
    auto named_in = [this](std::string name) {
      return [this, name](EditorState&, Target&, LayoutRect) { steps.push_back(name); };
    };
    auto open = [](const EditorState&) { return true; };
    h.title_bar = named("title_bar");
    h.activity_bar = named("activity_bar");
    h.agent_sidebar = named_in("agent_sidebar");
    h.reply_timeout_check = [this](EditorState&) { steps.push_back("reply_timeout"); };
    h.ai_panel = [this](EditorState&, Target&, LayoutRect, const gfx::Brush&) { steps.push_back("ai_panel"); };
    h.workbench = named_in("workbench");
    h.markdown_mode_button = named_in("markdown_button");
    h.find_bar = named_in("find_bar");
    h.settings_frame = named("settings_frame");
    h.bottom_panel = named_in("bottom_panel");
    h.status_bar = named("status_bar");
    h.menu_dropdown = named("menu_dropdown");
    h.command_palette = [this](EditorState&, Target&, float, float) { steps.push_back("command_palette"); };
    h.clone_dialog = named("clone_dialog");
    h.new_project_dialog = named("new_project_dialog");
    h.account_menu = named("account_menu");
    h.context_menu = [this](EditorState&, Target&, int menu) { steps.push_back("context_menu_" + std::to_string(menu)); };
    // A rectangle for every menu number makes all four menus count as open. Returning nullopt for
    // a number keeps that menu out of the frame, which the hover test below relies on.
    h.context_menu_rect = [](const EditorState&, int menu) -> std::optional<LayoutRect> {
      return LayoutRect{100.0f * menu, 100, 220, 120};
    };
    h.history_window = named("history_window");
    h.tree_path_tooltip = named("tree_path_tooltip");
    h.hover_tooltip = named("hover_tooltip");
    h.layout_browser_views = [this](EditorState&) { steps.push_back("browser_views"); };
    h.place_ime_windows = [this](EditorState&) { steps.push_back("ime"); };
    h.find_bar_open = h.menu_dropdown_open = h.command_palette_open = h.clone_dialog_open = h.account_menu_open =
        h.history_window_open = open;
    // These parts have no predicate among the hooks above, so their gates are opened through the
    // state itself: the dialog's flag, a shown panel with a height, a Markdown document and an
    // active Settings tab.
    state->new_project.open = true;
    state->layout.bottom_panel_shown = true;
    state->layout.bottom_panel_height = 200;
    state->document.language = LanguageId::Markdown;
    state->tabs.push_back(TabRecord{.kind = TabKind::Settings});
    state->active_tab = 0;
  }
  std::vector<std::string> steps;
};

TEST_F(FrameOrderTest, EveryGatedPartInOrderWithTheOverlaysOnTop) {
  open_everything();
  render_frame(*state);
  const std::vector<std::string> expected{
      "title_bar", "activity_bar", "agent_sidebar", "reply_timeout", "ai_panel", "workbench",
      // over the editor, so after the workbench
      "markdown_button", "find_bar", "settings_frame", "bottom_panel", "status_bar", "menu_dropdown",
      "command_palette", "clone_dialog", "new_project_dialog", "account_menu", "context_menu_1", "context_menu_2",
      "context_menu_3", "context_menu_4", "history_window", "tree_path_tooltip", "hover_tooltip", "browser_views",
      "ime"};
  // The whole vector is compared, so a missing, extra, repeated or swapped part fails the test.
  EXPECT_EQ(steps, expected);
  // A full repaint clears to white first and ends the pass once.
  const auto o = ops();
  // Fatal, because the checks below index the first two calls.
  ASSERT_GE(o.size(), 3u);
  EXPECT_EQ(o[0], "begin_draw");
  EXPECT_EQ(o[1], "clear");
  EXPECT_EQ(recording->calls()[1].color, (gfx::ColorF{1, 1, 1, 1}));
  EXPECT_EQ(o.back(), "end_draw");
}

TEST_F(FrameOrderTest, ClosedGatesAndHiddenRegionsSkipTheirParts) {
  RendererHooks& h = renderer_hooks();
  h.title_bar = [this](EditorState&, Target&) { steps.push_back("title_bar"); };
  h.status_bar = [this](EditorState&, Target&) { steps.push_back("status_bar"); };
  h.agent_sidebar = [this](EditorState&, Target&, LayoutRect) { steps.push_back("agent_sidebar"); };
  h.workbench = [this](EditorState&, Target&, LayoutRect) { steps.push_back("workbench"); };
  state->layout.title_bar_shown = false;
  state->layout.status_bar_shown = false;
  // Half a unit instead of zero: a sidebar this narrow already counts as hidden, and its hook must
  // stay silent.
  state->layout.sidebar_width = 0.5f;
  render_frame(*state);
  EXPECT_EQ(steps, (std::vector<std::string>{"workbench"}));
}

TEST_F(FrameOrderTest, MarkdownButtonRectangleIsClearedForOtherLanguages) {
  for (const LanguageId language : {LanguageId::PlainText, LanguageId::Markdown, LanguageId::Rust}) {
    SCOPED_TRACE(static_cast<int>(language));
    // Planted before every pass, so the PlainText and Rust frames have an old rectangle to clear
    // and cannot pass merely because none was set.
    state->frame.markdown_button_rect = LayoutRect{1200, 40, 30, 20};
    state->document.language = language;
    // Forces each pass to draw, without relying on the language change to cause damage.
    set_full_repaint(state->dirty_rects);
    render_frame(*state);
    EXPECT_EQ(state->frame.markdown_button_rect.has_value(), language == LanguageId::Markdown);
  }
}

TEST_F(FrameOrderTest, NothingDamagedCallsNeitherBeginNorEndDraw) {
  settle();
  state->frame.snapshot.status_text.clear();  // differs: the next frame draws
  render_frame(*state);
  EXPECT_EQ(count_op("begin_draw"), 1u);
  // Drops the first frame's calls so that the emptiness check speaks for the second frame alone,
  // which finds the snapshot already brought up to date.
  recording->clear_calls();
  render_frame(*state);
  EXPECT_TRUE(recording->calls().empty());
  EXPECT_TRUE(state->dirty_rects.rects.empty());
  EXPECT_FALSE(state->dirty_rects.full_repaint);
}

TEST_F(FrameOrderTest, MenuHoverRedrawsOnlyTheOpenMenusEachUnderItsOwnClip) {
  RendererHooks& h = renderer_hooks();
  h.workbench = [this](EditorState&, Target&, LayoutRect) { steps.push_back("workbench"); };
  h.context_menu_rect = [](const EditorState&, int menu) -> std::optional<LayoutRect> {
    if (menu == 2 || menu == 4) return LayoutRect{100.0f * menu, 50, 220, 90};
    return std::nullopt;
  };
  settle();
  // Installed after settle() so that only the frame under test meets the clip check; a full
  // repaint pushes no clip for it to find.
  h.context_menu = [this](EditorState&, Target& t, int menu) {
    steps.push_back("context_menu_" + std::to_string(menu));
    const auto& clips = static_cast<gfx::RecordingRenderTarget&>(t).clip_stack();
    ASSERT_EQ(clips.size(), 1u);
    // The clip is given as edges, not as a size: menu 2 spans x 200 to 420 and y 50 to 140, menu 4
    // spans x 400 to 620.
    EXPECT_EQ(clips[0], (gfx::RectF{100.0f * menu, 50, 100.0f * menu + 220, 140}));
  };
  steps.clear();
  const RenderSnapshot before = state->frame.snapshot;
  // The damage covers y 60 to 92 only, yet each menu is clipped to its own full rectangle, not to
  // the damaged strip.
  push_dirty_rect(state->dirty_rects, 200, 60, 220, 32, 10);
  render_frame(*state);
  // The workbench hook is installed but absent here, which is what tells the fast path from an
  // ordinary partial frame.
  EXPECT_EQ(steps, (std::vector<std::string>{"context_menu_2", "context_menu_4"}));
  EXPECT_EQ(ops(), (std::vector<std::string>{"begin_draw", "push_axis_aligned_clip", "pop_axis_aligned_clip",
                                             "push_axis_aligned_clip", "pop_axis_aligned_clip", "end_draw"}));
  EXPECT_TRUE(state->dirty_rects.rects.empty());
  EXPECT_EQ(state->frame.snapshot.status_text, before.status_text);

  // Menu damage beside other damage takes the ordinary partial path.
  recording->clear_calls();
  steps.clear();
  // Swapped for a hook without the clip check, which was written for the fast path.
  h.context_menu = [this](EditorState&, Target&, int menu) { steps.push_back("context_menu_" + std::to_string(menu)); };
  push_dirty_rect(state->dirty_rects, 200, 60, 220, 32, 10);
  push_dirty_rect(state->dirty_rects, 0, 784, 1280, 16, 6);
  render_frame(*state);
  // Two rectangles that cannot share one axis-aligned clip are drawn under a single layer.
  EXPECT_EQ(count_op("push_layer"), 1u);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "workbench"), steps.end());
}

TEST_F(FrameOrderTest, PushesAndPopsBalanceOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(EditorState&)> damage;
    // The one push the case must produce, or null where the frame is drawn without a clip.
    const char* push_op;
  };
  const std::vector<Case> cases{
      {"full", [](EditorState& s) { set_full_repaint(s.dirty_rects); }, nullptr},
      {"one rectangle", [](EditorState& s) { push_dirty_rect(s.dirty_rects, 0, 784, 1280, 16, 6); },
       "push_axis_aligned_clip"},
      {"several", [](EditorState& s) {
         push_dirty_rect(s.dirty_rects, 0, 784, 1280, 16, 6);
         push_dirty_rect(s.dirty_rects, 32, 28, 200, 756, 3);
       }, "push_layer"},
      {"no ink", [](EditorState& s) {
         push_dirty_rect(s.dirty_rects, 0, 784, 1280, 16, 6);
         push_dirty_rect(s.dirty_rects, 32, 28, 200, 756, 3);
         // With the cache emptied the frame has to create its brush again and runs into the
         // injected failure; a cached brush would hide it. The layer must still be popped.
         s.render.brushes = BrushCache{};
         s.render.target.target->inject_create_failure(gfx::E_OUTOFMEMORY, 1);
       }, "push_layer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    c.damage(*state);
    render_frame(*state);
    const std::size_t pushes = count_op("push_axis_aligned_clip") + count_op("push_layer");
    const std::size_t pops = count_op("pop_axis_aligned_clip") + count_op("pop_layer");
    EXPECT_EQ(pushes, c.push_op ? 1u : 0u);
    if (c.push_op) EXPECT_EQ(count_op(c.push_op), 1u);
    EXPECT_EQ(pushes, pops);
    // Holds for the failing case as well: a frame that has begun is ended even when it has no
    // brush to draw with.
    EXPECT_EQ(count_op("end_draw"), 1u);
    EXPECT_EQ(state->frame.clip, FrameClip::None);
    recording->clear_calls();
    // A failed frame raises the streak, so it is reset to keep the cases independent of their
    // order.
    state->frame.end_draw_streak = 0;
  }
}

TEST_F(FrameOrderTest, MissingInkFailsTheFrameAndKeepsTheDamage) {
  settle();
  push_dirty_rect(state->dirty_rects, 0, 784, 1280, 16, 6);
  state->render.brushes = BrushCache{};
  recording->inject_create_failure(gfx::E_OUTOFMEMORY, 1);
  render_frame(*state);
  EXPECT_EQ(state->frame.end_draw_streak, 1);
  // The single damaged rectangle has widened to a full repaint, so the next frame redraws
  // everything instead of losing the failed part.
  EXPECT_TRUE(state->dirty_rects.full_repaint);
}

TEST_F(FrameOrderTest, KindNineAmongOtherRequestsRepaintsEverything) {
  settle();
  push_repaint_request(state->repaint_requests, {RepaintKind::StatusBar});
  push_repaint_request(state->repaint_requests, {RepaintKind::Sidebar});
  // Placed between other requests, so it has to win whatever its position in the queue.
  push_repaint_request(state->repaint_requests, {RepaintKind::Full});
  push_repaint_request(state->repaint_requests, {RepaintKind::Caret});
  render_frame(*state);
  EXPECT_EQ(count_op("clear"), 1u);
  EXPECT_EQ(count_op("push_axis_aligned_clip") + count_op("push_layer"), 0u);
  EXPECT_TRUE(state->repaint_requests.requests.empty());
}

TEST_F(FrameOrderTest, NoTargetKeepsTheDamageAndAFrozenMinimizedWindowIsLeftAlone) {
  settle();
  state->render.target = RenderTargetSlot{};  // and no window to make one on
  push_repaint_request(state->repaint_requests, {RepaintKind::StatusBar});
  bool prepared = false;
  renderer_hooks().prepare_editor_text = [&](EditorState&) { prepared = true; };
  render_frame(*state);
  // The text is prepared before the missing target stops the frame.
  EXPECT_TRUE(prepared);
  // The request has left its queue and lives on as damage: the 16-unit status bar at the bottom of
  // an 800-unit window, hence y 784.
  EXPECT_EQ(state->dirty_rects.rects, (std::vector<DirtyRect>{{0, 784, 1280, 16, 6}}));
  EXPECT_TRUE(state->repaint_requests.requests.empty());

  // Reset so that the flag can show whether the frozen, minimized frame stops even before the text
  // is prepared.
  prepared = false;
  state->power.frozen = true;
  state->display.window_minimized = true;
  render_frame(*state);
  EXPECT_FALSE(prepared);
}

}  // namespace
}  // namespace kelvra::test
