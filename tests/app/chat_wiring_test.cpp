// The chat column through the wiring the program installs: files dropped on
// the window, and the chips above the input that choose the conversation's
// mode and the editor context its requests carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "agent/agent_prompts.h"
#include "app/editor/tabs.h"
#include "app/window/chat_images.h"
#include "app/render/damage.h"
#include "app/window/chat_input.h"
#include "app/window_timers.h"
#include "input_wiring_fixture.h"
#include "platform/gfx/cairo_target.h"
#include "platform/win/drag_drop.h"

namespace kelvra::test {
namespace {

class ChatWiring : public WiringTest {
 public:
  // Where the frame drew the chat column, and a point in its middle.
  LayoutRect chat_column() {
    frame();
    const auto r = s().chat_view.panel_rect;
    EXPECT_TRUE(r);
    return r ? LayoutRect{r->left, r->top, r->width(), r->height()} : LayoutRect{};
  }
  void drop(std::vector<std::filesystem::path> paths, float x, float y) {
    const win::Point at{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    win::send_message(hwnd, win::WM_DROPFILES, win::make_drop_handle({std::move(paths), at}), 0);
    win::pump_messages();
  }
  std::vector<std::string> image_names() {
    std::vector<std::string> out;
    for (const AttachedImage& i : s().ai.images) out.push_back(i.name);
    return out;
  }
  std::vector<std::string> tab_titles() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s().tabs.size(); ++i) out.push_back(tab_title(s(), i));
    return out;
  }
  // The drawn chip of `list` with id `id`, pressed in its middle.
  void press_chip(const std::vector<HitRect>& list, std::uint64_t id) {
    for (const HitRect& r : list)
      if (r.id == id) return click(r.x + r.width / 2, r.y + r.height / 2);
    ADD_FAILURE() << "no chip " << id << " drawn";
  }
  void send(const std::string& text) {
    const auto box = ai_input_box_rect(s());
    ASSERT_TRUE(box);
    click(box->x + box->width / 2, box->y + box->height / 2);
    ASSERT_TRUE(s().ai.input_focused);
    type(text);
    press(win::VK_RETURN);
    ASSERT_EQ(s().status_text, "AI 请求已发送");
  }
  // Runs the window's tick (real pauses for the worker) until the reply is in.
  void wait_for_reply() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s().ai.busy && std::chrono::steady_clock::now() < until) {
      advance(std::chrono::milliseconds(16), std::chrono::milliseconds(16));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(s().ai.busy);
  }
};

std::string png_bytes() { return rgba_to_png(std::vector<std::uint8_t>(4, 200), 1, 1).value(); }

// Images dropped on the chat column attach as the image button attaches
// them, with its limits and its words (a model without images refuses them
// both ways); other files open in tabs, a folder opens as the workspace
// (after the trust question) and ends the list.
TEST_F(ChatWiring, ImagesDroppedOnTheChatAttachFilesOpenAndAFolderEndsTheList) {
  const LayoutRect chat = chat_column();
  const float cx = chat.x + chat.width / 2, cy = chat.y + chat.height / 2;
  std::filesystem::create_directory(files / "proj");
  for (const char* name : {"a.PNG", "b.jpg", "one.png"}) write_file(files / name, png_bytes());
  write_file(files / "c.bmp", "BMxxxx");
  write_file(files / "notes.txt", "notes");
  write_file(files / "late.txt", "late");

  const std::string no_images = "当前模型未启用多模态：请在模型设置中勾选「多模态（图片）」";
  s().settings.ai_models.at(0).settings.multimodal = false;
  drop({files / "one.png"}, cx, cy);
  EXPECT_TRUE(s().ai.images.empty());
  EXPECT_EQ(s().status_text, no_images);
  chat_column();
  ASSERT_TRUE(s().ai.attach_button);
  const HitRect button = *s().ai.attach_button;
  s().status_text.clear();
  click(button.x + button.width / 2, button.y + button.height / 2);
  EXPECT_EQ(s().status_text, no_images);

  s().settings.ai_models.at(0).settings.multimodal = true;
  drop({files / "one.png"}, cx, cy);
  EXPECT_EQ(image_names(), std::vector<std::string>{"one.png"});
  EXPECT_EQ(s().status_text, "已附加图片 one.png，将随下一条消息发送");
  drop({files / "c.bmp"}, cx, cy);
  EXPECT_EQ(image_names(), std::vector<std::string>{"one.png"});
  EXPECT_EQ(s().status_text, kImageRefusedText);

  drop({files / "a.PNG", files / "b.jpg", files / "notes.txt"}, cx, cy);
  EXPECT_EQ(image_names(), (std::vector<std::string>{"one.png", "a.PNG", "b.jpg"}));
  EXPECT_EQ(tab_titles(), std::vector<std::string>{"notes.txt"});
  // A folder opens as the workspace (its own conversations come with it) and
  // ends the list.
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  drop({files / "proj", files / "late.txt"}, cx, cy);
  ASSERT_TRUE(s().workspace.root);
  EXPECT_EQ(s().workspace.root->filename(), "proj");
  EXPECT_EQ(tab_titles(), std::vector<std::string>{"notes.txt"});
  wait_for_listing();

  // Beside the chat an image opens as a file; a refused folder says so.
  const LayoutRect right = right_panel_rect(s(), s().layout);
  const float rx = right.x + right.width / 2, ry = right.y + right.height / 2;
  std::filesystem::create_directory(files / "other");
  trust_question() = [](win::Hwnd, const std::string&) { return false; };
  const std::size_t images = s().ai.images.size();
  drop({files / "one.png", files / "other"}, rx, ry);
  EXPECT_EQ(s().ai.images.size(), images);
  EXPECT_EQ(tab_titles(), (std::vector<std::string>{"notes.txt", "one.png"}));
  EXPECT_EQ(s().status_text, "已取消打开不受信任的工作区");
  EXPECT_EQ(s().workspace.root->filename(), "proj");

  // A link to a folder is no folder: it is not opened as the workspace, and
  // the files after it still open.
  std::filesystem::create_directory_symlink(files / "other", files / "other-link");
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  drop({files / "other-link", files / "late.txt"}, rx, ry);
  EXPECT_EQ(s().workspace.root->filename(), "proj");
  EXPECT_EQ(tab_titles().back(), "late.txt");
}

