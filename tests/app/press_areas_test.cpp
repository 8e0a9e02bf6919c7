// Every pressable area a drawing records is taken by a handler of that area:
// in window states that together draw every kind of area the press-area
// table knows, each area now drawn is pressed (real button messages through
// the wiring the program installs) at a point where it shows, and the press
// must name that area as its taker, not fall to the text, the panel or
// nothing under it. A kind of area no state here draws fails too, so a new
// kind comes with a state that draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ai_panel/reply_layout.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/tabs.h"
#include "app/render/press_areas.h"
#include "app/render/workbench.h"
#include "app/settings_pages/models_page.h"
#include "app/window/eval_press.h"
#include "app/window/mouse/content_actions.h"
#include "input_wiring_fixture.h"
#include "platform/os/fake_webview.h"
#include "update_redirect.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

bool contains(const LayoutRect& r, float x, float y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}
bool contains(const LayoutRect& outer, const LayoutRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Parts that take every press while they show anything: the parts drawn
// below them take none then.
bool takes_every_press(PressPart p) {
  return p == PressPart::Settings || p == PressPart::CloneDialog || p == PressPart::NewProjectDialog ||
         p == PressPart::AccountMenu || p == PressPart::ContextMenus;
}

// A chat reply with one of each thing the chat draws for a reply.
std::string every_kind_of_reply() {
  return "先看 `f3.txt` 的内容。\n\n"
         "```python\nprint(1)\n```\n\n"
         "<<<<<<< KELVRA_FILE notes.txt\n======= KELVRA_SEP\n新内容\n>>>>>>> KELVRA_END_FILE\n"
         "<<<<<<< KELVRA_ASK\n要继续吗？\n- 是\n- 否\n>>>>>>> KELVRA_END_ASK\n";
}

class PressAreas : public WiringTest {
 public:
  PressAreas() {
    for (int i = 0; i < 5; ++i) write_file(files / ("f" + std::to_string(i) + ".txt"), "line\n");
    // The outside world: pickers and questions answered No, the update
    // server a local fake, the desktop never reached.
    deferred_dialogs().pick_folder = [](win::Hwnd, const std::string&) { return std::optional<fs::path>{}; };
    deferred_dialogs().pick_file = [](win::Hwnd, const std::string&) { return std::optional<fs::path>{}; };
    dialog_hooks().yes_no = [](win::Hwnd, const std::string&, const std::string&) { return false; };
    dialog_hooks().error_box = [](win::Hwnd, const std::string&, const std::string&) {};
    dialog_hooks().info_box = [](win::Hwnd, const std::string&, const std::string&) {};
    model_delete_question() = [](win::Hwnd, const std::string&) { return false; };
    updates.server.route("/downloads/latest.json",
                         reply_with(http_response(200, "application/json", kUpToDateManifest)));
    eval_press_hooks().save_dialog = [](win::Hwnd, const std::string&, const std::string&) {
      return std::optional<fs::path>{};
    };
    eval_press_hooks().reveal_folder = [](const fs::path&) { return std::string("shown"); };
    s().browser.registry.make_backend = [c = webviews] { return std::make_unique<os::FakeWebViewBackend>(c); };
  }
  LocalUpdateServer updates;  // before anything presses 检查更新
  ~PressAreas() override {
    reset_eval_press_hooks();
    model_delete_question() = saved_delete_question;
  }

  // Posted messages and the frames the window asks for, until it asks for none.
  void paint() {
    for (int i = 0; i < 200 && (webviews->run_pending() + win::pump_messages() > 0 || win::fake_paint_pending(hwnd));
         ++i) {
    }
  }
  void repaint() {
    set_full_repaint(s().dirty_rects);
    win::invalidate_rect(hwnd);
    paint();
  }
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
      paint();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // A point of `a` (whole client pixels, as presses come) where it shows:
  // no area of a part drawn over it, and no other area of its own part
  // there but one holding it whole (a panel around its buttons).
  static std::optional<std::pair<int, int>> showing_point(const std::vector<RecordedPressArea>& all,
                                                          const RecordedPressArea& a) {
    std::vector<std::pair<float, float>> tries{{a.rect.x + a.rect.width / 2, a.rect.y + a.rect.height / 2}};
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 6; ++j) tries.push_back({a.rect.x + a.rect.width * i / 8, a.rect.y + a.rect.height * j / 6});
    for (auto [fx, fy] : tries) {
      const int x = static_cast<int>(fx), y = static_cast<int>(fy);
      const auto px = static_cast<float>(x), py = static_cast<float>(y);
      if (!contains(a.rect, px, py)) continue;
      const bool shows = std::ranges::none_of(all, [&](const RecordedPressArea& b) {
        if (&b == &a || !contains(b.rect, px, py)) return false;
        if (b.part > a.part) return true;
        return b.part == a.part && !contains(b.rect, a.rect);
      });
      if (shows) return std::pair{x, y};
    }
    return std::nullopt;
  }

  // The name a press on `a` must be taken by.
  //  - "hover region" marks a link or a preview card for its hover outline;
  //    the press belongs to the link or card recorded in the same place.
  //  - "status pill" is information drawn in the chat's toolbar: a press
  //    there is the chat panel's, as on any blank spot of it.
  //  - "chat panel", "settings page" and "history window" are whole panels:
  //    a press on a spot where none of their controls lies is theirs.
  static std::set<std::string_view> rightful_takers(const std::vector<RecordedPressArea>& all,
                                                    const RecordedPressArea& a) {
    if (a.name == "status pill") return {"chat panel"};
    if (a.name != "hover region") return {a.name};
    std::set<std::string_view> out;
    for (const RecordedPressArea& b : all)
      if (b.part == a.part && b.name != a.name && b.rect == a.rect) out.insert(b.name);
    return out;
  }

  // Presses each area the state draws, a few of each kind, one press to a
  // round: each round reaches the state again first, as a press may have
  // changed it (closed what drew the next area, opened something over it).
  // Parts are taken from the top down.
  struct State {
    std::string name;
    std::function<void()> reach;
    std::set<std::string_view> only = {};  // the kinds pressed in it; all when empty
    std::function<void()> leave = nullptr;  // what closes it for the states after it
  };
  void press_every_area(const State& state) {
    constexpr int kPerKind = 6;
    std::map<std::string_view, int> tried;
    for (int round = 0; round < 200; ++round) {
      state.reach();
      if (HasFatalFailure()) return;
      paint();
      const auto all = recorded_press_areas(s());
      std::optional<PressPart> top_taker;
      for (const RecordedPressArea& a : all)
        if (takes_every_press(a.part)) top_taker = std::max(top_taker.value_or(a.part), a.part);
      std::map<std::string_view, int> index;
      const RecordedPressArea* next = nullptr;
      std::optional<std::pair<int, int>> point;
      for (auto it = all.rbegin(); it != all.rend() && !next; ++it) {
        const RecordedPressArea& a = *it;
        const int i = index[a.name]++;
        if ((top_taker && a.part < *top_taker) || (!state.only.empty() && !state.only.contains(a.name))) continue;
        if (i != tried[a.name] || i >= kPerKind) continue;
        ++tried[a.name];
        if ((point = showing_point(all, a))) next = &a;
      }
      if (!next) {  // each was tried, or lies under something drawn over it
        if (state.leave) state.leave();
        repaint();
        return;
      }
      const RecordedPressArea area = *next;
      const auto rightful = rightful_takers(all, area);
      auto [x, y] = *point;
      mouse(win::WM_MOUSEMOVE, static_cast<float>(x), static_cast<float>(y));
      click(static_cast<float>(x), static_cast<float>(y));
      const std::string_view taker = s().mouse.press_taker;
      pressed.insert(area.name);
      EXPECT_FALSE(rightful.empty()) << state.name << ": \"" << area.name << "\" has nothing pressable beside it";
      EXPECT_TRUE(rightful.contains(taker))
          << state.name << ": a press on \"" << area.name << "\" at " << x << "," << y << " was taken by "
          << (taker.empty() ? std::string("no handler of a press area") : "\"" + std::string(taker) + "\"");
      paint();
      // The model menu, open, is the model button's: a press anywhere closes it.
      if (s().ai.model_menu_open && s().ai.model_button) {
        const HitRect b = *s().ai.model_button;
        click(b.x + b.width / 2, b.y + b.height / 2);
        paint();
      }
    }
    ADD_FAILURE() << state.name << ": presses never ran out";
  }

  void chat_messages(std::vector<ChatMessage> list) {
    *s().ai.messages = std::move(list);
    s().ai.follow_bottom = true;
    repaint();
  }

  std::set<std::string_view> pressed;
  std::shared_ptr<os::FakeWebViewBackend::Control> webviews = std::make_shared<os::FakeWebViewBackend::Control>();
  ConfirmDelete saved_delete_question = model_delete_question();
};

