// Requests and replies, and the reader task that routes what a server says.
#include <gtest/gtest.h>

#include <future>

#include "lsp/server.h"
#include "lsp_test_util.h"

namespace kelvra::lsp {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;
using test::next_event;

// Plays both ends of a connection over pipes: `ask` runs a blocking request on its own thread,
// while the test thread reads that request with `next()` and sends the server's answer. The peer's
// reader task matches the answer to the waiting entry in the shared pending map, and the future
// then yields the result. Call `next()` before answering, so that the request is known to be on
// its way. Ids belong to the handle and start at 1 for a new peer, which is why replies can name
// them literally.
Json reply(const Json& id, const Json& result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}; }

// The async policy is required: a deferred call would not start until `get()`, and `next()` would
// wait for a request nobody sends. The peer is captured by reference, so declare it before the
// future. The future's destructor waits for the request to end, so a test that leaves early may
// still wait out the timeout.
std::future<Result<std::optional<Json>>> ask(FakePeer& peer, std::string method,
                                             std::chrono::milliseconds timeout = 10s) {
  return std::async(std::launch::async, [&peer, method, timeout] {
    return request_with_timeout(peer.handle, method, Json{{"k", 1}}, timeout);
  });
}

TEST(Requests, IdsCountFromOneAndRepliesMatchOnlyTheSameValue) {
  FakePeer peer;
  auto first = ask(peer, "initialize");
  auto req = std::get<LspRequest>(peer.next());
  EXPECT_EQ(req.id, Json(1));
  EXPECT_EQ(req.method, "initialize");
  peer.send(reply(1, {{"ok", true}}));
  auto r1 = first.get();
  ASSERT_TRUE(r1) << r1.error().message;
  EXPECT_EQ((**r1)["ok"], true);

  auto second = ask(peer, "shutdown");
  EXPECT_EQ(std::get<LspRequest>(peer.next()).id, Json(2));
  // Json treats 2.0 and 2 as equal, so matching ids by plain comparison would accept this first
  // frame. Getting "integer" below shows that neither the float nor the string id was taken for
  // the request's own.
  peer.send_raw(test::frame(R"({"jsonrpc":"2.0","id":2.0,"result":"float"})"));
  peer.send_raw(test::frame(R"({"jsonrpc":"2.0","id":"2","result":"string"})"));
  peer.send_raw(test::frame(R"({"jsonrpc":"2.0","id":2,"result":"integer"})"));
  peer.send_raw(test::frame(R"({"jsonrpc":"2.0","id":2,"result":"duplicate"})"));
  auto r2 = second.get();
  ASSERT_TRUE(r2);
  EXPECT_EQ(**r2, "integer");

  // The duplicate found no entry and changed nothing for the next request.
  auto third = ask(peer, "x");
  EXPECT_EQ(std::get<LspRequest>(peer.next()).id, Json(3));
  peer.send(reply(3, nullptr));
  auto r3 = third.get();
  ASSERT_TRUE(r3);
  EXPECT_FALSE(r3->has_value());  // a null result is no result
  EXPECT_EQ(peer.handle.pending->size(), 0u);
}

TEST(Requests, ErrorRepliesAndUndecodableResults) {
  FakePeer peer;
  auto f = ask(peer, "initialize");
  peer.next();
  // With both members present the error wins and the result 5 is ignored.
  peer.send({{"jsonrpc", "2.0"}, {"id", 1}, {"result", 5}, {"error", {{"code", -32602}, {"message", "bad params"}}}});
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "LSP error -32602: bad params");

  auto typed = std::async(std::launch::async, [&] {
    // The decoder refuses the empty object sent below, and its own text comes back behind the
    // "JSON deserialize error: " prefix.
    ResultDecoder<int> decode = [](const Json& v) -> Result<int> {
      if (!v.is_number_integer()) return fail("invalid type: map, expected i32");
      return v.get<int>();
    };
    return request_with_timeout<int>(peer.handle, "y", std::nullopt, decode, 10s);
  });
  peer.next();
  peer.send(reply(2, Json::object()));
  auto t = typed.get();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "JSON deserialize error: invalid type: map, expected i32");
}

