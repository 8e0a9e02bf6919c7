// Saving and closing through the window's own wiring: documents opened the
// ways the program opens them, typed into with WM_CHAR, the autosave run by
// the window's timers, WM_CLOSE and the Exit command. Only the answers of the
// Yes/No boxes are scripted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "app/commands.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/menu_bar.h"
#include "app/window/menu_input.h"
#include "base/hash.h"
#include "memory/kelvra_db_store.h"
#include "settings/settings_store.h"
#include "app/editor/files.h"
#include "app/editor/recovery.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/session_keep.h"
#include "platform/win/session_end.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window_timers.h"
#include "core/buffer/piece_table.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class SaveCloseTest : public ShellTest {
 public:
  SaveCloseTest() {
    install_window_input_hooks();  // as the program does before its first window
    reset_dialog_hooks();
    dialog_hooks().yes_no = [this](win::Hwnd owner, const std::string& caption, const std::string& text) {
      asked.push_back({owner, caption, text});
      if (answers.empty()) return false;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    hwnd = open();
  }
  ~SaveCloseTest() override {
    reset_dialog_hooks();
    reset_input_hooks();
  }

  EditorState& s() { return state_of(hwnd); }
  static std::string text_of(const DocumentState& d) {
    return piece_table_bytes_range(d.buffer, 0, piece_table_text_length(d.buffer));
  }
  void type(win::Hwnd h, std::string_view ascii) {
    for (char c : ascii) win::send_message(h, win::WM_CHAR, static_cast<unsigned char>(c), 0);
  }
  void type(std::string_view ascii) { type(hwnd, ascii); }
  // One period of the edit debounce: the autosave runs as its timer fires.
  void let_debounce_fire() { advance(milliseconds(s().auto_save.debounce_ms), milliseconds(s().auto_save.debounce_ms)); }
  // The document the tab of `path` holds, live or stored.
  DocumentState& document_of(const fs::path& path) {
    const auto i = find_document_tab(s(), path);
    EXPECT_TRUE(i);
    return *i == s().active_tab ? s().document : s().tabs[*i].document;
  }

  struct Asked {
    win::Hwnd owner;
    std::string caption, text;
  };
  win::Hwnd hwnd{};
  TempDir dir;
  std::deque<bool> answers;
  std::vector<Asked> asked;
};

// Every road by which a file's text enters a tab remembers the file as it
// was read, so an autosave after another program's change or deletion
// writes nothing and says so once.
TEST_F(SaveCloseTest, EveryWayIntoATabGuardsTheFileAgainstAnAutosaveOverOutsideChanges) {
  struct Road {
    const char* name;
    std::function<void(SaveCloseTest&, const fs::path&)> open;
  };
  const std::vector<Road> roads = {
      {"opened in the window", [](SaveCloseTest& t, const fs::path& p) { ASSERT_TRUE(open_file_by_kind(t.s(), p)); }},
      {"read in the background",
       [](SaveCloseTest& t, const fs::path& p) {
         open_path(t.s(), p.string());
         for (int i = 0; i < 2000 && !find_document_tab(t.s(), p); ++i) {
           win::pump_messages();
           std::this_thread::sleep_for(milliseconds(1));
         }
         ASSERT_TRUE(find_document_tab(t.s(), p));
         activate_tab(t.s(), *find_document_tab(t.s(), p));
       }},
      {"reopened after closing",
       [](SaveCloseTest& t, const fs::path& p) {
         ASSERT_TRUE(open_file_by_kind(t.s(), p));
         close_active_tab(t.s());
         reopen_closed_tab(t.s());
       }},
  };
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> outside = {
      {"rewritten", [](const fs::path& p) { write_file(p, "the other program's text"); }},
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
  };
  int n = 0;
  for (const Road& road : roads) {
    for (const auto& [what, change] : outside) {
      SCOPED_TRACE(std::string(road.name) + ", " + what);
      const fs::path file = dir / ("f" + std::to_string(n++) + ".txt");
      write_file(file, "as read");
      road.open(*this, file);
      ASSERT_TRUE(s().document.path && same_file(*s().document.path, file));
      change(file);
      type("!");
      let_debounce_fire();
      const bool deleted = !fs::exists(file);
      if (std::string_view(what) == "deleted") {
        EXPECT_TRUE(deleted) << "the autosave made the file again";
        EXPECT_EQ(s().status_text, file.filename().string() + " 已被外部删除，内容已缓存在内存中（Ctrl+S 可重建）");
      } else {
        EXPECT_EQ(read_file(file), "the other program's text");
        EXPECT_EQ(s().status_text, kOutsideChangeNotice);
      }
      EXPECT_EQ(text_of(s().document), "!as read");
      EXPECT_TRUE(s().document.modified);
      // Said once; the debounce keeps looking and still writes nothing.
      s().status_text.clear();
      let_debounce_fire();
      EXPECT_EQ(s().status_text, "");
      EXPECT_EQ(fs::exists(file), !deleted);
      // Ctrl+S overwrites (or makes the file again) and the autosave resumes.
      win::fake_set_key_state(win::VK_CONTROL, true);
      win::send_message(hwnd, win::WM_KEYDOWN, 'S', 0);
      win::fake_set_key_state(win::VK_CONTROL, false);
      EXPECT_EQ(read_file(file), "!as read");
      type("?");
      let_debounce_fire();
      EXPECT_EQ(read_file(file), "!?as read");
      EXPECT_EQ(s().status_text, "已自动保存");
    }
  }
}