TEST_F(PressAreas, EveryDrawnAreaIsTakenByAHandlerOfThatArea) {
  TempDir other;
  const auto open_here = [&](const fs::path& folder) {
    if (s().workspace.root == folder && s().file_tree) return;
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    auto trusted = confirm_workspace_trust(hwnd, folder);
    ASSERT_TRUE(trusted);
    open_folder(s(), std::move(*trusted));
    wait_for_listing();
  };
  const auto active_kind = [&] {
    return s().active_tab < s().tabs.size() ? std::optional{s().tabs[s().active_tab].kind} : std::nullopt;
  };
  const auto eval_in = [&](EvalPhase phase, EvalTaskStatus status) {
    if (active_kind() != TabKind::SandboxEval) open_sandbox_eval_tab(s());
    SandboxEval& e = s().sandbox_eval;
    e.phase = phase;
    e.tasks = {EvalTask{.text = "任务", .status = status}};
    e.workspace_dir = files.path();
    repaint();
  };
  const auto settings_on = [&](SettingsTab page) {
    if (active_kind() != TabKind::Settings) open_settings_tab(s());
    s().settings_pages.active = page;
    repaint();
  };
  const auto model_editor = [&] {
    settings_on(SettingsTab::Models);
    if (!s().settings_pages.editing_model) {
      const auto& buttons = s().settings_pages.card_button_regions;
      const auto add = std::ranges::find(buttons, static_cast<std::uint64_t>(ModelCardButton::Add), &HitRect::id);
      ASSERT_NE(add, buttons.end());
      click(add->x + add->width / 2, add->y + add->height / 2);
    }
    s().settings_pages.form.dev_params_expanded = true;
    s().settings_pages.form.thinking_enabled = 0;  // the sampling sliders take no press while thinking
    s().settings_pages.form_scroll = 0;
    repaint();
  };
  const auto history_window = [&] {
    if (!s().ai.history_open) {
      if (active_kind() == TabKind::Settings) {  // it covers the sidebar
        const LayoutRect back = s().settings_pages.back_button_rect.value_or(LayoutRect{});
        click(back.x + back.width / 2, back.y + back.height / 2);
        paint();
      }
      ASSERT_TRUE(s().agent_sidebar.history_button);
      const LayoutRect b = *s().agent_sidebar.history_button;
      click(b.x + b.width / 2, b.y + b.height / 2);
      paint();
      ASSERT_TRUE(s().ai.history_open);
      // Pages of past conversations, as the store would list them.
      s().ai.history.clear();
      for (int i = 0; i < 8; ++i)
        s().ai.history.push_back({"c" + std::to_string(i), "对话 " + std::to_string(i), "", "Ask",
                                  static_cast<std::uint64_t>(now_unix_ms()), 2});
      repaint();
    }
  };
  const auto close_history = [&] {
    if (s().ai.history_open && s().ai.history_hits.close) {
      const HitRect b = *s().ai.history_hits.close;
      click(b.x + b.width / 2, b.y + b.height / 2);
    }
    ASSERT_FALSE(s().ai.history_open);
  };
  const auto close_menus = [&] { press(win::VK_ESCAPE); };
  const auto menu_at = [&](float x, float y) {
    if (s().context_menus.tree_blank.open || s().context_menus.tree_node.open) return;
    mouse(win::WM_RBUTTONDOWN, x, y, win::MK_RBUTTON);
    mouse(win::WM_RBUTTONUP, x, y);
    paint();
  };
  bool sent = false;
  const std::vector<State> states{
      {"the start page", [] {}},
      {"a folder open in the files view", [&] {
         open_here(files.path());
         if (active_kind() && active_kind() != TabKind::NewTab) open_new_tab_page(s());
         if (!files_view_shown(s())) press('E', true, false, true);
         repaint();
       }},
      {"the new-tab page's cards", [&] {
         if (s().palette.open) press(win::VK_ESCAPE);  // the last card's palette
         if (active_kind() != TabKind::NewTab) open_new_tab_page(s());
         s().workbench.files.shown = false;
         repaint();
       }},
      {"a reply of every kind, cut short", [&] {
         ChatMessage reply = make_message(MessageRole::Assistant, every_kind_of_reply());
         reply.reasoning = "先想一想。";
         s().ai.truncated = true;
         if (s().ai.images.empty()) s().ai.images.push_back({"a.png", "image/png", "iVBORw0KGgo="});
         chat_messages({make_message(MessageRole::User, "看看"), reply});
       }},
      {"a failed reply", [&] {
         s().ai.truncated = false;
         chat_messages({make_message(MessageRole::User, "看看"), make_message(MessageRole::Assistant, "[错误] 连接失败")});
       }},
      {"a reply streaming", [&] {
         if (sent) return;
         sent = true;
         provider.route(kChatPath, [](const CapturedRequest&, Responder& out) {
           out.write(http_head(200, "text/event-stream", std::nullopt));
           out.write(sse_data(delta_json("开始")));
           out.pause(std::chrono::milliseconds(2000));
           out.write("data: [DONE]\n\n");
         });
         s().ai.input = "hi";
         s().ai.input_cursor = 2;
         s().ai.input_focused = true;
         press(win::VK_RETURN);
         ASSERT_TRUE(until([&] { return s().ai.busy && s().ai.stop_button; }));
       }, {"stop"}},
      {"a Markdown file", [&] {
         if (s().document.language != LanguageId::Markdown || active_kind() != TabKind::Document)
           open_file("notes.md", "# 标题\n\n正文\n");
         repaint();
       }},
      {"a browser tab", [&] {
         if (active_kind() != TabKind::Browser) open_browser_tab(s(), "http://127.0.0.1:9/");
         repaint();
         ASSERT_EQ(active_kind(), TabKind::Browser);
       }},
      {"an evaluation being set up", [&] {
         eval_in(EvalPhase::Idle, EvalTaskStatus::Waiting);
         s().sandbox_eval.timed = true;
         repaint();
       }},
      {"an evaluation running", [&] { eval_in(EvalPhase::Running, EvalTaskStatus::Working); }},
      {"an evaluation ended", [&] { eval_in(EvalPhase::Scoring, EvalTaskStatus::Done); }},
      {"another workspace open", [&] {
         open_here(other.path());
         repaint();
       }},
      {"the history window", history_window, {}, close_history},
      // Drawn over the settings page and over a menu, it takes the presses on it.
      {"the history window over the settings", [&] {
         history_window();
         if (active_kind() != TabKind::Settings) {
           click(s().layout.width - 154 + 12, 14);  // the title bar's settings button
           paint();
         }
         ASSERT_EQ(active_kind(), TabKind::Settings);
       }, {}, close_history},
      {"the history window over the account menu", [&] {
         if (!s().ai.history_open) {
           s().chrome.account_menu.open = false;
           repaint();
         }
         history_window();
         s().chrome.account_menu.open = true;
         repaint();
       }, {}, [&] {
         close_history();
         s().chrome.account_menu.open = false;
       }},
      {"the clone dialog", [&] {
         s().workspace.clone.open = true;
         repaint();
       }, {}, [&] { s().workspace.clone.open = false; }},
      {"the new project dialog", [&] {
         s().new_project.open = true;
         repaint();
       }, {}, [&] { s().new_project.open = false; }},
      {"the account menu", [&] {
         s().chrome.account_menu.open = true;
         repaint();
       }, {}, [&] { s().chrome.account_menu.open = false; }},
      {"the files view's menu", [&] {
         open_here(files.path());
         if (active_kind() && active_kind() != TabKind::NewTab) open_new_tab_page(s());
         if (!files_view_shown(s())) press('E', true, false, true);
         paint();
         const LayoutRect tree = tree_panel_rect(s());
         menu_at(tree.x + 60, tree.y + tree.height - 20);
       }, {}, close_menus},
      {"a file's menu", [&] {
         ASSERT_TRUE(files_view_shown(s()));
         auto [x, y] = tree_row_point(0);
         menu_at(x, y);
       }, {}, close_menus},
      {"the settings' pages", [&] { settings_on(s().settings_pages.active); }},
      {"the model cards", [&] { settings_on(SettingsTab::Models); }},
      {"the appearance page", [&] { settings_on(SettingsTab::Appearance); }},
      {"the memory page", [&] { settings_on(SettingsTab::Memory); }},
      {"the update page", [&] { settings_on(SettingsTab::Update); }},
      {"the model editor", model_editor},
      {"the model editor scrolled to its end", [&] {
         model_editor();
         s().settings_pages.form_scroll = s().settings_pages.form_max_scroll;
         repaint();
         ASSERT_GT(s().settings_pages.form_scroll, 0);
       }},
      {"a dropdown of the model editor open", [&] {
         model_editor();
         if (s().settings_pages.open_dropdown != kNoDropdown) return;
         const auto& drops = s().settings_pages.dropdown_regions;
         ASSERT_FALSE(drops.empty());
         const HitRect d = drops.front();
         click(d.x + d.width / 2, d.y + d.height / 2);
         paint();
       }, {"settings dropdown item"}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    press_every_area(state);
    if (HasFatalFailure()) return;
  }
  for (const PressAreaKind& kind : press_area_kinds(s()))
    EXPECT_TRUE(pressed.contains(kind.name)) << "no state of this test draws \"" << kind.name
                                             << "\": give it one that does";
}

}  // namespace
}  // namespace kelvra::test
