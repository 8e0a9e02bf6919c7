// Requests against the local HTTPS fake: the bytes on the wire, the agent's
// rules (no proxy, no redirects, body cap, time-outs, pinned addresses, TLS)
// and the streamed, blocking and model-list exchanges with their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "ai/blocking.h"
#include "ai/models.h"
#include "ai_fixture.h"
#include "base/log.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using namespace test;
using K = StreamEventKind;
using std::chrono::milliseconds;

// Sends real HTTPS requests to the local fake and checks both sides: what the server captured and
// what the caller got. A streaming request either fails at once, with an error in place of the
// receiver, or hands out a receiver whose events drain() collects until the channel closes.
// Blocking and model-list requests return their whole result or an error. A route stays in force
// until the test replaces it, so tests with several exchanges set the next answer before the next
// request.
const std::vector<RequestMessage> kHello{{"system", "sys", {}}, {"user", "hi", {}}};

std::string full_stream() {
  return sse_data(delta_json("", "let me think")) + sse_data(delta_json("Hel")) + sse_data(delta_json("lo, 世界")) +
         sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})") + "data: [DONE]\n\n";
}

// Five data blocks give four events: the one with finish_reason "stop" and an empty delta adds
// none.
const std::vector<StreamEvent> kFullStreamEvents{
    {K::ReasoningDelta, "let me think"}, {K::ContentDelta, "Hel"}, {K::ContentDelta, "lo, 世界"}, {K::Done, ""}};

class ProviderHttp : public ProviderFixture {};

TEST_F(ProviderHttp, CapturedRequestBytes) {
  server.route(kChatTarget, stream_with(full_stream()));
  // The base URL is joined as it stands, so one ending in a slash gives this double slash in the
  // path.
  server.route("/v1//chat/completions", stream_with("data: [DONE]\n\n"));
  server.route("/v1/models", reply_with(http_response(200, "application/json", R"({"data":[]})")));

  auto rx = stream_chat_request(client(), kHello);
  ASSERT_TRUE(rx) << display_ai_error(rx.error());
  // Reading to the end finishes this exchange before the next begins, which keeps the captured
  // requests in the order indexed below.
  drain(*rx);
  AiSettings slash = settings("custom", "https://provider.test/v1/");
  auto rx2 = stream_chat_request(client(slash), kHello);
  ASSERT_TRUE(rx2);
  drain(*rx2);
  ASSERT_TRUE(fetch_model_list(client()));
  // The provider name changes the body, not the address, as the base URL is still the fake's. Its
  // request carries the "thinking" member that the custom kind leaves out.
  AiSettings deepseek = settings("deepseek");
  ASSERT_FALSE(chat_completion_blocking(client(deepseek), "Hi", 8, true));  // the stream route answers: parse failure

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const auto& chat = reqs[0];
  EXPECT_EQ(chat.method, "POST");
  EXPECT_EQ(chat.target, "/v1/chat/completions");
  EXPECT_EQ(chat.header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(chat.header("Content-Type"), "application/json");
  // The header names the host of the URL without the fake's port, because connect_to redirects
  // just the connection.
  EXPECT_EQ(chat.header("Host"), "provider.test");
  EXPECT_FALSE(chat.header("Accept-Encoding")) << "no compression is asked for";
  // curl can add this header to an upload on its own and then wait for the server's go-ahead.
  EXPECT_FALSE(chat.header("Expect"));
  // The body is compared byte for byte, so the alphabetical order of the keys counts too.
  EXPECT_EQ(chat.body, R"({"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"m1","stream":true})");
  EXPECT_EQ(reqs[1].target, "/v1//chat/completions");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].target, "/v1/models");
  EXPECT_EQ(reqs[2].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(reqs[2].header("Content-Type"));
  EXPECT_EQ(reqs[2].body, "");
  EXPECT_EQ(reqs[3].body,
            R"({"max_tokens":8,"messages":[{"content":"Hi","role":"user"}],"model":"m1","thinking":{"type":"disabled"}})");
}

