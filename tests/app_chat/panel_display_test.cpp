// The real main window under the X server: typed text is sent from the chat
// panel to the local fake provider, the reply streams in with coloured code,
// an edit preview and a question; a press expands the preview and another
// answers the question. Screenshots of the panel stay in the build tree.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ai/chat_worker.h"
#include "ai_panel/panel_input.h"
#include "app/commands.h"
#include "app/editor/files.h"
#include "app/editor/trust.h"
#include "app/editor_state.h"
#include "app/render/damage.h"
#include "core/buffer/piece_table.h"
#include "app/state_cell.h"
#include "app/window/chat_input.h"
#include "app/window/chat_sidebar_press.h"
#include "app/window/deferred_commands.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "base/text.h"
#include "app/window/chat_images.h"
#include "chat_fixture.h"
#include "png_bytes.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/backend.h"
#include "platform/win/clipboard.h"
#include "platform/win/window.h"
#include "platform_win/xtest_input.h"
#include "support/glib_pump.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace win = platform::win;

bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  return pump_glib_until(done, timeout_ms);
}

void pump_glib_for(int ms) { pump_glib_until([] { return false; }, ms); }

constexpr const char* kReply =
    "好的，代码如下 😀：\n"
    "```python\n"
    "def hello():\n"
    "    # 打个招呼\n"
    "    print(\"你好\", 42)\n"
    "```\n"
    "<<<<<<< KELVRA_FILE src/app.py\n"
    "print(1)\n"
    "======= KELVRA_SEP\n"
    "print(2)\n"
    "print(3)\n"
    ">>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_ASK\n"
    "要我继续吗？\n"
    "- 是\n"
    "- 否\n"
    ">>>>>>> KELVRA_END_ASK\n";

class ChatPanelDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    ASSERT_TRUE(xtest_input::open()) << "no XTest";
    live_window_count().store(0);
    server.route(kChatTarget, [](const CapturedRequest& req, Responder& out) {
      // The answers go out after the first reply, which the request then carries.
      const bool answers = req.body.find("def hello") != std::string::npos;
      const std::string reply = answers ? std::string("收到，继续。") : std::string(kReply);
      out.write(http_head(200, "text/event-stream", std::nullopt));
      // A moment before the first piece, so the sent text is seen fading.
      if (!answers) out.pause(std::chrono::milliseconds(400));
      // A few pieces so the reply is seen growing.
      for (std::size_t at = 0; at < reply.size();) {
        std::size_t next = std::min(reply.size(), at + 40);
        while (next < reply.size() && (static_cast<unsigned char>(reply[next]) & 0xC0) == 0x80) ++next;
        out.write(sse_data(delta_json(reply.substr(at, next - at))));
        out.pause(std::chrono::milliseconds(20));
        at = next;
      }
      out.write("data: [DONE]\n\n");
    });
    install_window_input_hooks();  // as the program does before its first window
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(pump_until([&] { return win::capture_window(h).has_value(); })) << "the window never mapped";
    StateCell* cell = window_state_cell(h);
    ASSERT_TRUE(cell && cell->state);
    s = cell->state.get();
    chat_with_fake_provider(*s);
    win::set_focus(h);
    pump_glib_for(200);
  }

  void TearDown() override {
    reset_input_hooks();
    trust_question() = saved_trust;
    if (win::is_window(h)) win::destroy_window(h);
    pump_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    xtest_input::close();
  }

  void click(const HitRect& r) {
    win::Point p{static_cast<std::int32_t>((r.x + r.width / 2) * s->display.dpi_scale),
                 static_cast<std::int32_t>((r.y + r.height / 2) * s->display.dpi_scale)};
    ASSERT_TRUE(win::client_to_screen(h, p));
    xtest_input::motion(p.x, p.y);
    pump_glib_for(30);
    xtest_input::button(1, true);
    xtest_input::button(1, false);
  }
  void type(unsigned long keysym) {
    ASSERT_TRUE(xtest_input::ensure_keysym(keysym));
    xtest_input::key(keysym, true);
    xtest_input::key(keysym, false);
  }
  void shot(const std::string& name) {
    win::invalidate_rect(h);
    pump_glib_for(150);
    auto* back = dynamic_cast<platform::gfx::CairoRenderTarget*>(s->render.target.target.get());
    ASSERT_NE(back, nullptr);
    const std::filesystem::path out = KELVRA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    ASSERT_TRUE(back->write_png(out / name));
  }

  UserDirsSandbox dirs;
  FakeProvider server;
  ProviderRedirect redirect{server};
  win::Hwnd h = win::Hwnd::None;
  EditorState* s = nullptr;
  TrustQuestion saved_trust = trust_question();
};

