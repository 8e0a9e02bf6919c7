// The conversation history window on the recording target and its presses,
// and the memory in a running window: a store that opens slowly does not
// stop the ticks, the history fills once it is ready, and a conversation
// comes back after a restart with its mode and answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ai_panel/conversation_history.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/memory_handoff.h"
#include "app/editor/ai_panel_window.h"
#include "app/editor/files.h"
#include "app/editor/trust.h"
#include "app/render/agent_sidebar.h"
#include "app/render/ai_history_window.h"
#include "app/shell_fixture.h"
#include "app/window/history_window_press.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window_timers.h"
#include "platform/gfx/recording_target.h"
#include "settings/settings_store.h"

namespace kelvra::test {
namespace {

namespace gfx = platform::gfx;
using namespace std::chrono_literals;

// Both colours must equal the ones the window is drawn with, component by component: fills() finds
// the thumb and the lit row among the recorded calls by exact colour.
constexpr gfx::ColorF kThumb{0.45f, 0.46f, 0.52f, 1};
constexpr gfx::ColorF kHoveredRow{0.18f, 0.2f, 0.26f, 1};

// Draws the history window without a real one and presses what was drawn. Each draw() renews
// history_hits, and the press, hover and move functions work from those rectangles, so a test
// draws again after a change that moves or removes rows. There is no memory behind the panel here:
// the entries live only in ai.history.
class HistoryWindowTest : public ::testing::Test {
 protected:
  HistoryWindowTest() {
    s = std::make_unique<EditorState>();
    s->render = std::move(*new_render_context());
    // The target is shared: the state draws to it and the tests read its calls. Its size matches
    // the layout set below, which the centring is computed from.
    rec = std::make_shared<gfx::RecordingRenderTarget>(gfx::SizeU{1200, 800});
    s->render.target.target = rec;
    s->layout.width = 1200;
    s->layout.height = 800;
    s->ai = new_ai_panel(std::nullopt);
    s->ai.history_open = true;
    // Answers Yes to every question and keeps its text. The hook is global and captures this, so
    // the destructor must take it out again.
    dialog_hooks().yes_no = [this](platform::win::Hwnd, const std::string&, const std::string& text) {
      asked.push_back(text);
      return true;
    };
  }
  ~HistoryWindowTest() override { reset_dialog_hooks(); }

  // Numbers the entries from 0 on each call, so a second call without clearing the history first
  // would repeat the ids.
  void add_entries(int n, std::uint64_t age_s = 60) {
    for (int i = 0; i < n; ++i)
      s->ai.history.push_back({fmt::format("conv-{}", i), fmt::format("Entry {}", i), "", "Agent",
                               unix_now_s() - age_s, 3});
  }

  void draw() {
    // Only the calls of the latest frame are kept, so drew() and fills() never match something
    // from an earlier one.
    rec->clear_calls();
    rec->begin_draw();
    draw_ai_history_window(*s, *rec);
    EXPECT_EQ(rec->end_draw(), 0u);
  }
  bool drew(std::string_view t) const {
    // Compares the whole string: a title shortened with an ellipsis is not found by its full text.
    for (const auto& c : rec->calls())
      if (c.op == "draw_text" && c.text == t) return true;
    return false;
  }
  std::vector<gfx::RecordedCall> fills(gfx::ColorF color) const {
    // Returns copies, which stay valid after the next draw() clears the recorded calls.
    std::vector<gfx::RecordedCall> out;
    for (const auto& c : rec->calls())
      if (c.op == "fill_rectangle" && c.color == color) out.push_back(c);
    return out;
  }
  // Presses the middle of a recorded rectangle.
  bool press(const HitRect& r) { return click_ai_history_window(*s, platform::win::Hwnd::None, r.x + r.width / 2, r.y + r.height / 2); }