TEST_F(ProviderHttp, CustomKindWithoutBaseUrlGoesToTheDefaultEndpoint) {
  server.route("/v1/chat/completions", reply_with(http_response(200, "application/json",
                                                                 R"({"choices":[{"message":{"content":""}}]})")));
  AiSettings s = settings("custom", std::nullopt);
  s.model = "";
  // The fake must answer for the default host here, so the resolver and the redirect are set up
  // for that name. The last argument is true as in the deepseek request above, yet the custom kind
  // sends no "thinking".
  auto answer = chat_completion_blocking(build_ai_client(s, test_settings("api.deepseek.com")), "Hi", 8, true);
  ASSERT_TRUE(answer) << display_ai_error(answer.error());
  // An empty answer is a success, not a missing field.
  EXPECT_EQ(*answer, "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Host"), "api.deepseek.com");
  EXPECT_EQ(reqs[0].body, R"({"max_tokens":8,"messages":[{"content":"Hi","role":"user"}],"model":""})");
}

TEST_F(ProviderHttp, StreamInArbitraryChunkSplits) {
  std::string body = full_stream();
  // The fixed seed gives the same cuts on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    std::vector<std::size_t> cuts;
    // Cuts may coincide, fall at 0 or split a line or a multi-byte character; the events must come
    // out the same.
    for (int i = 0; i < 12; ++i) cuts.push_back(rng() % body.size());
    std::sort(cuts.begin(), cuts.end());
    server.route(kChatTarget, stream_with(body, cuts));
    auto rx = stream_chat_request(client(), kHello);
    ASSERT_TRUE(rx) << display_ai_error(rx.error());
    EXPECT_EQ(drain(*rx), kFullStreamEvents) << "round " << round;
  }
}

TEST_F(ProviderHttp, SlowStreamWithinTheReadTimeoutAndSilenceBeyondIt) {
  AiClient c = client();
  // Shortens the limit for this client alone; c is used for the three exchanges below.
  c.agent->timeouts().read = milliseconds(2000);
  // Pauses shorter than the limit between every piece: the reply arrives whole.
  std::string body = full_stream();
  // Four cuts with 600 ms each make 2.4 s of pauses, more than the 2 s limit. The reply still
  // arrives, so the limit counts silence between pieces and not the whole transfer.
  server.route(kChatTarget, stream_with(body, {10, 60, 120, body.size() - 5}, milliseconds(600)));
  auto rx = stream_chat_request(c, kHello);
  ASSERT_TRUE(rx);
  EXPECT_EQ(drain(*rx), kFullStreamEvents);

  // A silence longer than the limit breaks the read.
  server.route(kChatTarget, stream_with(body, {sse_data(delta_json("", "let me think")).size()}, milliseconds(4500)));
  // The cut lies right after the first event, so that event is delivered before the 4.5 s silence
  // breaks the read and adds an error as the second.
  auto rx2 = stream_chat_request(c, kHello);
  ASSERT_TRUE(rx2);
  auto events = drain(*rx2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (StreamEvent{K::ReasoningDelta, "let me think"}));
  EXPECT_EQ(events[1].kind, K::Error);
  EXPECT_EQ(events[1].text, "读取流失败: Timeout was reached: Operation timed out after 2000 milliseconds with no data received");

  // Silence before the response head: no response at all.
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) {
    // Without a response head there is no receiver yet, so the time-out is returned by the call
    // itself and not as an event.
    out.pause(milliseconds(4500));
    out.write(http_head(200, "text/event-stream", std::nullopt));
  });
  auto none = stream_chat_request(c, kHello);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AiErrorKind::Http);
  EXPECT_NE(none.error().text.find("timed out"), std::string::npos) << none.error().text;
}

TEST_F(ProviderHttp, AbruptCloseAndEndWithoutMarker) {
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) {
    // Chunked encoding makes the break visible: the closing chunk is missing, so the client knows
    // that the body is incomplete.
    out.write(http_head(200, "text/event-stream", std::nullopt, "Transfer-Encoding: chunked\r\n"));
    out.write(http_chunk(sse_data(delta_json("partial"))));
    // Gives the client time to read the chunk before the connection drops.
    out.pause(milliseconds(50));
    out.close_abruptly();
  });
  auto rx = stream_chat_request(client(), kHello);
  ASSERT_TRUE(rx);
  auto events = drain(*rx);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (StreamEvent{K::ContentDelta, "partial"}));
  EXPECT_EQ(events[1].kind, K::Error);
  EXPECT_TRUE(events[1].text.starts_with("读取流失败: ")) << events[1].text;

  // A server that simply stops (closing properly) without the end marker: the channel closes.
  server.route(kChatTarget, stream_with(sse_data(delta_json("only"))));
  // The stream simply stops after the text: neither Done nor Error is added, and the reader learns
  // of the end from the closed channel.
  auto rx2 = stream_chat_request(client(), kHello);
  ASSERT_TRUE(rx2);
  EXPECT_EQ(drain(*rx2), (std::vector<StreamEvent>{{K::ContentDelta, "only"}}));
}

