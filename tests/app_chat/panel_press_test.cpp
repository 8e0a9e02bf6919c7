// Presses on the chat panel through the window's own message handling, on
// what its last frame drew.
#include <fmt/format.h>

#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "chat_fixture.h"

namespace kelvra::test {
namespace {

class PanelPressTest : public ChatWindowTest {
 protected:
  PanelPressTest() { install_window_input_hooks(); }  // as the program does before its first window
  ~PanelPressTest() override { reset_input_hooks(); }

  void paint() {
    win::invalidate_rect(h);
    win::pump_messages();
  }
  void press(const HitRect& r) {
    const auto at = win::make_lparam(static_cast<int>(r.x + r.width / 2), static_cast<int>(r.y + r.height / 2));
    win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::send_message(h, win::WM_LBUTTONUP, 0, at);
  }
};

// The newest question card lies below the visible end of the list, where its
// options would cover the input box and Send: Send sends the typed text.
TEST_F(PanelPressTest, SendNeverAnswersAQuestionScrolledOutOfTheList) {
  chat_with_fake_provider(*s);
  std::string long_reply;
  for (int i = 0; i < 80; ++i) long_reply += fmt::format("第 {} 行说明\n\n", i);
  s->ai.messages->push_back(make_message(MessageRole::User, "清理一下"));
  s->ai.messages->push_back(make_message(
      MessageRole::Assistant,
      long_reply + "<<<<<<< KELVRA_ASK\n要删除吗？\n- yes, delete it\n- no\n>>>>>>> KELVRA_END_ASK\n"));
  const std::size_t asking = s->ai.messages->size() - 1;
  paint();
  ASSERT_TRUE(s->ai.send_button);
  ASSERT_EQ(s->ai.option_hits.size(), 2u) << "the card is on screen at the end of the list";
  // Scroll up until the first option's place would lie over Send.
  const HitRect send = *s->ai.send_button;
  const HitRect option = s->ai.option_hits[0];
  const float up = (send.y + send.height / 2) - (option.y + option.height / 2);
  ASSERT_GT(s->ai.max_scroll, up);
  s->ai.follow_bottom = false;
  s->ai.scroll = s->ai.max_scroll - up;
  s->ai.input = "我自己的问题";
  paint();
  EXPECT_TRUE(s->ai.option_hits.empty()) << "nothing of the hidden card takes presses";
  press(*s->ai.send_button);
  EXPECT_EQ(last().content, "我自己的问题");
  EXPECT_EQ(last().role, MessageRole::User);
  EXPECT_TRUE(s->ai.input.empty());
  const auto& answers = (*s->ai.messages)[asking].ask_answers;
  EXPECT_TRUE(std::ranges::all_of(answers, [](const auto& a) { return !a; })) << "the hidden question stays unanswered";
  // The request's worker ends before the test does, not while the process exits.
  EXPECT_TRUE(timers_until([&] { return !s->ai.busy; }));
}

}  // namespace
}  // namespace kelvra::test
