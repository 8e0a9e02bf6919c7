// The editor's side of the language servers: URIs and problem keys, the
// window's handling of posted and pumped events, accepting a completion,
// the change notice through the window client, the event bridge and the
// workspace client, against the fake server of the client's tests.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/editor/agent_host.h"
#include "app/editor/editing.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor/trust.h"
#include "app/editor/lsp.h"
#include "app/editor/lsp_bridge.h"
#include "app/editor/undo.h"
#include "app/window/app_messages.h"
#include "app/window/file_read.h"
#include "app/window/later_hooks.h"
#include "app/window/layout_geometry.h"
#include "app/window/lsp_events.h"
#include "editor_fixture.h"
#include "lsp/lsp_test_util.h"
#include "platform/win/fake_window.h"
#include "platform/win/window.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace win = platform::win;

// Polls every 10 ms and checks once more after the deadline, so a condition met during the last
// sleep still counts. It pumps no messages; a condition that depends on window messages must pump
// them itself.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Running and not a zombie.
bool alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process that is gone has no stat file and counts as not alive.
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Positions are zero-based, as servers send them. Severity is left out by default, which lets the
// tests check what an absent one becomes.
lsp::Diagnostic diag(std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1,
                     std::optional<std::int32_t> severity = std::nullopt, std::string message = "m") {
  lsp::Diagnostic d;
  d.range = {{l0, c0}, {l1, c1}};
  d.severity = severity;
  d.message = std::move(message);
  return d;
}

// The raw JSON stands for the server's whole item; a textEdit in it takes part when the completion
// is accepted.
lsp::CompletionItem item(std::string label, std::optional<std::string> insert = {}, lsp::Json raw = {}) {
  lsp::CompletionItem i;
  i.label = std::move(label);
  i.insert_text = std::move(insert);
  i.raw = std::move(raw);
  return i;
}

TEST(LspUris, PathsToFileUris) {
  // Escaping works on UTF-8 bytes, so é becomes %C3%A9. Doubled slashes and "." parts are dropped
  // but ".." is kept. A relative path, an empty one and one that is not valid UTF-8 have no URI.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/home/a b/main.rs", "file:///home/a%20b/main.rs"},
      {"/x/#1/%.c", "file:///x/%231/%25.c"},
      {"/caf\u00e9/x.py", "file:///caf%C3%A9/x.py"},
      {"/", "file:///"},
      {"/a//./b/../c", "file:///a/b/../c"},
      {"/q/{a}?`<>\".c", "file:///q/%7Ba%7D%3F%60%3C%3E%22.c"},
      {"relative/x.c", std::nullopt},
      {"", std::nullopt},
      {std::string("/bad/\xff.c"), std::nullopt},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(path_to_file_uri(path), uri) << path;
  // A root URI ends in exactly one slash, also for "/" itself, where adding one blindly would give
  // four in a row.
  EXPECT_EQ(root_uri_of("/work/proj"), "file:///work/proj/");
  EXPECT_EQ(root_uri_of("/"), "file:///");
}

TEST(LspUris, ProblemKeys) {
  // Scheme and localhost are matched without regard to case, and here ".." is resolved. Another
  // host, another scheme, a broken escape or an encoded NUL leaves the URI itself as the key, so
  // its problems are still stored under something.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///home/a%20b/x.c", "/home/a b/x.c"},
      {"file://localhost/x.c", "/x.c"},
      {"FILE://LocalHost/a/./b/../x.c", "/a/x.c"},
      {"file://srv/x.c", "file://srv/x.c"},
      {"untitled:Untitled-1", "untitled:Untitled-1"},
      {"file:///bad%zz.c", "file:///bad%zz.c"},
      {"file:///nul%00.c", "file:///nul%00.c"},
  };
  for (const auto& [uri, key] : cases) EXPECT_EQ(uri_problem_key(uri), key) << uri;
  // A path's own URI leads back to the same key the editor view looks up.
  const fs::path p = "/tmp/caf\u00e9 #1/x.c";
  EXPECT_EQ(uri_problem_key(*path_to_file_uri(p)), path_problem_key(p));
}