  std::unique_ptr<EditorState> s;
  std::shared_ptr<gfx::RecordingRenderTarget> rec;
  std::vector<std::string> asked;
};

TEST_F(HistoryWindowTest, EmptyNoMatchAndPaging) {
  struct Case {
    int entries;
    std::size_t page;
    std::string search;
    const char* message;  // none: rows are listed
    const char* label;
    bool prev, next, clear;
    std::size_t rows;
  };
  // A page holds six rows, so 7 entries make two pages, with 6 and 1 rows. An empty list still
  // counts as page 1 of 1. Clearing depends on the whole history and not on the matches: "zzz"
  // finds nothing among 3 entries, yet the button stays enabled. "ENTRY 6" finds "Entry 6", so
  // case is ignored.
  const Case cases[] = {
      {0, 0, "", "暂无历史对话", "1/1", false, false, false, 0},
      {0, 0, "  ", "暂无历史对话", "1/1", false, false, false, 0},
      {3, 0, "zzz", "无匹配的对话", "1/1", false, false, true, 0},
      {7, 0, "", nullptr, "1/2", false, true, true, 6},
      {7, 1, "", nullptr, "2/2", true, false, true, 1},
      {7, 0, "ENTRY 6", nullptr, "1/1", false, false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} entries, page {}, search '{}'", c.entries, c.page, c.search));
    // The cases share one state; without this the entries of the earlier cases would add up.
    s->ai.history.clear();
    add_entries(c.entries);
    s->ai.history_page = c.page;
    s->ai.history_search = c.search;
    draw();
    const HistoryWindowHits& h = s->ai.history_hits;
    if (c.message) {
      EXPECT_TRUE(drew(c.message));
    }
    EXPECT_TRUE(drew(c.label));
    // Disabled buttons are recorded too, with enabled false, so that a press on them can still be
    // recognised.
    ASSERT_TRUE(h.prev && h.next && h.clear);
    EXPECT_EQ(h.prev->enabled, c.prev);
    EXPECT_EQ(h.next->enabled, c.next);
    EXPECT_EQ(h.clear->enabled, c.clear);
    EXPECT_EQ(h.items.size(), c.rows);
    EXPECT_EQ(h.deletes.size(), c.rows);
  }
}

TEST_F(HistoryWindowTest, PlacementLongTitlesAndTheScrollThumb) {
  add_entries(6);
  s->ai.history[0].title = std::string(200, 'w');
  draw();
  ASSERT_TRUE(s->ai.history_hits.window);
  // Centred in the client: x = (1200 - 480) / 2 = 360 and y = (800 - 420) / 2 = 190.
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->x, (1200 - 480) / 2);
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->y, (800 - 420) / 2);
  bool cut = false;
  for (const auto& c : rec->calls()) cut |= c.op == "draw_text" && c.text.ends_with("…") && c.text.starts_with("www");
  EXPECT_TRUE(cut) << "a long title ends in an ellipsis";
  // The list starts 106 DIPs below the window's top and ends 38 above its bottom: 420 - 38 - 106 =
  // 276, more than the 264 of six rows at 44 each.
  EXPECT_FLOAT_EQ(s->ai.history_max_scroll, 0) << "six rows fit 420 DIPs";

  // Larger than the client: at (0, 0). Six rows need 264 DIPs; a lower list scrolls.
  s->layout.width = 300;
  s->layout.height = 200;
  s->ai.history_height = 250;
  draw();
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->x, 0);
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->y, 0);
  // 250 - 38 - 106 leaves 106 DIPs for the list, so 264 - 106 = 158 DIPs can be scrolled.
  const float visible = (250 - 38) - 106;
  EXPECT_FLOAT_EQ(s->ai.history_max_scroll, 264 - visible);
  auto thumb = fills(kThumb);
  ASSERT_EQ(thumb.size(), 1u);
  // The thumb has a least height, so that it can still be seen and grabbed when the list is long.
  EXPECT_GE(thumb[0].rect.bottom - thumb[0].rect.top, 16);

  s->ai.history_open = false;
  // A closed window must still pass through the drawing code, because that is what empties the hit
  // records; old rectangles would otherwise remain.
  draw();
  EXPECT_FALSE(s->ai.history_hits.window) << "closed: only the records are cleared";
  EXPECT_TRUE(s->ai.history_hits.items.empty());
}

