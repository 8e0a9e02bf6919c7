// The pointer on the real main window under an X server, driven through
// XTest: a double click on a word, the sidebar's splitter, a tab dragged to
// the end, a scrollbar thumb dragged beyond the window, and a tree file
// dragged out onto another program's window. Each case keeps a screenshot.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../platform_win/xtest_input.h"
#include "app/editor_state.h"
#include "app/render/layout_records.h"
#include "app/state_cell.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_view.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "core/buffer/piece_table.h"
#include "platform/gfx/image.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

void pump_for(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pump_glib_until([&] { return std::chrono::steady_clock::now() >= end; }, ms + 50);
}

class MouseDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_input_hooks();
    install_window_input_hooks();  // as the program does before its first window
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open());
    live_window_count().store(0);
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 10000)) << "never mapped";
    win::set_window_pos(h, 0, 0, 1280, 800, 0);
    pump_for(300);
    win::Point origin{0, 0};
    win::client_to_screen(h, origin);
    ox = origin.x;
    oy = origin.y;
  }
  void TearDown() override {
    xtest_input::button(1, false);
    if (win::is_window(h)) win::destroy_window(h);
    pump_for(100);
    for (std::thread& t : take_loader_threads()) t.join();
    reset_input_hooks();
    trust_question() = saved_trust;
    xtest_input::close();
  }

  EditorState& state() { return *window_state_cell(h)->state; }
  float scale() { return state().display.dpi_scale > 0 ? state().display.dpi_scale : 1.0f; }
  int sx(float x) { return ox + static_cast<int>(x * scale()); }
  int sy(float y) { return oy + static_cast<int>(y * scale()); }

  void move(float x, float y) {
    xtest_input::motion(sx(x), sy(y));
    pump_for(60);
  }
  void button(bool down) {
    xtest_input::button(1, down);
    pump_for(80);
  }
  // Small steps, so every move reaches the window as its own motion.
  void drag(float x0, float y0, float x1, float y1, int steps = 8) {
    move(x0, y0);
    button(true);
    for (int i = 1; i <= steps; ++i)
      move(x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(steps),
           y0 + (y1 - y0) * static_cast<float>(i) / static_cast<float>(steps));
    button(false);
  }
  void open_document(const std::string& text, std::size_t tabs = 1) {
    EditorState& s = state();
    for (std::size_t i = 0; i < tabs; ++i) s.tabs.push_back(TabRecord{});
    s.active_tab = 0;
    // A new document: the frame already drew the empty one, and a buffer
    // swapped in under its line cache would show the cached (empty) lines.
    s.document = new_document_state();
    s.document.buffer = piece_table_from_text(text);
    update_layout_records(s);
    set_full_repaint(s.dirty_rects);
    win::invalidate_rect(h);
    pump_for(200);
  }
  void shot(const std::string& name) {
    pump_for(150);
    auto image = win::capture_window(h);
    ASSERT_TRUE(image);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(platform::gfx::write_png(*image, out / name));
  }

  // Opened the program's way, after a Yes to the trust question; the root's
  // listing is waited for.
  void open_workspace(const std::filesystem::path& folder) {
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    auto trusted = confirm_workspace_trust(h, folder);
    ASSERT_TRUE(trusted);
    open_folder(state(), std::move(*trusted));
    ASSERT_TRUE(pump_glib_until([&] { return !state().workspace.root_listing; }, 10000));
    pump_for(200);
  }

  UserDirsSandbox dirs;
  TrustQuestion saved_trust = trust_question();
  win::Hwnd h = win::Hwnd::None;
  int ox = 0, oy = 0;
};

constexpr float kTop = 28;  // the title bar

TEST_F(MouseDisplay, DoubleClickSelectsTheWordUnderThePointer) {
  open_document("hello world\nsecond line\n");
  const EditorState& s = state();
  const float x = 1000 + 45 + 8.5f * s.editor_font.cell_width, y = kTop + 30 + s.editor_font.line_height / 2;
  move(x, y);
  button(true);
  button(false);
  button(true);
  button(false);
  EXPECT_EQ(s.document.selection.anchor, (TextPosition{0, 6}));
  EXPECT_EQ(s.document.selection.head, (TextPosition{0, 11}));
  shot("mouse_double_click_word.png");
}

TEST_F(MouseDisplay, SidebarSplitterFollowsThePointer) {
  const float edge = 32 + state().layout.sidebar_width;
  drag(edge, 300, 32 + 320, 300);
  EXPECT_NEAR(state().layout.sidebar_width, 320, 1.5);
  EXPECT_TRUE(state().layout.sidebar_shown);
  EXPECT_FALSE(state().mouse.panels.any());
  shot("mouse_sidebar_splitter_drag.png");
}

