// The chat request worker and the sandbox stream worker writing into a reply
// slot, against the local fake provider.
#include <gtest/gtest.h>

#include <atomic>

#include "ai/chat_worker.h"
#include "ai/sandbox_stream.h"
#include "ai_fixture.h"

namespace kelvra {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Runs the reply workers against scripted answers and checks what ends up in the shared reply
// slot. A test routes an answer, resets the slot and starts the worker, then waits in one of two
// ways: wait_done() returns a copy once the slot says done, while wait_worker_gone() waits until
// the worker has dropped its reference. The second is needed before the slot is reused, or to be
// sure that no late write follows. The sandbox worker runs on a joined thread and needs neither.
const std::vector<RequestMessage> kHello{{"user", "hi", {}}};

class ChatWorker : public ProviderFixture {
 protected:
  // The fixture holds one reference and a running worker another, which is what wait_worker_gone()
  // counts; an extra copy kept in a test would make that wait fail.
  ReplySlotHandle slot = new_reply_slot();
  CancelFlag cancel = new_cancel_flag();

  // The send path's part: reset the slot, clear the flag, start the worker.
  void send(std::vector<RequestMessage> messages = kHello) {
    // The reset comes before the start so that done from an earlier reply cannot end wait_done()
    // early. Clearing the flag clears it for an older worker too, as both share it.
    reset_reply_slot(*slot);
    cancel->store(false);
    ASSERT_TRUE(spawn_chat_worker(settings(), std::move(messages), slot, cancel, test_settings()));
  }

  // The worker has let go of the slot: it has ended.
  void wait_worker_gone() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slot.use_count() > 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(slot.use_count(), 1) << "worker still running";
  }
};

TEST_F(ChatWorker, StreamsIntoTheSlot) {
  server.route(kChatTarget, stream_with(sse_data(delta_json("", "think")) + sse_data(delta_json("Hel")) +
                                        sse_data(delta_json("lo")) + "data: [DONE]\n\n"));
  send();
  {
    // The inner block gives the lock back before wait_done() takes it. The time is read without
    // waiting for the worker, so it must be set when send() returns.
    auto s = slot->lock();
    EXPECT_TRUE(s->sent_at);
  }
  ReplyState r = wait_done(*slot);
  EXPECT_EQ(r.content, "Hello");
  EXPECT_EQ(r.reasoning, "think");
  EXPECT_TRUE(r.first_data);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.truncation);
}

TEST_F(ChatWorker, EndingsOfAReply) {
  // An empty error_prefix means that no error is expected. A close without the end marker is a
  // normal end, and "so far" survives the broken JSON that follows it.
  struct Case {
    std::string name, body;
    std::string content;
    std::optional<std::string> truncation;
    std::string error_prefix;
  } cases[] = {
      {"truncated twice, then done",
       sse_data(R"({"choices":[{"delta":{"content":"a"},"finish_reason":"max_tokens"}]})") +
           sse_data(R"({"choices":[{"delta":{},"finish_reason":"length"}]})") + "data: [DONE]\n\n",
       "a", "length", ""},
      {"closed without the end marker", sse_data(delta_json("kept")), "kept", std::nullopt, ""},
      {"error right after the start", sse_data(R"({"error":{"code":401,"message":"Unauthorized"}})"), "",
       std::nullopt, "[认证错误] API Key 验证失败\n\n"},
      {"error after some text", sse_data(delta_json("so far")) + "data: {bad\n\n", "so far", std::nullopt,
       "[API 错误] 请求失败\n\n"},
  };
  for (const auto& c : cases) {
    server.route(kChatTarget, stream_with(c.body));
    send();
    ReplyState r = wait_done(*slot);
    EXPECT_EQ(r.content, c.content) << c.name;
    EXPECT_EQ(r.truncation, c.truncation) << c.name;
    // True even where the first event is an error: the mark tells that an event came in, not that
    // there was text.
    EXPECT_TRUE(r.first_data) << c.name;
    if (c.error_prefix.empty()) EXPECT_FALSE(r.error) << c.name << ": " << *r.error;
    else EXPECT_TRUE(r.error && r.error->starts_with(c.error_prefix)) << c.name << ": " << r.error.value_or("-");
    wait_worker_gone();
  }
}

TEST_F(ChatWorker, StartFailureReport) {
  server.route(kChatTarget, reply_with(http_response(402, "application/json", R"({"error":"balance"})")));
  send();
  ReplyState r = wait_done(*slot);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("[API 错误 402] 账户余额不足\n\n🔍 错误详情:\n• HTTP 状态码: 402\n"
                                   "• 错误信息: {\"error\":\"balance\"}\n\n📊 诊断分析:\n• 账户余额不足\n\n💡 建议:\n"))
      << *r.error;
  EXPECT_FALSE(r.first_data);
  EXPECT_EQ(r.content, "");
}

