#pragma once
// A window state with tabs, a recording Yes/No box and a fake window that
// keeps the messages posted to it.
#include <deque>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/window/app_messages.h"
#include "app/window/later_hooks.h"
#include "app/window/update_result.h"
#include "core/buffer/piece_table.h"
#include "platform/win/fake_window.h"
#include "support/test_support.h"

namespace kelvra::test {

struct Question {
  std::string caption, text;
};

class TabsTest {
 public:
  TabsTest() {
    state.editor_font.line_height = 21;
    reset_dialog_hooks();
    dialog_hooks().yes_no = [this](platform::win::Hwnd, const std::string& caption, const std::string& text) {
      questions.push_back({caption, text});
      if (answers.empty()) return true;
      const bool a = answers.front();
      answers.pop_front();
      return a;
    };
    dialog_hooks().error_box = [this](platform::win::Hwnd, const std::string& caption, const std::string& text) {
      errors.push_back({caption, text});
    };
    platform::win::FakeWindowConfig config;
    config.proc = [this](platform::win::Hwnd hwnd, platform::win::UINT msg, platform::win::WPARAM,
                         platform::win::LPARAM lparam) -> platform::win::LRESULT {
      if (msg >= platform::win::WM_APP) posted.push_back(msg);
      if (msg == WM_APP_FILE_READ_DONE) read_results.push_back(lparam);
      if (msg == WM_APP_UPDATE_RESULT) return on_update_result(&state, hwnd, lparam);  // as the window does
      return 0;
    };
    state.window = platform::win::create_fake_window(config);
  }
  ~TabsTest() {
    platform::win::destroy_window(state.window);
    reset_dialog_hooks();
  }

  // A document tab named `name` (a path under /nonexistent) holding `text`.
  static TabRecord doc(const std::string& name, const std::string& text = "", bool modified = false,
                       bool with_path = true) {
    TabRecord r;
    r.document = new_document_state();
    r.document.buffer = piece_table_from_text(text.empty() ? name : text);
    if (with_path) r.document.path = std::filesystem::path("/nonexistent") / name;
    r.document.modified = modified;
    return r;
  }
  // Records are moved, never copied: an initializer list would copy.
  template <typename... T>
  static std::vector<TabRecord> list(T&&... records) {
    std::vector<TabRecord> v;
    (v.push_back(std::forward<T>(records)), ...);
    return v;
  }
  static TabRecord page(TabKind kind) {
    TabRecord r;
    r.kind = kind;
    return r;
  }

  // The raw bytes of a buffer (piece_table_text shows ill-formed bytes as U+FFFD).
  static std::string bytes_of(const PieceTable& t) { return piece_table_bytes_range(t, 0, piece_table_text_length(t)); }
  // Text of tab i, live or stored.
  std::string text_of(std::uint64_t i) {
    const DocumentState& d = i == state.active_tab ? state.document : state.tabs[i].document;
    return piece_table_text(d.buffer);
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < state.tabs.size(); ++i) out.push_back(tab_title(state, i));
    return out;
  }
  std::vector<platform::win::UINT> drain_posted() {
    posted.clear();
    platform::win::pump_messages();
    return posted;
  }

  UserDirsSandbox dirs;  // before the state: settings and caches stay private
  EditorState state;
  std::vector<Question> questions;
  std::vector<Question> errors;
  std::deque<bool> answers;  // Yes when empty
  std::vector<platform::win::UINT> posted;
  std::vector<platform::win::LPARAM> read_results;  // WM_APP+14 records, not yet handled
};

}  // namespace kelvra::test
