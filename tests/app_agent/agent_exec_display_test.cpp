// The real main window under the X server: an Agent reply from the local
// fake provider with two files and a command; the batch is confirmed, the
// files show in the tree and the command runs in the terminal of the
// bottom panel. The screenshot stays in the build tree.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "ai/chat_worker.h"
#include "ai_panel/chat_send.h"
#include "app/editor/files.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "app_chat/chat_fixture.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

// Two file blocks and one command block in a single reply. The command leaves ran.txt as a trace
// on disk, and its ls prints hello.py only if the files were written before it ran.
constexpr const char* kReply =
    "好的，创建两个文件并运行命令：\n"
    "<<<<<<< KELVRA_FILE hello.py\n"
    "======= KELVRA_SEP\n"
    "print(\"你好\")\n"
    ">>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_FILE docs/readme.md\n"
    "======= KELVRA_SEP\n"
    "# 说明\n"
    ">>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_RUN\n"
    "printf ok > ran.txt && ls\n"
    ">>>>>>> KELVRA_END_RUN\n";

TEST(AgentExecDisplay, TwoFilesAndACommandAfterYes) {
  win::set_program_class("KelvraEditor");
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  live_window_count().store(0);
  UserDirsSandbox dirs;
  TempDir ws;
  FakeProvider server;
  ProviderRedirect redirect(server);
  std::atomic<int> served{0};
  // The counter picks the answer: the first request sees 0 and gets kReply, later ones see 1 or
  // more and get the short text, which holds no blocks and so asks for no further work.
  server.route(kChatTarget, [&served](const CapturedRequest&, Responder& out) {
    // The command's result comes back in a second request; it gets a short answer.
    const bool result = served.fetch_add(1) > 0;
    out.write(http_head(200, "text/event-stream", std::nullopt) +
              sse_data(delta_json(result ? "命令已完成。" : kReply)) + "data: [DONE]\n\n");
  });
  // Answers yes to each question and keeps its caption, so the test can check afterwards what was
  // asked and how often.
  std::vector<std::string> asked;
  dialog_hooks().yes_no = [&](win::Hwnd, const std::string& caption, const std::string&) {
    asked.push_back(caption);
    return true;
  };

  const win::Hwnd h = create_main_window(real_window_options(false));
  ASSERT_TRUE(pump_glib_until([&] { return win::capture_window(h).has_value(); }, 20000));
  EditorState* s = window_state_cell(h)->state.get();
  const AiModelProfile p = chat_with_fake_provider(*s);
  // Resolves symbolic links in the temporary path, so the workspace root and the paths looked up
  // in the tree below share one spelling.
  const fs::path root = fs::canonical(ws.path());
  s->workspace.root = root;
  refresh_file_tree(*s);

  ASSERT_TRUE(send_chat_message(s->ai, p, "建两个文件再运行一个命令", ConversationMode::Agent, std::nullopt));
  win::set_timer(h, 0xA002, 16);
  // Finding ran.txt in the tree shows both that the command ran and that the tree was refreshed
  // after it.
  ASSERT_TRUE(pump_glib_until([&] { return find_node_by_path(*s, root / "ran.txt").has_value(); }, 30000))
      << s->status_text << " busy=" << s->ai.busy << " last=" << s->ai.messages->back().content
      << " requests=" << server.requests().size();
  // The file can appear before the second request is answered, so this waits separately for the
  // closing message and for the chat to go idle.
  ASSERT_TRUE(pump_glib_until([&] { return !s->ai.busy && s->ai.messages->back().content == "命令已完成。"; }, 30000));
  // Exactly one question: the two files and the command are confirmed together as one batch.
  EXPECT_EQ(asked, std::vector<std::string>{"批量编辑确认"});
  // The expected text has no final newline, although the reply has a line break before the end
  // marker.
  EXPECT_EQ(read_file(root / "hello.py"), "print(\"你好\")");
  EXPECT_EQ(read_file(root / "docs" / "readme.md"), "# 说明");
  EXPECT_TRUE(find_node_by_path(*s, root / "hello.py"));
  EXPECT_TRUE(s->layout.bottom_panel_shown);
  bool ls_seen = false;
  for (const std::string& line : s->terminal.screen.lines) ls_seen = ls_seen || line.find("hello.py") != std::string::npos;
  EXPECT_TRUE(ls_seen) << "the command's output is in the terminal";

  win::invalidate_rect(h);
  // The condition is never true, so the loop runs for the full 300 to let the repaint happen, and
  // its result is ignored.
  pump_glib_until([] { return false; }, 300);
  auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s->render.target.target.get());
  ASSERT_NE(back, nullptr);
  const fs::path out = KELVRA_TEST_OUTPUT_DIR;
  fs::create_directories(out);
  EXPECT_TRUE(back->write_png(out / "agent_exec_files_and_command.png"));

  // The hook holds a reference to the local list of captions, so it is removed before that list
  // goes out of scope.
  reset_dialog_hooks();
  win::destroy_window(h);
  // Destruction is confirmed by pumping events before the quit state is cleared.
  pump_glib_until([&] { return !win::is_window(h); }, 5000);
  win::detail::clear_quit();
  // A std::thread destroyed while still joinable ends the program, so each loader thread taken
  // here is joined.
  for (std::thread& t : take_loader_threads()) t.join();
}

}  // namespace
}  // namespace kelvra::test