// An edit left in a background tab is saved too, each document under the
// outside-change rule of its own.
TEST_F(SaveCloseTest, AutosaveCoversEveryModifiedDocumentWithAPath) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(dir / name, name);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_TRUE(open_file_by_kind(s(), dir / name));
    type("+");
  }
  write_file(dir / "b.txt", "changed outside");
  new_empty_tab(s());
  type("untitled text");
  let_debounce_fire();
  EXPECT_EQ(read_file(dir / "a.txt"), "+a.txt");
  EXPECT_EQ(read_file(dir / "c.txt"), "+c.txt");
  EXPECT_EQ(read_file(dir / "b.txt"), "changed outside");
  EXPECT_FALSE(document_of(dir / "a.txt").modified);
  EXPECT_TRUE(document_of(dir / "b.txt").modified);
  EXPECT_TRUE(document_of(dir / "b.txt").autosave_paused);
  EXPECT_EQ(s().status_text, std::string("b.txt: ") + std::string(kOutsideChangeNotice));
  EXPECT_EQ(text_of(s().document), "untitled text");
  // The unsaved dot left the saved tabs: the strip is drawn again.
  EXPECT_TRUE(win::fake_paint_pending(hwnd));
}

// A file its user may not write is never replaced: the autosave says so
// once, a manual save refuses naming the file, the text stays.
TEST_F(SaveCloseTest, ReadOnlyFilesAreNeverReplaced) {
  const fs::path file = dir / "ro.txt";
  write_file(file, "read only");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);  // read-only for root as well
  ASSERT_TRUE(open_file_by_kind(s(), file));
  type("x");
  let_debounce_fire();
  EXPECT_EQ(read_file(file), "read only");
  EXPECT_EQ(s().status_text, "ro.txt 是只读文件，自动保存已跳过（修改保留在编辑器中）");
  s().status_text.clear();
  let_debounce_fire();
  EXPECT_EQ(s().status_text, "");

  win::fake_set_key_state(win::VK_CONTROL, true);
  win::send_message(hwnd, win::WM_KEYDOWN, 'S', 0);
  win::fake_set_key_state(win::VK_CONTROL, false);
  EXPECT_EQ(s().status_text, "保存失败: ro.txt 是只读文件，不能覆盖（" + file.string() + "）");
  EXPECT_EQ(read_file(file), "read only");
  EXPECT_EQ(text_of(s().document), "xread only");
  EXPECT_TRUE(s().document.modified);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);

  // Made writable again, it is saved with its mode kept.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  let_debounce_fire();
  EXPECT_EQ(read_file(file), "xread only");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Closing the window asks as Exit does, about every modified document, and
