// The evaluation's web search: extraction from the results page, the text
// helpers, and the fetch against the local fake.
#include <gtest/gtest.h>

#include <thread>

#include "../ai/ai_fixture.h"
#include "app/sandbox_eval/web_search.h"

namespace kelvra::test {
namespace {

// The arguments go into the markup as they are, so a test that wants entities or tags writes them
// itself.
std::string result(const std::string& href, const std::string& title, const std::string& snippet) {
  return "<div><a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title +
         "</a><a class=\"result__snippet\" href=\"x\">" + snippet + "</a></div>\n";
}

// Nine results are on the page. The one with the blank title is skipped without using up a place,
// so the five hits are Hello, Second, R3, R4 and R5.
TEST(SearchExtraction, HitsAreDecodedCutAndAtMostFive) {
  std::string page = "<html>";
  // The target is taken from the uddg parameter up to the next &, then decoded: %2B becomes a plus
  // sign and a bare + a blank, giving "a+b c". Tags in the title are dropped.
  page += result("//duck.test/l/?uddg=https%3A%2F%2Fa.test%2Fa%2Bb+c&rut=1", "<b>Hello</b> &amp; world",
                 std::string(250, 's'));
  page += result("https://plain.test/?a=1&amp;b=2", "   ", "blank title");
  // Exactly 200 characters is still within the limit, so no ellipsis is added; the 250 above are
  // cut to 200 and get one.
  page += result("https://b.test/", "Second", std::string(200, 'e'));
  for (int i = 3; i <= 8; ++i) page += result("https://n.test/" + std::to_string(i), "R" + std::to_string(i), "s");
  const auto hits = extract_search_hits(page);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].title, "Hello & world");
  EXPECT_EQ(hits[0].url, "https://a.test/a+b c");
  EXPECT_EQ(hits[0].snippet, std::string(200, 's') + "…");
  EXPECT_EQ(hits[1].title, "Second");
  EXPECT_EQ(hits[1].snippet, std::string(200, 'e'));
  EXPECT_EQ(hits[4].title, "R5");

  // An empty snippet does not cost the hit, unlike a blank title.
  const auto plain = extract_search_hits(result("https://plain.test/?a=1&amp;b=2", "P", ""));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].url, "https://plain.test/?a=1&amp;b=2");
  EXPECT_TRUE(extract_search_hits("<html>blocked</html>").empty());

  EXPECT_EQ(format_search_hits({}), "联网搜索没有返回结果。");
  EXPECT_EQ(format_search_hits({{"T", "S", "U"}}), "联网搜索结果（供参考，注意甄别）：\n1. T\n   S\n   来源: U\n");
}

TEST(SearchText, HelpersFollowTheirRules) {
  // The doubly encoded "&amp;lt;" ends up as "<", and the no-break space, ">" and blank at the end
  // are stripped.
  EXPECT_EQ(decode_html_entities("&amp;lt; x &#39;y&#x27; &quot;z&quot;&nbsp;> "), "< x 'y' \"z\"");
  EXPECT_EQ(percent_encode_query("a b&c"), "a%20b%26c");
  EXPECT_EQ(percent_encode_query("中"), "%E4%B8%AD");
  // Broken escapes stay as text: %zz is not hex and %4 ends too early.
  EXPECT_EQ(percent_decode_param("a%2Bb+c%zz%4"), "a+b c%zz%4");
  // The decoded byte ff is not valid UTF-8 and becomes the replacement character, so the result
  // stays valid text.
  EXPECT_EQ(percent_decode_param("%ff"), "\uFFFD");
  // Adjacent markers give an empty string, which is different from the empty optional for markers
  // that are absent.
  EXPECT_EQ(text_between("a<>b", "<", ">"), "");
  EXPECT_EQ(text_between("ab", "<", ">"), std::nullopt);
  EXPECT_EQ(truncate_chars("字字字", 3), "字字字");
  EXPECT_EQ(truncate_chars("字字字字", 3), "字字字…");
}

class SearchFetch : public ProviderFixture {
 protected:
  // Every request gets a new cancel flag and reply slot, so fetches in one test do not affect each
  // other.
  SearchRequest request(std::string query) {
    SearchRequest r;
    r.query = std::move(query);
    r.messages = {{"system", "s", {}}, {"user", "u", {}}};
    r.settings = settings();
    r.cancel = new_cancel_flag();
    r.slot = new_reply_slot();
    r.base = "https://provider.test";
    r.test = test_settings();
    return r;
  }
};

TEST_F(SearchFetch, SendsTheQueryAndTheHeaderAndFailuresBecomeBlocks) {
  // The query selects the answer: the first one gets a page, "gone" a 404 and anything else, such
  // as "err", a 503.
  server.route("/html/", [](const CapturedRequest& req, Responder& r) {
    // A byte that is not UTF-8 in the page (and one in a snippet) costs only itself.
    if (req.target == "/html/?q=a%20b%26c")
      r.write(http_response(200, "text/html", "<meta \xff>" + result("https://x.test/", "X", "s\xfex")));
    else if (req.target == "/html/?q=gone") r.write(http_response(404, "text/html", "no"));
    else r.write(http_response(503, "text/html", "down"));
  });
  const std::string hits = search_result_block("a b&c", request("a b&c"));
  EXPECT_EQ(hits, "联网搜索结果（供参考，注意甄别）：\n1. X\n   s\uFFFDx\n   来源: https://x.test/\n");
  const auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].target, "/html/?q=a%20b%26c");
  EXPECT_EQ(reqs[0].header("User-Agent"), std::string(kSearchUserAgent));
  // A failed fetch still gives a text block, which names the status and asks to continue from
  // existing knowledge, so the task is not lost.
  for (const auto& [query, kind] : {std::pair{"err", "server error (503)"}, std::pair{"gone", "client error (404)"}}) {
    const std::string failed = search_result_block(query, request(query));
    EXPECT_TRUE(failed.starts_with(std::string("联网搜索失败（请求失败: HTTP status ") + kind)) << failed;
    EXPECT_TRUE(failed.ends_with("），请基于已有知识继续。"));
  }
}

TEST_F(SearchFetch, ACancelDuringTheFetchOnlyMarksTheSlotDone) {
  // Atomic, because the route's handler sets it while the test thread waits on it.
  std::atomic<bool> reached{false};
  server.route("/html/", [&](const CapturedRequest&, Responder& r) {
    reached = true;
    r.pause(std::chrono::seconds(30));
  });
  // The chat route is there so that a request sent after the cancel would be answered and
  // recorded, and the last check would catch it.
  server.route(kChatTarget, stream_with(sse_data(delta_json("never")) + "data: [DONE]\n\n"));
  SearchRequest req = request("slow");
  // Both handles are copied first, because req is moved into the worker and may not be read
  // afterwards.
  CancelFlag cancel = req.cancel;
  ReplySlotHandle slot = req.slot;
  std::thread worker([req = std::move(req)]() mutable { web_search_for_task(std::move(req)); });
  while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Set only once the handler has been reached, so the cancel falls in the middle of the fetch and
  // not before it.
  cancel->store(true);
  worker.join();  // the fetch ends with the flag, not after the page's 30 s
  auto s = slot->lock();
  // The slot must be marked done, or whoever polls it would wait on. It has neither content nor
  // error, since a cancel is not a failure.
  EXPECT_TRUE(s->done);
  EXPECT_TRUE(s->content.empty());
  EXPECT_FALSE(s->error);
  for (const auto& r : server.requests()) EXPECT_NE(r.target, kChatTarget);
}

}  // namespace
}  // namespace kelvra::test