// The chips above the input choose the mode and what of the editor goes
// with a request: "当前文件" pressed, the request carries the file's code
// block; "Ask" pressed, its system prompt is the one without the agent's
// manual. A new conversation starts in Agent mode with nothing attached.
TEST_F(ChatWiring, TheChipsChooseWhatARequestCarries) {
  const auto file = open_file("main.cpp", "int main() { return 7; }");
  chat_column();
  ASSERT_EQ(s().ai.mode_chip_hits.size(), 2u);
  ASSERT_EQ(s().ai.context_chip_hits.size(), 5u);
  EXPECT_EQ(s().ai.mode, ConversationMode::Agent);

  press_chip(s().ai.context_chip_hits, 0);
  EXPECT_EQ(s().ai.context_items, std::vector<ContextItem>{{ContextItem::Kind::CurrentFile}});
  frame();
  send("看看这个文件");
  const std::string block = "```\n// file: " + file.string() + " (language: c)\nint main() { return 7; }\n```\n";
  auto bodies = wait_for_chat_requests(1);
  ASSERT_EQ(bodies.size(), 1u);
  const std::string agent_system = bodies[0]["messages"][0]["content"].get<std::string>();
  EXPECT_NE(agent_system.find(block), std::string::npos) << agent_system;
  EXPECT_EQ(agent_system, build_system_prompt(std::nullopt, block, true, terminal_shell_name()));
  wait_for_reply();

  frame();
  press_chip(s().ai.mode_chip_hits, static_cast<std::uint64_t>(ConversationMode::Ask));
  EXPECT_EQ(s().ai.mode, ConversationMode::Ask);
  EXPECT_EQ(s().status_text, "AI 模式：Ask");
  frame();
  send("再说一遍");
  bodies = wait_for_chat_requests(2);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["messages"][0]["content"].get<std::string>(),
            build_system_prompt(std::nullopt, block, false, terminal_shell_name()));
  wait_for_reply();

  // Pressed again, the file goes: the next request carries no context.
  frame();
  press_chip(s().ai.context_chip_hits, 0);
  EXPECT_TRUE(s().ai.context_items.empty());

  frame();
  ASSERT_TRUE(s().agent_sidebar.new_button);
  const LayoutRect n = *s().agent_sidebar.new_button;
  press_chip(s().ai.context_chip_hits, 4);  // the file tree, attached to the old conversation
  click(n.x + n.width / 2, n.y + n.height / 2);
  EXPECT_EQ(s().ai.mode, ConversationMode::Agent);
  EXPECT_TRUE(s().ai.context_items.empty());
}

