// The form's connection test, the save that waits for it and the model list,
// through the real workers against the local fake provider.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/settings_pages/connection_test.h"
#include "fake_provider.h"
#include "settings/settings_store.h"
#include "settings_fixture.h"

namespace kelvra::test {
namespace {

using namespace std::chrono_literals;

std::string chat_reply(std::string_view content) {
  return R"({"choices":[{"message":{"role":"assistant","content":")" + std::string(content) + R"("}}]})";
}

class ConnectionTest : public SettingsTest {
 protected:
  ConnectionTest() {
    pages().http.extra_ca_file = server.ca_file();
    pages().http.resolver = [](const std::string& name,
                               std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
      if (name == "provider.test") return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
      return std::unexpected(std::string("Name or service not known"));
    };
    pages().http.connect_to = {"provider.test:443:127.0.0.1:" + std::to_string(server.port())};
    SettingsPageState& f = pages().form;
    f.provider = "custom";
    f.base_url = "https://provider.test/v1";
    f.api_key = "sk-test-key";
    f.model = "m1";
    // Each reply waits a little so a second press lands while the first runs.
    server.route("/v1/chat/completions", [this](const CapturedRequest&, Responder& out) {
      out.pause(150ms);
      out.write(http_response(200, "application/json", chat_reply(reply)));
    });
  }
  // Polls as the tick does until both jobs are idle.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while ((pages().test_running || pages().fetch_running) && std::chrono::steady_clock::now() < end) {
      poll_settings_jobs(s());
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(pages().test_running || pages().fetch_running) << pages().form.status_text;
  }
  std::size_t requests_to(std::string_view target) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == target;
    return n;
  }

  FakeProvider server;
  std::string reply = "pong";
};

TEST_F(ConnectionTest, ADoublePressStartsOneTestAndALongReplyShowsSixtyCharacters) {
  reply.clear();
  for (int i = 0; i < 100; ++i) reply += "字";
  test_connection_clicked(pages());
  test_connection_clicked(pages());
  EXPECT_EQ(pages().form.status_text, "正在测试连接…");
  settle();
  EXPECT_EQ(requests_to("/v1/chat/completions"), 1u);
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "字";
  EXPECT_EQ(pages().form.status_text, "✓ 连接成功：" + sixty);
}

TEST_F(ConnectionTest, SavingWhileATestOfOtherContentRunsTestsAgainAndSavesWhatIsShown) {
  pages().editing_model = true;
  test_connection_clicked(pages());
  pages().form.model = "m2";
  save_ai_form_clicked(pages());
  EXPECT_TRUE(pages().save_pending);
  settle();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body.find("\"m2\""), std::string::npos);
  EXPECT_EQ(pages().form.status_text, "✓ 设置已保存");
  EXPECT_EQ(s().status_text, "AI 设置已保存");
  EXPECT_FALSE(pages().editing_model);
  const AppSettings stored = load_settings();
  ASSERT_EQ(stored.ai_models.size(), 1u);
  EXPECT_EQ(stored.ai_models[0].settings.model, "m2");
  EXPECT_EQ(stored.active_model_id, pages().form.editing_profile_id);
}

TEST_F(ConnectionTest, AFailedTestDropsTheSaveAndABlankKeyStartsNothing) {
  server.route("/v1/chat/completions", reply_with(http_response(401, "application/json", R"({"error":{}})")));
  save_ai_form_clicked(pages());
  settle();
  EXPECT_TRUE(pages().form.status_text.starts_with("✗ 连接失败：")) << pages().form.status_text;
  EXPECT_FALSE(pages().save_pending);
  EXPECT_TRUE(load_settings().ai_models.empty());

  pages().form.api_key = "   ";
  save_ai_form_clicked(pages());
  test_connection_clicked(pages());
  fetch_model_list(pages());
  EXPECT_EQ(pages().form.status_text, "✗ 请先填写 API 密钥");
  EXPECT_FALSE(pages().test_running || pages().fetch_running);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ConnectionTest, ASaveWhoseRetestIsRefusedIsDroppedAndALaterTestSavesNothing) {
  pages().editing_model = true;
  save_ai_form_clicked(pages());
  pages().form.api_key = "   ";  // emptied while the save's test runs
  settle();
  EXPECT_FALSE(pages().save_pending);
  EXPECT_EQ(pages().form.status_text, "✗ 请先填写 API 密钥");

  pages().form.api_key = "sk-test-key";
  test_connection_clicked(pages());
  settle();
  EXPECT_EQ(pages().form.status_text, "✓ 连接成功：pong");
  EXPECT_TRUE(pages().editing_model);
  EXPECT_TRUE(load_settings().ai_models.empty());
}

TEST_F(ConnectionTest, TheModelListIsFetchedOncePerCombinationAndNeverShowsAnotherProvidersList) {
  server.route("/v1/models", reply_with(http_response(200, "application/json", R"({"data":[{"id":"a"},{"id":"b"}]})")));
  fetch_model_list(pages());
  settle();
  EXPECT_EQ(pages().fetched_models, (std::vector<std::string>{"a", "b"}));
  fetch_model_list(pages());
  EXPECT_FALSE(pages().fetch_running);
  EXPECT_EQ(requests_to("/v1/models"), 1u);

  server.route("/v1/models", reply_with(http_response(200, "application/json", R"({"data":[]})")));
  pages().form.api_key += "x";
  fetch_model_list(pages());
  settle();
  EXPECT_EQ(requests_to("/v1/models"), 2u);
  EXPECT_EQ(pages().fetch_status, "该服务商未返回模型");
  EXPECT_TRUE(pages().fetched_models.empty());
}

TEST_F(ConnectionTest, AJobThatCannotFinishEndsWithItsTextAndClearsItsFlag) {
  // A worker whose slot was poisoned never writes it.
  pages().start_job = [this](std::function<void()>) {
    std::lock_guard lock(pages().test_slot->mutex);
    pages().test_slot->poisoned = true;
    return true;
  };
  save_ai_form_clicked(pages());
  EXPECT_EQ(poll_connection_test(pages()), 2);
  EXPECT_EQ(pages().form.status_text, "✗ 连接失败：后台任务未能完成");
  EXPECT_FALSE(pages().test_running);

  // A thread that cannot start.
  pages().start_job = [](std::function<void()>) { return false; };
  test_connection_clicked(pages());
  EXPECT_FALSE(pages().test_running);
  EXPECT_EQ(pages().form.status_text, "✗ 连接失败：后台任务未能完成");
  fetch_model_list(pages());
  EXPECT_FALSE(pages().fetch_running);
  EXPECT_EQ(pages().fetch_status, "获取模型失败：后台任务未能完成");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kelvra::test
