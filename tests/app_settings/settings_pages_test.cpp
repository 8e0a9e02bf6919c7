// The settings tab on the recording target: frame geometry, presses by page,
// the model form's controls, the models page and the memory page.
#include <gtest/gtest.h>

#include <cmath>

#include "ai_panel/conversation_history.h"
#include "app/settings_pages/ai_form.h"
#include "app/settings_pages/memory_page.h"
#include "app/window/later_hooks.h"
#include "memory/kelvra_db_store.h"
#include "memory/memory_worker.h"
#include "settings/settings_store.h"
#include "settings_fixture.h"

namespace kelvra::test {
namespace {

constexpr float kPageTop = 28 + 48;   // title bar + band
// 28 + 48 + 96 = 172 dips from the window's top; it holds only while the title bar is shown.
constexpr float kK = kPageTop + 96;   // content top

AiModelProfile profile(std::string id, std::string name, std::string model) {
  AiModelProfile p{.id = std::move(id), .display_name = std::move(name)};
  p.settings.provider = "deepseek";
  // Built from p.id and not from id, which has already been moved from at this point.
  p.settings.api_key = "sk-" + p.id;
  p.settings.model = std::move(model);
  return p;
}

class SettingsPagesTest : public SettingsTest {
 protected:
  // Fills the settings with n profiles, p0 being the active one, and then refills the form. The
  // models page works on the form's copy of the profiles, so pushing to the settings alone would
  // leave the cards as they were.
  void with_profiles(int n) {
    for (int i = 0; i < n; ++i)
      s().settings.ai_models.push_back(profile("p" + std::to_string(i), "模型" + std::to_string(i), "m"));
    s().settings.active_model_id = "p0";
    refill_settings_form(s());
    draw();
  }
  // Buttons of all cards share one list and carry only their kind as id, so the card is told by
  // position: a button belongs to it when the point one dip inside the button's corner lies in the
  // card's rectangle.
  HitRect card_button(std::size_t card, ModelCardButton kind) {
    const CardRegion& c = pages().card_regions.at(card);
    for (const HitRect& b : pages().card_button_regions)
      if (b.id == static_cast<std::uint64_t>(kind) && in_rect(c.rect, b.x + 1, b.y + 1)) return b;
    ADD_FAILURE() << "no button";
    return {};
  }
  // The add button sits in the same list under id 0. The models page must have been drawn with its
  // card list showing, or there is no region to take.
  HitRect add_button() { return *region(pages().card_button_regions, 0); }
  // Opens the form through the add button, as a user would. The page is drawn first because the
  // button's region comes from that frame.
  void open_form() {
    pages().active = SettingsTab::Models;
    draw();
    press(add_button());
    ASSERT_TRUE(pages().editing_model);
  }
};

// ------------------------------------------------------------------ frame

TEST_F(SettingsPagesTest, NavigationAndContentColumnFollowThePageWidth) {
  struct Case {
    std::uint32_t width;
    float nav, left, content;
  };
  // The content begins 25 past the navigation and ends 24 before the right edge: at 800 that is
  // 120 + 25 = 145 and 800 - 145 - 24 = 631. At 2000 there would be 1831 to fill, but the width
  // stops at 680 and the column is centred: 145 + (1831 - 680) / 2 = 720.5.
  for (const Case c : {Case{250, 96, 121, 105}, Case{800, 120, 145, 631}, Case{2000, 120, 720.5f, 680}}) {
    SCOPED_TRACE(c.width);
    s().display.client_width_dips = c.width;
    draw();
    ASSERT_EQ(pages().nav_regions.size(), 5u);
    EXPECT_FLOAT_EQ(pages().nav_regions[0].width, c.nav);
    // The column's left edge and width are read off a filled rectangle 72 below the page top; a
    // small tolerance allows for float arithmetic.
    bool divider = false;
    for (const auto& call : target->calls())
      if (call.op == "fill_rectangle" && call.rect.top == kPageTop + 72 && std::fabs(call.rect.left - c.left) < 0.01f &&
          std::fabs(call.rect.width() - c.content) < 0.01f)
        divider = true;
    EXPECT_TRUE(divider);
  }
}

TEST_F(SettingsPagesTest, WithoutTitleBarTheBandStartsAtTheTopAndAShortWindowStillDrawsThePage) {
  s().layout.title_bar_shown = false;
  s().display.client_height_dips = 40;
  draw();
  EXPECT_EQ(settings_back_button(s()), (LayoutRect{16, 8, 132, 32}));
  ASSERT_TRUE(text_call("← 回到应用窗口"));
  // LayoutRect holds a position and a size, RectF holds edges: 16 + 132 = 148 and 8 + 32 = 40.
  EXPECT_EQ(text_call("← 回到应用窗口")->rect, (gfx::RectF{16, 8, 148, 40}));
  // The band takes 48 of a window that is 40 high, so the page height stops at 0 instead of going
  // negative.
  EXPECT_EQ(settings_page_area(s()).height, 0);
  EXPECT_EQ(pages().nav_regions.size(), 5u);  // called with height 0
}

TEST_F(SettingsPagesTest, APressOutsideAnOpenDropDownClosesItThenActs) {
  open_form();
  press(*region(pages().dropdown_regions, kProviderDropdown));
  ASSERT_EQ(pages().open_dropdown, kProviderDropdown);
  ASSERT_FALSE(pages().dropdown_item_regions.empty());
  // One press does all of it: the list closes, the navigation entry under the point is still acted
  // on, and changing the page leaves the model form.
  press(*region(pages().nav_regions, static_cast<std::uint64_t>(SettingsTab::General)));
  EXPECT_EQ(pages().open_dropdown, kNoDropdown);
  EXPECT_EQ(pages().active, SettingsTab::General);
  EXPECT_FALSE(pages().editing_model);
  // A press outside the page is not taken; another tab takes nothing.
  EXPECT_FALSE(click_settings_page(s(), platform::win::Hwnd::None, 5, 5, {}));
  // Nothing is drawn after the change of kind, so the regions of the last settings frame are still
  // in place and the refusal has to come from the kind of the active tab.
  s().tabs[0].kind = TabKind::Document;
  EXPECT_FALSE(click_settings_page(s(), platform::win::Hwnd::None, 600, 400, {}));
}

TEST_F(SettingsPagesTest, WheelMovesSixtyDipsANotchWithinTheMaximum) {
  // The maximum is set by hand and no frame is drawn here, since a frame works out its own.
  pages().form_max_scroll = 100;
  // A notch towards the user is -120, which gives +60. The second step would reach 120 and stops
  // at 100; the large step back stops at 0.
  ASSERT_TRUE(scroll_settings_page(s(), -(-120) / 2.0f));
  EXPECT_EQ(pages().form_scroll, 60);
  scroll_settings_page(s(), 60);
  EXPECT_EQ(pages().form_scroll, 100);
  scroll_settings_page(s(), -500);
  EXPECT_EQ(pages().form_scroll, 0);
}

// ------------------------------------------------------------------ form

TEST_F(SettingsPagesTest, TopPPressesSetTheValueUnderThePointWithinTheHitZone) {
  open_form();
  select_provider_by_index(pages(), 1);  // sampling applies
  draw();
  ASSERT_TRUE(pages().top_p_slider_rect);
  const LayoutRect r = *pages().top_p_slider_rect;
  struct Case {
    float x, y;
    std::string expected;
  };
  const float mid = r.y + 2;
  // 0.37 of the track is written as 0.35, in line with steps of 0.05, and a point 3 left of the
  // track counts as its start. A press 6 below the track still hits. One 9 below misses, so the
  // last case keeps the 0.50 of the case before it; the order of the cases matters.
  for (const Case& c : {Case{r.x + 0.37f * r.width, mid, "0.35"}, Case{r.x - 3, mid, "0.00"},
                       Case{r.x + 0.5f * r.width, r.y + r.height + 6, "0.50"},
                       Case{r.x + 0.9f * r.width, r.y + r.height + 9, "0.50"}}) {
    press(c.x, c.y);
    EXPECT_EQ(pages().form.top_p, c.expected) << c.x << "," << c.y;
  }
  // A drag of a penalty to the track's middle writes "0.0", never "-0.0".
  pages().form.dev_params_expanded = true;
  // The expanded section makes the form longer, and the new maximum is known only after a frame.
  draw();
  ASSERT_GT(pages().form_max_scroll, 0);  // the section lies below the view
  pages().form_scroll = 1e6f;
  draw();
  EXPECT_EQ(pages().form_scroll, pages().form_max_scroll);  // corrected by the frame
  // This frame starts from the corrected scroll, so the slider rectangle read below is where the
  // slider can be pressed.
  draw();
  const LayoutRect fp = *pages().frequency_penalty_slider_rect;
  press(fp.x, fp.y + 2);
  EXPECT_EQ(pages().form.frequency_penalty, "-2.0");
  // The track runs from -2.0 with 0 in its middle, so a tenth of a dip left of the middle is a
  // tiny negative number. Rounded to one decimal, it would keep its minus sign if nothing removed
  // it.
  EXPECT_TRUE(hover_settings_page(s(), fp.x + fp.width / 2 - 0.1f, fp.y, true));
  EXPECT_EQ(pages().form.frequency_penalty, "0.0");
}

TEST_F(SettingsPagesTest, ProviderChoiceSetsTheBaseAndModel) {
  pages().form.model = "my-model";
  // Choice 2 keeps a model name that was typed, choice 1 puts its own in its place, so choice 2
  // has to be tried first.
  select_provider_by_index(pages(), 2);
  EXPECT_EQ(pages().form.model, "my-model");
  EXPECT_EQ(pages().form.base_url, "");
  select_provider_by_index(pages(), 1);
  EXPECT_EQ(pages().form.model, "moonshot-v1-8k");
  EXPECT_EQ(pages().form.base_url, kMoonshotEndpoint);
  select_provider_by_index(pages(), 7);
  EXPECT_EQ(pages().form.provider, "kimi");
}

TEST_F(SettingsPagesTest, DeepSeekWithThinkingHasNoSamplingSliders) {
  open_form();
  // Neither the provider nor thinking is set by the test; both are what a newly opened form starts
  // with.
  ASSERT_EQ(pages().form.provider, "deepseek");
  EXPECT_FALSE(pages().temperature_slider_rect);
  EXPECT_FALSE(pages().top_p_slider_rect);
  EXPECT_TRUE(drew_text("温度  0.7   （思考模式下不生效）"));
  pages().form.thinking_enabled = 0;
  // The slider rectangles are renewed by the frame, so the change of thinking shows in them only
  // after a draw.
  draw();
  EXPECT_TRUE(pages().temperature_slider_rect);
}

TEST_F(SettingsPagesTest, TabWalksTheFocusOrder) {
  using Order = std::vector<std::uint8_t>;
  // The numbers are field ids in the order Tab visits them, which is not numeric: 7 comes before
  // 6.
  EXPECT_EQ(form_focus_order(pages().form), (Order{1, 4, 7, 6, 8}));
  pages().form.provider = "custom";
  pages().form.dev_params_expanded = true;
  // The custom provider brings in field 2 right after 1, and the expanded section adds 9 and 10 at
  // the end.
  EXPECT_EQ(form_focus_order(pages().form), (Order{1, 2, 4, 7, 6, 8, 9, 10}));
  pages().form.focused_field = 1;
  settings_form_key(pages(), platform::win::VK_TAB, false);
  EXPECT_EQ(pages().form.focused_field, 2);
  pages().form.focused_field = 1;
  // With shift held, Tab goes backwards, and from the first field it wraps round to the last, 10.
  settings_form_key(pages(), platform::win::VK_TAB, true);
  EXPECT_EQ(pages().form.focused_field, 10);
  // The focus is on field 10, the user id, so the text lands there. Backspace takes the u and must
  // leave the multi-byte character before it whole.
  settings_form_insert_text(pages(), "好u");
  settings_form_key(pages(), platform::win::VK_BACK, false);
  EXPECT_EQ(pages().form.user_id, "好");
}

// A 200-character value stays on one line: laid out wider than itself,
// clipped to its box; while focused its end (and the caret) is in the box,
// otherwise its start is.
TEST_F(SettingsPagesTest, LongFieldValuesStayOnOneLineAndScrollToTheCaret) {
  open_form();
  // Field 2 is in the focus order only for the custom provider.
  pages().form.provider = "custom";
  // The text is looked up by its exact value below, so a key drawn masked would not be found.
  pages().show_api_key = true;
  pages().caret_visible = true;
  const std::string long_value = "sk-" + std::string(197, 'k');
  for (std::uint8_t field : {1, 2, 4}) {
    SCOPED_TRACE(static_cast<int>(field));
    *form_field_text(pages().form, field) = long_value;
    for (bool focused : {false, true}) {
      pages().form.focused_field = focused ? field : 0;
      draw();
      const auto box = region(pages().field_regions, field);
      ASSERT_TRUE(box);
      const auto call = text_call(long_value);
      ASSERT_TRUE(call);
      ASSERT_FALSE(call->clips.empty());
      const gfx::RectF clip = call->clips.back();
      EXPECT_GE(clip.left, box->x);
      EXPECT_LE(clip.right, box->x + box->width);
      // Measured with the factory that the state's own formats use, so the width can be compared
      // with the recorded rectangle.
      const float width = *measure_text_width(*s().render.formats.factory, long_value, 13, 400);
      // The value must really be wider than its box; if it fitted, the scrolling checks below
      // would prove nothing.
      ASSERT_GT(width, clip.width());
      EXPECT_GE(call->rect.width(), width);  // room for the whole line: no wrap
      if (focused) {
        // The end of the text falls within the last 4 dips of the clip. For a text 1000 wide
        // clipped to 100..400, the rectangle would start between -604 and -600, far left of the
        // box.
        EXPECT_LE(call->rect.left + width, clip.right);
        EXPECT_GT(call->rect.left + width, clip.right - 4);
        bool caret = false;  // 1 wide, inside the box
        for (const auto& c : target->calls())
          caret |= c.op == "fill_rectangle" && c.rect.width() == 1 && c.rect.left >= clip.left &&
                   c.rect.right <= clip.right && c.rect.top > clip.top && c.rect.bottom < clip.bottom;
        EXPECT_TRUE(caret);
      } else {
        EXPECT_FLOAT_EQ(call->rect.left, clip.left);
      }
    }
    *form_field_text(pages().form, field) = "";
  }
}

// ------------------------------------------------------------------ models page

TEST_F(SettingsPagesTest, TenCardsAtMostAndTheAddButtonFollowsTheLast) {
  draw();
  EXPECT_EQ(add_button().y, kK + 68);  // the empty-list hint comes first
  with_profiles(11);
  // The eleventh profile stays in the settings but gets no card.
  EXPECT_EQ(pages().card_regions.size(), 10u);
  // Ten cards at 84 apiece give 172 + 28 + 840 = 1040. That is below the 800 high window, so the
  // button's region is recorded even while it is out of view.
  EXPECT_EQ(add_button().y, kK + 28 + 84 * 10);
  EXPECT_TRUE(drew_text("● 当前使用"));
}

TEST_F(SettingsPagesTest, DeletingAsksFirstAndTheBoundProfileHandsOverTheBinding) {
  with_profiles(3);
  answer_yes = false;
  // The card shows p0, and the question names it by its display name. After a No the profile list
  // is as long as before.
  press(card_button(0, ModelCardButton::Delete));
  EXPECT_EQ(asked, std::vector<std::string>{"模型0"});
  EXPECT_EQ(pages().form.model_profiles.size(), 3u);

  answer_yes = true;
  press(card_button(0, ModelCardButton::Delete));
  ASSERT_EQ(pages().form.model_profiles.size(), 2u);
  EXPECT_EQ(pages().form.editing_profile_id, "p1");
  // Read back through load_settings instead of from the state, so this shows that the deletion and
  // the new active profile, p1, were both saved.
  const AppSettings stored = load_settings();
  EXPECT_EQ(stored.active_model_id, "p1");
  EXPECT_EQ(stored.ai_models.size(), 2u);
}

TEST_F(SettingsPagesTest, BackDropsTheEditsSoALaterCardPressSavesNone) {
  with_profiles(2);
  press(card_button(0, ModelCardButton::Edit));
  ASSERT_TRUE(pages().editing_model);
  // Written straight into the form, as typing would leave it, and not saved before going back.
  pages().form.display_name = "放弃的名字";
  press(*region(pages().button_regions, kBackToModelsButton));
  EXPECT_FALSE(pages().editing_model);
  // The press on the second card activates p1 and saves the settings. An abandoned name still held
  // by the form would be written into the first profile by this save.
  press(pages().card_regions[1].rect);
  EXPECT_EQ(pages().form.editing_profile_id, "p1");
  const AppSettings stored = load_settings();
  ASSERT_EQ(stored.ai_models.size(), 2u);
  EXPECT_EQ(stored.ai_models[0].display_name, "模型0");
  EXPECT_EQ(stored.active_model_id, "p1");
}

TEST_F(SettingsPagesTest, TheSwitchTogglesWithoutActivatingAndEvaluateOpensTheEvaluation) {
  with_profiles(2);
  press(card_button(1, ModelCardButton::Toggle));
  EXPECT_FALSE(pages().form.model_profiles[1].enabled);
  // The active profile is still p0: a press on the switch is not also taken as a press on the card
  // around it.
  EXPECT_EQ(pages().form.editing_profile_id, "p0");
  EXPECT_FALSE(load_settings().ai_models.at(1).enabled);

  // A finished run is cleared for the new model; its configuration stays.
  SandboxEval& eval = s().sandbox_eval;
  eval.topic = "待办应用";
  eval.phase = EvalPhase::Scoring;
  eval.tasks.emplace_back();
  eval.error_text = "上一轮的错误";
  // Set to the other profile, so the change to p1 below can be seen.
  eval.model_id = "p0";
  // Card 1 was switched off just above, and Evaluate still opens for it.
  press(card_button(1, ModelCardButton::Evaluate));
  EXPECT_EQ(eval.model_id, "p1");
  EXPECT_EQ(eval.model_label, "模型1");
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  EXPECT_TRUE(eval.tasks.empty());
  EXPECT_FALSE(eval.error_text);
  EXPECT_EQ(eval.topic, "待办应用");
  EXPECT_EQ(s().tabs[s().active_tab].kind, TabKind::SandboxEval);
}

// ------------------------------------------------------------------ memory page

PlaybookBullet entry(std::string id, std::string hash, std::string name, std::uint64_t at) {
  PlaybookBullet b{.id = std::move(id), .section = "pitfalls", .content = "内容"};
  // The name "global" is a marker: together with an empty hash it makes the entry global, and it
  // is not stored as a workspace name. An empty hash with another name gives a project entry
  // without a key. The scope is worked out before hash is moved from.
  b.scope = hash.empty() && name == "global" ? EntryScope::Global : EntryScope::Project;
  b.workspace_hash = std::move(hash);
  b.workspace_name = name == "global" ? "" : std::move(name);
  b.updated_at = at;
  return b;
}

TEST_F(SettingsPagesTest, ScopesGroupEntriesAndNameWorkspacesWithFallbacks) {
  const std::filesystem::path open_root = "/work/open-proj";
  const std::filesystem::path recent_root = "/work/recent-proj";
  s().workspace.root = open_root;
  s().workspace.recent.entries.push_back(RecentProject{.name = "最近的", .path = recent_root.string()});
  const std::string open_key = workspace_key(open_root), recent_key = workspace_key(recent_root);
  pages().memory_entries = {entry("g1", "", "global", 5), entry("g2", "", "", 9),  // empty key counts as global
                            entry("o1", open_key, "", 1), entry("r1", recent_key, "", 50),
                            entry("u1", "0123456789abcdef", "", 40), entry("n1", "fedcba9876543210", "named", 40)};
  const MemoryScopeRows rows = build_memory_scope_rows(s());
  // g1 and g2 are counted together, and latest is the larger of their times, 5 and 9.
  EXPECT_EQ(rows.global.count, 2u);
  EXPECT_EQ(rows.global.latest, 9u);
  std::vector<std::string> names;
  for (const auto& r : rows.workspaces) names.push_back(memory_scope_display_name(r.scope));
  // The open workspace leads although its entry is the oldest, at 1; the others follow by time, 50
  // before the two at 40. The names come from the folder, from the recent list, from the first
  // eight characters of the key when nothing else is known, and from the entry itself.
  EXPECT_EQ(names, (std::vector<std::string>{"open-proj", "最近的", "01234567", "named"}));
  EXPECT_TRUE(rows.workspaces[0].open_workspace);
  pages().active = SettingsTab::Memory;
  // A frame drawn with this flag set would load the entries afresh and replace the ones put in by
  // hand.
  pages().memory_reload = false;
  draw();
  EXPECT_TRUE(drew_text("open-proj（当前）"));
}

TEST_F(SettingsPagesTest, AnOpenedScopeDrawsAndOffersOnlyTheRowsOnThePage) {
  for (int i = 0; i < 300; ++i) pages().memory_entries.push_back(entry("e" + std::to_string(i), "", "global", 1));
  pages().active = SettingsTab::Memory;
  pages().memory_reload = false;
  // A default MemoryScope has no key and stands for the global scope, where all 300 entries
  // belong.
  pages().opened_scope = MemoryScope{};
  const float bottom = static_cast<float>(s().display.client_height_dips);
  // Collects the ids of the rows that offer Delete, in order, and checks on the way that each of
  // them overlaps the page: it starts above the window's bottom edge and ends below 172 - 4 = 168.
  auto deletable = [&] {
    std::vector<std::string> ids;
    for (const auto& r : pages().memory_regions)
      if (r.action.kind == MemoryPageAction::Kind::Delete) {
        EXPECT_LT(r.rect.y, bottom) << r.action.entry_id;
        EXPECT_GT(r.rect.y + r.rect.height, kK - 4) << r.action.entry_id;
        ids.push_back(r.action.entry_id);
      }
    return ids;
  };
  draw();
  auto ids = deletable();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), "e0");
  // Between 172 and 800 there are 628 dips, so 100 rows would have to be less than 7 high to fit.
  EXPECT_LT(ids.size(), 100u);
  EXPECT_TRUE(drew_text("共 300 条"));