// A window state with its layout, a Python document at /w/a.py and a trust
// store of its own, where folders are trusted as the user trusts them.
class LspWindowTest : public ::testing::Test, public test::EditorTest {
 protected:
  // The damage rectangles are computed from the layout, so it needs a real size.
  LspWindowTest() {
    state.layout.width = 1280;
    state.layout.height = 800;
  }
  ~LspWindowTest() override { trust_question() = saved_trust_; }

  // The trust question for `folder` answered Yes.
  void trust(const fs::path& folder) {
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    ASSERT_TRUE(confirm_workspace_trust(win::Hwnd::None, folder));
  }

  // Passing nullopt as the path makes the document untitled, which several tests use to check that
  // events for files leave it alone.
  void open_python(std::string text, TextPosition caret, std::optional<fs::path> path = fs::path("/w/a.py")) {
    open(std::move(text), caret);
    state.document.language = LanguageId::Python;
    state.document.path = std::move(path);
  }
  // Calls the handler directly, with no queue between, so its effects can be checked on the next
  // line.
  void post(lsp::LspEvent e) { apply_posted_lsp_event(state, std::move(e)); }
  // Each comparison adds 0 or 1, so the sum is the number of rectangles of that kind.
  std::size_t damage_of_kind(std::uint8_t kind) const {
    std::size_t n = 0;
    for (const auto& r : state.dirty_rects.rects) n += r.region_kind == kind;
    return n;
  }

  test::UserDirsSandbox dirs_;  // the trust store
  TrustQuestion saved_trust_ = trust_question();
};

TEST_F(LspWindowTest, PostedDiagnosticsCountTheActiveDocument) {
  open_python("x\n", {});
  // With the full repaint off, the damage can be counted as single rectangles.
  state.dirty_rects.full_repaint = false;
  post(lsp::event::Diagnostics{"file:///w/a.py", {diag(0, 0, 0, 1), diag(1, 0, 1, 1)}});
  post(lsp::event::Diagnostics{"file:///w/other.py", {diag(0, 0, 0, 1), diag(0, 0, 0, 1), diag(0, 0, 0, 1)}});
  // The three problems of the other file came last, yet the count is still the two of the active
  // document.
  EXPECT_EQ(state.status_text, "诊断: 2 个问题");
  // Both routes fill the per-path list the editor view underlines.
  EXPECT_EQ(state.lsp_editor.problems_by_path.at("/w/a.py").size(), 2u);
  EXPECT_EQ(state.lsp_editor.problems_by_path.at("/w/other.py").size(), 3u);
  // The editor column and the status bar are damaged, not the chat column.
  const LayoutRect editor = right_panel_column_rect(state.layout);
  ASSERT_EQ(damage_of_kind(7), 1u);
  EXPECT_EQ(damage_of_kind(6), 1u);
  for (const auto& r : state.dirty_rects.rects)
    if (r.region_kind == 7) EXPECT_EQ((DirtyRect{editor.x, editor.y, editor.width, editor.height, 7}), r);

  post(lsp::event::Diagnostics{"file:///w/a.py", {}});
  EXPECT_EQ(state.status_text, "无诊断问题");
  // An empty list removes the entry from both maps instead of leaving an empty one, so contains()
  // means that there are problems.
  EXPECT_FALSE(state.lsp_editor.diagnostics.contains("file:///w/a.py"));
  EXPECT_FALSE(state.lsp_editor.problems_by_path.contains("/w/a.py"));

  // An untitled document: the maps follow, the status stays.
  open_python("", {}, std::nullopt);
  state.status_text = "就绪";
  post(lsp::event::Diagnostics{"file:///w/b.py", {diag(0, 0, 0, 1)}});
  EXPECT_EQ(state.status_text, "就绪");
  EXPECT_TRUE(state.lsp_editor.diagnostics.contains("file:///w/b.py"));
}