TEST_F(HistoryWindowTest, PressesPagesFiltersSearchAndMoving) {
  add_entries(7);
  draw();
  // Seven entries give two pages, so the first press moves on and the second finds the button
  // disabled.
  ASSERT_TRUE(press(s->ai.history_hits.next->rect));
  EXPECT_EQ(s->ai.history_page, 1u);
  draw();
  ASSERT_TRUE(press(s->ai.history_hits.next->rect)) << "a disabled button is taken";
  EXPECT_EQ(s->ai.history_page, 1u);
  // No new frame is needed here: the press on the disabled button left page 2 as it was drawn.
  ASSERT_TRUE(press(s->ai.history_hits.prev->rect));
  EXPECT_EQ(s->ai.history_page, 0u);

  draw();
  ASSERT_TRUE(press(s->ai.history_hits.filters[1]));
  EXPECT_EQ(s->ai.history_age_filter, 1);
  ASSERT_TRUE(press(*s->ai.history_hits.search));
  EXPECT_TRUE(s->ai.history_search_focused);
  // The hooks are global. They are installed just for these two calls, which reach the same focus
  // flag by the route the rest of the program uses, and are reset right after.
  install_history_window_input_hooks();
  EXPECT_TRUE(input_hooks().ai_history_search_focused(*s));
  input_hooks().blur_ai_history_search(*s);
  EXPECT_FALSE(s->ai.history_search_focused);
  reset_input_hooks();

  // Moving by the title bar.
  const HitRect title = *s->ai.history_hits.title;
  // The grab point, 20 right and 10 down from the corner, is held during the move. With the
  // pointer at +120, +60 the window's corner lands at +100, +50.
  ASSERT_TRUE(click_ai_history_window(*s, platform::win::Hwnd::None, title.x + 20, title.y + 10));
  EXPECT_TRUE(s->ai.history_moving);
  EXPECT_TRUE(move_history_window(*s, title.x + 120, title.y + 60));
  end_history_window_move(*s);
  // Once the move has ended, pointer motion is no longer taken, and the window stays where it was
  // dropped.
  EXPECT_FALSE(move_history_window(*s, 0, 0));
  draw();
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->x, title.x + 100);
  EXPECT_FLOAT_EQ(s->ai.history_hits.window->y, title.y + 50);

  // A press outside closes the window and goes on down the chain.
  EXPECT_FALSE(click_ai_history_window(*s, platform::win::Hwnd::None, 1, 1));
  // The first press closes the window and the second finds it closed. Both return false, so the
  // press remains available to whatever lies below.
  EXPECT_FALSE(s->ai.history_open);
  EXPECT_FALSE(click_ai_history_window(*s, platform::win::Hwnd::None, 1, 1));
}

