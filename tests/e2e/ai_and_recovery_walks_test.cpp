// The main roads through the AI panel, the language servers and a crash,
// walked in the real program: chat with a streaming provider, agent file
// blocks behind the batch confirmation, a compiler error underlined, and a
// killed session that comes back with its autosaved bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "e2e_harness.h"
#include "base/hash.h"
#include "fake_provider.h"
#include "memory/kelvra_db_store.h"
#include "settings/settings.h"

namespace kelvra::e2e {
namespace {

using test::CapturedRequest;
using test::FakeProvider;
using test::Responder;

constexpr const char* kChatTarget = "/v1/chat/completions";
constexpr const char* kBatchCaption = "批量编辑确认";

// Regions of the 1280x800 window at 96 DPI. The chat column is the centre,
// between the sidebar and the workbench's right 280 px; its input box sits at
// its bottom above the toolbar row.
constexpr Rect kChatMessages{242, 64, 748, 600};
constexpr int kChatInputX = 600, kChatInputY = 720;
constexpr Rect kTree{1000, 92, 280, 400};
constexpr Rect kTabStrip{1000, 28, 280, 28};
constexpr Rect kEditorText{1040, 56, 240, 640};
constexpr Rect kStatusBar{0, 784, 1280, 16};
// The sidebar's conversation rows, below its new-conversation button and label.
constexpr Rect kConversationList{32, 110, 200, 300};

// The error underline's designed colour.
const std::uint32_t kErrorUnderline = rgb(0.9f, 0.25f, 0.25f);

// A stream the test lets out one event at a time, so it can look at the
// window between two chunks.
class Gate {
 public:
  void open_next() {
    std::lock_guard l(m_);
    ++opened_;
    cv_.notify_all();
  }
  void open_all() {
    std::lock_guard l(m_);
    opened_ = 1 << 20;
    cv_.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return opened_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int opened_ = 0;
};

// The profile a user would have made for a provider at "provider.test",
// which the test build's hook maps to the fake.
void point_at(Walk& w, const FakeProvider& server) { w.point_at_provider(server.ca_file(), server.port()); }

std::string sse_reply(std::string_view text) {
  return test::http_head(200, "text/event-stream", std::nullopt) + test::sse_data(test::delta_json(text)) +
         "data: [DONE]\n\n";
}

// The text as a JSON string holds it (the hot log's lines are JSON).
std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

// Every conversation's hot log, joined. The walk's user folders are this
// process's too.
std::string hot_logs() {
  std::string all;
  std::error_code ec;
  const fs::path hot = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Kelvra" / "conversations" / "hot";
  for (const auto& e : fs::directory_iterator(hot, ec)) all += test::read_file(e.path());
  return all;
}

std::size_t requests_holding(const FakeProvider& server, std::string_view text) {
  std::size_t n = 0;
  for (const CapturedRequest& r : server.requests()) n += r.body.find(text) != std::string::npos;
  return n;
}

// Clicks the AI input, types the message and presses Enter.
void send_chat(Walk& w, std::string_view message) {
  w.focus_editor();
  w.click(kChatInputX, kChatInputY);
  Walk::settle();
  w.type(message);
  w.press({keys::Enter});
}

// Starts in the folder and waits for its tree rows (the folder's and one per entry).
::testing::AssertionResult open_in(Walk& w, const fs::path& folder, std::size_t rows_wanted,
                                   std::vector<std::pair<int, int>>& rows) {
  if (auto r = w.start_in_folder(folder); !r) return r;
  return w.wait_until("the folder's rows in the tree", [&] {
    auto img = w.grab();
    rows = img ? text_bands(*img, kTree) : std::vector<std::pair<int, int>>{};
    return rows.size() == rows_wanted;
  });
}

TEST(EndToEnd, AiChatStreamsIntoTheColumnAndTheHotLog) {
  Walk w("ai_chat");
  FakeProvider server;
  const std::vector<std::string> chunks = {"Alpha line.\n\n", "Bravo line.\n\n", "Charlie line.\n\n", "Delta end."};
  Gate gate;
  std::atomic<int> sent{0};
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& out) {
    out.write(test::http_head(200, "text/event-stream", std::nullopt));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (!gate.wait_for(static_cast<int>(i) + 1)) return;
      if (!out.write(test::sse_data(test::delta_json(chunks[i])))) return;
      sent.store(static_cast<int>(i) + 1);
    }
    if (gate.wait_for(static_cast<int>(chunks.size()) + 1)) out.write("data: [DONE]\n\n");
  });
  // The stream must not hold the server's worker past a failed step.
  struct Release {
    Gate& g;
    ~Release() { g.open_all(); }
  } release{gate};
  point_at(w, server);
  const fs::path folder = w.make_folder("chat", {{"notes.txt", "chat walk\n"}});
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_in(w, folder, 2, rows));

  send_chat(w, "hello from the e2e walk");
  ASSERT_TRUE(w.wait_until("the fake received the message",
                           [&] { return requests_holding(server, "hello from the e2e walk") == 1; }));
  Walk::settle();
  auto shown = w.grab();
  ASSERT_TRUE(shown);
  std::size_t lines = text_bands(*shown, kChatMessages).size();

  // Each chunk, while the stream is still open, adds a line of text to the column.
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    gate.open_next();
    ASSERT_TRUE(w.wait_until("chunk " + std::to_string(i + 1) + " was sent",
                             [&] { return sent.load() >= static_cast<int>(i) + 1; }));
    ASSERT_TRUE(w.wait_until("chunk " + std::to_string(i + 1) + " drawn in the chat column", [&] {
      auto img = w.grab();
      const std::size_t now = img ? text_bands(*img, kChatMessages).size() : 0;
      if (now <= lines) return false;
      lines = now;
      return true;
    }));
  }

  gate.open_next();  // the end of the stream

  std::string whole;
  for (const std::string& c : chunks) whole += c;
  ASSERT_TRUE(w.wait_until("the whole reply in the conversation's hot log",
                           [&] { return hot_logs().find(json_text(whole)) != std::string::npos; }));
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