// The active document decides whether a completion opens the popup, but an empty result closes it
// whichever file it names.
TEST_F(LspWindowTest, PostedCompletionOpensOnlyForTheActiveDocument) {
  open_python("pri", {0, 3});
  post(lsp::event::Completion{"file:///w/a.py", {item("print"), item("private")}});
  auto& popup = state.lsp_editor.completion;
  ASSERT_TRUE(popup.shown);
  popup.selected = 1;
  post(lsp::event::Completion{"file:///w/other.py", {item("zzz")}});
  // Items and selection must survive a late answer for another file, or the user's choice would
  // jump.
  EXPECT_TRUE(popup.shown);
  EXPECT_EQ(popup.items.size(), 2u);
  EXPECT_EQ(popup.selected, 1u);
  post(lsp::event::Completion{"file:///w/other.py", {}});
  EXPECT_FALSE(popup.shown);
  // Untitled: nothing opens.
  open_python("", {}, std::nullopt);
  post(lsp::event::Completion{"file:///w/a.py", {item("print")}});
  EXPECT_FALSE(popup.shown);
}

TEST_F(LspWindowTest, ServerStateAndTheRecordIsFreed) {
  open_python("", {});
  post(lsp::event::ServerReady{"python"});
  EXPECT_EQ(state.status_text, "LSP 服务器就绪: python");
  post(lsp::event::ServerExited{"python", 7});
  // The exit code, 7 here, does not appear in the status.
  EXPECT_EQ(state.status_text, "LSP 服务器已退出: python");
  // The message frees its record with and without a state (ASan checks).
  EXPECT_EQ(on_lsp_event_message(nullptr, reinterpret_cast<win::LPARAM>(new lsp::LspEvent(
                                              lsp::event::Diagnostics{"file:///x", {diag(0, 0, 0, 1)}}))),
            0);
  // The same message sent through the window hook must reach the same handler. The record passes
  // to the receiver, so the test does not delete it.
  EXPECT_EQ(later_hooks().custom_message(&state, state.window, WM_APP_EDITOR_EVENT, 0,
                                         reinterpret_cast<win::LPARAM>(new lsp::LspEvent(lsp::event::ServerReady{"c"}))),
            0);
  EXPECT_EQ(state.status_text, "LSP 服务器就绪: c");
}

// The workspace client's events are not posted to the window but wait in a channel until
// drain_language_events empties it, which allows one repaint for many events.
TEST_F(LspWindowTest, PumpedEventsFillBothMapsWithOneDamagePush) {
  open_python("", {});
  // No server is started: the test puts events in through the client's own sender.
  auto [client, events] = lsp::LspClient::create(std::string("file:///w/"));
  state.lsp_editor.workspace_client = client;
  state.lsp_editor.workspace_events = std::move(events);
  const lsp::EventSender& tx = client->event_sender();
  // The three entries have no severity, a valid 2 and an out-of-range 9. The first and the last
  // are both expected to become 1.
  tx.send(lsp::event::Diagnostics{"file:///w/m.rs", {diag(0, 0, 0, 5), diag(2, 3, 4, 9, 2), diag(0, 0, 0, 0, 9)}});
  for (int i = 0; i < 9; ++i) tx.send(lsp::event::Diagnostics{"file:///w/n" + std::to_string(i) + ".rs", {diag(0, 0, 0, 1)}});
  // This names the active document, yet this route must not open the popup; only the posted one
  // does.
  tx.send(lsp::event::Completion{"file:///w/a.py", {item("x")}});
  tx.send(lsp::event::Diagnostics{"https://example/x", {diag(0, 0, 0, 1)}});
  state.dirty_rects = DirtyRectList{};
  state.dirty_rects.full_repaint = false;
  drain_language_events(state);
  const auto& m = state.lsp_editor.problems_by_path.at("/w/m.rs");
  EXPECT_EQ(m[0], (ProblemEntry{"m", 1, 1, 1, 6, 1}));
  // Zero-based (2,3) to (4,9) becomes one-based 3, 4, 5, 10, followed by the severity.
  EXPECT_EQ(m[1], (ProblemEntry{"m", 3, 4, 5, 10, 2}));
  EXPECT_EQ(m[2].severity, 1);
  EXPECT_TRUE(state.lsp_editor.problems_by_path.contains("https://example/x"));
  // One list for m.rs, nine for the numbered files and one for the https URI make 11.
  EXPECT_EQ(client->diagnostics_snapshot().size(), 11u);
  EXPECT_EQ(damage_of_kind(7), 1u);
  EXPECT_EQ(state.dirty_rects.rects.size(), 2u);  // editor column and status bar, once
  EXPECT_FALSE(state.lsp_editor.completion.shown);

  tx.send(lsp::event::Diagnostics{"file:///w/m.rs", {}});
  drain_language_events(state);
  EXPECT_FALSE(state.lsp_editor.problems_by_path.contains("/w/m.rs"));
  // The client's own snapshot drops the file too, so the two records agree.
  EXPECT_FALSE(client->diagnostics_snapshot().contains("file:///w/m.rs"));
}