TEST_F(ChatPanelDisplay, TypeSendStreamExpandAndAnswer) {
  // Focus the input, type, send.
  ASSERT_TRUE(pump_until([&] { return s->ai.send_button.has_value(); }));
  click(HitRect{0, s->ai.send_button->x - 200, s->ai.send_button->y - 30, 10, 10});
  ASSERT_TRUE(pump_until([&] { return s->ai.input_focused; }));
  type(0x68);  // h
  type(0x69);  // i
  ASSERT_TRUE(pump_until([&] { return s->ai.input == "hi"; }));
  pump_glib_for(100);
  click(*s->ai.send_button);
  ASSERT_TRUE(pump_until([&] { return s->ai.busy; })) << s->status_text;
  // The sent text fades from the input while the reply is awaited.
  EXPECT_TRUE(s->ai.send_animation.active);
  EXPECT_EQ(s->ai.send_animation.text, "hi");
  shot("chat_panel_sending.png");
  // Seen while it streams: the panel shows the stop button.
  ASSERT_TRUE(pump_until([&] { return s->ai.stop_button.has_value() || !s->ai.busy; }));
  ASSERT_TRUE(pump_until([&] { return !s->ai.busy; }));
  ASSERT_TRUE(pump_until([&] { return s->ai.preview_toggle_hits.size() == 1 && s->ai.option_hits.size() == 2; }));
  // The reply with the code; in Agent mode the executor's notes may follow it.
  std::optional<std::size_t> reply;
  for (std::size_t i = 0; i < s->ai.messages->size(); ++i)
    if ((*s->ai.messages)[i].content.find("def hello") != std::string::npos) reply = i;
  ASSERT_TRUE(reply.has_value());
  shot("chat_panel_reply.png");

  click(s->ai.preview_toggle_hits[0]);
  ASSERT_TRUE(pump_until([&] { return !s->ai.expanded.empty(); }));
  shot("chat_panel_preview.png");

  const std::size_t asking = *reply;
  ASSERT_TRUE(pump_until([&] { return s->ai.option_hits.size() == 2; }));
  click(s->ai.option_hits[0]);
  ASSERT_TRUE(pump_until([&] {
    const auto& a = (*s->ai.messages)[asking].ask_answers;
    return !a.empty() && a[0] == "是";
  }));
  ASSERT_TRUE(pump_until([&] { return !s->ai.busy && s->ai.messages->back().content == "收到，继续。"; }));
  shot("chat_panel_answered.png");
  EXPECT_EQ(server.requests().size(), 2u);

  // Ctrl+V in the input: a PNG on the clipboard becomes a chip; one that
  // declares 100000 × 100000 is refused before any pixel is made.
  const auto png = rgba_to_png(std::vector<std::uint8_t>(16 * 16 * 4, 180), 16, 16);
  ASSERT_TRUE(png);
  ASSERT_TRUE(win::set_clipboard_image_bytes("image/png", *png));
  paste_into_ai_input(h, *s);
  EXPECT_EQ(s->status_text, "已附加剪贴板图片 clipboard.png，将随下一条消息发送");
  ASSERT_TRUE(pump_until([&] { return s->ai.attachment_hits.size() == 1; }));
  ASSERT_TRUE(win::set_clipboard_image_bytes("image/png", png_declaring(100000, 100000)));
  paste_into_ai_input(h, *s);
  EXPECT_EQ(s->status_text, "无法附加图片：尺寸过大（100000×100000）");
  EXPECT_EQ(s->ai.images.size(), 1u);
  shot("chat_panel_attachment.png");
}