// offers to save each one that has a file.
TEST_F(SaveCloseTest, ClosingTheWindowAsksAboutEveryModifiedDocument) {
  s().auto_save.enabled = false;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  ASSERT_TRUE(open_file_by_kind(s(), dir / "a.txt"));
  type("1");
  ASSERT_TRUE(open_file_by_kind(s(), dir / "b.txt"));
  type("2");
  new_empty_tab(s());
  type("untitled");

  // Save a, decline saving b, then keep b: the window and every text stay.
  answers = {true, false, false};
  win::send_message(hwnd, win::WM_CLOSE, 0, 0);
  ASSERT_TRUE(win::is_window(hwnd));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].caption, "关闭窗口");
  EXPECT_EQ(asked[0].text, "a.txt 有未保存的修改，是否保存并关闭？");
  EXPECT_EQ(asked[1].text, "b.txt 有未保存的修改，是否保存并关闭？");
  EXPECT_EQ(asked[2].text, "b.txt 有未保存的修改，是否丢弃修改并关闭？");
  EXPECT_EQ(s().status_text, "已取消关闭");
  EXPECT_EQ(read_file(dir / "a.txt"), "1a");
  EXPECT_EQ(read_file(dir / "b.txt"), "b");
  EXPECT_EQ(text_of(document_of(dir / "b.txt")), "2b");
  EXPECT_EQ(text_of(s().document), "untitled");

  // Save both, drop the untitled one: the window goes.
  asked.clear();
  answers = {true, true};
  win::send_message(hwnd, win::WM_CLOSE, 0, 0);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text, "b.txt 有未保存的修改，是否保存并关闭？");
  EXPECT_EQ(asked[1].text, "未命名 有未保存的修改，是否丢弃修改并关闭？");
  EXPECT_FALSE(win::is_window(hwnd));
  EXPECT_EQ(read_file(dir / "b.txt"), "2b");
}

// A save that fails keeps the window: nothing is dropped unsaved.
TEST_F(SaveCloseTest, AFailedSaveOnCloseKeepsTheWindow) {
  s().auto_save.enabled = false;
  write_file(dir / "a.txt", "a");
  ASSERT_TRUE(open_file_by_kind(s(), dir / "a.txt"));
  type("1");
  ASSERT_EQ(::chmod((dir / "a.txt").c_str(), 0444), 0);
  answers = {true};
  win::send_message(hwnd, win::WM_CLOSE, 0, 0);
  ASSERT_TRUE(win::is_window(hwnd));
  EXPECT_EQ(s().status_text, "保存失败，已取消关闭");
  EXPECT_EQ(text_of(s().document), "1a");
}

// Exit ends the loop every window shares: each window's modified documents
// are asked about first, in that window, and a cancel anywhere stops it.
TEST_F(SaveCloseTest, ExitAsksAboutEveryWindowsDocuments) {
  const win::Hwnd second = open(true);
  state_of(second).auto_save.enabled = false;
  new_empty_tab(state_of(second));  // an untitled tab: typing goes where a tab shows it
  type(second, "only here");
  ASSERT_TRUE(state_of(second).document.modified);
  auto run_exit = [&] {
    auto borrow = StateBorrow::take(window_state_cell(hwnd));  // as the menu's handler holds it
    ASSERT_TRUE(borrow);
    dispatch_menu_command(borrow->state(), CommandId::Exit, hwnd);
  };

  answers = {false};
  run_exit();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].owner, second);
  EXPECT_EQ(asked[0].caption, "退出");
  EXPECT_EQ(asked[0].text, "未命名 有未保存的修改，是否丢弃修改并关闭？");
  EXPECT_FALSE(win::detail::quit_requested(nullptr));
  EXPECT_EQ(s().status_text, "已取消关闭");
  EXPECT_EQ(text_of(state_of(second).document), "only here");

  answers = {true};
  run_exit();
  win::pump_messages();  // every window closes, the last one ends the loop
  EXPECT_FALSE(win::is_window(second));
  int code = -1;
  EXPECT_TRUE(win::detail::quit_requested(&code));
  EXPECT_EQ(code, 0);
}