// Accepting replaces the text from the start of the typed word, or from the start of the server's
// edit, up to the caret. Buffer columns are bytes while the server's characters are UTF-16 units,
// and the accented case tells the two apart.
TEST_F(LspWindowTest, AcceptCompletion) {
  struct Case {
    const char* name;
    std::string text;
    TextPosition caret;
    lsp::CompletionItem chosen;
    std::string expected;
    TextPosition expected_caret;
  };
  // Characters 3 to 6 cover "for" after two accented letters and a dot. In bytes that is 5 to 8,
  // as each é takes two, so the caret ends at 5 + 6 = 11.
  const lsp::Json edit = lsp::Json::parse(
      R"({"textEdit":{"range":{"start":{"line":0,"character":3},"end":{"line":0,"character":6}},"newText":"format"}})");
  // Insert text wins over the label when both are present. In "x = pri" the word starts at column
  // 4, so the caret ends at 4 + 5 = 9. In the last case nothing was typed yet, and the quotes in
  // the label go in as they are.
  const std::vector<Case> cases = {
      {"insert text", "pri", {0, 3}, item("print()", "print"), "print", {0, 5}},
      {"label", "x = pri", {0, 7}, item("print"), "x = print", {0, 9}},
      {"text edit from its start", "\u00e9\u00e9.for", {0, 8}, item("format", std::nullopt, edit), "\u00e9\u00e9.format",
       {0, 11}},
      {"literal quotes", "s = ", {0, 4}, item("\"abc\""), "s = \"abc\"", {0, 9}},
  };
  for (const Case& c : cases) {
    open_python(c.text, c.caret);
    auto& popup = state.lsp_editor.completion;
    // The last two values are the anchor, the place where the completion was asked for.
    popup = CompletionPopup{{c.chosen}, 0, true, c.caret.line, c.caret.column};
    EXPECT_TRUE(accept_completion(state)) << c.name;
    EXPECT_EQ(text(), c.expected) << c.name;
    EXPECT_EQ(caret(), c.expected_caret) << c.name;
    EXPECT_FALSE(popup.shown);
  }
  // One undo group brings the typed prefix back.
  undo_edit(state);
  // This undoes the last case of the table, where accepting added text without replacing any.
  EXPECT_EQ(text(), "s = ");
  open_python("pri", {0, 3});
  state.lsp_editor.completion = CompletionPopup{{item("print")}, 0, true, 0, 3};
  accept_completion(state);
  undo_edit(state);
  // Here the prefix was replaced, and a single undo must both remove the new word and restore the
  // old one.
  EXPECT_EQ(text(), "pri");

  // The caret left the anchor's line, or went before the anchor: nothing.
  open_python("pri\nx", {1, 1});
  state.lsp_editor.completion = CompletionPopup{{item("print")}, 0, true, 0, 3};
  // A refused completion returns false and leaves the text as it was, since the popup no longer
  // belongs to the caret's place.
  EXPECT_FALSE(accept_completion(state));
  EXPECT_EQ(text(), "pri\nx");
  open_python("pri", {0, 1});
  state.lsp_editor.completion = CompletionPopup{{item("print")}, 0, true, 0, 3};
  EXPECT_FALSE(accept_completion(state));
  EXPECT_EQ(text(), "pri");
}