  // Scrolled to the end, the last rows are the ones drawn and pressable.
  pages().form_scroll = pages().form_max_scroll;
  draw();
  ids = deletable();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), "e299");
  EXPECT_EQ(std::ranges::count(ids, std::string("e0")), 0);
}

class MemoryStoreTest : public SettingsPagesTest {
 protected:
  // Puts one global and two alpha entries into a real store in a temporary folder and draws the
  // memory page, which loads them. Checks are EXPECT here because a constructor cannot hold an
  // ASSERT, which returns.
  MemoryStoreTest() {
    auto opened = open_kelvra_db_store(folder.path());
    EXPECT_TRUE(opened) << opened.error().message;
    store = *opened;
    s().ai.warm_data = std::make_shared<MemoryService>();
    // The state and the test share one store, so a press on the page works on the entries put in
    // below.
    s().ai.warm_data->store = store;
    for (const auto& e : {entry("g1", "", "global", 5), entry("a1", "aaaaaaaaaaaaaaaa", "alpha", 7),
                          entry("a2", "aaaaaaaaaaaaaaaa", "alpha", 8)})
      EXPECT_TRUE(store->put_entry(e));
    pages().active = SettingsTab::Memory;
    draw();
  }
  // Finds a region by kind, scope key and entry id. Leaving the key out means the global scope,
  // whose key is empty; a region whose action has no scope matches with any key.
  LayoutRect action_rect(MemoryPageAction::Kind kind, std::optional<std::string> key = std::nullopt,
                         std::string entry_id = {}) {
    for (const auto& r : pages().memory_regions)
      if (r.action.kind == kind && r.action.entry_id == entry_id &&
          (!r.action.scope || r.action.scope->key == key))
        return r.rect;
    ADD_FAILURE() << "no region";
    return {};
  }
  TempDir folder;
  std::shared_ptr<MemoryStore> store;
};