TEST_F(HistoryWindowTest, TheRowUnderThePointerLightsAndHiddenRowsTakeNothing) {
  add_entries(6);
  s->layout.width = 300;
  s->layout.height = 200;
  s->ai.history_height = 250;  // at (0, 0): the list shows 106 DIPs, two rows and the top of a third
  draw();
  // A reference, so it shows the records of each later draw(); the rectangles copied from it keep
  // their old values.
  const HistoryWindowHits& h = s->ai.history_hits;
  // The list's top and bottom edges. Two rows take 88 of its 106 DIPs and the third has 18 left,
  // so its rectangles must be cut at 212; the other three rows get none.
  const float lt = 106, lb = 250 - 38;
  ASSERT_EQ(h.items.size(), 3u);
  for (const auto* list : {&h.items, &h.deletes, &h.renames})
    for (const HitRect& r : *list) {
      EXPECT_GE(r.y, lt) << r.id;
      EXPECT_LE(r.y + r.height, lb) << r.id;
    }

  const HitRect row = h.items[1];
  // The result says whether a repaint is needed, not whether the pointer is over a row: entering
  // row 1 gives true, moving within it gives false.
  EXPECT_TRUE(hover_history_window(*s, row.x + 5, row.y + 5));
  EXPECT_EQ(s->ai.history_hovered, 1u);
  EXPECT_FALSE(hover_history_window(*s, row.x + 6, row.y + 6)) << "the same row: nothing to repaint";
  draw();
  const auto lit = fills(kHoveredRow);
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_FLOAT_EQ(lit[0].rect.top, row.y);
  const HitRect del = h.deletes[0];
  EXPECT_TRUE(hover_history_window(*s, del.x + 2, del.y + 2));
  EXPECT_EQ(s->ai.history_hovered, 0u) << "its delete button keeps the row lit";
  // Leaving the rows also returns true, because the row that was lit has to be painted plain
  // again.
  EXPECT_TRUE(hover_history_window(*s, h.search->x + 5, h.search->y + 5));
  EXPECT_FALSE(s->ai.history_hovered);

  // The footer lies where the fourth row would be: neither a hover nor a press reaches that row.
  const HitRect prev = h.prev->rect;
  // Nothing was lit before and nothing is now, hence false. Row 3 would start at 106 + 3 * 44 =
  // 238, under the footer that begins at 212.
  EXPECT_FALSE(hover_history_window(*s, prev.x + 10, prev.y + prev.height - 2));
  ASSERT_TRUE(click_ai_history_window(*s, platform::win::Hwnd::None, prev.x + 10, prev.y + prev.height - 2));
  EXPECT_TRUE(s->ai.history_open) << "no hidden row was opened";
  EXPECT_EQ(s->ai.tabs.size(), 1u);

  // A row left lit from before the closing: the next pointer move reports one change, to take the
  // light away, although the pointer is where the row used to be.
  s->ai.history_hovered = 0;
  s->ai.history_open = false;
  EXPECT_TRUE(hover_history_window(*s, row.x + 5, row.y + 5));
  EXPECT_FALSE(s->ai.history_hovered) << "a closed window lights nothing";
  install_history_window_input_hooks();
  EXPECT_TRUE(input_hooks().hover_history_window) << "the pointer's moves reach it";
  reset_input_hooks();
}

TEST_F(HistoryWindowTest, RenameOpenDeleteAndClearWithoutAMemory) {
  add_entries(3);
  draw();
  // Rename: blank, then a real title committed by a press inside the window.
  ASSERT_TRUE(press(s->ai.history_hits.renames[0]));
  ASSERT_EQ(s->ai.rename_target, "conv-0");
  EXPECT_EQ(s->ai.rename_text, "Entry 0");
  s->ai.rename_text = "   ";
  const HitRect body = *s->ai.history_hits.window;
  // This point is 95 DIPs below the window's top, above the list at 106, so the press ends the
  // rename without opening a row.
  ASSERT_TRUE(click_ai_history_window(*s, platform::win::Hwnd::None, body.x + 300, body.y + 95));
  EXPECT_EQ(s->status_text, "标题不能为空");
  EXPECT_EQ(s->ai.history[0].title, "Entry 0");
  draw();
  // The refused title left the entry unchanged; a new press on the button starts the rename over.
  ASSERT_TRUE(press(s->ai.history_hits.renames[0]));
  s->ai.rename_text = "  重命名的对话 ";
  // The committed title is trimmed at both ends, as the check on the entry shows.
  ASSERT_TRUE(click_ai_history_window(*s, platform::win::Hwnd::None, body.x + 300, body.y + 95));
  EXPECT_EQ(s->status_text, "已重命名对话");
  EXPECT_EQ(s->ai.history[0].title, "重命名的对话");

  // Delete one; open another (not stored anywhere: the welcome message).
  draw();
  ASSERT_TRUE(press(s->ai.history_hits.deletes[2]));
  ASSERT_EQ(s->ai.history.size(), 2u);
  ASSERT_EQ(asked, std::vector<std::string>{"确定删除对话“Entry 2”吗？\n\n此操作不可恢复。"});
  draw();
  // Row 1 is still "Entry 1", since the entry deleted was the last. It opens as a second tab
  // beside the one the panel began with, and opening closes the history window.
  ASSERT_TRUE(press(s->ai.history_hits.items[1]));
  EXPECT_FALSE(s->ai.history_open);
  ASSERT_EQ(s->ai.tabs.size(), 2u);
  EXPECT_EQ(s->ai.tabs[s->ai.active].id, "conv-1");
  ASSERT_EQ(s->ai.messages->size(), 1u);
  EXPECT_EQ(s->ai.messages->front().content, kWelcomeText);

  // Clear all after the question.
  s->ai.history_open = true;
  draw();
  // The count in the question and in the status is 2: three entries less the one deleted. Opening
  // a conversation did not take it out of the history.
  ASSERT_TRUE(press(s->ai.history_hits.clear->rect));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "确定清空全部 2 条历史对话吗？\n\n此操作不可恢复。");
  EXPECT_EQ(s->status_text, "已清空 2 条历史记录");
  EXPECT_TRUE(s->ai.history.empty());
  EXPECT_TRUE(s->ai.history_open);
  EXPECT_EQ(s->ai.tabs.size(), 2u) << "open conversations stay";
}