// Trust is asked of both roads to a server, the one for the open document and the one for the
// workspace. This test does not call trust(), so the store has no entry for the folder.
TEST_F(LspWindowTest, UntrustedFolderStartsNothing) {
  state.language = start_language_services(win::Hwnd::None);
  open_python("print(1)\n", {});
  lsp_open_current_document(state);
  EXPECT_EQ(state.status_text, "语言服务器未启动：文件夹未受信任");
  lsp_start_for_workspace(state, "/w");
  EXPECT_FALSE(state.lsp_editor.workspace_client);
  // Starting a server takes time, so an immediate check could pass before a wrongly started one
  // showed up.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(state.language.client->server_languages().empty());
  shutdown_language_services(state.language);
}

// The fake server program under a server's name, found through PATH.
class FakeOnPath {
 public:
  explicit FakeOnPath(const std::string& name) : fake(name) {
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // The fake's folder goes in front, so it is found before a real server of the same name, while
    // other programs still resolve.
    setenv("PATH", (fake.program.parent_path().string() + ":" + old_path_).c_str(), 1);
    // A server process inherits the environment when it starts, so these variables must be in
    // place before that.
    setenv("FAKE_LSP_LOG", fake.log.c_str(), 1);
  }
  ~FakeOnPath() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_LSP_LOG");
    // Tests set the modes themselves; clearing them here keeps one test's behaviour out of the
    // next.
    unsetenv("FAKE_LSP_MODES");
  }
  // Each match overwrites the earlier one, so the result is the newest entry for the document, or
  // nothing if the server has not seen it.
  std::optional<lsp::Json> last_doc(const std::string& uri) {
    std::optional<lsp::Json> out;
    for (auto& e : fake.entries())
      if (e.contains("doc") && e["doc"] == uri) out = e;
    return out;
  }
  lsp::test::FakeServerProgram fake;

 private:
  std::string old_path_;
};

// Changes may be merged on the way, so only the final text is compared, not the number of notices.
TEST_F(LspWindowTest, RapidEditsThroughTheWindowSinkReachTheServer) {
  FakeOnPath server("pylsp");
  test::TempDir dir;
  // The folder must be trusted before the document is opened, or no server would start.
  trust(dir.path());
  const fs::path file = dir.path() / "a.py";
  state.language = start_language_services(win::Hwnd::None);
  state.lsp = make_window_lsp_sink(state);
  open_python("", {}, file);
  lsp_open_current_document(state);
  // Typing begins only once the server has the document, so the edits below travel as changes to a
  // known one.
  ASSERT_TRUE(eventually([&] { return server.last_doc(*path_to_file_uri(file)).has_value(); }));
  for (int i = 0; i < 200; ++i) {
    // Every tenth character is a newline, so changes cross lines as well as following each other
    // within one.
    type_char(state, i % 10 == 9 ? U'\n' : U'a' + i % 26);
  }
  const std::string uri = *path_to_file_uri(file);
  EXPECT_TRUE(eventually([&] {
    auto d = server.last_doc(uri);
    // The comparison is with the buffer itself and not a fixed string, so whatever typing adds on
    // its own must arrive too.
    return d && (*d)["text"] == text();
  }));
  shutdown_language_services(state.language);
}