TEST_F(ChatWorker, CancelBeforeTheFirstEvent) {
  // The head goes out at once and the event 300 ms later, which leaves time to set the flag in
  // between.
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) {
    out.write(http_head(200, "text/event-stream", std::nullopt));
    out.pause(milliseconds(300));
    out.write(sse_data(delta_json("discarded")) + "data: [DONE]\n\n");
  });
  send();
  cancel->store(true);
  wait_worker_gone();
  auto s = slot->lock();
  EXPECT_TRUE(s->done);
  EXPECT_FALSE(s->first_data);
  EXPECT_EQ(s->content, "");
}

TEST_F(ChatWorker, StopThenResendNeverMixesReplies) {
  // The first request answers only when released, after the user has
  // stopped it and sent again.
  std::atomic<bool> release_first = false, first_written = false;
  server.route(kChatTarget, [&](const CapturedRequest& req, Responder& out) {
    out.write(http_head(200, "text/event-stream", std::nullopt));
    // The quotes match the whole JSON value of the message. While this request is held, the second
    // one has to be answered beside it.
    if (req.body.find("\"first\"") != std::string::npos) {
      while (!release_first) out.pause(milliseconds(5));
      out.write(sse_data(delta_json("OLD-1")) + sse_data(delta_json("OLD-2")) + "data: [DONE]\n\n");
      first_written = true;
    } else {
      out.write(sse_data(delta_json("new")) + "data: [DONE]\n\n");
    }
  });
  send({{"user", "first", {}}});
  while (server.requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  // stop: the flag, then done.
  cancel->store(true);
  slot->lock()->done = true;
  // send() sets the shared flag back to false, so the flag cannot hold back the first worker when
  // its answer comes late.
  send({{"user", "second", {}}});
  ReplyState second = wait_done(*slot);
  EXPECT_EQ(second.content, "new");
  {
    // The window takes the finished reply out.
    auto s = slot->lock();
    // An emptied slot shows a late write: text would appear in content, an end would set done.
    s->content.clear();
    s->done = false;
  }
  release_first = true;
  while (!first_written) std::this_thread::sleep_for(milliseconds(5));
  wait_worker_gone();
  auto s = slot->lock();
  EXPECT_EQ(s->content, "");
  EXPECT_FALSE(s->done);
  EXPECT_FALSE(s->error);
}

TEST_F(ChatWorker, ThreadThatCannotStartFinishesTheSlot) {
  reset_reply_slot(*slot);
  // The starter refuses without running the function, so spawn_chat_worker() has to finish the
  // slot itself, or a reader waiting for done would wait in vain.
  bool started = spawn_chat_worker(settings(), kHello, slot, cancel, {},
                                   [](std::string, std::function<void()>) { return false; });
  EXPECT_FALSE(started);
  auto s = slot->lock();
  EXPECT_TRUE(s->done);
  EXPECT_EQ(s->error, "[系统错误] 无法启动 AI 请求线程，请稍后重试");
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ChatWorker, PoisonedSlotIsNotWritten) {
  try {
    auto s = slot->lock();
    // The guard is destroyed as the exception unwinds, and that leaves the slot poisoned.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot->lock().poisoned());
  EXPECT_FALSE(reset_reply_slot(*slot));
  server.route(kChatTarget, stream_with(sse_data(delta_json("x")) + "data: [DONE]\n\n"));
  ASSERT_TRUE(spawn_chat_worker(settings(), kHello, slot, cancel, test_settings()));
  wait_worker_gone();
  EXPECT_EQ(slot->lock()->content, "");
}

TEST_F(ChatWorker, SandboxStreamWorker) {
  // The errors here are short texts without report sections. Masking the header runs to the end of
  // the line, so the closing quote goes too, which is why the expected text ends at [REDACTED].
  struct Case {
    std::string name;
    Handler handler;
    std::string content;
    std::optional<std::string> error;
  } cases[] = {
      {"start failure", reply_with(http_response(401, "application/json", "{}")), "",
       "HTTP 401: API Key 无效或已过期，请到设置页重新填写"},
      {"stream error with a header", stream_with(sse_data(delta_json("t")) + "data: {\"error\":\"Authorization: Bearer sk-zzz\"}\n\n"),
       "t", R"(API error: "Authorization: [REDACTED])"},
      {"closed without the end marker", stream_with(sse_data(delta_json("c"))), "c", std::nullopt},
  };
  for (const auto& c : cases) {
    server.route(kChatTarget, c.handler);
    reset_reply_slot(*slot);
    SandboxChatJob job{settings(), kHello, slot, cancel, test_settings()};
    // join() ends the worker before the slot is read, so no polling is needed.
    std::thread([job = std::move(job)]() mutable { sandbox_chat_job_entry(std::move(job)); }).join();
    auto s = slot->lock();
    EXPECT_TRUE(s->done) << c.name;
    EXPECT_EQ(s->content, c.content) << c.name;
    EXPECT_EQ(s->error, c.error) << c.name;
    EXPECT_FALSE(s->first_data) << c.name;
    EXPECT_FALSE(s->sent_at) << c.name;
  }
}

}  // namespace
}  // namespace kelvra