TEST_F(ProviderHttp, OkStatusWithAJsonDocumentIsAnError) {
  server.route(kChatTarget, reply_with(http_response(200, "application/json",
                                                     R"({"error":{"message":"Insufficient Balance","type":"x"}})")));
  // The status is 200, so the call succeeds and the refusal arrives as an event in the stream.
  auto rx = stream_chat_request(client(), kHello);
  ASSERT_TRUE(rx);
  EXPECT_EQ(drain(*rx), (std::vector<StreamEvent>{
                            {K::Error, R"(API error: {"message":"Insufficient Balance","type":"x"})"}}));
}

TEST_F(ProviderHttp, ErrorStatusesAndEchoedKeys) {
  std::string echo = R"({"error":"invalid key )" + std::string(kKey) + R"("})";
  server.route(kChatTarget, reply_with(http_response(401, "application/json", echo)));
  auto rx = stream_chat_request(client(), kHello);
  ASSERT_FALSE(rx);
  // The key echoed by the server is masked before the error reaches the caller, and the rest of
  // the body stays.
  EXPECT_EQ(rx.error(), AiError::api(401, R"({"error":"invalid key [REDACTED]"})"));
  EXPECT_EQ(error_to_user_text(rx.error()), "HTTP 401: API Key 无效或已过期，请到设置页重新填写");
  EXPECT_EQ(log::redact_secrets(std::string("log line ") + kKey), "log line [REDACTED]");

  // The blocking request and the model list cut the body; the stream keeps it whole.
  std::string long_body(1000, 'e');
  server.route(kChatTarget, reply_with(http_response(503, "text/plain", long_body)));
  server.route("/v1/models", reply_with(http_response(503, "text/plain", long_body)));
  auto blocking = chat_completion_blocking(client(), "Hi", 8, false);
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error(), AiError::api(503, std::string(200, 'e') + "...(已截断)"));
  auto models = fetch_model_list(client());
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error(), blocking.error());
  auto streamed = stream_chat_request(client(), kHello);
  ASSERT_FALSE(streamed);
  // All 1000 bytes are kept here, where the two requests above stop at 200 and add the mark.
  EXPECT_EQ(streamed.error(), AiError::api(503, long_body));

  server.route(kChatTarget, reply_with(http_response(200, "application/json", R"({"choices":[]})")));
  EXPECT_EQ(chat_completion_blocking(client(), "Hi", 8, false).error(),
            AiError::parse("Unexpected API response structure"));
  // The brace is column 1, so the "o" where a key should start is column 2.
  server.route(kChatTarget, reply_with(http_response(200, "application/json", "{oops")));
  EXPECT_EQ(chat_completion_blocking(client(), "Hi", 8, false).error(),
            AiError::parse("key must be a string at line 1 column 2"));
  // Six bytes come before the lone \xc3, which gives index 6. The encoding error is reported in
  // place of a JSON one.
  server.route(kChatTarget, reply_with(http_response(200, "application/json", "{\"a\":\"\xc3\"}")));
  EXPECT_EQ(chat_completion_blocking(client(), "Hi", 8, false).error(),
            AiError::parse("UTF-8 解码失败: invalid utf-8 sequence from index 6"));
}