// ---- the memory in a running window ----

class MemoryWindowTest : public ShellTest {
 protected:
  // The memory options and the trust question are global. The options are reset before and after
  // each test, and the question is put back as it was found.
  MemoryWindowTest() : saved_trust(trust_question()) { window_memory_options() = {}; }
  ~MemoryWindowTest() override {
    window_memory_options() = {};
    trust_question() = saved_trust;
  }
  TrustQuestion saved_trust;
  // The next window starts in `folder`, trusted.
  void reopen_at_start(const std::filesystem::path& folder) {
    // Must run before open(): the window reads the saved folder as it starts. Trust is answered
    // here, so no question box can block the test. The other settings are loaded and written back
    // unchanged.
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    AppSettings settings = load_settings();
    settings.ui.last_workspace = folder;
    ASSERT_TRUE(save_settings(settings));
  }
  // Sends the timer message directly, so the tick has been handled when this returns and does not
  // wait for a real timer.
  void tick(win::Hwnd h) { win::send_message(h, win::WM_TIMER, TIMER_ANIMATION, 0); }
  // Ticks with real pauses (the worker runs on its own thread); the number of ticks.
  // Delivers the folder listing's posted batches (they are freed on delivery).
  void finish_listing(win::Hwnd h) {
    // Gives the listing about five seconds at the least, then goes on regardless. The pump after
    // the loop delivers what was posted while the last pause ran.
    for (int i = 0; i < 5000 && state_of(h).workspace.root_listing; ++i) {
      win::pump_messages();
      std::this_thread::sleep_for(1ms);
    }
    win::pump_messages();
  }
  // A window whose store is ready and whose folder is listed.
  win::Hwnd open_settled() {
    // The memory comes first, then the listing. Tests that destroy the window need the listing
    // finished, as its batches are freed by being delivered.
    const win::Hwnd h = open();
    tick_until_ready(h);
    finish_listing(h);
    return h;
  }
  int tick_until_ready(win::Hwnd h) {
    int ticks = 0;
    // Stops when the store is ready, when it has failed, when there is no memory at all, or after
    // 20 seconds. Callers therefore check ready or gone themselves. The tick that ends the wait is
    // not counted.
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until; ++ticks) {
      tick(h);
      const auto& w = state_of(h).ai.warm_data;
      if (!w || w->ready || w->gone) break;
      std::this_thread::sleep_for(1ms);
    }
    return ticks;
  }
};

TEST_F(MemoryWindowTest, TheWindowTicksWhileTheStoreOpensAndFillsTheHistoryAfterwards) {
  {
    auto store = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(store) << store.error().message;
    Conversation c{"conv-1-1", "早先的对话", "", "Agent", 10, unix_now_s(), 2};
    ASSERT_TRUE((*store)->put_conversation(c));
    ASSERT_TRUE((*store)->flush());
  }
  // The store opens only when the test lets it: the window ticks meanwhile.
  auto release = std::make_shared<std::atomic<bool>>(false);
  window_memory_options().open_store = [release](const std::filesystem::path& dir) {
    while (!release->load()) std::this_thread::sleep_for(1ms);
    return open_kelvra_db_store(dir);
  };
  win::Hwnd h = open();
  EditorState& s = state_of(h);
  ASSERT_TRUE(s.ai.warm_data);
  for (int i = 0; i < 50; ++i) tick(h);
  EXPECT_FALSE(s.ai.warm_data->ready);
  // A request made this early gets no recalled text, and gets that answer at once, without waiting
  // for the store.
  EXPECT_FALSE(recall_for_request(*s.ai.warm_data, "早先"));
  EXPECT_TRUE(s.ai.history.empty());
  EXPECT_FALSE(s.frame.conversations.source);

  // Only now can the opener return; waiting for readiness before this line would run into the time
  // limit.
  release->store(true);
  tick_until_ready(h);
  ASSERT_TRUE(s.ai.warm_data->ready);
  ASSERT_EQ(s.ai.history.size(), 1u);
  EXPECT_EQ(s.ai.history[0].title, "早先的对话");
  EXPECT_TRUE(s.frame.conversations.source);
}