// A key in the chat input draws the input area again (the box, its glow and
// the toolbar below it), not the window; text that needs another line grows
// the box, and the chat above, which ends at its top, is drawn again.
TEST_F(ChatWiring, KeysInTheInputRepaintItsAreaAlone) {
  const LayoutRect column = chat_column();
  const auto box = ai_input_box_rect(s());
  ASSERT_TRUE(box);
  click(box->x + 20, box->y + 10);
  frame();
  ASSERT_TRUE(s().ai.input_focused);
  type("ab");
  frame();
  win::fake_take_drawn(hwnd);
  // The area from just above the box (its glow) to the column's bottom.
  const auto inside_area = [&](const gfx::PixelRect& r) {
    const float top = ai_input_box_rect(s())->y - 6;
    return r.x >= column.x && r.x + r.width <= column.x + column.width && r.y >= top &&
           r.y + r.height <= column.y + column.height;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> keys{
      {"a typed character", [&] { type("c"); }},
      {"a caret key", [&] { press(win::VK_LEFT); }},
      {"backspace", [&] { press(win::VK_BACK); }},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    key();
    win::pump_messages();  // the frame the key asked for
    const auto drawn = win::fake_take_drawn(hwnd);
    ASSERT_FALSE(drawn.empty());
    for (const gfx::PixelRect& r : drawn)
      EXPECT_TRUE(inside_area(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
  }
  const float height = s().ai.input_height;
  type(std::string(300, 'w'));
  win::pump_messages();
  EXPECT_GT(s().ai.input_height, height);
  const auto drawn = win::fake_take_drawn(hwnd);
  EXPECT_TRUE(std::ranges::any_of(drawn, [&](const gfx::PixelRect& r) { return r.y < column.y + 10; }))
      << "the chat above the grown box was not drawn again";
}

// The memory store coming up lists its conversations in the sidebar and
// the chat: those two are drawn again, not the whole window.
TEST_F(ChatWiring, TheStoreComingUpRepaintsTheSidebarAndTheChat) {
  const LayoutRect column = chat_column();
  ASSERT_TRUE(s().ai.warm_data);
  ASSERT_FALSE(s().ai.warm_data->ready) << "the store came up before the window's first tick";
  win::fake_take_drawn(hwnd);
  std::vector<gfx::PixelRect> drawn;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!s().ai.warm_data->ready && std::chrono::steady_clock::now() < until) {
    timers.advance(std::chrono::milliseconds(16));
    win::pump_messages();
    for (const gfx::PixelRect& r : win::fake_take_drawn(hwnd)) drawn.push_back(r);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(s().ai.warm_data->ready);
  win::pump_messages();
  for (const gfx::PixelRect& r : win::fake_take_drawn(hwnd)) drawn.push_back(r);
  EXPECT_FALSE(drawn.empty());
  // The sidebar and the chat beside it, as one area.
  const LayoutRect sidebar = frame_regions(s()).sidebar;
  const float left = std::min(sidebar.x, column.x), top = std::min(sidebar.y, column.y);
  const float right = std::max(sidebar.x + sidebar.width, column.x + column.width);
  const float bottom = std::max(sidebar.y + sidebar.height, column.y + column.height);
  for (const gfx::PixelRect& r : drawn)
    EXPECT_TRUE(r.x >= left && r.y >= top && r.x + r.width <= right && r.y + r.height <= bottom)
        << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// A long message that arrives whole is laid out a part per frame: the
// window's tick keeps drawing the chat until every part is laid out.
TEST_F(ChatWiring, ALongMessageIsLaidOutOverTheFollowingTicks) {
  chat_column();
  std::string reply;
  for (int i = 0; reply.size() < 300'000; ++i) reply += "line " + std::to_string(i) + " of a long answer\n";
  s().ai.messages->push_back(make_message(MessageRole::Assistant, reply));
  s().ai.follow_bottom = false;
  const LayoutRect column = chat_column();
  ASSERT_TRUE(s().chat_view.unfinished) << "a frame laid it all out at once";
  win::fake_take_drawn(hwnd);
  int ticks = 0;
  std::size_t drawn = 0;
  for (; s().chat_view.unfinished && ticks < 5000; ++ticks) {
    timers.advance(std::chrono::milliseconds(16));
    win::pump_messages();
    for (const gfx::PixelRect& r : win::fake_take_drawn(hwnd))
      drawn += r.x >= column.x && r.x + r.width <= column.x + column.width ? 1 : 0;
  }
  EXPECT_FALSE(s().chat_view.unfinished);
  EXPECT_GT(ticks, 1);
  EXPECT_GT(drawn, 0u) << "the ticks drew no chat";
}

}  // namespace
}  // namespace kelvra::test