constexpr const char* kTwoNewFiles =
    "Creating two files.\n"
    "<<<<<<< KELVRA_FILE made/one.txt\n"
    "======= KELVRA_SEP\n"
    "first file\n"
    ">>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_FILE two.txt\n"
    "======= KELVRA_SEP\n"
    "second file\n"
    ">>>>>>> KELVRA_END_FILE\n";

constexpr const char* kRefusedEdits =
    "Rewriting one file and creating another.\n"
    "<<<<<<< KELVRA_FILE keep.txt\n"
    "======= KELVRA_SEP\n"
    "overwritten\n"
    ">>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_FILE refused/three.txt\n"
    "======= KELVRA_SEP\n"
    "third file\n"
    ">>>>>>> KELVRA_END_FILE\n";

// The terminal menu's title in the menu bar and its one item, "新建终端".
constexpr int kTerminalMenuX = 302, kTerminalMenuY = 14;
constexpr int kNewTerminalX = 330, kNewTerminalY = 49;

void toggle_terminal_from_menu(Walk& w) {
  w.focus_editor();
  w.click(kTerminalMenuX, kTerminalMenuY);
  Walk::settle();
  w.click(kNewTerminalX, kNewTerminalY);
  Walk::settle();
}

TEST(EndToEnd, RepliesArriveAfterAMinimizeAndWhileTheTerminalIsHiddenFromItsMenu) {
  Walk w("pending_replies");
  FakeProvider server;
  Gate gate;
  std::atomic<int> requests{0};
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& out) {
    if (requests.fetch_add(1) == 0) {
      out.write(sse_reply("Awake again."));
      return;
    }
    // The second reply holds after its first piece until the test lets it go.
    out.write(test::http_head(200, "text/event-stream", std::nullopt) + test::sse_data(test::delta_json("Held ")));
    if (gate.wait_for(1)) out.write(test::sse_data(test::delta_json("and done.")) + "data: [DONE]\n\n");
  });
  struct Release {
    Gate& g;
    ~Release() { g.open_all(); }
  } release{gate};
  point_at(w, server);
  const fs::path folder = w.make_folder("pending", {{"notes.txt", "pending walk\n"}});
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_in(w, folder, 2, rows));

  // Minimized and restored: the window slept and woke with nothing to do.
  std::size_t mark = w.log_count();
  w.minimize();
  ASSERT_TRUE(w.wait_log({"内存遥测", "enter_frozen:after"}, mark));
  w.restore();
  ASSERT_TRUE(w.wait_log({"内存遥测", "exit_frozen"}, mark));
  send_chat(w, "after the restore");
  ASSERT_TRUE(w.wait_until("the reply sent after the restore in the hot log",
                           [&] { return hot_logs().find("Awake again.") != std::string::npos; }));

  // A reply streams; the terminal, opened from its menu and left by its
  // shell, is hidden from the menu again; the reply still completes.
  send_chat(w, "hold on");
  ASSERT_TRUE(w.wait_until("the held reply's first piece", [&] { return requests.load() == 2; }));
  mark = w.log_count();
  toggle_terminal_from_menu(w);
  ASSERT_TRUE(w.wait_log({"poll_startup: 终端启动成功"}, mark));
  w.type("exit\n");
  ASSERT_TRUE(w.wait_log({"终端子进程已退出"}, mark));
  toggle_terminal_from_menu(w);
  Walk::settle();
  gate.open_next();
  ASSERT_TRUE(w.wait_until("the held reply completed in the hot log",
                           [&] { return hot_logs().find("Held and done.") != std::string::npos; }));
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, AgentFileBlocksWaitForTheBatchConfirmation) {
  Walk w("agent_files");
  FakeProvider server;
  // A request carries the whole conversation: the latest exchange decides.
  server.route(kChatTarget, [](const CapturedRequest& r, Responder& out) {
    if (r.body.find("second exchange") != std::string::npos) out.write(sse_reply(kRefusedEdits));
    else if (r.body.find("first exchange") != std::string::npos) out.write(sse_reply(kTwoNewFiles));
    else out.write(sse_reply("Noted."));
  });
  point_at(w, server);
  const fs::path folder = w.make_folder("agent", {{"keep.txt", "kept\n"}});
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_in(w, folder, 2, rows));

  // A new conversation is in Agent mode: its request teaches the file markers.
  send_chat(w, "first exchange");
  ASSERT_TRUE(w.wait_until("the first request", [&] { return requests_holding(server, "first exchange") == 1; }));
  EXPECT_EQ(requests_holding(server, "KELVRA_FILE"), 1u) << "the request was not sent in Agent mode";
  ASSERT_TRUE(w.answer_dialog(true, kBatchCaption));
  ASSERT_TRUE(w.wait_file(folder / "made" / "one.txt", "first file"));
  ASSERT_TRUE(w.wait_file(folder / "two.txt", "second file"));

  send_chat(w, "second exchange");
  ASSERT_TRUE(w.wait_until("the second request", [&] { return requests_holding(server, "second exchange") == 1; }));
  ASSERT_TRUE(w.answer_dialog(false, kBatchCaption));
  // The refusal is the exchange's last word, in the conversation on disk.
  ASSERT_TRUE(w.wait_until("the refusal in the hot log",
                           [&] { return hot_logs().find("用户取消了本次批量编辑") != std::string::npos; }));
  EXPECT_EQ(test::read_file(folder / "keep.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(folder / "refused"));
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    if (::access((dir / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Starts in a C++ folder whose main.cpp names an undeclared identifier on
// its third line, and opens that file.
::testing::AssertionResult open_file_with_an_error(Walk& w, const std::string& name) {
  const fs::path folder = w.make_folder(
      name, {{"compile_flags.txt", "-std=c++17\n"},
             {"main.cpp", "int main() {\n  int ok = 1;\n  return ok + undeclared_name;\n}\n"}});
  std::vector<std::pair<int, int>> rows;
  if (auto r = open_in(w, folder, 3, rows); !r) return r;
  return w.open_tree_row(rows, 2, kTree, kTabStrip);
}

TEST(EndToEnd, CompilerErrorIsUnderlinedUnderItsRow) {
  ASSERT_TRUE(on_path("clangd")) << "environment: clangd is not on PATH; scripts/install-deps.sh installs it";
  Walk w("diagnostics");
  ASSERT_TRUE(open_file_with_an_error(w, "cpp"));

  // The underline: error-coloured pixels in a band a few pixels high, just
  // below the third line of text and above the fourth.
  int top = 0, bottom = 0, count = 0;
  ASSERT_TRUE(w.wait_until(
      "the error underline under the third line",
      [&] {
        auto img = w.grab();
        if (!img) return false;
        top = img->height, bottom = -1, count = 0;
        for (int y = kEditorText.y; y < kEditorText.y + kEditorText.height; ++y)
          for (int x = kEditorText.x; x < kEditorText.x + kEditorText.width; ++x)
            if (colour_near(img->at(x, y), kErrorUnderline, 24)) {
              top = std::min(top, y), bottom = std::max(bottom, y);
              ++count;
            }
        return count >= 6;
      },
      kLongDeadline));
  EXPECT_LE(bottom - top, 4) << "the underline spreads over rows " << top << ".." << bottom;
  // "That row" is the longest line, the one with the undeclared name: of the
  // text bands (the underline wiped out), the one just above the underline
  // reaches furthest right.
  auto img = w.grab();
  ASSERT_TRUE(img);
  const int right = kEditorText.x + kEditorText.width - 1;
  std::map<std::uint32_t, int> histogram;
  for (int y = kEditorText.y; y < kEditorText.y + kEditorText.height; ++y)
    for (int x = kEditorText.x; x <= right; ++x) ++histogram[img->at(x, y)];
  const std::uint32_t background = std::ranges::max_element(histogram, {}, [](const auto& kv) { return kv.second; })->first;
  for (int y = kEditorText.y; y < kEditorText.y + kEditorText.height; ++y)
    for (int x = kEditorText.x; x <= right; ++x)
      if (colour_near(img->at(x, y), kErrorUnderline, 24))
        img->pixels[static_cast<std::size_t>(y) * img->width + x] = background;
  // Against the row just above the band, which text_bands found empty.
  auto right_end = [&](std::pair<int, int> band) {
    int end = 0;
    for (int y = band.first; y <= band.second; ++y)
      for (int x = kEditorText.x; x <= right; ++x)
        if (!colour_near(img->at(x, y), img->at(x, band.first - 1), 60)) end = std::max(end, x);
    return end;
  };
  std::optional<std::pair<int, int>> above, widest;
  for (const auto& band : text_bands(*img, kEditorText)) {
    if (band.second < top) above = band;
    if (!widest || right_end(band) > right_end(*widest)) widest = band;
  }
  ASSERT_TRUE(above && widest);
  EXPECT_EQ(above->first, widest->first) << "the underline is not under the line with the error";
  EXPECT_LE(top - above->second, 8) << "the underline is not right under its line";
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

// The palette's fix command sends the language server's word on the open
// file: the request carries the file and the error as the server gave it.
TEST(EndToEnd, PaletteFixCommandSendsTheServersErrorOnTheOpenFile) {
  ASSERT_TRUE(on_path("clangd")) << "environment: clangd is not on PATH; scripts/install-deps.sh installs it";
  Walk w("fix_diagnostics");
  FakeProvider server;
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) { out.write(sse_reply("Looking at it.")); });
  point_at(w, server);
  ASSERT_TRUE(open_file_with_an_error(w, "fix"));
  // The error has reached the window once its underline is drawn.
  ASSERT_TRUE(w.wait_until(
      "the error underline",
      [&] {
        auto img = w.grab();
        return img && count_colour(*img, kEditorText, kErrorUnderline, 24) >= 6;
      },
      kLongDeadline));

  w.focus_editor();
  w.click(kChatInputX, kChatInputY);
  Walk::settle();
  w.type("please fix");
  w.press({keys::Ctrl, keys::Shift, 'p'});
  Walk::settle();
  w.type("ai:");
  Walk::settle();
  w.press({keys::Enter});
  ASSERT_TRUE(w.wait_until("the fix request", [&] { return requests_holding(server, "please fix") == 1; }));
  std::string body;
  for (const CapturedRequest& r : server.requests()) body += r.body;
  // Lines and characters from 0, as the server sent them.
  EXPECT_NE(body.find("[Error] 2:14 "), std::string::npos) << body;
  EXPECT_NE(body.find("undeclared identifier 'undeclared_name'"), std::string::npos) << body;
  EXPECT_NE(body.find("return ok + undeclared_name;"), std::string::npos) << "the file goes with it";
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

// Conversations of a workspace stored by an earlier session: the newest
// comes back by itself, an older one listed in the sidebar opens on a press
// with its messages, which the next request then carries.
TEST(EndToEnd, APastConversationListedInTheSidebarOpensOnAPress) {
  Walk w("stored_conversation");
  FakeProvider server;
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) { out.write(sse_reply("Noted.")); });
  point_at(w, server);
  const fs::path folder = w.make_folder("history", {{"notes.txt", "history walk\n"}});
  {
    // The walk's user folders are this process's too; the store is let go before the start.
    auto store = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(store) << store.error().message;
    const std::string key = workspace_id(folder.string());
    const auto put = [&](const std::string& id, std::uint64_t at, const std::vector<std::string>& texts) {
      ASSERT_TRUE((*store)->put_conversation({id, id, key, "Agent", at, at, static_cast<std::uint32_t>(texts.size())}));
      for (std::uint32_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE((*store)->put_message(
            {id + ":" + std::to_string(i), id, i, i % 2 == 0 ? "user" : "assistant", texts[i]}));
    };
    put("conv-100-1", 1000, {"older question alpha", "older answer bravo"});
    put("conv-200-2", 2000, {"recent question charlie", "recent answer delta"});
    ASSERT_TRUE((*store)->flush());
  }
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_in(w, folder, 2, rows));
  // The sidebar: the folder, its open conversation (the newest), then the older one.
  std::vector<std::pair<int, int>> listed;
  ASSERT_TRUE(w.wait_until("the stored conversation listed in the sidebar", [&] {
    auto img = w.grab();
    listed = img ? text_bands(*img, kConversationList) : std::vector<std::pair<int, int>>{};
    return listed.size() == 3;
  }));
  w.screenshot("_listed");
  auto before = w.grab();
  ASSERT_TRUE(before);
  w.focus_editor();
  w.click(kConversationList.x + kConversationList.width / 2, (listed[2].first + listed[2].second) / 2);
  ASSERT_TRUE(w.wait_region_changed(kChatMessages, *before));
  Walk::settle();
  w.screenshot("_opened");

  send_chat(w, "next question echo");
  ASSERT_TRUE(w.wait_until("the request", [&] { return requests_holding(server, "next question echo") == 1; }));
  // The chat request (the memory's reflection on the conversation left is another one).
  std::string chat;
  for (const CapturedRequest& r : server.requests())
    if (r.body.find("next question echo") != std::string::npos) chat = r.body;
  EXPECT_NE(chat.find("older question alpha"), std::string::npos) << "the opened conversation's messages go with it";
  EXPECT_NE(chat.find("older answer bravo"), std::string::npos) << chat;
  EXPECT_EQ(chat.find("recent answer delta"), std::string::npos) << chat;
  ASSERT_TRUE(w.close_clean());
}

TEST(EndToEnd, KilledSessionKeepsTheAutosavedBytes) {
  Walk w("crash");
  // A long pause before the autosave, so the second burst of typing cannot
  // be saved before the kill.
  w.edit_settings([](AppSettings& s) {
    s.auto_save.debounce_ms = 4000;
    s.auto_save.periodic_save_ms = 0;
  });
  const std::string original = "int x = 1;\n";
  const fs::path folder = w.make_folder("crash", {{"saved.txt", original}});
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(open_in(w, folder, 2, rows));
  ASSERT_TRUE(w.open_tree_row(rows, 1, kTree, kTabStrip));

  w.focus_editor();
  w.press({keys::Ctrl, keys::End});
  w.type("abc");
  ASSERT_TRUE(w.wait_file(folder / "saved.txt", original + "abc"));

  auto before = w.grab();
  ASSERT_TRUE(before);
  w.focus_editor();
  w.type("def");
  // The caret's column in the status bar, which does not blink, says the keys arrived.
  ASSERT_TRUE(w.wait_region_changed(kStatusBar, *before));
  w.kill_hard();

  EXPECT_EQ(test::read_file(folder / "saved.txt"), original + "abc");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"saved.txt"}) << "a temporary file was left beside the file";

  const std::size_t from = w.log_count();
  ASSERT_TRUE(w.start({folder.string()}));
  ASSERT_TRUE(w.wait_log({"检测到上次会话未正常退出（哨兵残留）"}, from));
  ASSERT_TRUE(w.wait_until("the folder's rows in the tree", [&] {
    auto img = w.grab();
    return img && text_bands(*img, kTree).size() == 2;
  }));
  Walk::settle();
  w.screenshot();
  ASSERT_TRUE(w.close_clean());
}

}  // namespace
}  // namespace kelvra::e2e