// A press on a row's delete button asks first, with the window's state free
// for what the box's own loop dispatches; only Yes removes the stored conversation.
TEST_F(MemoryWindowTest, DeletingAPastConversationAsksFirstWithTheStateFree) {
  const std::string id = "conv-1-1";
  {
    auto store = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE((*store)->put_conversation(Conversation{id, "早先的对话", "", "Agent", 10, unix_now_s(), 1}));
    ASSERT_TRUE((*store)->put_message(StoredMessage{id + ":0", id, 0, "user", "x", std::nullopt, 1, 2, {}}));
    ASSERT_TRUE((*store)->flush());
  }
  // Resets both sets of hooks on any way out, including the early return of a failed ASSERT. The
  // dialog hook set below refers to locals of this test and must not outlive it.
  struct Wiring {
    Wiring() { install_window_input_hooks(); }
    ~Wiring() {
      reset_input_hooks();
      reset_dialog_hooks();
    }
  } wiring;
  win::Hwnd h = open();
  EditorState& s = state_of(h);
  tick_until_ready(h);
  ASSERT_EQ(s.ai.history.size(), 1u);
  open_ai_history_window(s);

  bool answer = false;
  std::vector<std::string> asked;
  std::vector<bool> state_free;
  dialog_hooks().yes_no = [&](win::Hwnd w, const std::string& caption, const std::string& text) {
    asked.push_back(caption + "|" + text);
    // Records whether the state was borrowed at the moment the question is asked. A real box runs
    // its own message loop, and messages handled there need the state too.
    state_free.push_back(!state_borrowed(window_state_cell(w)));
    return answer;
  };
  const auto press_delete = [&] {
    // A fresh frame is needed before each press, because the delete buttons exist only as
    // rectangles recorded while drawing.
    win::invalidate_rect(h);
    win::pump_messages();
    ASSERT_EQ(s.ai.history_hits.deletes.size(), 1u);
    const HitRect& d = s.ai.history_hits.deletes[0];
    const auto at = win::make_lparam(static_cast<int>(d.x + d.width / 2), static_cast<int>(d.y + d.height / 2));
    win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::send_message(h, win::WM_LBUTTONUP, 0, at);
  };
  press_delete();
  ASSERT_EQ(asked, std::vector<std::string>{"删除对话|确定删除对话“早先的对话”吗？\n\n此操作不可恢复。"});
  EXPECT_EQ(state_free, std::vector<bool>{true});
  EXPECT_EQ(s.ai.history.size(), 1u);
  // The store is asked as well as the list: No must leave both, and Yes below must remove the
  // conversation from both.
  EXPECT_TRUE(load_conversation(*s.ai.warm_data->store, id)) << "No keeps it";

  answer = true;
  press_delete();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(s.ai.history.empty());
  EXPECT_EQ(s.status_text, "已删除对话");
  EXPECT_FALSE(load_conversation(*s.ai.warm_data->store, id));
}

TEST_F(MemoryWindowTest, AStoreThatCannotOpenLeavesChatWorking) {
  // The return type is written out because the body returns only an error, from which the Result
  // could not be deduced.
  window_memory_options().open_store = [](const std::filesystem::path&) -> Result<std::shared_ptr<MemoryStore>> {
    return std::unexpected(Error("数据库被占用"));
  };
  win::Hwnd h = open();
  EditorState& s = state_of(h);
  tick_until_ready(h);
  EXPECT_TRUE(s.ai.warm_data->gone);
  EXPECT_TRUE(s.ai.history.empty());
  // Gives the close below an unsaved message, the case in which it might wait for a store that
  // will never come.
  s.ai.messages->push_back(make_message(MessageRole::User, "你好"));
  win::destroy_window(h);  // the close with a memory gone loses nothing and does not wait
}