// Every road that brings a document into a tab announces it to its server
// (the agent's FILE block, a chat link), and every new text of a document
// the server knows reaches it (the agent's rewrite, a rename's reload of
// another tab, an undo).
TEST_F(LspWindowTest, EveryRoadIntoATabAndEveryRewriteReachTheServer) {
  FakeOnPath server("pylsp");
  test::TempDir dir;
  trust(dir.path());
  // The agent names its files relative to this root, so "made.py" resolves to the path the server
  // is asked about.
  state.workspace.root = dir.path();
  state.language = start_language_services(win::Hwnd::None);
  state.lsp = make_window_lsp_sink(state);
  const fs::path made = dir.path() / "made.py", linked = dir.path() / "linked.py";
  // An entry may lack a text; that counts as not arrived yet, and the wait goes on.
  const auto server_text = [&](const fs::path& f) -> std::optional<std::string> {
    auto d = server.last_doc(*path_to_file_uri(f));
    if (!d || !d->contains("text")) return std::nullopt;
    return (*d)["text"].get<std::string>();
  };

  ASSERT_TRUE(apply_window_batch_edit(state, {FileBlock{"made.py", 0, "", "x = 1\n"}}));
  EXPECT_TRUE(eventually([&] { return server_text(made) == "x = 1\n"; })) << "the agent's new tab";

  test::write_file(linked, "y = 2\n");
  auto* read = new ReadFileResult{linked, "y = 2\n", {}, true, std::nullopt};
  // The end of the link's file read is called directly with its result, as the message would
  // deliver it. The record is handed over and not freed here.
  finish_open_ai_file_link(&state, win::Hwnd::None, reinterpret_cast<win::LPARAM>(read));
  ASSERT_EQ(state.document.path, linked);
  EXPECT_TRUE(eventually([&] { return server_text(linked) == "y = 2\n"; })) << "the chat link's tab";

  // made.py is not the active tab at this point, so the change must be announced for a document
  // other than the one on screen.
  ASSERT_TRUE(apply_window_batch_edit(state, {FileBlock{"made.py", 0, "", "x = 3\n"}}));
  EXPECT_TRUE(eventually([&] { return server_text(made) == "x = 3\n"; })) << "the agent's rewrite";
  ASSERT_EQ(state.document.path, linked) << "the batch gives the tab back";

  // The reload must reach the server without made.py being brought to the front.
  EditorAgentHost(state).reload_open_document(made, "x = 5\n");  // a tab in the background
  EXPECT_TRUE(eventually([&] { return server_text(made) == "x = 5\n"; })) << "the reload";

  activate_tab(state, 0);
  ASSERT_EQ(state.document.path, made);
  undo_edit(state);
  // The reload is an undoable edit: undo goes from "x = 5" back to the agent's "x = 3".
  EXPECT_EQ(text(), "x = 3\n");
  EXPECT_TRUE(eventually([&] { return server_text(made) == "x = 3\n"; })) << "the undo";
  shutdown_language_services(state.language);
}

// Changes that pile up behind a busy server must be merged, since each replaces the text before
// it. The test holds the server with one request, types, and then counts what arrived.
TEST_F(LspWindowTest, ASlowServerGetsOnlyTheLastOfQueuedChanges) {
  FakeOnPath server("pylsp");
  // This has to come before the server starts, because the process reads its environment from then
  // on.
  setenv("FAKE_LSP_MODES", "completion-never", 1);
  test::TempDir dir;
  trust(dir.path());
  const fs::path file = dir.path() / "a.py";
  state.language = start_language_services(win::Hwnd::None);
  // The client gives up on the completion after 1.5 s, which frees the queue well inside the 20 s
  // that eventually allows.
  state.language.client->timeouts.completion = 1500ms;
  state.lsp = make_window_lsp_sink(state);
  open_python("pri", {0, 3}, file);
  lsp_open_current_document(state);
  const std::string uri = *path_to_file_uri(file);
  ASSERT_TRUE(eventually([&] { return server.last_doc(uri).has_value(); }));
  // A completion the server never answers holds the server while we type.
  request_completion(state);
  // Typing starts only when the request has reached the server; otherwise the changes could go out
  // ahead of it and nothing would queue.
  ASSERT_TRUE(eventually([&] { return server.fake.received("textDocument/completion").size() == 1; }));
  for (int i = 0; i < 50; ++i) type_char(state, U'x');
  EXPECT_TRUE(eventually([&] {
    auto d = server.last_doc(uri);
    return d && (*d)["text"] == text();
  }));
  // Fifty characters were typed, so fewer than fifty notices proves that some were merged.
  EXPECT_LT(server.fake.received("textDocument/didChange").size(), 50u);
  shutdown_language_services(state.language);
}