TEST_F(ProviderHttp, RedirectIsNotFollowed) {
  server.route(kChatTarget, reply_with(http_response(302, "text/plain", "moved",
                                                     "Location: https://provider.test/v1/other\r\n")));
  // This route would answer well, so a client that followed the redirect would show up as a
  // success and a second request.
  server.route("/v1/other", stream_with("data: [DONE]\n\n"));
  auto rx = stream_chat_request(client(), kHello);
  ASSERT_FALSE(rx);
  EXPECT_EQ(rx.error(), AiError::api(302, "moved"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProviderHttp, ProxyVariablesAreIgnored) {
  // A client that obeyed one of these would try port 9 and miss the fake. The two exception lists
  // are emptied so that a value from outside cannot exempt the host and hide that.
  ScopedEnv a("http_proxy", "http://127.0.0.1:9"), b("https_proxy", "http://127.0.0.1:9"),
      c("HTTPS_PROXY", "http://127.0.0.1:9"), d("ALL_PROXY", "http://127.0.0.1:9"), e("all_proxy", "socks5://127.0.0.1:9"),
      f("NO_PROXY", ""), g("no_proxy", "");
  server.route(kChatTarget, stream_with(full_stream()));
  auto rx = stream_chat_request(client(), kHello);
  ASSERT_TRUE(rx) << display_ai_error(rx.error());
  EXPECT_EQ(drain(*rx), kFullStreamEvents);
}

TEST_F(ProviderHttp, BodyCapOfTenMebibytes) {
  const std::string head = R"({"choices":[{"message":{"content":")", tail = R"("}}]})";
  // Pads the content so that the whole body has exactly the given size. The total must not be
  // below head plus tail, or the unsigned subtraction wraps around.
  auto answer_of_size = [&](std::size_t total) {
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  server.route(kChatTarget, reply_with(http_response(200, "application/json", answer_of_size(kMaxResponseBody))));
  auto exact = chat_completion_blocking(client(), "Hi", 8, false);
  ASSERT_TRUE(exact) << display_ai_error(exact.error());
  EXPECT_EQ(exact->size(), kMaxResponseBody - head.size() - tail.size());
  // One byte past the inclusive cap gives an error, not a shortened answer.
  server.route(kChatTarget, reply_with(http_response(200, "application/json", answer_of_size(kMaxResponseBody + 1))));
  EXPECT_EQ(chat_completion_blocking(client(), "Hi", 8, false).error(), AiError::http("响应体超过 10MB 限制"));
}

TEST_F(ProviderHttp, CertificateIsChecked) {
  server.route(kChatTarget, stream_with(full_stream()));
  // First without an extra CA, then with one that did not sign the server's certificate; both must
  // fail in the TLS handshake.
  for (bool foreign : {false, true}) {
    ClientTestSettings t = test_settings();
    if (foreign) t.extra_ca_file = server.foreign_ca_file();
    else t.extra_ca_file.reset();
    auto rx = stream_chat_request(build_ai_client(settings(), t), kHello);
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error().kind, AiErrorKind::Http);
    EXPECT_NE(rx.error().text.find("SSL"), std::string::npos) << rx.error().text;
  }
  // The handshake fails before a request goes out, so the key is not sent. A TCP connection may
  // well have been made, which is why requests are counted.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProviderHttp, RequestChecksBeforeAnythingIsSent) {
  struct Case {
    std::string base, key, stream_text, blocking_text;
  } cases[] = {
      {"http://provider.test/v1", kKey, "API base URL 必须使用 HTTPS: http://provider.test/v1", ""},
      {"HTTPS://provider.test/v1", kKey, "API base URL 必须使用 HTTPS: HTTPS://provider.test/v1", ""},
      {"", kKey, "API base URL 必须使用 HTTPS: ", ""},
      {"https://127.0.0.1:1/v1", kKey, "禁止访问私有/本地地址: 127.0.0.1 (解析自 127.0.0.1)", ""},
      {"https://provider.test/v1", "", "API Key 未设置", ""},
      {"https://provider.test/v1", "sk-1\r\nX-Evil: 1", "API Key 含有无效字符", ""},
      // The streaming request tests the key after both guard steps, the others between them.
      {"https://unknown.test/v1", "", "DNS 解析失败: Name or service not known", "API Key 未设置"},
  };
  for (const auto& c : cases) {
    AiSettings s = settings("custom", c.base);
    s.api_key = c.key;
    auto rx = stream_chat_request(client(s), kHello);
    ASSERT_FALSE(rx) << c.base;
    EXPECT_EQ(rx.error(), AiError::config(c.stream_text));
    std::string blocking = c.blocking_text.empty() ? c.stream_text : c.blocking_text;
    EXPECT_EQ(chat_completion_blocking(client(s), "Hi", 8, false).error(), AiError::config(blocking));
    EXPECT_EQ(fetch_model_list(client(s)).error(), AiError::config(blocking));
  }
  // None of the refusals, for any of the three kinds of request, opened a connection.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProviderHttp, RebindingCannotReachAPrivateAddress) {
  // The guard is told a harmless address; any later lookup (and the system's
  // own answer for "localhost") would lead to the fake on 127.0.0.1.
  server.route(kChatTarget, stream_with(full_stream()));
  std::atomic<int> lookups = 0;
  ClientTestSettings t;
  t.extra_ca_file = server.ca_file();
  t.resolver = [&](const std::string&, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
    return std::vector<IpAddress>{*IpAddress::parse(++lookups <= 2 ? "fe80::1" : "127.0.0.1")};
  };
  // The URL carries the fake's real port and connect_to is left unset, so a connection to
  // localhost would truly arrive at the fake.
  AiSettings s = settings("custom", "https://localhost:" + std::to_string(server.port()) + "/v1");
  auto rx = stream_chat_request(build_ai_client(s, t), kHello);
  ASSERT_FALSE(rx);
  EXPECT_EQ(rx.error().kind, AiErrorKind::Http);
  // Exactly two lookups were made and the error is a network one: the connection used the address
  // already looked up instead of asking again.
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProviderHttp, ModelListAndConnectionTestWorkers) {
  server.route("/v1/models", reply_with(http_response(
                                 200, "application/json",
                                 R"({"object":"list","data":[{"id":"b"},{"name":"no id"},{"id":""},"plain",{"id":"a"},{"id":"b"}]})")));
  auto slot = std::make_shared<ModelListSlot>();
  // The worker function is called directly on this thread, so the outcome is there when it
  // returns.
  fetch_model_list_worker(settings(), slot, test_settings());
  ASSERT_TRUE(slot->outcome && slot->outcome->has_value());
  // Entries without a usable id are skipped, while the order and the repeated "b" are kept.
  EXPECT_EQ(**slot->outcome, (std::vector<std::string>{"b", "a", "b"}));

  // A data array without usable entries is an empty list and a success; a bare array at the top is
  // a parse error. The slot is reused, so each run must replace the previous outcome.
  struct Case {
    std::string body;
    int status;
    std::expected<std::vector<std::string>, std::string> outcome;
  } cases[] = {
      {R"({"data":["x","y"]})", 200, std::vector<std::string>{}},
      {R"([{"id":"x"}])", 200, std::unexpected(std::string("API 响应解析失败"))},
      {R"({"error":"bad key"})", 401, std::unexpected(std::string("HTTP 401: API Key 无效或已过期，请到设置页重新填写"))},
  };
  for (const auto& c : cases) {
    server.route("/v1/models", reply_with(http_response(c.status, "application/json", c.body)));
    fetch_model_list_worker(settings(), slot, test_settings());
    EXPECT_EQ(*slot->outcome, c.outcome) << c.body;
  }
  // The parser names the exact cause, whereas the slot above got the short user text.
  EXPECT_EQ(parse_model_list(R"([{"id":"x"}])").error(), AiError::parse("模型列表响应缺少 data 数组"));

  auto conn = std::make_shared<ConnectionTestSlot>();
  server.route(kChatTarget, reply_with(http_response(200, "application/json", R"({"choices":[{"message":{"content":""}}]})")));
  test_connection_worker(settings(), conn, test_settings());
  // An outcome holding an empty string is a successful test, as the model may answer with nothing.
  EXPECT_EQ(*conn->outcome, std::string(""));
  AiSettings no_key = settings();
  no_key.api_key.clear();
  test_connection_worker(no_key, conn, test_settings());
  EXPECT_EQ(*conn->outcome, std::unexpected(std::string("API Key 未设置")));
  ClientTestSettings refused = test_settings();
  // The host still passes the guard, but the redirect leads to port 1, so the connection itself
  // fails.
  refused.connect_to = {"provider.test:443:127.0.0.1:1"};
  test_connection_worker(settings(), conn, refused);
  EXPECT_EQ(*conn->outcome, std::unexpected(std::string("网络请求失败，请检查网络连接")));

  // A poisoned slot is left alone.
  conn->poisoned = true;
  // Clears the earlier outcome; otherwise the check below could not tell whether the worker had
  // written.
  conn->outcome.reset();
  test_connection_worker(settings(), conn, test_settings());
  EXPECT_FALSE(conn->outcome);
}

}  // namespace
}  // namespace kelvra