TEST_F(MemoryWindowTest, AConversationComesBackAfterARestartWithItsModeAndAnswers) {
  TempDir folder;
  reopen_at_start(folder.path());

  win::Hwnd first = open();
  {
    EditorState& s = state_of(first);
    ASSERT_TRUE(s.workspace.root);
    tick_until_ready(first);
    ASSERT_TRUE(s.ai.warm_data->ready);
    s.ai.mode = ConversationMode::Ask;
    s.ai.messages->push_back(make_message(MessageRole::User, "该用哪个数据库？"));
    ChatMessage asked = make_message(MessageRole::Assistant,
                                     "<<<<<<< KELVRA_ASK\n哪个？\n- A\n- B\n>>>>>>> KELVRA_END_ASK\n"
                                     "<<<<<<< KELVRA_ASK\n多大？\n- 小\n- 大\n>>>>>>> KELVRA_END_ASK\n");
    // One slot per question, in order: the first is answered "A", the second still open. The empty
    // slot must survive the restart, or answers would shift to other questions.
    asked.ask_answers = {std::string("A"), std::nullopt};
    s.ai.messages->push_back(std::move(asked));
    // Brings the active tab up to date with the mode and messages set above, before the close
    // saves it.
    sync_active_conversation(s.ai);
  }
  // Copied before the window is destroyed, since its state goes with it.
  const std::string id = state_of(first).ai.tabs[0].id;
  finish_listing(first);
  win::destroy_window(first);

  win::Hwnd second = open_settled();
  EditorState& s = state_of(second);
  ASSERT_TRUE(s.ai.warm_data->ready);
  ASSERT_EQ(s.ai.tabs.size(), 1u);
  EXPECT_EQ(s.ai.tabs[0].id, id);
  EXPECT_EQ(s.ai.mode, ConversationMode::Ask) << "Ask reloaded as Agent would run the reply's markers";
  // The welcome message and the two added above, so the question is at index 1 and the reply at
  // index 2.
  ASSERT_EQ(s.ai.messages->size(), 3u);
  EXPECT_EQ((*s.ai.messages)[1].content, "该用哪个数据库？");
  const std::vector<std::optional<std::string>> answers{std::string("A"), std::nullopt};
  EXPECT_EQ((*s.ai.messages)[2].ask_answers, answers);
  ASSERT_EQ(s.ai.history.size(), 1u);
  EXPECT_EQ(s.ai.history[0].id, id);

  // The program ends before a later message is archived: the hot log it
  // leaves is newer than the store and wins at the next start.
  ConversationTab later = detached_copy(s.ai.tabs[0]);
  *later.messages = *s.ai.messages;
  win::destroy_window(second);
  later.messages->push_back(make_message(MessageRole::User, "还有一个问题"));
  // Five more than the archived copy; this makes the hot log the newer of the two.
  later.updated_at += 5;
  {
    // The block closes the hot store before the third window starts.
    auto hot = open_hot_data_store(default_hot_folder());
    ASSERT_TRUE(hot) << hot.error().message;
    append_hot_log(**hot, {later});
  }
  win::Hwnd third = open();
  EditorState& t = state_of(third);
  tick_until_ready(third);
  finish_listing(third);
  ASSERT_EQ(t.ai.messages->size(), 4u);
  EXPECT_EQ(t.ai.messages->back().content, "还有一个问题");
  EXPECT_EQ(t.ai.mode, ConversationMode::Ask);
}