TEST(Requests, TimeOutRemovesTheEntryAndTheLateReplyIsDropped) {
  FakePeer peer;
  auto f = ask(peer, "textDocument/completion", 200ms);
  // Takes the first request off the pipe; otherwise the `next()` further down would return it
  // instead of the second one.
  peer.next();
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "LSP request timed out");
  EXPECT_EQ(error_kind(r.error()), ErrorKind::TimedOut);
  EXPECT_EQ(peer.handle.pending->size(), 0u);
  peer.send(reply(1, "late"));

  auto g = ask(peer, "again");
  // The id of the timed-out request is not used again. That keeps the late reply, which carries id
  // 1, from answering this request.
  EXPECT_EQ(std::get<LspRequest>(peer.next()).id, Json(2));
  peer.send(reply(2, "fresh"));
  auto r2 = g.get();
  ASSERT_TRUE(r2);
  EXPECT_EQ(**r2, "fresh");
}

TEST(Requests, EndOfStreamFailsWaitingRequestsAtOnce) {
  FakePeer peer;
  // The long timeout gives the check its meaning: an answer within 10s can only come from the
  // closed stream, not from the request timing out.
  auto f = ask(peer, "textDocument/completion", 60s);
  peer.next();
  const auto start = std::chrono::steady_clock::now();
  peer.close_output();
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "LSP server closed stdout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto e = next_event(peer.events);
  ASSERT_TRUE(e);
  auto* exited = std::get_if<event::ServerExited>(&*e);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->language_id, "fake");
  EXPECT_EQ(exited->server_id, peer.handle.server_id);
}

TEST(Requests, FailedWritesLeaveNoEntryAndUnwritableParamsKeepTheId) {
  FakePeer peer;
  // The byte 0xff is not valid UTF-8, so the parameters cannot be serialized. The failure comes
  // before an id is used up, leaving the counter at 1.
  auto bad = request_with_timeout(peer.handle, "x", Json("\xff"), 1s);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("JSON serialize error: "));
  EXPECT_EQ(peer.handle.next_request_id, 1);

  // The server's input is gone: the write fails and the slot goes again.
  test::Pipe gone;
  ::close(gone.take_r());
  // Only the handle gets the new pipe; the reader task holds its own pointer to the old input.
  // With the single read end closed, writing to the new pipe fails.
  peer.handle.stdin = std::make_shared<ServerStdin>(gone.take_w());
  auto w = request_with_timeout(peer.handle, "x", std::nullopt, 1s);
  ASSERT_FALSE(w);
  EXPECT_EQ(error_kind(w.error()), ErrorKind::Io);
  EXPECT_EQ(peer.handle.pending->size(), 0u);
}

TEST(ReaderTask, NotificationsBecomeEvents) {
  FakePeer peer;
  auto diag = [](const Json& uri, Json list) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "textDocument/publishDiagnostics"},
                {"params", {{"uri", uri}, {"diagnostics", std::move(list)}, {"version", 3}}}};
  };
  Json one = Json::array({{{"range", {{"start", {{"line", 2}, {"character", 4}}}, {"end", {{"line", 2}, {"character", 9}}}}},
                           {"severity", 1},
                           {"source", "clang"},
                           {"message", "unknown type"}}});
  // Events keep the order of the messages, so a dropped message shows in what follows: the event
  // after x.c must be the one for z.c. The URI is normalised on the way, `a%20b/..` cancelling out
  // to give `/tmp/x.c`.
  peer.send(diag("FILE:///tmp/a%20b/../x.c", one));
  peer.send(diag("not a url", one));                                   // dropped
  peer.send(diag("file:///tmp/y.c", Json::array({{{"message", "no range"}}})));  // dropped
  // An empty list still produces an event, since it tells the client that the file's earlier
  // diagnostics are gone.
  peer.send(diag("file:///tmp/z.c", Json::array()));
  // A message that is not a string does not drop the notification; it arrives as a log event with
  // empty text.
  peer.send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", 42}}}});
  peer.send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}});  // no params: nothing
  peer.send({{"jsonrpc", "2.0"}, {"method", "$/progress"}, {"params", {{"token", 1}}}});
  peer.send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"type", 3}, {"message", "last"}}}});

  auto e = next_event(peer.events);
  auto* d = std::get_if<event::Diagnostics>(&*e);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uri, "file:///tmp/x.c");
  ASSERT_EQ(d->diagnostics.size(), 1u);
  EXPECT_EQ(d->diagnostics[0].range, (Range{{2, 4}, {2, 9}}));
  EXPECT_EQ(d->diagnostics[0].severity, 1);
  EXPECT_EQ(d->diagnostics[0].message, "unknown type");

  e = next_event(peer.events);
  d = std::get_if<event::Diagnostics>(&*e);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->uri, "file:///tmp/z.c");
  EXPECT_TRUE(d->diagnostics.empty());

  e = next_event(peer.events);
  auto* log = std::get_if<event::LogMessage>(&*e);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->source, "fake");
  EXPECT_EQ(log->message, "");
  e = next_event(peer.events);
  log = std::get_if<event::LogMessage>(&*e);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->message, "last");
}