// After its questions Exit closes every window as a close would: the first
// window stores its placement and open conversations, each window's
// conversations go to the memory, and the last window ends the loop.
TEST_F(SaveCloseTest, ExitClosesEveryWindowThroughItsOwnTeardown) {
  TempDir folder;
  struct RestoreTrust {
    TrustQuestion saved = trust_question();
    ~RestoreTrust() { trust_question() = saved; }
  } restore_trust;
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  auto trusted = confirm_workspace_trust(hwnd, folder.path());
  ASSERT_TRUE(trusted);
  open_folder(s(), std::move(*trusted));
  ASSERT_TRUE(s().workspace.root);
  const std::string key = workspace_id(s().workspace.root->string());
  ASSERT_TRUE(win::set_window_pos(hwnd, 120, 60, 1000, 700, win::SWP_NOZORDER));
  const win::Hwnd second = open(true);
  const auto asked_in = [](EditorState& st, std::string question) {
    st.ai.messages->push_back(make_message(MessageRole::User, std::move(question)));
    sync_active_conversation(st.ai);
    return st.ai.tabs[st.ai.active].id;
  };
  const std::string first_id = asked_in(s(), "第一个窗口的问题");
  const std::string second_id = asked_in(state_of(second), "第二个窗口的问题");

  // 文件 > 退出 in the second window, through its own mouse route.
  EditorState& t = state_of(second);
  const auto press = [&](float x, float y) {
    const auto at = win::make_lparam(static_cast<int>(x), static_cast<int>(y));
    win::send_message(second, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::send_message(second, win::WM_LBUTTONUP, 0, at);
  };
  win::invalidate_rect(second);
  win::pump_messages();  // the frame places the menu titles
  ASSERT_FALSE(t.frame.menu_titles.positions.empty());
  press(t.frame.menu_titles.positions[0] + 10, 14);
  const auto menu = menu_dropdown_rect(t);
  ASSERT_TRUE(menu);
  float row = menu->y + 8;
  for (const MenuItem& item : t.menu_bar.menus[0].items) {
    if (item.label == "退出") break;
    row += item.label == "-" ? 8 : 26;
  }
  press(menu->x + 20, row + 13);
  EXPECT_TRUE(asked.empty()) << "nothing modified: nothing to ask";
  win::pump_messages();  // the closes were posted

  EXPECT_FALSE(win::is_window(hwnd));
  EXPECT_FALSE(win::is_window(second));
  int code = -1;
  EXPECT_TRUE(win::detail::quit_requested(&code));
  EXPECT_EQ(code, 0);
  const AppSettings stored = load_settings();
  EXPECT_EQ(stored.ui.window_x, 120);
  EXPECT_EQ(stored.ui.window_y, 60);
  EXPECT_EQ(stored.ui.window_width, 1000u);
  EXPECT_EQ(stored.ui.window_height, 700u);
  const auto tabs = stored.ui.ai_open_tabs.find(key);
  ASSERT_NE(tabs, stored.ui.ai_open_tabs.end());
  EXPECT_EQ(tabs->second.conversation_ids, std::vector<std::string>{first_id});
  // Both windows' conversations reached the memory store.
  auto store = open_kelvra_db_store(memory_data_dir());
  ASSERT_TRUE(store) << store.error().message;
  for (const auto& [id, question] : {std::pair{first_id, "第一个窗口的问题"}, std::pair{second_id, "第二个窗口的问题"}}) {
    auto messages = (*store)->load_messages(id);
    ASSERT_TRUE(messages);
    EXPECT_TRUE(std::ranges::any_of(*messages, [&](const StoredMessage& m) { return m.content == question; })) << id;
  }
}

TEST_F(SaveCloseTest, TheSessionEndKeepsWhatItCannotSaveInRecoveryFilesAndTheNextStartSaysWhere) {
  // One file the autosave may write, and one for each reason it may not.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> files = {
      {"saved.txt", [](const fs::path&) {}},
      {"changed.txt", [](const fs::path& p) { write_file(p, "the other program's text"); }},
      {"read-only.txt", [](const fs::path& p) { fs::permissions(p, fs::perms(0444)); }},
      {"gone.txt", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& [name, change] : files) {
    write_file(dir / name, name);
    ASSERT_TRUE(open_file_by_kind(s(), dir / name));
    type("!");
  }
  for (const auto& [name, change] : files) change(dir / name);

  ASSERT_TRUE(win::post_message(hwnd, win::WM_ENDSESSION, 1, 0));
  win::pump_messages();
  ASSERT_FALSE(win::is_window(hwnd));

  EXPECT_EQ(read_file(dir / "saved.txt"), "!saved.txt");
  EXPECT_EQ(read_file(dir / "changed.txt"), "the other program's text");
  EXPECT_EQ(read_file(dir / "read-only.txt"), "read-only.txt");
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  const fs::path folder = recovery_dir();
  ASSERT_TRUE(fs::is_directory(folder)) << "no recovery folder";
  EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()) & 0777u, 0700u);
  std::map<std::string, std::string> kept;  // escaped path -> text
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) continue;
    EXPECT_EQ(static_cast<unsigned>(e.status().permissions()) & 0777u, 0600u) << name;
    const auto cut = name.find("_%");
    ASSERT_NE(cut, std::string::npos) << name;
    kept[name.substr(cut + 1)] = read_file(e.path());
  }
  auto escaped = [&](const std::string& file) {
    std::string out = (dir / file).string();
    std::ranges::replace(out, '/', '%');
    return out;
  };
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{escaped("changed.txt"), "!changed.txt"},
                                                      {escaped("read-only.txt"), "!read-only.txt"},
                                                      {escaped("gone.txt"), "!gone.txt"}}));
  // The next start says so in its status bar, also past the open message of
  // the folder it reopens, and only once; the files stay where they are.
  const win::Hwnd next_window = open();
  EditorState& next = state_of(next_window);
  const TrustQuestion saved_trust = trust_question();
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  auto trusted = confirm_workspace_trust(next_window, dir.path());
  trust_question() = saved_trust;
  ASSERT_TRUE(trusted);
  open_folder(next, std::move(*trusted));
  ASSERT_TRUE(next.workspace.root_listing);
  std::vector<std::string> boxes;
  dialog_hooks().info_box = [&](win::Hwnd, const std::string& caption, const std::string& text) {
    boxes.push_back(caption + "|" + text);
  };
  show_recovery_notice(next);
  const std::string shown = "~" + folder.string().substr(dirs.root().string().size());
  const std::string notice = "上次会话有 3 个未保存的文档已保存到 " + shown;
  EXPECT_EQ(next.status_text, notice);
  // The whole of it, with every file, in a box the status bar cannot cut.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].starts_with("未保存的文档|" + notice + "。\n\n" + shown + "/\n  ")) << boxes[0];
  for (const char* name : {"changed.txt", "read-only.txt", "gone.txt"}) {
    std::string escaped = (dir / name).string();
    std::ranges::replace(escaped, '/', '%');
    EXPECT_NE(boxes[0].find(escaped), std::string::npos) << boxes[0];
  }
  for (int i = 0; i < 2000 && next.workspace.root_listing; ++i) {
    win::pump_messages();
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_FALSE(next.workspace.root_listing);
  EXPECT_EQ(next.status_text, notice);
  next.status_text.clear();
  show_recovery_notice(next);
  EXPECT_EQ(next.status_text, "");
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// The window thread cannot serve the session end in time (here it never
// comes back to its loop): when the give-up comes, what was typed is written
// from the texts noted as handlers let go of the state, and the process ends
// with code 0.
TEST_F(SaveCloseTest, TheGiveUpKeepsTheTextWhenTheWindowThreadIsHeld) {
  write_file(dir / "held.txt", "held");
  ASSERT_TRUE(open_file_by_kind(s(), dir / "held.txt"));
  type("!");
  EXPECT_EXIT(
      {
        install_session_give_up_keep();
        (void)win::watch_session_end(milliseconds(300));
        ::raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(20));  // held: no message is handled
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(dir / "held.txt"), "held");
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(recovery_dir()))
    if (!e.path().filename().string().starts_with(".")) kept.push_back(read_file(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"!held"});
  EXPECT_TRUE(take_recovery_notice()) << "the next start is told";
}

}  // namespace
}  // namespace kelvra::test