// A reply of 1 MB streamed in 4 KB pieces while keys are typed into the
// editor: each key reaches the document while the reply still streams, and
// the whole reply arrives and shows its end.
TEST_F(ChatPanelDisplay, ALongReplyStreamsWhileTheEditorTakesKeys) {
  std::string reply;
  for (int i = 0; reply.size() < 1024 * 1024; ++i) reply += "Line " + std::to_string(i) + " of a long answer.\n";
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& out) {
    out.write(http_head(200, "text/event-stream", std::nullopt));
    for (std::size_t at = 0; at < reply.size(); at += 4096) {
      out.write(sse_data(delta_json(reply.substr(at, 4096))));
      out.pause(std::chrono::milliseconds(5));
    }
    out.write("data: [DONE]\n\n");
  });
  const std::filesystem::path notes = dirs.root() / "notes.txt";
  std::ofstream(notes) << "notes\n";
  ASSERT_TRUE(open_file_by_kind(*s, notes));
  win::invalidate_rect(h);
  ASSERT_TRUE(pump_until([&] { return s->ai.send_button.has_value(); }));
  click(HitRect{0, s->ai.send_button->x - 200, s->ai.send_button->y - 30, 10, 10});
  ASSERT_TRUE(pump_until([&] { return s->ai.input_focused; }));
  type(0x67);  // g
  ASSERT_TRUE(pump_until([&] { return s->ai.input == "g"; }));
  click(*s->ai.send_button);
  ASSERT_TRUE(pump_until([&] { return s->ai.busy; })) << s->status_text;
  ASSERT_TRUE(pump_until([&] { return s->ai.messages->back().content.size() > 64 * 1024; }));

  const LayoutRect editor = frame_regions(*s).editor;
  click(HitRect{0, editor.x + 40, editor.y + 40, 10, 10});
  ASSERT_TRUE(pump_until([&] { return !s->ai.input_focused; }));
  int typed_while_streaming = 0;
  for (int i = 0; i < 10 && s->ai.busy; ++i) {
    const std::size_t before = piece_table_text(s->document.buffer).size();
    type(0x78);  // x
    const bool reached = pump_until([&] { return piece_table_text(s->document.buffer).size() > before; }, 5000);
    EXPECT_TRUE(reached) << "key " << i;
    typed_while_streaming += reached && s->ai.busy;
  }
  EXPECT_GE(typed_while_streaming, 5) << "the reply ended before the keys could be tried";
  ASSERT_TRUE(pump_until([&] { return !s->ai.busy; }, 120000));
  EXPECT_NE(s->ai.messages->back().content.find("Line 20000 of"), std::string::npos);
  pump_until([&] { return !s->chat_view.unfinished; }, 20000);
  shot("chat_long_reply.png");
}

// The image button beside send: the picked file becomes a chip.
TEST_F(ChatPanelDisplay, ImageButtonAttachesThePickedFile) {
  const std::filesystem::path pic = dirs.root() / "pic.png";
  const auto png = rgba_to_png(std::vector<std::uint8_t>(8 * 8 * 4, 200), 8, 8);
  ASSERT_TRUE(png);
  std::ofstream(pic, std::ios::binary) << *png;
  std::string asked;
  deferred_dialogs().pick_file = [&](win::Hwnd, const std::string& title) -> std::optional<std::filesystem::path> {
    asked = title;
    return pic;
  };
  s->settings.ai_models[0].settings.multimodal = true;
  ASSERT_TRUE(pump_until([&] { return s->ai.attach_button.has_value(); }));
  click(*s->ai.attach_button);
  const bool attached = pump_until([&] { return s->ai.images.size() == 1; });
  reset_deferred_dialogs();
  ASSERT_TRUE(attached) << s->status_text;
  EXPECT_EQ(asked, "选择图片（JPEG / PNG / GIF / WebP）");
  EXPECT_EQ(s->status_text, "已附加图片 pic.png，将随下一条消息发送");
  ASSERT_TRUE(pump_until([&] { return s->ai.attachment_hits.size() == 1; }));
  shot("chat_panel_image_button.png");
}

