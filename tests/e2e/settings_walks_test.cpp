// The settings page walked in the real program: a manual update check that
// finds a newer version on a local update server, downloads and verifies
// the package and asks about it; then a model added with a typed key, tested
// and saved against the local fake provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>

#include "e2e_harness.h"
#include "fake_provider.h"
#include "settings/settings_store.h"

namespace kelvra::e2e {
namespace {

using test::FakeProvider;

// Places on the 1280x800 window at 96 DPI: the title bar's gear, the settings
// page's navigation and the controls of the update page and the model form.
constexpr int kGearX = 1137, kGearY = 14;
constexpr int kNavX = 33, kNavModelsY = 216, kNavUpdateY = 280;
constexpr Rect kCheckButton{361, 404, 131, 30};
constexpr Rect kAddModelButton{361, 241, 131, 32};
constexpr Rect kVersionCard{361, 196, 680, 72};
constexpr int kKeyFieldX = 680, kKeyFieldY = 406;
constexpr int kModelDropdownX = 700, kModelDropdownY = 474;
constexpr Rect kModelList{421, 490, 560, 80};
constexpr int kFirstModelY = 516;
constexpr Rect kSaveButton{421, 740, 340, 32};
constexpr Rect kCards{361, 160, 680, 200};

const std::uint32_t kAccent = rgb(0.07f, 0.45f, 0.33f);

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Most of the rectangle in the accent colour: a filled button is drawn.
bool accent_button_in(const Image& img, Rect r) { return count_colour(img, r, kAccent, 12) > r.width * r.height / 2; }

::testing::AssertionResult wait_accent_button(Walk& w, std::string_view what, Rect r) {
  return w.wait_until(what, [&] {
    auto img = w.grab();
    return img && accent_button_in(*img, r);
  });
}

void click_centre(Walk& w, Rect r) { w.click(r.x + r.width / 2, r.y + r.height / 2); }

TEST(EndToEnd, SettingsUpdateCheckDownloadsTheVerifiedPackageAndAModelIsAddedAndSaved) {
  Walk w("settings");
  FakeProvider server;
  // The update server: a newer version whose package is served in full.
  std::string package;
  for (int i = 0; i < 20000; ++i) package += "package-byte-run-" + std::to_string(i) + "\n";
  const std::string digest = sha256_hex(package);
  server.route("/downloads/latest.json",
               test::reply_with(test::http_response(
                   200, "application/json",
                   R"({"version":"v2026.12.01-1","downloadUrl":"https://updates.test/files/kelvra-2026.12.01.deb","sha256":")" +
                       digest + R"("})")));
  server.route("/files/kelvra-2026.12.01.deb",
               test::reply_with(test::http_response(200, "application/octet-stream", package)));
  // The default provider's endpoint.
  server.route("/v1/models", test::reply_with(test::http_response(
                                 200, "application/json", R"({"data":[{"id":"deepseek-v4-flash"},{"id":"deepseek-v4-pro"}]})")));
  server.route("/v1/chat/completions",
               test::reply_with(test::http_response(
                   200, "application/json", R"({"choices":[{"message":{"role":"assistant","content":"连接正常"}}]})")));
  const std::string port = std::to_string(server.port());
  w.set_env("KELVRA_TEST_CA_FILE", server.ca_file().string());
  w.set_env("KELVRA_TEST_CONNECT_TO", "updates.test:443:127.0.0.1:" + port + ",api.deepseek.com:443:127.0.0.1:" + port);
  w.set_env("KELVRA_TEST_UPDATE_SERVER", "https://updates.test");
  ASSERT_TRUE(w.start({}));
  w.focus_editor();

  // Settings → 更新 → 立即检查更新.
  w.click(kGearX, kGearY);
  ASSERT_TRUE(wait_accent_button(w, "the settings page with the models page's add button", kAddModelButton));
  w.click(kNavX, kNavUpdateY);
  ASSERT_TRUE(wait_accent_button(w, "the update page's check button", kCheckButton));
  w.screenshot("_update_page");
  auto before = w.grab();
  ASSERT_TRUE(before);
  click_centre(w, kCheckButton);

  // The question names the verified package; No leaves it where it is.
  e2e_x11::TopWindow dialog;
  ASSERT_TRUE(w.wait_dialog(dialog));
  EXPECT_EQ(dialog.title, "发现新版本") << w.stderr_text();
  std::optional<Image> question;
  ASSERT_TRUE(w.wait_until("the question drawn", [&] {
    return (question = e2e_x11::grab(dialog.id)) && text_bands(*question, {0, 0, question->width, question->height}).size() > 2;
  }));
  e2e_x11::write_png(*question, fs::path(KELVRA_TEST_OUTPUT_DIR) / "e2e_settings_update_question.png");
  const fs::path downloads = w.cache_dir() / "Kelvra" / "downloads";
  const fs::path kept = downloads / "kelvra-setup-v2026.12.01-1.deb";
  ASSERT_TRUE(fs::exists(kept));
  ASSERT_TRUE(w.answer_dialog(false, "发现新版本"));
  EXPECT_EQ(sha256_hex(test::read_file(kept)), digest);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(downloads)) ++files;
  EXPECT_EQ(files, 1u);  // no partial file left beside it
  struct stat st {};
  ASSERT_EQ(::stat(downloads.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The page now tells when it last checked, and the program runs on.
  ASSERT_TRUE(w.wait_region_changed(kVersionCard, *before));
  w.screenshot("_update_checked");

  // 模型 → ＋ 添加模型 → a long key → the model from the provider's list → 保存.
  w.focus_editor();
  w.click(kNavX, kNavModelsY);
  ASSERT_TRUE(wait_accent_button(w, "the models page's add button", kAddModelButton));
  click_centre(w, kAddModelButton);
  ASSERT_TRUE(wait_accent_button(w, "the form's save button", kSaveButton));
  w.click(kKeyFieldX, kKeyFieldY);
  Walk::settle();
  const std::string key = "sk-" + std::string(197, 'e');
  w.type(key);
  Walk::settle();
  w.screenshot("_long_key");
  auto closed = w.grab();
  ASSERT_TRUE(closed);
  w.click(kModelDropdownX, kModelDropdownY);
  ASSERT_TRUE(w.wait_region_changed(kModelList, *closed));
  ASSERT_TRUE(w.wait_until("the provider's model list asked", [&] {
    for (const auto& r : server.requests())
      if (r.target == "/v1/models") return true;
    return false;
  }));
  Walk::settle();
  w.screenshot("_model_list");
  w.click(kModelDropdownX, kFirstModelY);
  Walk::settle();
  // Minimized and restored first: the save's connection test still runs to its end.
  const std::size_t mark = w.log_count();
  w.minimize();
  ASSERT_TRUE(w.wait_log({"内存遥测", "enter_frozen:after"}, mark));
  w.restore();
  ASSERT_TRUE(w.wait_log({"内存遥测", "exit_frozen"}, mark));
  w.focus_editor();
  click_centre(w, kSaveButton);
  // settings.json is replaced first, the key file right after it: wait for both.
  ASSERT_TRUE(w.wait_until("the profile saved as the one in use, with its key", [&] {
    const AppSettings saved = load_settings();
    return saved.ai_models.size() == 1 && saved.active_model_id == saved.ai_models[0].id &&
           !saved.ai_models[0].settings.api_key.empty();
  }));
  const AppSettings saved = load_settings();
  EXPECT_EQ(saved.ai_models[0].settings.model, "deepseek-v4-flash");
  EXPECT_EQ(saved.ai_models[0].settings.api_key, key);
  ASSERT_TRUE(w.wait_until("the models page again", [&] {
    auto img = w.grab();
    return img && !accent_button_in(*img, kSaveButton);
  }));
  w.screenshot("_model_saved");
  ASSERT_TRUE(w.close_clean());
}

}  // namespace
}  // namespace kelvra::e2e
