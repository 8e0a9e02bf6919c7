// The guarded HTTPS helper's redirect handling against the local fake.
#include <gtest/gtest.h>

#include "ai/program_test_settings.h"
#include "ai/web_request.h"
#include "ai_fixture.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

class WebRequestTest : public ProviderFixture {
 protected:
  void redirect(const std::string& from, int status, const std::string& to) {
    server.route(from, [status, to](const CapturedRequest&, Responder& r) {
      r.write("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
  }
  WebRequest get(std::string path, int max_redirects) const {
    WebRequest w;
    w.url = "https://provider.test" + path;
    w.max_redirects = max_redirects;
    w.test = test_settings();
    return w;
  }
};

TEST_F(WebRequestTest, FollowsRelativeAndAbsoluteHopsWithinTheAllowance) {
  redirect("/a", 302, "/b");
  redirect("/b", 301, "https://provider.test/c");
  server.route("/c", reply_with(http_response(200, "text/plain", "done")));
  auto r = web_request(get("/a", 5));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(r->final_url, "https://provider.test/c");

  // Without an allowance the first answer comes back as it is.
  auto plain = web_request(get("/a", 0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  // One hop allowed, two needed: the second 3xx is the answer.
  auto one = web_request(get("/a", 1));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 301);
}

TEST_F(WebRequestTest, RefusesAHopToPlainHttpOrAnUnapprovedHost) {
  redirect("/down", 302, "http://provider.test/c");
  auto down = web_request(get("/down", 5));
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().text.find("只允许 HTTPS 地址"), std::string::npos);

  redirect("/away", 302, "https://elsewhere.test/c");
  auto away = web_request(get("/away", 5));
  EXPECT_FALSE(away);
  for (const auto& req : server.requests()) EXPECT_NE(req.target, "/c");
}

TEST_F(WebRequestTest, SeeOtherTurnsAPostIntoAGet) {
  redirect("/form", 303, "/result");
  server.route("/result", reply_with(http_response(200, "text/plain", "ok")));
  auto w = get("/form", 2);
  w.post = true;
  w.body = "x=1";
  auto r = web_request(w);
  ASSERT_TRUE(r) << r.error().text;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[1].method, "GET");
}

// Clients made without a CA or redirection of their own take them from the
// test build's environment: the hook sits where every client is made. Every
// attempt here goes to the fake on 127.0.0.1.
TEST_F(WebRequestTest, AClientWithoutItsOwnTestSettingsTakesThemFromTheEnvironment) {
  server.route("/hello", reply_with(http_response(200, "text/plain", "hi")));
  WebRequest w = get("/hello", 0);
  w.test.extra_ca_file.reset();
  EXPECT_FALSE(web_request(w)) << "the fake's certificate was trusted without its CA";

  ScopedEnv ca(kTestCaFileVariable, server.ca_file().string());
  auto with_ca = web_request(w);
  ASSERT_TRUE(with_ca) << with_ca.error().text;
  EXPECT_EQ(with_ca->body, "hi");

  ScopedEnv to(kTestConnectToVariable, w.test.connect_to.front());
  w.test.connect_to.clear();
  w.test.resolver = nullptr;  // the guard too resolves the redirected name as the environment says
  auto redirected = web_request(w);
  ASSERT_TRUE(redirected) << redirected.error().text;
  EXPECT_EQ(redirected->body, "hi");
}

}  // namespace
}  // namespace kelvra::test
