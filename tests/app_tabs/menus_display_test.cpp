// The real window draws the open menu, the command palette scrolled to its
// selected row and the tab menu, and the close question appears as a modal
// box. Presses and keys reach these through the input handlers; here the
// test calls the operations those handlers call.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/command_palette.h"
#include "app/context_menus.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/menu_bar.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

// (0, 0.47, 0.83): the highlight of a hovered or selected row.
bool accent_blue(std::uint32_t argb) {
  const std::uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return r < 16 && g > 100 && g < 140 && b > 195 && b < 225;
}

class MenusDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    live_window_count().store(0);
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 15000));
  }
  void TearDown() override {
    win::destroy_window(h);
    pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
  }
  EditorState& state() { return *window_state_cell(h)->state; }
  // Repaints the whole window and waits for the frame.
  void repaint() {
    set_full_repaint(state().dirty_rects);
    win::invalidate_rect(h);
    pump_glib_until([] { return false; }, 300);
  }
  platform::gfx::CairoRenderTarget& back() {
    return dynamic_cast<platform::gfx::CairoRenderTarget&>(*state().render.target.target);
  }
  void shot(const std::string& name) {
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(back().write_png(out / name));
  }
  static TabRecord doc(const std::string& name, bool modified) {
    TabRecord r;
    r.document = new_document_state();
    r.document.buffer = piece_table_from_text("text of " + name);
    r.document.path = std::filesystem::path("/nonexistent") / name;
    r.document.modified = modified;
    return r;
  }

  UserDirsSandbox dirs;
  win::Hwnd h = win::Hwnd::None;
};

TEST_F(MenusDisplay, MenuPaletteAndTabMenu) {
  EditorState& s = state();
  push_tab(s, doc("main.rs", false));
  push_tab(s, doc("notes.md", true));
  activate_tab(s, 0);

  // The "帮助(H)" menu, its second row under the pointer.
  toggle_menu(s.menu_bar, 5);
  s.menu_bar.hovered_item = 1;
  repaint();
  ASSERT_GE(s.frame.menu_titles.positions.size(), 6u);
  const float left = s.frame.menu_titles.positions[5];
  const float top = s.layout.title_bar_height;
  // The hovered row is blue, the list white with dark labels.
  const float scale = s.layout.scale;
  const auto px = [&](float x, float y) {
    return back().pixel(static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale));
  };
  EXPECT_TRUE(accent_blue(px(left + 6, top + 8 + 26 + 13))) << std::hex << px(left + 6, top + 8 + 26 + 13);
  shot("menus.png");
  const MenuHit about = menu_item_at(s.menu_bar.menus, 5, left + 20, top + 8 + 26 + 5, left, top);
  ASSERT_TRUE(about.hit);
  EXPECT_TRUE(run_menu_item(s, 5, about.item, h));
  EXPECT_EQ(s.status_text, "凯弗拉编辑器 v2026.11.24-1");
  EXPECT_FALSE(s.menu_bar.open_menu);

  // Ctrl+Shift+P, twenty rows down: the selected row is drawn, last of 15.
  open_command_palette(s.palette, ">");
  palette_move_selection(s.palette, 20);
  repaint();
  const float x = (static_cast<float>(s.display.client_width_dips) - 600) / 2;
  const float y = top + 20;
  EXPECT_TRUE(accent_blue(px(x + 8, y + 48 + 36 * 14 + 2))) << std::hex << px(x + 8, y + 48 + 36 * 14 + 2);
  shot("palette.png");
  const std::string expected = s.palette.commands[s.palette.filtered[20]].label;
  EXPECT_EQ(expected, "运行: 智能体沙盒评测");
  EXPECT_TRUE(run_selected_palette_entry(s, h));
  EXPECT_EQ(tab_title(s, s.active_tab), "沙盒评测");
  activate_tab(s, 0);

  // Right-click the first tab, "关闭其他": the modified background tab asks.
  open_tab_context_menu(s, 0, 900, 70);
  s.context_menus.tab.hovered = 1;
  repaint();
  shot("tab_menu.png");
  std::string asked, caption;
  std::pair<std::string*, std::string*> dialog_seen{&asked, &caption};
  const guint poll = g_timeout_add(100, [](gpointer data) -> gboolean {
    auto* out = static_cast<std::pair<std::string*, std::string*>*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      *out->first = text ? text : "";
      g_free(text);
      *out->second = gtk_window_get_title(GTK_WINDOW(w->data));
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_NO);
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }, &dialog_seen);
  run_tab_menu_action(s, TabMenuAction::CloseOthers);
  g_source_remove(poll);
  EXPECT_EQ(asked, "notes.md 有未保存的修改，是否丢弃修改并关闭？");
  EXPECT_EQ(caption, "关闭标签页");
  std::vector<std::string> left_tabs;
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i) left_tabs.push_back(tab_title(s, i));
  EXPECT_EQ(left_tabs, (std::vector<std::string>{"main.rs", "notes.md"}));
}

}  // namespace
}  // namespace kelvra::test
