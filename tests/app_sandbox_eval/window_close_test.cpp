// Closing a window while its evaluation runs: the run is stopped as its stop
// button does and the close waits (bounded) for the run's request threads.
#include <atomic>
#include <memory>

#include "app/sandbox_eval/run.h"
#include "app_chat/chat_fixture.h"
#include "base/panic.h"

namespace kelvra::test {
namespace {

using EvalWindowClose = ChatWindowTest;

TEST_F(EvalWindowClose, ClosingTheWindowCancelsTheRunAndWaitsForItsRequests) {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  server.route(kChatTarget, [reached](const CapturedRequest&, Responder& r) {
    reached->store(true);
    r.pause(std::chrono::seconds(60));  // the planner's request stalls
  });
  chat_with_fake_provider(*s);
  SandboxEval& e = s->sandbox_eval;
  e.services.client = provider_redirect();
  e.topic = "关窗时的评测";
  ASSERT_EQ(start_sandbox_eval(e, s->settings), std::nullopt);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!*reached && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(*reached);
  const CancelFlag cancel = e.cancel_flag;

  win::send_message(h, win::WM_CLOSE, 0, 0);
  ASSERT_FALSE(win::is_window(h));
  EXPECT_TRUE(cancel->load());
  // Nothing of the run outlives the close: the request thread has ended.
  EXPECT_EQ(running_spawned_threads(), 0u);
}

}  // namespace
}  // namespace kelvra::test
