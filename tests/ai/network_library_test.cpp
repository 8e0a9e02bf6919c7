// The network library comes with the first request, not with the program:
// a process that never goes on the network does not hold it. A test program
// of its own, so that no earlier test has made a request.
#include <gtest/gtest.h>

#include "ai/web_request.h"
#include "ai_fixture.h"
#include "support/mapped_library.h"

namespace kelvra::test {
namespace {

class NetworkLibrary : public ProviderFixture {};

TEST_F(NetworkLibrary, LoadsWithTheFirstRequestNotWithTheProgram) {
  EXPECT_FALSE(library_mapped("libcurl.so")) << "the network library came with the program";
  EXPECT_FALSE(library_mapped("libgnutls.so")) << "a library of the network library came with the program";
  server.route("/hello", reply_with(http_response(200, "text/plain", "hi")));
  WebRequest w;
  w.url = "https://provider.test/hello";
  w.test = test_settings();
  auto r = web_request(w);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi");
  EXPECT_TRUE(library_mapped("libcurl.so"));
}

}  // namespace
}  // namespace kelvra::test