TEST(ReaderTask, EveryServerRequestIsAnswered) {
  FakePeer peer;
  peer.send({{"jsonrpc", "2.0"}, {"id", 100}, {"method", "workspace/configuration"}, {"params", {{"items", Json::array()}}}});
  peer.send({{"jsonrpc", "2.0"}, {"id", "r1"}, {"method", "client/registerCapability"}, {"params", Json::object()}});
  peer.send({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "window/workDoneProgress/create"}, {"params", {{"token", "t"}}}});
  // Answers are looked up by id, so the test does not depend on the order in which they arrive. A
  // missing one makes `at` throw.
  std::map<std::string, LspResponse> answers;
  for (int i = 0; i < 3; ++i) {
    auto r = std::get<LspResponse>(peer.next());
    answers[request_id_key(r.id)] = r;
  }
  auto config = answers.at(request_id_key(100));
  // The configuration request is refused with an error, whereas the other two are accepted; either
  // way the server gets an answer and is not left waiting.
  ASSERT_TRUE(config.error);
  EXPECT_EQ(config.error->code, kMethodNotFound);
  auto reg = answers.at(request_id_key("r1"));
  EXPECT_FALSE(reg.error);
  auto progress = answers.at(request_id_key(7));
  EXPECT_FALSE(progress.error);
  // On the wire a success carries an explicit null result.
  EXPECT_EQ(*encode_message(answer_server_request(LspRequest{"2.0", 7, "window/workDoneProgress/create", {}})),
            R"({"jsonrpc":"2.0","id":7,"result":null})");
}

TEST(ReaderTask, UndecodableBodyEndsTheReaderLikeAClosedOutput) {
  FakePeer peer;
  auto f = ask(peer, "x", 60s);
  peer.next();
  // The frame's length is right and only its body is bad, yet the reader does not skip to the next
  // frame. The pipe is still open here, so the exit event comes from the bad body alone.
  peer.send_raw(test::frame("this is not json"));
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "LSP server closed stdout");
  auto e = next_event(peer.events);
  ASSERT_TRUE(e && std::holds_alternative<event::ServerExited>(*e));
}

TEST(ReaderTask, WithoutAnEventSenderRepliesAreStillRouted) {
  FakePeer peer(/*with_events=*/false);
  // Sent ahead of the reply on the same stream, so the reader has dealt with this notification by
  // the time the request is answered.
  peer.send({{"jsonrpc", "2.0"}, {"method", "window/logMessage"}, {"params", {{"message", "x"}}}});
  auto f = ask(peer, "x");
  peer.next();
  peer.send(reply(1, 1));
  ASSERT_TRUE(f.get());
  peer.close_output();
  // The handle still holds a sender; nothing but what the reader would send
  // could arrive, and it sends nothing.
  EXPECT_FALSE(next_event(peer.events, 300ms));
}

TEST(ReaderTask, AbortEndsItSilently) {
  FakePeer peer;
  auto f = ask(peer, "x", 60s);
  peer.next();
  peer.handle.reader_task->abort();
  // After the join the reader can no longer touch the pending map, so the checks below do not race
  // with it.
  peer.handle.reader_task->join();
  EXPECT_FALSE(next_event(peer.events, 200ms));  // no ServerExited
  EXPECT_EQ(peer.handle.pending->size(), 1u);    // nor cleared
  // Clearing the map releases the waiting request with a failure; without it `get()` would block
  // until the 60s timeout.
  peer.handle.pending->clear();
  EXPECT_FALSE(f.get());
}

}  // namespace
}  // namespace kelvra::lsp