// A past conversation of the workspace, listed in the sidebar, opens on a
// press through the window's own mouse route: read from the store off the
// window's thread, then appended and made active as the tick takes it.
TEST_F(MemoryWindowTest, AStoredConversationPressedInTheSidebarOpensWithItsMessages) {
  TempDir folder;
  reopen_at_start(folder.path());
  {
    auto store = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(store) << store.error().message;
    const std::string key = workspace_key(folder.path());
    // Writes a conversation whose created and updated times are both `at`, with its message count
    // taken from the list. A failed ASSERT in here leaves only the lambda, not the test.
    const auto put = [&](const std::string& id, const std::string& title, std::uint64_t at,
                         const std::vector<std::pair<std::string, std::string>>& messages) {
      ASSERT_TRUE((*store)->put_conversation({id, title, key, "Agent", at, at, static_cast<std::uint32_t>(messages.size())}));
      for (std::uint32_t i = 0; i < messages.size(); ++i)
        ASSERT_TRUE((*store)->put_message({fmt::format("{}:{}", id, i), id, i, messages[i].first, messages[i].second}));
    };
    // The times 100, 50 and 200 decide which conversation returns at the start: conv-2-2. The
    // other two are left to be opened from the sidebar.
    put("conv-1-1", "较早的对话", 100, {{"user", "旧问题"}, {"assistant", "旧回答"}});
    put("conv-0-0", "更早的对话", 50, {{"user", "最早的问题"}});
    put("conv-2-2", "最近的对话", 200, {{"user", "新问题"}});
    ASSERT_TRUE((*store)->flush());
  }
  win::Hwnd h = open_settled();
  EditorState& s = state_of(h);
  ASSERT_TRUE(s.ai.warm_data->ready);
  ASSERT_EQ(s.ai.tabs.size(), 1u);
  ASSERT_EQ(s.ai.tabs[0].id, "conv-2-2") << "the most recent one comes back by itself";

  install_window_input_hooks();  // as the program does
  const auto press_stored = [&](std::string_view id) {
    win::invalidate_rect(h);
    win::pump_messages();  // the frame lists the stored conversations
    const auto& rows = s.agent_sidebar.stored;
    // The row is looked up by id, so the order of the sidebar does not matter; false means it was
    // not listed.
    const auto row = std::ranges::find(rows, id, &SidebarStoredHit::conversation_id);
    if (row == rows.end()) return false;
    const float scale = s.display.dpi_scale;
    const auto at = win::make_lparam(static_cast<std::int32_t>((row->rect.x + 4) * scale),
                                     static_cast<std::int32_t>((row->rect.y + 4) * scale));
    win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::send_message(h, win::WM_LBUTTONUP, 0, at);
    return true;
  };
  // The window's own timers take the read: the press started what polls it.
  const auto tick_until_read = [&] {
    // The fixture's clock moves 16 ms a turn to fire the timers, while the real pause gives the
    // reading thread time. The result is false if the read is still pending after 20 seconds.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         conversation_load_pending(s.ai) && std::chrono::steady_clock::now() < until;) {
      advance(16ms, 16ms);
      std::this_thread::sleep_for(1ms);
    }
    return !conversation_load_pending(s.ai);
  };

  ASSERT_TRUE(press_stored("conv-1-1"));
  ASSERT_TRUE(tick_until_read());
  ASSERT_EQ(s.ai.tabs.size(), 2u);
  EXPECT_EQ(s.ai.tabs[0].id, "conv-2-2");
  // The opened conversation goes behind the restored one and becomes active, so ai.messages now
  // shows its two messages.
  EXPECT_EQ(s.ai.active, 1u);
  EXPECT_EQ(s.ai.tabs[1].id, "conv-1-1");
  EXPECT_EQ(s.ai.tabs[1].title, "较早的对话");
  ASSERT_EQ(s.ai.messages->size(), 2u);
  EXPECT_EQ((*s.ai.messages)[0].role, MessageRole::User);
  EXPECT_EQ((*s.ai.messages)[0].content, "旧问题");
  EXPECT_EQ((*s.ai.messages)[1].content, "旧回答");

  // Read back after the window moved to another workspace: it stays out.
  ASSERT_TRUE(press_stored("conv-0-0"));
  TempDir elsewhere;
  // Changed after the press but before any tick takes the result, so the read finishes for a
  // workspace that is no longer current. Tabs and the active index must stay as they were.
  set_memory_workspace(*s.ai.warm_data->shared, elsewhere.path());
  ASSERT_TRUE(tick_until_read());
  EXPECT_EQ(s.ai.tabs.size(), 2u);
  EXPECT_EQ(s.ai.active, 1u);
  reset_input_hooks();
}

}  // namespace
}  // namespace kelvra::test