TEST_F(MouseDisplay, TabDraggedToTheEndOfTheStrip) {
  state().layout.right_panel_width = 700;  // room to drag past the last tab
  TempDir d;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    write_file(d / name, name);
    ASSERT_TRUE(open_file_by_kind(state(), d / name));
  }
  win::invalidate_rect(h);
  pump_for(200);
  const float left = 1280 - 700;
  drag(left + 20, kTop + 15, left + 680, kTop + 15);  // the three tabs end well before 680
  std::vector<std::string> titles;
  for (std::size_t i = 0; i < state().tabs.size(); ++i) titles.push_back(tab_title(state(), i));
  EXPECT_EQ(titles, (std::vector<std::string>{"two.txt", "three.txt", "one.txt"}));
  EXPECT_EQ(state().status_text, "标签已重排");
  shot("mouse_tab_drag.png");
}

TEST_F(MouseDisplay, ScrollbarThumbDragContinuesOutsideTheWindow) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + "\n";
  open_document(text);
  const float x = 1280 - 8.5f;  // the last pixels belong to the window's resize border
  move(x, kTop + 30 + 8);
  button(true);
  EXPECT_EQ(state().mouse.scrollbar.axis, 0);
  for (int i = 1; i <= 6; ++i) move(x, kTop + 30 + 8 + static_cast<float>(i) * 150);  // down past the window's bottom
  EXPECT_GT(sy(kTop + 30 + 8 + 900), oy + 800);
  const EditorState& s = state();
  const float max_y = s.editor_font.line_height * (500 + 1 + 3) - (800 - 16 - kTop - 30);
  EXPECT_NEAR(s.document.scroll_y, max_y, 0.5);
  button(false);
  EXPECT_EQ(s.mouse.scrollbar.axis, 2);
  EXPECT_EQ(win::get_capture(), win::Hwnd::None);
  shot("mouse_scrollbar_drag_outside.png");
}

// Another program's window that accepts dropped files.
struct DropWindow {
  GtkWidget* window = nullptr;
  std::string received;

  DropWindow(int x, int y) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop target");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_window_move(GTK_WINDOW(window), x, y);
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, targets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(window, "drag-data-received", G_CALLBACK(&DropWindow::on_data), this);
    gtk_widget_show_all(window);
  }
  ~DropWindow() { gtk_widget_destroy(window); }
  static void on_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer self) {
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) static_cast<DropWindow*>(self)->received += *u;
      g_strfreev(uris);
    }
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  }
};

TEST_F(MouseDisplay, TreeFileDraggedOutDropsItsUriOnAnotherWindow) {
  TempDir d;
  const std::filesystem::path file = d / "dragged.txt";
  write_file(file, "hello");
  DropWindow target(1450, 200);
  ASSERT_TRUE(pump_glib_until([&] { return gtk_widget_get_mapped(target.window); }, 5000));
  pump_for(300);

  // The file's row in the files view of its workspace.
  open_workspace(d.path());
  const LayoutRect tree = tree_panel_rect(state());
  const float row_x = tree.x + 60, row_y = tree.y + tree_first_row_top(state()) + tree_row_height(state()) / 2;

  // While the system drag runs its own loop, the pointer moves on and lets go.
  struct Script {
    int step = 0;
    int x, y;
  } script{0, 1450 + 150, 200 + 150};
  move(row_x, row_y);
  button(true);
  ASSERT_EQ(state().workspace.drag.pressed, 1);
  g_timeout_add(80, [](gpointer p) -> gboolean {
    auto* sc = static_cast<Script*>(p);
    ++sc->step;
    if (sc->step <= 6) {
      xtest_input::motion(sc->x - 60 + sc->step * 10, sc->y);
      return G_SOURCE_CONTINUE;
    }
    xtest_input::button(1, false);
    return G_SOURCE_REMOVE;
  }, &script);
  for (int i = 1; i <= 4; ++i) move(row_x - static_cast<float>(i) * 40, row_y);  // out of the tree panel
  ASSERT_TRUE(pump_glib_until([&] { return !target.received.empty(); }, 5000));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_NE(target.received.find(uri), std::string::npos) << target.received;
  g_free(uri);
  EXPECT_FALSE(state().workspace.drag.active);
  EXPECT_TRUE(std::filesystem::exists(file));  // copied or linked, never moved
  shot("mouse_tree_drag_out.png");
}

}  // namespace
}  // namespace kelvra::test
