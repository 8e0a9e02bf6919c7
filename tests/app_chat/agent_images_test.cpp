// Images in agent rounds, through the window's own reply executor and the
// local fake provider: a screenshot the agent takes goes with the round that
// took it, and the user's attachment stays in the input until the user sends it.
#include <atomic>

#include <fmt/format.h>

#include "app/window/chat_images.h"
#include "chat_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

class AgentImagesTest : public ChatWindowTest {
 protected:
  AgentImagesTest() {
    reset_chat_window_hooks();  // the program's own reply executor
    chat_with_fake_provider(*s);
    s->settings.ai_models[0].settings.multimodal = true;
    profile.settings.multimodal = true;
  }
  ~AgentImagesTest() override { server.stop(); }  // the routes read this fixture

  // The user's picture, attached the way a paste or a drop attaches it.
  AttachedImage attach_mine() {
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    const auto png = rgba_to_png(rgba, 2, 2);
    EXPECT_TRUE(png);
    EXPECT_TRUE(attach_image_bytes(*s, "mine.png", *png));
    return s->ai.images.back();
  }
  static std::string sse_reply(std::string_view text) {
    return http_head(200, "text/event-stream", std::nullopt) + sse_data(delta_json(text)) + "data: [DONE]\n\n";
  }
};

TEST_F(AgentImagesTest, AScreenshotGoesWithItsRoundAndTheUsersPictureStaysInTheInput) {
  std::atomic<int> served{0};
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& out) {
    out.pause(milliseconds(100));  // the picture is attached while the first reply is on its way
    out.write(sse_reply(served++ == 0 ? "我先看看窗口。\n<<<<<<< KELVRA_SHOT WINDOW\n" : "看到了，窗口正常。"));
  });
  win::invalidate_rect(h);
  win::pump_messages();  // something on screen to capture
  send("截个图看看窗口");
  const AttachedImage mine = attach_mine();
  ASSERT_TRUE(tick_until([&] { return served == 2 && !s->ai.busy && last().content == "看到了，窗口正常。"; }));
  for (int i = 0; i < 3; ++i) tick();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(count_of(requests[0].body, ";base64,"), 0u);
  EXPECT_EQ(count_of(requests[1].body, ";base64,"), 1u) << "the screenshot, with the tool round that took it";
  EXPECT_EQ(requests[1].body.find(mine.data), std::string::npos) << "the user's picture was not sent";
  EXPECT_EQ(s->ai.images, std::vector<AttachedImage>{mine}) << "it waits in the input";
  EXPECT_TRUE(s->ai.agent_images.empty());
}

TEST_F(AgentImagesTest, ABackgroundReplyLeavesTheActiveConversationsPicture) {
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& out) {
    out.pause(milliseconds(200));
    out.write(sse_reply("好的，已经完成。"));
  });
  send("在后台回答");
  const std::size_t first = s->ai.active;
  open_second_conversation();
  const AttachedImage mine = attach_mine();
  ASSERT_TRUE(tick_until([&] { return !s->ai.tabs[first].busy; }));
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(s->ai.tabs[first].messages->back().content, "好的，已经完成。");
  EXPECT_EQ(s->ai.images, std::vector<AttachedImage>{mine});
}

}  // namespace
}  // namespace kelvra::test
