// The event stream reader over in-memory bodies, each split at every byte offset.
#include <gtest/gtest.h>

#include <cstring>

#include "ai/stream.h"
#include "fake_provider.h"

namespace kelvra {
namespace {

using test::delta_json;
using test::sse_data;
using K = StreamEventKind;

// Hands out the body in the given pieces (a read never crosses a piece),
// then optionally fails instead of ending.
class PieceBody : public BodyReader {
 public:
  PieceBody(std::vector<std::string> pieces, std::optional<std::string> failure = {})
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    while (i_ < pieces_.size() && off_ == pieces_[i_].size()) {
      ++i_;
      off_ = 0;
    }
    if (i_ == pieces_.size()) {
      if (failure_) return std::unexpected(*failure_);
      return 0;
    }
    std::size_t k = std::min(n, pieces_[i_].size() - off_);
    std::memcpy(buf, pieces_[i_].data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  std::vector<std::string> pieces_;
  std::optional<std::string> failure_;
  std::size_t i_ = 0, off_ = 0;
};

std::vector<StreamEvent> run(std::vector<std::string> pieces, const SseReaderContext& ctx = {"", "text/event-stream"},
                             std::optional<std::string> failure = {}) {
  auto [tx, rx] = make_channel<StreamEvent>();
  PieceBody body(std::move(pieces), std::move(failure));
  sse_reader(body, tx, ctx);
  tx = Sender<StreamEvent>();
  std::vector<StreamEvent> out;
  while (auto e = rx.recv()) out.push_back(std::move(*e));
  return out;
}

// The same events whether the body comes whole, in two pieces split at any
// offset, or one byte at a time. Long bodies are split at every `stride`-th
// offset and at every offset near their ends and the reader's buffer size.
void expect_events_at_every_split(const std::string& body, const std::vector<StreamEvent>& want,
                                  const SseReaderContext& ctx = {"", "text/event-stream"}, std::size_t stride = 1) {
  ASSERT_EQ(run({body}, ctx), want) << body;
  auto near = [](std::size_t k, std::size_t at) { return k + 16 >= at && k <= at + 16; };
  for (std::size_t k = 0; k <= body.size(); ++k) {
    if (k % stride != 0 && !near(k, 0) && !near(k, body.size()) && !near(k, 8192) && !near(k, 16384)) continue;
    ASSERT_EQ(run({body.substr(0, k), body.substr(k)}, ctx), want) << "split at " << k << " of " << body;
  }
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  ASSERT_EQ(run(bytes, ctx), want) << "byte by byte: " << body;
}

TEST(SseReader, LineEndingsAndEndOfBody) {
  std::string a = sse_data(delta_json("A"));
  // An unterminated last line is still a line, but without a blank line after
  // it its event is never handled: neither content nor the end marker.
  expect_events_at_every_split(a + "data: [DONE]", {{K::ContentDelta, "A"}});
  expect_events_at_every_split(a + "data: " + delta_json("B"), {{K::ContentDelta, "A"}});
  expect_events_at_every_split(a + "data: " + delta_json("B") + "\n", {{K::ContentDelta, "A"}});
  expect_events_at_every_split("data: " + delta_json("A") + "\r\n\r\ndata: [DONE]\r\n\r\n",
                               {{K::ContentDelta, "A"}, {K::Done, ""}});
  // A line of spaces and tabs closes an event like an empty one.
  expect_events_at_every_split("data: " + delta_json("A") + "\n \t\r\n", {{K::ContentDelta, "A"}});
}

TEST(SseReader, DoneMarker) {
  expect_events_at_every_split("data:   [DONE]  \n\n", {{K::Done, ""}});
  expect_events_at_every_split("data:[DONE]\n\n" + sse_data(delta_json("late")), {{K::Done, ""}});
  expect_events_at_every_split(": keep-alive\nevent: message\nid: 7\n" + sse_data(delta_json("x")) + "data: [DONE]\n\n",
                               {{K::ContentDelta, "x"}, {K::Done, ""}});
}

TEST(SseReader, ReasoningBeforeContent) {
  expect_events_at_every_split(
      sse_data(delta_json("", "think")) + sse_data(delta_json("answer", "more")) +
          sse_data(R"({"delta":{"type":"thinking_delta","thinking":"t2"}})") +
          sse_data(R"({"delta":{"type":"text_delta","text":"x2"}})") + "data: [DONE]\n\n",
      {{K::ReasoningDelta, "think"},
       {K::ReasoningDelta, "more"},
       {K::ContentDelta, "answer"},
       {K::ReasoningDelta, "t2"},
       {K::ContentDelta, "x2"},
       {K::Done, ""}});
}

TEST(SseReader, DataLinesJoinAndOthersAreIgnored) {
  expect_events_at_every_split(
      "data: {\"choices\":[{\"delta\":\ndata:   {\"content\":\"j\"}}]}\n\n"  // two lines, one JSON text
      "  data: " + delta_json("indented lines are not data") + "\n\n"
      "data:" + delta_json("tight") + "\n\n",
      {{K::ContentDelta, "j"}, {K::ContentDelta, "tight"}});
}

TEST(SseReader, LongDataLine) {
  std::string big(20000, 'q');
  big[9000] = ' ';
  expect_events_at_every_split(sse_data(delta_json(big)) + "data: [DONE]\n\n", {{K::ContentDelta, big}, {K::Done, ""}},
                               {"", "text/event-stream"}, 61);
}

TEST(SseReader, InvalidUtf8EndsTheStream) {
  expect_events_at_every_split(sse_data(delta_json("ok")) + "data: {\"a\":\"\xff\"}\n\n" + sse_data(delta_json("never")),
                               {{K::ContentDelta, "ok"}, {K::Error, "读取流失败: stream did not contain valid UTF-8"}});
  // A character cut by the buffer's end is joined before the line is judged.
  expect_events_at_every_split(sse_data(delta_json("汉字🙂")), {{K::ContentDelta, "汉字🙂"}});
}

TEST(SseReader, EventShapes) {
  expect_events_at_every_split(
      "data: {not json}\n\n" + sse_data(R"({"choices":[{"delta":{"content":"","reasoning_content":""},"finish_reason":"stop"}],"delta":{"text":"alt"}})") +
          sse_data(R"({"choices":[{"delta":{"content":"tail"},"finish_reason":"LENGTH"}]})") +
          sse_data(R"({"choices":[{"delta":{},"finish_reason":"max_tokens"}]})") +
          sse_data(R"({"error":{"message":"quota","code":429,"b":[1.5,null]}})") + sse_data(delta_json("after")),
      {{K::Error, "解析 SSE JSON 失败: key must be a string at line 1 column 2"},
       {K::ContentDelta, "tail"},
       {K::Truncated, "length"},
       {K::Truncated, "max_tokens"},
       {K::Error, R"(API error: {"b":[1.5,null],"code":429,"message":"quota"})"}});
  expect_events_at_every_split(sse_data(R"({"error":null})"), {{K::Error, "API error: null"}});
}

TEST(SseReader, BodyThatIsNotAnEventStream) {
  SseReaderContext json_type{"", "application/json; charset=utf-8"};
  expect_events_at_every_split("{\n  \"error\": {\"message\": \"Insufficient Balance\"}\n}\n",
                               {{K::Error, R"(API error: {"message":"Insufficient Balance"})"}}, json_type);
  expect_events_at_every_split(R"({"choices":[{"message":{"content":"hi"}}]})",
                               {{K::Error, R"(响应不是事件流: {"choices":[{"message":{"content":"hi"}}]})"}}, json_type);
  expect_events_at_every_split("<html>bad gateway</html>", {{K::Error, "响应不是事件流: <html>bad gateway</html>"}},
                               {"", "text/html"});
  EXPECT_EQ(run({""}, json_type), (std::vector<StreamEvent>{{K::Error, "响应不是事件流: (空响应)"}}));
  // An event stream that carried no data at all simply ends.
  expect_events_at_every_split(": ping\n\n: ping\n\n", {});
}

TEST(SseReader, ReadFailureAndKeyMasking) {
  SseReaderContext ctx{"sk-secret-key", "text/event-stream"};
  EXPECT_EQ(run({sse_data(delta_json("part"))}, ctx, "Recv failure: Connection reset by peer"),
            (std::vector<StreamEvent>{{K::ContentDelta, "part"},
                                      {K::Error, "读取流失败: Recv failure: Connection reset by peer"}}));
  EXPECT_EQ(run({sse_data(R"({"error":{"message":"bad key sk-secret-key"}})")}, ctx),
            (std::vector<StreamEvent>{{K::Error, R"(API error: {"message":"bad key [REDACTED]"})"}}));
}

TEST(SseReader, ReceiverGoneDoesNotStopReading) {
  auto [tx, rx] = make_channel<StreamEvent>();
  { auto dropped = std::move(rx); }
  std::string body = sse_data(delta_json("a")) + sse_data(delta_json("b")) + "data: [DONE]\n\n";
  PieceBody reader({body});
  sse_reader(reader, tx);
  char c;
  EXPECT_EQ(reader.read(&c, 1).value(), 0u);  // read through to the end marker
}

}  // namespace
}  // namespace kelvra