TEST_F(MemoryStoreTest, ClearingNeedsTwoPressesOnTheSameControl) {
  ASSERT_EQ(pages().memory_entries.size(), 3u);
  using Kind = MemoryPageAction::Kind;
  press(action_rect(Kind::Clear));                        // arms the global scope
  press(action_rect(Kind::Clear, "aaaaaaaaaaaaaaaa"));    // only arms alpha
  // The first press on alpha moves the pending clear from the global row to alpha's; matching by
  // kind alone would have emptied alpha already.
  EXPECT_EQ(pages().memory_entries.size(), 3u);
  press(action_rect(Kind::Clear, "aaaaaaaaaaaaaaaa"));
  EXPECT_EQ(s().status_text, "已清空「alpha」的 2 条记忆");
  // The two alpha entries are gone and the global one remains: 3 - 2 = 1.
  EXPECT_EQ(pages().memory_entries.size(), 1u);

  // The row's clear and the opened view's clear are different controls.
  press(action_rect(Kind::Open));
  // Puts a pending clear from the row's control on the same global scope. The press on ClearScope
  // then has to arm itself anew, as the kinds differ, and the entry survives it.
  pages().pending_clear = MemoryPageAction{Kind::Clear, MemoryScope{}, {}};
  draw();
  press(action_rect(Kind::ClearScope));
  EXPECT_EQ(pages().memory_entries.size(), 1u);
  ASSERT_TRUE(pages().pending_clear);
  EXPECT_EQ(pages().pending_clear->kind, Kind::ClearScope);
  press(action_rect(Kind::ClearScope));
  EXPECT_TRUE(pages().memory_entries.empty());
}

