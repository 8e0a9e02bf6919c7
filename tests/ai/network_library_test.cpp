// The network library comes with the first request, not with the program:
// a process that never goes on the network does not hold it. A test program
// of its own, so that no earlier test has made a request.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ai/chat_worker.h"
#include "ai/web_request.h"
#include "ai_fixture.h"
#include "support/mapped_library.h"
#include "support/test_support.h"

extern char** environ;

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

// Run only as the child below, in a process whose network library is a
// file that cannot be loaded.
TEST_F(NetworkLibrary, BrokenLibraryChild) {
  if (!std::getenv("KELVRA_TEST_BROKEN_NETWORK_LIBRARY")) GTEST_SKIP() << "run by BrokenLibraryIsNamedByTheFirstRequest";
  // The chat's first request says plainly which library is missing, not
  // that the address is malformed.
  ReplySlotHandle slot = new_reply_slot();
  CancelFlag cancel = new_cancel_flag();
  ASSERT_TRUE(spawn_chat_worker(settings(), {{"user", "hi", {}}}, slot, cancel, test_settings()));
  const std::string error = wait_done(*slot).error.value_or("");
  EXPECT_TRUE(error.starts_with("[网络库错误] 无法加载网络库\n\n")) << error;
  EXPECT_NE(error.find("libcurl.so.4"), std::string::npos) << error;
  EXPECT_EQ(error.find("URL"), std::string::npos) << error;
  // So does a web request, and the short text shown elsewhere.
  WebRequest w;
  w.url = "https://provider.test/hello";
  w.test = test_settings();
  auto r = web_request(w);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("无法使用网络库：无法加载 libcurl.so.4")) << r.error().text;
  EXPECT_EQ(error_to_user_text(r.error()), r.error().text);
}

TEST(NetworkLibraryBroken, BrokenLibraryIsNamedByTheFirstRequest) {
  TempDir libs;
  std::ofstream(libs / "libcurl.so.4") << "not a library";
  std::vector<std::string> env{"LD_LIBRARY_PATH=" + libs.path().string(), "KELVRA_TEST_BROKEN_NETWORK_LIBRARY=1"};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=NetworkLibrary.BrokenLibraryChild";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed (its output is above)";
}

}  // namespace
}  // namespace kelvra::test
