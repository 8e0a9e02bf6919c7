// The listener delivering requests to a fake window through WM_COPYDATA: a
// request while the state is held is applied later, a waiting sender is held
// until the window closes, and a request with no window is refused.
#include <gtest/gtest.h>

#include "app/editor/files.h"
#include "app/input_sim/input_sim_window.h"
#include "handover_fixture.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
namespace win = platform::win;
using namespace std::chrono_literals;

class HandoverTest : public ::testing::Test, public test::HandoverWindow {
 protected:
  void SetUp() override { test::write_file(files / "a.txt", "line 1\nline 2\n"); }
  std::future<os::HandoverResult> send(bool wait = false) {
    LaunchArgs a;
    a.paths = {(files / "a.txt").string()};
    a.go_to = GotoPosition{2, 3};
    a.wait = wait;
    return std::async(std::launch::async, [this, text = write_launch_args(a), wait] {
      return os::send_handover_request(runtime, os::HandoverKind::Launch, text, wait);
    });
  }

  test::TempDir files;
};

TEST_F(HandoverTest, ARequestIsAppliedToTheWindow) {
  auto f = send();
  EXPECT_EQ(pump_until_ready(f).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt"}));
  EXPECT_EQ(recorder.state.document.caret, (TextPosition{1, 2}));

  stop_handover_listener();
  EXPECT_FALSE(fs::exists(runtime / os::kInstanceSocketName));
}

TEST_F(HandoverTest, APathWithANulIsRefusedAndTheOthersOpen) {
  // The system would read only "n"; its kind would come from ".png".
  test::write_file(files / "n", "text, not an image");
  LaunchArgs a;
  const std::string nul_path = (files / "n").string() + std::string("\0.png\n", 6);
  a.paths = {nul_path, (files / "a.txt").string()};
  auto f = std::async(std::launch::async, [this, text = write_launch_args(a)] {
    return os::send_handover_request(runtime, os::HandoverKind::Launch, text, false);
  });
  EXPECT_EQ(pump_until_ready(f).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt"}));
  EXPECT_EQ(recorder.state.status_text,
            "路径中含有空字符，已拒绝打开 1 个路径: " + (files / "n").string() + "\\u0000.png\\n");
}

TEST_F(HandoverTest, ARequestWhileTheStateIsHeldIsAppliedWhenItIsFree) {
  borrowed = true;
  auto f = send();
  pump_for(350ms);
  EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout) << "the sender waits";
  EXPECT_GE(deliveries, 2) << "delivered again while busy";
  EXPECT_TRUE(recorder.files.empty()) << "never applied while the state is held";
  borrowed = false;
  EXPECT_EQ(pump_until_ready(f).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(recorder.files.size(), 1u) << "applied exactly once";
}

TEST_F(HandoverTest, AWaitingSenderIsHeldUntilTheWindowCloses) {
  auto f = send(true);
  while (recorder.files.empty()) win::pump_messages();
  pump_for(300ms);
  EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
  win::destroy_window(hwnd);
  EXPECT_EQ(pump_until_ready(f).status, os::HandoverStatus::Accepted);
}

TEST_F(HandoverTest, WithoutAWindowOrWithAClosingOneTheRequestIsRefused) {
  borrowed = true;
  auto f = send();
  while (deliveries == 0) win::pump_messages();
  win::destroy_window(hwnd);  // closes while the request waits for its state
  EXPECT_EQ(pump_until_ready(f).status, os::HandoverStatus::Refused);
  auto g = send();
  EXPECT_EQ(pump_until_ready(g).status, os::HandoverStatus::Refused);
  EXPECT_TRUE(recorder.files.empty());
}

TEST_F(HandoverTest, StoppingAnswersARequestStillWaitingForTheWindow) {
  auto f = send();
  std::this_thread::sleep_for(50ms);  // queued for the window thread, which does not pump
  stop_handover_listener();
  EXPECT_NE(f.get().status, os::HandoverStatus::Accepted);
  win::pump_messages();
  EXPECT_EQ(deliveries, 0) << "the abandoned request never reaches the window";
}

// A script handed over runs only after the user's Yes: the sender's answer
// waits for the box, a No queues nothing and is answered as refused.
TEST_F(HandoverTest, AnInputScriptWaitsForTheUsersYes) {
  std::vector<std::pair<std::string, std::string>> asked;
  bool answer = false;
  dialog_hooks().yes_no = [&](win::Hwnd, const std::string& caption, const std::string& text) {
    asked.emplace_back(caption, text);
    return answer;
  };
  // The desktop: reached only by a confirmed script.
  int desktops = 0;
  input_sim_devices().open_injector = [&]() -> Result<std::unique_ptr<os::InputInjector>> {
    ++desktops;
    return fail("测试桌面");
  };
  const auto hand_over = [this] {
    return std::async(std::launch::async, [this] {
      return os::send_handover_request(runtime, os::HandoverKind::Script, "move 321,54\nclick 321,54\n", false);
    });
  };

  auto refused = hand_over();
  const os::HandoverResult no = pump_until_ready(refused);
  EXPECT_EQ(no.status, os::HandoverStatus::Refused);
  EXPECT_NE(no.warning.find("用户拒绝了模拟输入"), std::string::npos) << no.warning;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, "模拟输入确认");
  EXPECT_NE(asked[0].second.find("共 2 个动作"), std::string::npos) << asked[0].second;
  EXPECT_NE(asked[0].second.find("321"), std::string::npos) << "the box shows what would be done";
  EXPECT_EQ(desktops, 0);
  EXPECT_EQ(recorder.state.status_text, kInputScriptRefusedText);

  answer = true;
  auto accepted = hand_over();
  EXPECT_EQ(pump_until_ready(accepted).status, os::HandoverStatus::Accepted);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(desktops, 1);
  EXPECT_EQ(recorder.state.status_text, "模拟输入失败：测试桌面");

  // A script the window cannot read is refused for that, without a question.
  auto bad = std::async(std::launch::async, [this] {
    return os::send_handover_request(runtime, os::HandoverKind::Script, "fly to 1,2\n", false);
  });
  const os::HandoverResult unread = pump_until_ready(bad);
  EXPECT_EQ(unread.status, os::HandoverStatus::Refused);
  EXPECT_NE(unread.warning.find("输入脚本无效或无法执行"), std::string::npos) << unread.warning;
  EXPECT_EQ(asked.size(), 2u);
  reset_dialog_hooks();
  reset_input_sim_devices();
}

}  // namespace
}  // namespace kelvra