TEST_F(MemoryStoreTest, DeletingNeedsTwoPressesAndAMissDisarms) {
  using Kind = MemoryPageAction::Kind;
  press(action_rect(Kind::Open, "aaaaaaaaaaaaaaaa"));
  press(action_rect(Kind::Delete, std::nullopt, "a2"));
  EXPECT_EQ(pages().pending_delete, "a2");
  press(1200, kK + 300);  // inside the page, on no region
  EXPECT_FALSE(pages().pending_delete);
  // The miss took the pending delete away, so this press arms again and the one after it deletes.
  press(action_rect(Kind::Delete, std::nullopt, "a2"));
  press(action_rect(Kind::Delete, std::nullopt, "a2"));
  EXPECT_EQ(s().status_text, "已删除 1 条记忆");
  EXPECT_EQ(pages().memory_entries.size(), 2u);

  // The page keeps the rows it has loaded, so a1 can still be pressed twice; the second press
  // finds no memory service and says so in the status.
  s().ai.warm_data.reset();
  press(action_rect(Kind::Delete, std::nullopt, "a1"));
  press(action_rect(Kind::Delete, std::nullopt, "a1"));
  EXPECT_EQ(s().status_text, "记忆库未启用");
}

}  // namespace
}  // namespace kelvra::test