// The empty workspace's button picks a folder, asks for trust and opens it;
// the toolbar's mode and context chips answer where a drawing records them.
TEST_F(ChatPanelDisplay, OpenWorkspaceButtonAndToolbarChips) {
  const std::filesystem::path folder = dirs.root() / "proj";
  std::filesystem::create_directories(folder);
  std::string title;
  deferred_dialogs().pick_folder = [&](win::Hwnd, const std::string& t) -> std::optional<std::filesystem::path> {
    title = t;
    return folder;
  };
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  ASSERT_TRUE(pump_until([&] { return s->ai.browse_folder_button.has_value(); }));
  click(*s->ai.browse_folder_button);
  const bool opened = pump_until([&] { return s->workspace.root.has_value(); });
  reset_deferred_dialogs();
  ASSERT_TRUE(opened) << s->status_text;
  EXPECT_EQ(*s->workspace.root, folder);
  EXPECT_EQ(title, "选择工作区文件夹");
  EXPECT_EQ(s->status_text, "已打开: " + folder.string());

  // The chips as the input area draws them, pressed with the pointer.
  AiPanel& p = s->ai;
  ASSERT_TRUE(pump_until([&] { return p.mode_chip_hits.size() == 2 && p.context_chip_hits.size() == 5; }));
  const auto press_chip = [&](const std::vector<HitRect>& list, std::uint64_t id) {
    for (const HitRect& r : list)
      if (r.id == id) return click(r);
    ADD_FAILURE() << "no chip " << id;
  };
  const auto context = [&](std::vector<ContextItem> want) { return pump_until([&] { return p.context_items == want; }); };
  using K = ContextItem::Kind;
  press_chip(p.mode_chip_hits, 0);
  ASSERT_TRUE(pump_until([&] { return p.mode == ConversationMode::Ask; }));
  EXPECT_EQ(s->status_text, "AI 模式：Ask");
  shot("chat_panel_chips_ask.png");
  press_chip(p.mode_chip_hits, 1);
  ASSERT_TRUE(pump_until([&] { return p.mode == ConversationMode::Agent; }));
  EXPECT_EQ(s->status_text, "AI 模式：Agent");
  // Twice on one chip: off, then back at the end of the list. (Two quick
  // presses on one spot are a double click, which no chip takes.)
  press_chip(p.context_chip_hits, 3);
  ASSERT_TRUE(context({{K::Diagnostics}}));
  press_chip(p.context_chip_hits, 0);
  ASSERT_TRUE(context({{K::Diagnostics}, {K::CurrentFile}}));
  press_chip(p.context_chip_hits, 3);
  ASSERT_TRUE(context({{K::CurrentFile}}));
  press_chip(p.context_chip_hits, 4);
  ASSERT_TRUE(context({{K::CurrentFile}, {K::WorkspaceTree}}));
  press_chip(p.context_chip_hits, 3);
  ASSERT_TRUE(context({{K::CurrentFile}, {K::WorkspaceTree}, {K::Diagnostics}}));
  shot("chat_panel_chips_context.png");
  EXPECT_FALSE(click_ai_input_toolbar(h, *s, 10, 10));
}

// The sidebar lists the recent projects; a press on one asks for trust.
TEST_F(ChatPanelDisplay, SidebarListsRecentProjects) {
  s->workspace.recent.entries = {{"alpha", (dirs.root() / "alpha").string(), {}},
                                 {"beta-service", (dirs.root() / "beta-service").string(), {}}};
  s->layout.sidebar_shown = true;
  std::vector<std::string> asked;
  trust_question() = [&](win::Hwnd, const std::string& text) {
    asked.push_back(text);
    return false;
  };
  win::invalidate_rect(h);
  ASSERT_TRUE(pump_until([&] { return s->agent_sidebar.workspaces.size() == 2; }));
  shot("chat_sidebar_recent.png");
  const LayoutRect r = s->agent_sidebar.workspaces[1].rect;
  const bool taken = click_ai_panel(h, *s, r.x + r.width / 2, r.y + r.height / 2);
  EXPECT_TRUE(taken);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find((dirs.root() / "beta-service").string()), std::string::npos) << asked[0];
  EXPECT_EQ(s->status_text, "已取消打开不受信任的工作区");
}

// Through the window's own press route: the save badge the chat drew saves
// its block; a file link to nothing and the secret scan report in the chat.
TEST_F(ChatPanelDisplay, SaveBadgeMissingFileNoteAndSecretScanReport) {
  TempDir ws;
  write_file(ws / "config.ini", "api_key = \"sk-live-abcdef123456\"\n");
  s->workspace.root = ws.path();
  s->ai.messages->push_back(make_message(MessageRole::User, "写一个脚本"));
  s->ai.messages->push_back(
      make_message(MessageRole::Assistant, "脚本如下：\n```python tools/hello.py\nprint(\"你好\")\n```\n保存后运行即可。"));
  s->ai.follow_bottom = true;
  win::invalidate_rect(h);
  ASSERT_TRUE(pump_until([&] { return s->ai.code_save_hits.size() == 1; }));
  shot("chat_save_badge.png");
  click(s->ai.code_save_hits[0]);
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(ws / "tools" / "hello.py"); })) << s->status_text;
  EXPECT_EQ(read_file(ws / "tools" / "hello.py"), "print(\"你好\")");
  EXPECT_EQ(s->status_text, "已保存: " + (ws / "tools" / "hello.py").string());

  open_path(*s, "gone/missing.rs");
  EXPECT_EQ(s->ai.messages->back().content, "提示：文件不存在（可能已被删除或移动）：`gone/missing.rs`");
  dispatch_menu_command(*s, CommandId::SecretScan, h);
  ASSERT_TRUE(pump_until([&] { return s->status_text == "安全检查完成（工作区密钥扫描）"; })) << s->status_text;
  EXPECT_NE(s->ai.messages->back().content.find("config.ini"), std::string::npos);
  shot("chat_missing_file_and_secret_scan.png");
}

}  // namespace
}  // namespace kelvra::test
