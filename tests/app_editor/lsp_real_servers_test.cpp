// The window side with the real servers: clangd's problems reach the
// per-path list and the status through the bridge and WM_APP+3, go away when
// the code is fixed; pylsp completes "pri" to "print"; closing the window's
// services leaves no server process behind.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/editor/editing.h"
#include "app/editor/lsp.h"
#include "app/editor/trust.h"
#include "app/window/app_messages.h"
#include "app/window/later_hooks.h"
#include "app/window/lsp_events.h"
#include "editor_fixture.h"
#include "platform/os/process.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace win = platform::win;

// Children of this process with the given name that still run.
int running_children(const std::string& name) {
  // The count comes from the stat file of each process in /proc, matched on parent, state and
  // name.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    // Entries that are not processes have no stat file, and a process can end during the walk;
    // both are skipped.
    if (!std::getline(in, line)) continue;
    // The name sits in parentheses and may itself contain them, so the first "(" and the last ")"
    // bound it. In "123 (clangd) S 45" the ")" is at index 11, the state at 13 and the parent's
    // pid starts at 15.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const char state = line[close + 2];
    const int ppid = std::atoi(line.c_str() + close + 4);
    // A zombie has already ended and does not count. Only direct children match, not processes
    // that a server starts in turn.
    if (ppid == ::getpid() && state != 'Z' && comm.starts_with(name)) ++n;
  }
  return n;
}

// The editor state is joined to a fake window, so server events travel as posted messages and are
// handled on the test's thread while pump_until runs.
class RealServersInWindow : public ::testing::Test, public test::EditorTest {
 protected:
  void SetUp() override {
    window = win::create_fake_window({.proc = [this](win::Hwnd, win::UINT msg, win::WPARAM,
                                                     win::LPARAM lp) -> win::LRESULT {
      // The message carries a pointer to the event record, and the handler frees it.
      if (msg == WM_APP_EDITOR_EVENT) return on_lsp_event_message(&state, lp);
      return 0;
    }});
    state.window = window;
    state.layout.width = 1280;
    state.layout.height = 800;
    // The test's folder is trusted as the user trusts it, in a trust store of the test's own.
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    ASSERT_TRUE(confirm_workspace_trust(win::Hwnd::None, dir.path()));
    // The services get the window because that is where their events are posted, so the window has
    // to exist first and be destroyed last.
    state.language = start_language_services(window);
    state.lsp = make_window_lsp_sink(state);
  }
  void TearDown() override {
    // The tests make these same two calls before counting processes, so both must bear being
    // repeated here.
    state.lsp.reset();
    shutdown_language_services(state.language);
    win::destroy_window(window);
    reset_later_hooks();
    trust_question() = saved_trust_;
  }
  bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Messages are pumped before each check, since the state changes only when they are handled.
      // The condition is not tried again once the limit has passed.
      win::pump_messages();
      if (cond()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void open_file(const fs::path& file, const std::string& text, LanguageId language, TextPosition caret) {
    // The file is written to disk as well as loaded into the buffer. Path and language must be set
    // before the open notice, which describes the current document.
    std::ofstream(file) << text;
    open(text, caret);
    state.document.path = file;
    state.document.language = language;
    lsp_open_current_document(state);
  }

  test::TempDir config_home_;
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_home_.path().string()};
  TrustQuestion saved_trust_ = trust_question();
  test::TempDir dir;
  win::Hwnd window = win::Hwnd::None;
};

TEST_F(RealServersInWindow, ClangdProblemsAreUnderlinedAndClearedAndTheServerEnds) {
  if (!platform::os::find_program("clangd")) GTEST_SKIP() << "clangd is not installed";
  const fs::path file = dir.path() / "main.c";
  open_file(file, "int main(void) {\n  return undeclared_name;\n}\n", LanguageId::C, {1, 9});
  const std::string key = path_problem_key(file);
  ASSERT_TRUE(pump_until([&] { return state.lsp_editor.problems_by_path.contains(key); }));
  // This refers into the map and is valid only while the key is present, so it is not used after
  // the fix below.
  const auto& problems = state.lsp_editor.problems_by_path.at(key);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].start_line, 2u);
  EXPECT_EQ(problems[0].start_character, 10u);
  EXPECT_EQ(state.status_text, "诊断: 1 个问题");

  // Fix it: the name becomes 0.
  piece_table_delete(state.document.buffer, 26, 26 + 15);
  // The first line takes 17 bytes with its newline and the name starts 9 bytes into the second,
  // hence offset 26; its length is 15.
  piece_table_insert(state.document.buffer, 26, "0");
  // The buffer was changed directly and not through an editing command, so the server has to be
  // told by hand.
  lsp_notify_change(state);
  ASSERT_TRUE(pump_until([&] { return !state.lsp_editor.problems_by_path.contains(key); }));
  EXPECT_EQ(state.status_text, "无诊断问题");

  EXPECT_EQ(running_children("clangd"), 1);
  state.lsp.reset();
  shutdown_language_services(state.language);
  // Nothing is pumped or awaited in between, so the shutdown itself must have ended the server by
  // the time it returns.
  EXPECT_EQ(running_children("clangd"), 0);
}

TEST_F(RealServersInWindow, PylspCompletesPrint) {
  if (!platform::os::find_program("pylsp")) GTEST_SKIP() << "pylsp is not installed";
  const fs::path file = dir.path() / "a.py";
  open_file(file, "pri", LanguageId::Python, {0, 3});
  // The completion request names a document, so it waits until the client has registered this one.
  ASSERT_TRUE(pump_until([&] { return state.language.client->document(*path_to_file_uri(file)).has_value(); }));
  request_completion(state);
  auto& popup = state.lsp_editor.completion;
  ASSERT_TRUE(pump_until([&] { return popup.shown; }));
  const auto it = std::find_if(popup.items.begin(), popup.items.end(),
                               [](const lsp::CompletionItem& i) { return i.label.starts_with("print"); });
  ASSERT_NE(it, popup.items.end());
  popup.selected = static_cast<std::uint64_t>(it - popup.items.begin());
  ASSERT_TRUE(accept_completion(state));
  EXPECT_TRUE(text().starts_with("print")) << text();
  EXPECT_FALSE(text().starts_with("priprint")) << text();
  state.lsp.reset();
  shutdown_language_services(state.language);
  EXPECT_EQ(running_children("pylsp"), 0);
}

}  // namespace
}  // namespace kelvra
