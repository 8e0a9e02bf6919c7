/*
 * Follows model settings from the texts typed on a settings page to typed values, to a saved
 * profile list, and on to the configuration a provider is called with. build_ai_config_from_form
 * reads the page's own fields while copy_model_form reads its profile list, so the same text can
 * give different results by the two routes. ensure_model_profile moves the fields into the list,
 * and editing_profile_id says which entry they belong to. The saving test works inside a
 * UserDirsSandbox, and the test of generated ids installs a manual clock that has to be taken out
 * again before it ends.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "settings/model_form.h"
#include "settings/provider_config.h"
#include "settings/settings_store.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
using Stops = std::optional<std::vector<std::string>>;

// The text is cut at commas, each piece is trimmed and blank pieces are dropped, so "a, ,b,,"
// leaves a and b. When no piece is left the result is absent, not an empty list. The list stops at
// 16 entries: of the twenty numbers in the last case, 17 to 20 are lost without an error.
TEST(ModelForm, StopSequences) {
  const std::pair<std::string, Stops> cases[] = {
      {"a, ,b,,", Stops({"a", "b"})},
      {" a , b\t,, c ", Stops({"a", "b", "c"})},
      {"\u3000a\u3000,\u00a0", Stops({"a"})},  // ideographic and no-break spaces are blanks too
      {", ,  ,", std::nullopt},
      {"", std::nullopt},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
       Stops({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"})},
  };
  for (const auto& [text, stops] : cases) EXPECT_EQ(split_stop_sequences(text), stops) << text;
}

// A number counts only if the whole text is one: "8k" is absent, not 8. Token counts are unsigned
// 32-bit, so 4294967295 is the largest accepted, and 4294967296 comes out absent, neither wrapped
// to 0 nor clamped.
TEST(ModelForm, NumbersReadFromTheirTexts) {
  using U32 = std::optional<std::uint32_t>;
  const std::pair<std::string, U32> tokens[] = {
      {"+8192", 8192u}, {"8192", 8192u}, {"0", 0u}, {"4294967295", 4294967295u}, {"-1", std::nullopt},
      {"8192.0", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"8k", std::nullopt},
  };
  for (const auto& [text, value] : tokens) {
    SettingsPageState page;
    page.max_tokens = text;
    page.max_input_tokens = text;
    AiSettings form = build_ai_config_from_form(page);
    EXPECT_EQ(form.max_tokens, value) << text;
    EXPECT_EQ(form.max_input_tokens, value) << text;
    // The same text also goes through the profile list. No text in this table contains a blank, so
    // both routes must agree here; they part only over trimming, which is checked further down.
    page.model_profiles.push_back({.id = "p", .max_tokens = text});
    AppSettings s;
    copy_model_form(page, s);
    EXPECT_EQ(s.ai_models[0].settings.max_tokens, value) << text;
  }

  using F32 = std::optional<float>;
  // Either side of the point may be empty, so ".5" and "2." are accepted. A decimal comma and
  // hexadecimal notation are not. No range is enforced at this step: a temperature of -0.3 passes
  // through.
  const std::pair<std::string, F32> floats[] = {
      {"0.7", 0.7f}, {"1", 1.0f}, {"-0.3", -0.3f}, {"+1.5", 1.5f}, {".5", 0.5f}, {"2.", 2.0f}, {"1e-1", 0.1f},
      {"abc", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt}, {"0x1p3", std::nullopt},
  };
  for (const auto& [text, value] : floats) {
    SettingsPageState page;
    page.temperature = text;
    EXPECT_EQ(build_ai_config_from_form(page).temperature, value) << text;
  }
  // The form reads temperature and top_p exactly as typed, the penalties
  // trimmed; the saved profiles trim all four.
  SettingsPageState page;
  page.temperature = " 0.7 ";
  page.top_p = "0.9 ";
  page.frequency_penalty = " 0.5\u3000";
  page.max_tokens = " 8192";
  AiSettings form = build_ai_config_from_form(page);
  // Without trimming, the blanks make the text no number at all, so " 0.7 " is absent here, while
  // the very same text in a profile gives 0.7 below. max_tokens follows the same split.
  EXPECT_EQ(form.temperature, std::nullopt);
  EXPECT_EQ(form.top_p, std::nullopt);
  EXPECT_EQ(form.frequency_penalty, 0.5f);
  EXPECT_EQ(form.max_tokens, std::nullopt);
  page.model_profiles.push_back({.id = "p", .temperature = " 0.7 ", .top_p = "0.9 ", .max_tokens = " 8192"});
  AppSettings s;
  copy_model_form(page, s);
  EXPECT_EQ(s.ai_models[0].settings.temperature, 0.7f);
  EXPECT_EQ(s.ai_models[0].settings.top_p, 0.9f);
  EXPECT_EQ(s.ai_models[0].settings.max_tokens, 8192u);
}

// An empty optional text becomes an absent value, so later code can tell "not given" from a real
// setting. The API key is the exception to trimming: it keeps its blanks, while the user id loses
// them.
TEST(ModelForm, TextsAndSwitchesBecomeSettings) {
  SettingsPageState page;
  page.provider = "custom";
  page.api_key = " sk ";
  page.model = "m";
  page.base_url = "";
  page.reasoning_effort = "";
  page.response_format = "text";
  page.user_id = "  user  ";
  page.thinking_enabled = 0;
  page.multimodal_enabled = true;
  AiSettings form = build_ai_config_from_form(page);
  EXPECT_EQ(form.api_key, " sk ");
  EXPECT_EQ(form.base_url, std::nullopt);
  EXPECT_EQ(form.reasoning_effort, std::nullopt);
  EXPECT_EQ(form.response_format, std::nullopt);
  EXPECT_EQ(form.user_id, "user");
  EXPECT_EQ(form.thinking, false);
  EXPECT_TRUE(form.multimodal);
  // Only the exact lower-case "json_object" is passed on. Other spellings, like "text" above, come
  // out absent and raise no error.
  for (const auto& [text, value] : {std::pair<std::string, std::optional<std::string>>{"json_object", "json_object"},
                                    {"JSON_OBJECT", std::nullopt}}) {
    page.response_format = text;
    EXPECT_EQ(build_ai_config_from_form(page).response_format, value) << text;
  }

  EditableModelProfile e{.id = "p", .model = "m", .display_name = "D", .provider = "kimi", .api_key = "k",
                         .base_url = "https://x/v1", .system_prompt = "", .response_format = "text",
                         .user_id = "   ", .enabled = false, .thinking = false, .multimodal = true};
  page.model_profiles = {e};
  page.editing_profile_id = "p";
  AppSettings s;
  // The profile already in the settings proves that the page's list replaces the old one: after
  // the copy only "p" may remain. Merging would leave two entries and bring deleted profiles back.
  s.ai_models = {AiModelProfile{.id = "old"}};
  copy_model_form(page, s);
  ASSERT_EQ(s.ai_models.size(), 1u);
  const AiModelProfile& p = s.ai_models[0];
  EXPECT_EQ(p.id, "p");
  EXPECT_EQ(p.display_name, "D");
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.settings.base_url, "https://x/v1");
  EXPECT_EQ(p.settings.system_prompt, std::nullopt);
  EXPECT_EQ(p.settings.response_format, std::nullopt);
  // Three blanks are trimmed to an empty text first, and the empty text then counts as absent.
  EXPECT_EQ(p.settings.user_id, std::nullopt);
  EXPECT_EQ(p.settings.thinking, false);  // off is saved, never absent
  EXPECT_TRUE(p.settings.multimodal);
  // The profile being edited becomes the active one, even though this one is switched off.
  EXPECT_EQ(s.active_model_id, "p");
}

// New ids are made from the wall clock in milliseconds, so the time is fixed by hand:
// 1700000000123 ms gives "model-1700000000123".
TEST(ModelForm, EnsureModelProfile) {
  ManualClock clock(WallTime{} + std::chrono::milliseconds(1700000000123));
  set_clock_for_tests(&clock);
  SettingsPageState page;
  // A key made only of blanks counts as no input. With no model either, the call leaves the list
  // and the binding alone, so an untouched page does not produce an empty profile.
  page.api_key = "  ";
  ensure_model_profile(page);
  EXPECT_TRUE(page.model_profiles.empty());
  EXPECT_EQ(page.editing_profile_id, std::nullopt);

  page.model = "deepseek-v4-pro";
  page.temperature = " 0.7 ";
  ensure_model_profile(page);
  ASSERT_EQ(page.model_profiles.size(), 1u);
  // This reference points into the vector and is good only until a profile is added, which may
  // move the elements. It is last used before the next call; later checks index the list afresh.
  EditableModelProfile& p = page.model_profiles[0];
  EXPECT_EQ(p.id, "model-1700000000123");
  EXPECT_EQ(page.editing_profile_id, p.id);
  EXPECT_EQ(p.display_name, "deepseek-v4-pro");
  EXPECT_EQ(p.temperature, " 0.7 ");  // texts are copied as typed
  EXPECT_TRUE(p.enabled);

  // The bound profile takes the form again; its id, enabled flag and name stay.
  p.enabled = false;
  page.model = "other";
  page.thinking_enabled = 0;
  ensure_model_profile(page);
  ASSERT_EQ(page.model_profiles.size(), 1u);
  EXPECT_EQ(page.model_profiles[0].model, "other");
  EXPECT_EQ(page.model_profiles[0].display_name, "deepseek-v4-pro");
  EXPECT_FALSE(page.model_profiles[0].enabled);
  EXPECT_FALSE(page.model_profiles[0].thinking);
  // A name typed in the form does replace the stored one; only an empty one leaves it as it was.
  page.display_name = "我的模型";
  ensure_model_profile(page);
  EXPECT_EQ(page.model_profiles[0].display_name, "我的模型");

  // A bound id that is no longer in the list makes a new profile.
  clock.advance(std::chrono::milliseconds(5));
  page.editing_profile_id = "vanished";
  ensure_model_profile(page);
  ASSERT_EQ(page.model_profiles.size(), 2u);
  EXPECT_EQ(page.editing_profile_id, "model-1700000000128");
  // The clock is a local object, so the global pointer to it must be cleared before the test
  // returns, or later tests would read a destroyed clock.
  set_clock_for_tests(nullptr);
}

TEST(ModelForm, ProfileListActions) {
  SettingsPageState page;
  // The id "a" appears twice on purpose: toggling flips only the first match, while deleting
  // removes both.
  page.model_profiles = {{.id = "a"}, {.id = "b"}, {.id = "a"}};
  page.editing_profile_id = "a";
  toggle_model_profile_enabled(page.model_profiles, "a");
  EXPECT_FALSE(page.model_profiles[0].enabled);
  EXPECT_TRUE(page.model_profiles[2].enabled);
  // An unknown id must be tolerated and change nothing.
  toggle_model_profile_enabled(page.model_profiles, "zzz");
  delete_model_profile(page, "b");
  // Deleting another profile keeps the binding; only deleting the bound one clears it, so the page
  // never points at an entry that was just removed.
  EXPECT_EQ(page.editing_profile_id, "a");
  delete_model_profile(page, "a");
  EXPECT_TRUE(page.model_profiles.empty());
  EXPECT_EQ(page.editing_profile_id, std::nullopt);
}

TEST(ModelForm, SavingTheFormAndTheList) {
  test::UserDirsSandbox dirs;
  AppSettings settings = load_settings();
  SettingsPageState page;
  page.api_key = "sk-form";
  page.model = "deepseek-v4-pro";
  std::string status_bar;
  save_ai_settings(page, settings, status_bar);
  EXPECT_EQ(page.status_text, "✓ 设置已保存");
  EXPECT_EQ(status_bar, "AI 设置已保存");
  // saved_config is the form as of the last successful save. The failure case below relies on it
  // staying unchanged.
  EXPECT_EQ(page.saved_config, build_ai_config_from_form(page));

  AppSettings loaded = load_settings();
  ASSERT_EQ(loaded.ai_models.size(), 1u);
  // The page had no bound profile before the save. Saving created one from the form, bound the
  // page to it and made it the active model.
  EXPECT_EQ(loaded.active_model_id, page.editing_profile_id);
  EXPECT_EQ(loaded.ai_models[0].settings.api_key, "sk-form");
  EXPECT_EQ(active_model_label(loaded), "deepseek-v4-pro");

  // A card action saves the list without the form's edits; deleting the
  // active profile leaves no active id.
  page.api_key = "sk-unsaved";
  delete_model_profile(page, *page.editing_profile_id);
  apply_model_form_and_save(page, settings);
  EXPECT_EQ(page.status_text, "✓ 设置已保存");
  AppSettings after = load_settings();
  EXPECT_TRUE(after.ai_models.empty());
  EXPECT_EQ(after.active_model_id, std::nullopt);

  // A save that fails shows the error and changes nothing on disk.
  const std::string before = test::read_file(dirs.config() / "Kelvra" / "settings.json");
  // An ordinary file in place of the configuration folder makes creating the folder fail for every
  // user, root included, which taking away permissions would not.
  fs::remove_all(dirs.config());
  test::write_file(dirs.config(), "not a folder");
  page.model = "m2";
  const auto saved_before = page.saved_config;
  status_bar = "old";
  testing::internal::CaptureStderr();
  save_ai_settings(page, settings, status_bar);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(page.status_text.starts_with("✗ 保存失败：无法创建配置目录")) << page.status_text;
  // The status bar is written only on success, so the text placed there beforehand survives.
  EXPECT_EQ(status_bar, "old");
  EXPECT_EQ(page.saved_config, saved_before);
  EXPECT_EQ(settings.ai_models.size(), 1u);  // memory keeps the new list
  // Cleared so that the message checked next can only come from the second save.
  page.status_text.clear();
  testing::internal::CaptureStderr();
  apply_model_form_and_save(page, settings);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(page.status_text.starts_with("✗ 保存失败：")) << page.status_text;
  fs::remove(dirs.config());
  fs::create_directories(dirs.config() / "Kelvra");
  test::write_file(dirs.config() / "Kelvra" / "settings.json", before);
  // With the earlier text back in place, loading gives the empty list from before the failed save,
  // although memory holds one profile.
  EXPECT_TRUE(load_settings().ai_models.empty());
}

// The provider name chooses the kind, and the kind fills in an absent endpoint and an empty model.
// Custom has no defaults, so there the endpoint stays absent and the model empty.
TEST(ProviderConfig, KindsAndDefaults) {
  AiSettings s;
  s.provider = "Kimi";
  ProviderConfig c = provider_config_from_profile(s);
  EXPECT_EQ(c.kind, ProviderKind::Moonshot);
  EXPECT_EQ(c.model, "moonshot-v1-8k");
  EXPECT_EQ(c.base_url, std::string(kMoonshotEndpoint));

  s.provider = "custom";
  c = provider_config_from_profile(s);
  EXPECT_EQ(c.kind, ProviderKind::Custom);
  EXPECT_EQ(c.base_url, std::nullopt);
  EXPECT_EQ(c.model, "");

  s.provider = "DeepSeek";
  s.base_url = "";
  c = provider_config_from_profile(s);
  EXPECT_EQ(c.kind, ProviderKind::DeepSeek);
  EXPECT_EQ(c.base_url, "");  // present, even empty, is kept
  EXPECT_EQ(c.model, "deepseek-v4-pro");

  // Names are compared whole and without letter case, but not trimmed: " deepseek" and "kimi2"
  // both fall to Custom, which takes unknown names instead of an error.
  const std::pair<std::string, ProviderKind> names[] = {
      {"deepseek", ProviderKind::DeepSeek}, {"MOONSHOT", ProviderKind::Moonshot},
      {"\u212Aimi", ProviderKind::Moonshot},  // the Kelvin sign lower-cases to k
      {" deepseek", ProviderKind::Custom},    {"", ProviderKind::Custom},
      {"kimi2", ProviderKind::Custom},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(provider_kind_from_name(name), kind) << name;

  AiSettings full = default_legacy_ai_settings();
  full.api_key = "k";
  full.model = "m";
  full.top_p = 0.5f;
  full.max_input_tokens = 100;
  full.system_prompt = "sp";
  full.thinking = false;
  full.reasoning_effort = "high";
  full.frequency_penalty = 0.1f;
  full.presence_penalty = 0.2f;
  full.stop = std::vector<std::string>{"x"};
  full.response_format = "json_object";
  full.user_id = "u";
  full.multimodal = true;
  c = provider_config_from_profile(full);
  // Comparing the whole struct catches a field lost on the way, and the differing numbers would
  // expose two swapped ones, such as the penalties 0.1 and 0.2. Temperature 0.7 and max_tokens
  // 8192 come from the legacy defaults. The input limit of 100 has no entry here because it is not
  // passed on.
  ProviderConfig expected{.api_key = "k", .model = "m", .base_url = std::string(kDeepSeekEndpoint),
                          .system_prompt = "sp", .reasoning_effort = "high", .stop = full.stop,
                          .response_format = "json_object", .user_id = "u", .temperature = 0.7f, .top_p = 0.5f,
                          .max_tokens = 8192, .frequency_penalty = 0.1f, .presence_penalty = 0.2f,
                          .multimodal = true, .kind = ProviderKind::DeepSeek, .thinking = false};
  EXPECT_EQ(c, expected);
}