// Three trusted folders: the first has no Cargo.toml, the second a directory of that name, the
// third a real file. Only the last may start the server, though a client is made for each.
TEST_F(LspWindowTest, WorkspaceStartsRustOnlyForACargoFile) {
  FakeOnPath server("rust-analyzer");
  test::TempDir a, b, c;
  for (const test::TempDir* d : {&a, &b, &c}) trust(d->path());
  fs::create_directory(b.path() / "Cargo.toml");
  std::ofstream(c.path() / "Cargo.toml") << "[package]\n";
  for (const fs::path& root : {a.path(), b.path()}) {
    lsp_start_for_workspace(state, root);
    ASSERT_TRUE(state.lsp_editor.workspace_client);
    EXPECT_EQ(state.lsp_editor.workspace_client->root_uri(), root_uri_of(root));
  }
  // Time for a wrongly started server to write its pid to the log.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.fake.pids().empty());
  lsp_start_for_workspace(state, c.path());
  ASSERT_TRUE(eventually([&] { return state.lsp_editor.workspace_client->has_server("rust"); }));
  const int first = server.fake.pids().at(0);
  // Another folder ends the first server before anything new starts.
  lsp_start_for_workspace(state, a.path());
  // There is no waiting here: the old server must have ended before the call returns.
  EXPECT_FALSE(alive(first));
  // Done while the fake program and its folders still exist, as they are destroyed at the end of
  // this body.
  shutdown_workspace_language(state.lsp_editor);
}

// The bridge runs on the runtime and posts each event to the window as a heap record. The test
// checks the order, who frees the record, and that the bridge ends without its channel being
// closed.
TEST(LspBridge, PostsInOrderFreesAfterTheWindowAndStopsPromptly) {
  std::vector<std::string> seen;
  const win::Hwnd window = win::create_fake_window({.proc = [&](win::Hwnd, win::UINT msg, win::WPARAM,
                                                                 win::LPARAM lp) -> win::LRESULT {
    if (msg == WM_APP_EDITOR_EVENT) {
      // Whoever receives the message owns the record, so the window procedure takes it into a
      // unique_ptr.
      std::unique_ptr<lsp::LspEvent> e(reinterpret_cast<lsp::LspEvent*>(lp));
      seen.push_back(std::holds_alternative<lsp::event::ServerReady>(*e) ? "ready" : "diagnostics");
    }
    return 0;
  }});
  lsp::Runtime runtime;
  auto [tx, rx] = make_channel<lsp::LspEvent>();
  lsp::TaskHandle bridge = spawn_lsp_event_bridge(runtime, std::move(rx), window);
  tx.send(lsp::event::ServerReady{"c"});
  tx.send(lsp::event::Diagnostics{"file:///x.c", {}});
  ASSERT_TRUE(eventually([&] {
    // Posted messages are handled only when this thread pumps, so the condition does it before
    // looking.
    win::pump_messages();
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "diagnostics"}));
  // After the window is gone, events are freed by the bridge (ASan) and it goes on.
  win::destroy_window(window);
  for (int i = 0; i < 5; ++i) tx.send(lsp::event::Diagnostics{"file:///x.c", {diag(0, 0, 0, 1)}});
  std::this_thread::sleep_for(200ms);
  // A post that fails must not end the bridge; it stops only by shutdown or with its channel.
  EXPECT_FALSE(bridge.is_finished());
  // Shutting the runtime down with the channel still open ends the bridge.
  runtime.shutdown();
  // tx is still alive, so the end cannot come from a closed channel. The check follows at once, so
  // shutdown has to wait for its tasks.
  EXPECT_TRUE(bridge.is_finished());
}

}  // namespace
}  // namespace kelvra
