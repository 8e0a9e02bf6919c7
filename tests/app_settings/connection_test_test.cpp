// The form's connection test, the save that waits for it and the model list,
// through the real workers against the local fake provider.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai_panel/hot_log.h"
#include "ai_panel/memory_handoff.h"
#include "app/settings_pages/connection_test.h"
#include "app/window/automation.h"
#include "platform/os/user_dirs.h"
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

// A key saved in the middle of a session never reaches a hot log or an
// archived copy in the clear.
TEST_F(ConnectionTest, AKeySavedDuringTheSessionIsMaskedAtOnce) {
  TempDir dir;
  s().ai = new_ai_panel(dir.path());
  pages().editing_model = true;
  pages().form.api_key = "sk-new-key-0123456789";
  save_ai_form_clicked(pages());
  settle();
  ASSERT_EQ(pages().form.status_text, "✓ 设置已保存");
  s().ai.messages->push_back(make_message(MessageRole::User, "我的密钥 sk-new-key-0123456789 对吗"));
  save_hot_log(s().ai);
  const std::string log = read_file(hot_log_path(*s().ai.hot_data, s().ai.tabs[0].id));
  EXPECT_EQ(log.find("sk-new-key-0123456789"), std::string::npos);
  EXPECT_NE(log.find("我的密钥 [REDACTED] 对吗"), std::string::npos);
  const ArchivedConversation copy = archived_copy(s().ai, s().ai.tabs[0]);
  EXPECT_EQ(copy.messages.back().content, "我的密钥 [REDACTED] 对吗");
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

// The automation message fills the form from model_config.json and runs its
// save: tested first, then stored beside the profiles the user already had.
TEST_F(ConnectionTest, AModelConfigurationFromTheAutomationFolderIsTestedThenSavedBesideTheStoredProfiles) {
  AiModelProfile kept{.id = "p-old", .display_name = "旧模型"};
  kept.settings.api_key = "sk-old";
  kept.settings.model = "deepseek-chat";
  s().settings.ai_models = {kept};
  s().settings.active_model_id = "p-old";
  ASSERT_TRUE(save_settings(s().settings));
  const std::filesystem::path folder = automation_dir();
  ASSERT_TRUE(platform::os::ensure_private_dir(folder));
  const auto put = [&](std::string_view json) {
    write_file(folder / "model_config.json", json);
    std::filesystem::permissions(folder / "model_config.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };

  put(R"({"api_key":"sk-script","provider":"custom","base_url":"https://provider.test/v1","model":"m-script",)"
      R"("display_name":"脚本模型"})");
  handle_automation_message(s(), platform::win::Hwnd::None, WM_APP_SCRIPTED_MODEL_CONFIG, 0, 0);
  EXPECT_EQ(s().status_text, "正在验证并保存模型配置…");
  EXPECT_TRUE(pages().editing_model);
  EXPECT_EQ(pages().active, SettingsTab::Models);
  EXPECT_EQ(pages().form.display_name, "脚本模型");
  settle();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("\"m-script\""), std::string::npos);
  const AppSettings stored = load_settings();
  ASSERT_EQ(stored.ai_models.size(), 2u) << "the earlier profile is kept";
  EXPECT_EQ(stored.ai_models[0].id, "p-old");
  EXPECT_EQ(stored.ai_models[0].settings.api_key, "sk-old");
  EXPECT_EQ(stored.ai_models[1].display_name, "脚本模型");
  EXPECT_EQ(stored.ai_models[1].settings.base_url, "https://provider.test/v1");
  EXPECT_EQ(stored.active_model_id, stored.ai_models[1].id);

  // Without a key the save refuses before any test, and says so.
  put(R"({"model":"m-2"})");
  handle_automation_message(s(), platform::win::Hwnd::None, WM_APP_SCRIPTED_MODEL_CONFIG, 0, 0);
  EXPECT_EQ(s().status_text, "✗ 请先填写 API 密钥");
  EXPECT_FALSE(pages().test_running);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(load_settings().ai_models.size(), 2u);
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
