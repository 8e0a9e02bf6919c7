/*
 * Checks the settings JSON both ways: parsing fills in missing keys and rejects bad input with a
 * precise message, and writing produces a fixed layout that reads back equal, apart from the API
 * keys and the legacy block, which are left out. Small helpers unwrap the results, so most tests
 * are tables of input text against the expected value or message. The last tests leave JSON behind
 * and check that copied settings are independent and which model profile is in effect.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "settings/settings_json.h"

using namespace kelvra;

namespace {

// Success is turned into the marker "<ok>", so accepted and rejected inputs can be compared as
// plain strings, and a text that is wrongly accepted shows up as a readable mismatch.
std::string error_of(std::string_view text) {
  auto r = parse_settings(text);
  return r ? std::string("<ok>") : r.error().message;
}

// A failed parse marks the test as failed but still returns default settings, so the caller's
// later checks never dereference an error. EXPECT is needed here because ASSERT returns without a
// value and works only in void functions.
AppSettings parsed(std::string_view text) {
  auto r = parse_settings(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : AppSettings{};
}

// On failure the test is marked and an empty text comes back, for the same reason as in parsed.
std::string serialized(const AppSettings& s) {
  auto r = serialize_settings(s);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : std::string();
}

// The exact bytes written for default settings: key order, two-space indent, null for absent
// values, empty lists and maps on one line, and no newline at the end. There is no "ai" key, since
// the legacy block is read but never written. Adding a field or changing a default means changing
// this text too.
const char* const kDefaultsText = R"({
  "ui": {
    "theme": "",
    "font_size": 0,
    "sidebar_visible": false,
    "activity_bar_order": [],
    "menu_bar_order": [],
    "window_x": null,
    "window_y": null,
    "window_width": null,
    "window_height": null,
    "window_maximized": false,
    "last_workspace": null,
    "show_taskbar_when_maximized": true,
    "ai_open_tabs": {}
  },
  "remote": {
    "ssh_servers": []
  },
  "auto_save": {
    "enabled": true,
    "debounce_ms": 1000,
    "focus_loss_save": true,
    "periodic_save_ms": 30000,
    "large_file_threshold": 2097152,
    "large_file_debounce_ms": 5000
  },
  "ai_models": [],
  "active_model_id": null,
  "update": {
    "policy": "auto_install",
    "suppress_days": 0,
    "last_check_ts": 0,
    "last_suppressed_ts": 0
  },
  "agent": {
    "input_enabled": true
  },
  "memory": {
    "global_enabled": true,
    "project_enabled": true
  }
})";

}  // namespace

TEST(SettingsJson, DefaultsAreWrittenExactlyAndReadBack) {
  const AppSettings defaults = default_app_settings();
  EXPECT_EQ(defaults.ai.provider, "deepseek");
  EXPECT_EQ(defaults.ai.model, "deepseek-v4-pro");
  EXPECT_EQ(defaults.ai.temperature, 0.7f);
  EXPECT_EQ(defaults.ai.max_tokens, 8192u);

  std::string text = serialized(defaults);
  EXPECT_EQ(text, kDefaultsText);
  // The text has 42 newlines and 43 lines, since the last line does not end in one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 43);
  EXPECT_EQ(parsed(text), defaults);
  // Empty documents in either form, and empty sections, are the defaults too.
  EXPECT_EQ(parsed("{}"), defaults);
  // An array gives the fields by position, and those beyond its end keep their defaults, so an
  // empty array equals an empty object.
  EXPECT_EQ(parsed("[]"), defaults);
  EXPECT_EQ(parsed(R"({"ui":{},"remote":{},"auto_save":{},"update":{},"agent":{},"memory":{},"active_model_id":null})"),
            defaults);
  // Whitespace of every allowed kind after the value.
  EXPECT_EQ(parsed("{}\n \t\r\n"), defaults);
}

TEST(SettingsJson, SectionsFillMissingKeysAndKeepGivenOnes) {
  // One text covers several lenient readings: unknown keys are skipped along with whatever is
  // nested in them, a policy may be an object with the variant as its key and null as its value,
  // and a section may be an array. In [false] only the first memory field is given; the second
  // keeps its default. The timestamp is the largest 64-bit value and must arrive without rounding.
  AppSettings s = parsed(R"({"auto_save":{"debounce_ms":250,"zzz":[1,{"a":null}]},"unknown":{"x":1},
                             "update":{"policy":{"notify_only":null},"last_check_ts":18446744073709551615},
                             "memory":[false]})");
  // Built from the defaults with a single change, so the comparison also proves that the five keys
  // not given kept their values.
  AutoSaveSettings expected_auto;
  expected_auto.debounce_ms = 250;
  EXPECT_EQ(s.auto_save, expected_auto);
  EXPECT_EQ(s.update.policy, UpdatePolicy::notify_only);
  EXPECT_EQ(s.update.last_check_ts, UINT64_MAX);
  EXPECT_FALSE(s.memory.global_enabled);
  EXPECT_TRUE(s.memory.project_enabled);
  EXPECT_EQ(parsed(R"({"auto_save":{"debounce_ms":4294967295}})").auto_save.debounce_ms, UINT32_MAX);
  for (const char* policy : {"auto_install", "notify_only", "disabled"})
    EXPECT_EQ(error_of(std::string(R"({"update":{"policy":")") + policy + "\"}}"), "<ok>") << policy;
}

TEST(SettingsJson, RejectionsCarryTheReadersMessage) {
  // Messages end with the position of the value they are about.
  auto at = [](std::string_view prefix, std::string_view value, std::string_view message) {
    // Adds the two closing braces and works out the column, counted in bytes from 1, at which the
    // value ends. The debounce prefix is 28 bytes long, so "-1" is reported at column 30.
    return std::pair(std::string(prefix) + std::string(value) + "}}",
                     std::string(message) + " at line 1 column " + std::to_string(prefix.size() + value.size()));
  };
  const std::string_view debounce = R"({"auto_save":{"debounce_ms":)";
  const std::string_view policy = R"({"update":{"policy":)";
  // The wording and positions are part of what is tested. An integer out of range is an invalid
  // value, while anything with a point or an exponent is a float and of the wrong type, even 1e3,
  // which is a whole number. A repeated key is reported where its second value ends: column 22 for
  // `agent`. A byte order mark is not skipped, and an empty text has column 0.
  std::pair<std::string, std::string> cases[] = {
      {R"({"memory": null})", "invalid type: null, expected struct MemorySettings at line 1 column 15"},
      at(debounce, "-1", "invalid value: integer `-1`, expected u32"),
      at(debounce, "4294967296", "invalid value: integer `4294967296`, expected u32"),
      at(debounce, "1000.5", "invalid type: floating point `1000.5`, expected u32"),
      at(debounce, "1e3", "invalid type: floating point `1000.0`, expected u32"),
      at(debounce, "\"1000\"", "invalid type: string \"1000\", expected u32"),
      at(policy, "\"Auto_install\"",
         "unknown variant `Auto_install`, expected one of `auto_install`, `notify_only`, `disabled`"),
      at(policy, "\"never\"", "unknown variant `never`, expected one of `auto_install`, `notify_only`, `disabled`"),
      {R"({"agent":{},"agent":{}})", "duplicate field `agent` at line 1 column 22"},
      {R"({"auto_save":{"enabled":true,"enabled":false}})", "duplicate field `enabled` at line 1 column 44"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"ui\":{}", "EOF while parsing an object at line 1 column 8"},
      {"5", "invalid type: integer `5`, expected struct AppSettings at line 1 column 1"},
      {R"({"active_model_id":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"remote":null})", "invalid type: null, expected struct RemoteSettings at line 1 column 14"},
      {R"({"auto_save":{"enabled":null}})", "invalid type: null, expected a boolean at line 1 column 28"},
      {"[{},{},{},{},[],null,{},{},{},1]", "trailing characters at line 1 column 32"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
  // One more than the 64-bit maximum no longer fits an integer and is read as a float, so it fails
  // by type and not by range. Only the start is compared, which leaves out how the float is
  // printed.
  EXPECT_TRUE(error_of(R"({"update":{"last_check_ts":18446744073709551616}})").starts_with("invalid type: floating point"));
}

// Window positions may be negative, sizes may not. Repeated keys are treated in two ways: in a map
// such as ai_open_tabs the later entry wins, while a repeated field of a struct is an error.
TEST(SettingsJson, UiAndRemoteSections) {
  AppSettings s = parsed(R"({"ui":{"window_x":-120,"window_width":800,"last_workspace":"/home/u/项目",
      "ai_open_tabs":{"k":{"conversation_ids":["a"],"active":0},"k":{"conversation_ids":["b","c"],"active":1}},
      "extra":1},
    "remote":{"ssh_servers":[{"name":"n","host":"h","username":"u","auth_type":"Password"},
                             ["n2","h2",2222,"u2"]]}})");
  EXPECT_EQ(s.ui.window_x, -120);
  EXPECT_EQ(s.ui.window_width, 800u);
  EXPECT_EQ(s.ui.last_workspace, std::filesystem::path("/home/u/项目"));
  ASSERT_EQ(s.ui.ai_open_tabs.size(), 1u);
  // The second "k" replaces the first as a whole; the two id lists are not joined.
  EXPECT_EQ(s.ui.ai_open_tabs.at("k"), (AiOpenTabsSnapshot{{"b", "c"}, 1}));
  ASSERT_EQ(s.remote.ssh_servers.size(), 2u);
  EXPECT_EQ(s.remote.ssh_servers[0].port, 22);
  // A kind that matches only without letter case reads as the fallback kind.
  EXPECT_EQ(s.remote.ssh_servers[0].auth_type, SshAuthType::Fallback);
  // Four of the six elements are enough, as the last two have defaults. Three are refused further
  // down, because the user name has none.
  EXPECT_EQ(s.remote.ssh_servers[1], (SshServerConfig{"n2", "h2", 2222, "u2", SshAuthType::Agent, ""}));

  std::string text = serialized(s);
  // The fallback kind is written under its own name, so the original spelling "Password" does not
  // survive a save.
  EXPECT_NE(text.find("\"auth_type\": \"fallback\""), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(parsed(text), s);

  // Each message is compared only at its start, so the position after it is not checked here. The
  // port 70000 is refused because a 16-bit number ends at 65535.
  std::pair<std::string, std::string> rejected[] = {
      {R"({"ui":null})", "invalid type: null, expected struct UiSettings"},
      {R"({"ui":{"window_x":"10"}})", "invalid type: string \"10\", expected i32"},
      {R"({"ui":{"window_x":1.5}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"ui":{"window_width":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"ui":{"activity_bar_order":null}})", "invalid type: null, expected a sequence"},
      {R"({"ui":{"ai_open_tabs":{"k":{"conversation_ids":[]}}}})", "missing field `active`"},
      {R"({"ui":{"ai_open_tabs":{"k":[[]]}}})",
       "invalid length 1, expected struct AiOpenTabsSnapshot with 2 elements"},
      {R"({"remote":{"ssh_servers":[{"name":"n","host":"h","username":"u","port":70000}]}})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"remote":{"ssh_servers":[["n","h",22]]}})", "invalid length 3, expected struct SshServerConfig with 6 elements"},
      {R"({"remote":{"ssh_servers":[{"name":"n","host":"h"}]}})", "missing field `username`"},
      {R"({"remote":{"ssh_servers":[{"name":"n","host":"h","username":"u","auth_type":3}]}})",
       "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& [text, message] : rejected) EXPECT_TRUE(error_of(text).starts_with(message)) << error_of(text);
}

TEST(SettingsJson, ModelProfilesAndTheLegacyBlock) {
  // The settings of a profile lie flat in the same object as its id and name. The integer 1 is
  // accepted for a float. The "ai" block is the older form with a single model, still read next to
  // the list.
  AppSettings s = parsed(R"({"ai_models":[{"id":"a","display_name":"","provider":"deepseek","model":"m",
      "temperature":1,"top_p":0.7,"max_tokens":8192,"stop":["x"],"api_key":"sk-1","mystery":true}],
      "active_model_id":"a",
      "ai":{"provider":"kimi","model":"k","api_key":"old"}})");
  ASSERT_EQ(s.ai_models.size(), 1u);
  const AiModelProfile& p = s.ai_models[0];
  EXPECT_TRUE(p.enabled);
  EXPECT_FALSE(p.settings.multimodal);
  EXPECT_EQ(p.settings.temperature, 1.0f);
  EXPECT_EQ(p.settings.top_p, 0.7f);
  EXPECT_EQ(p.settings.api_key, "sk-1");
  EXPECT_EQ(p.settings.base_url, std::nullopt);
  // A present block reads without the defaults of a missing one.
  EXPECT_EQ(s.ai.temperature, std::nullopt);
  EXPECT_EQ(s.ai.api_key, "old");

  std::string text = serialized(s);
  // Keys are left out of the text on purpose, both the profile's and the legacy one, so this text
  // alone cannot restore them.
  EXPECT_EQ(text.find("\"ai\""), std::string::npos);
  EXPECT_EQ(text.find("api_key"), std::string::npos);
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  // Floats are written so that they stay recognisable as floats and as short as possible: 1
  // becomes 1.0, and the float nearest to 0.7 is written 0.7, not with the digits of its double
  // value.
  EXPECT_NE(text.find(R"("temperature": 1.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("top_p": 0.7,)"), std::string::npos);
  EXPECT_NE(text.find(R"("system_prompt": null,)"), std::string::npos);
  EXPECT_NE(text.find(R"(    {
      "id": "a",
      "display_name": "",
      "enabled": true,
      "provider": "deepseek",
      "base_url": null,
      "model": "m",)"),
            std::string::npos)
      << text;
  // What is lost in a round trip: the profile's key comes back empty, and the legacy block, which
  // held "kimi", comes back as the defaults because it was not written.
  AppSettings back = parsed(text);
  EXPECT_EQ(back.ai_models[0].settings.api_key, "");
  EXPECT_EQ(back.ai, default_legacy_ai_settings());

  // A value that is not finite is written as null and reads back absent.
  s.ai_models[0].settings.temperature = NAN;
  EXPECT_NE(serialized(s).find(R"("temperature": null)"), std::string::npos);
  EXPECT_EQ(parsed(serialized(s)).ai_models[0].settings.temperature, std::nullopt);

  // The legacy block may be given in field order, like the sections.
  EXPECT_EQ(parsed(R"({"ai":["custom","key",null,"m"]})").ai.provider, "custom");

  // The id, name, provider and model are needed, in contrast to the sections, where missing keys
  // take defaults. A profile must be an object: the array form that sections and servers allow is
  // refused.
  std::pair<std::string, std::string> rejected[] = {
      {R"({"ai_models":[{"id":"a","provider":"p","model":"m"}]})", "missing field `display_name`"},
      {R"({"ai_models":[{"id":"a","display_name":"d","provider":"p"}]})", "missing field `model`"},
      {R"({"ai_models":[{"id":"a","display_name":"d","provider":"p","model":"m","max_tokens":8192.5}]})",
       "invalid type: floating point `8192.5`, expected u32"},
      {R"({"ai_models":[{"id":"a","display_name":"d","provider":"p","model":"m","max_tokens":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"ai_models":[{"id":"a","display_name":"d","provider":"p","model":"m","temperature":"0.7"}]})",
       "invalid type: string \"0.7\", expected f32"},
      {R"({"ai_models":[{"id":"a","display_name":"d","provider":"p","model":"m","model":"n"}]})",
       "duplicate field `model`"},
      {R"({"ai_models":[["a","d",true,"p"]]})", "invalid type: sequence, expected struct AiModelProfile"},
      {R"({"ai_models":null})", "invalid type: null, expected a sequence"},
      {R"({"ai":5})", "invalid type: integer `5`, expected struct AiSettings"},
      {R"({"ai":{"model":"m"}})", "missing field `provider`"},
      {R"({"ai":["p"]})", "invalid length 1, expected struct AiSettings with 17 elements"},
  };
  for (const auto& [text, message] : rejected) EXPECT_TRUE(error_of(text).starts_with(message)) << error_of(text);
}

// File names are bytes: a folder whose name is not UTF-8 is written with
// byte escapes and reads back as the same bytes, next to names that are.
TEST(SettingsJson, PathsThatAreNotUtf8TravelInByteEscapes) {
  const struct {
    std::string path;
    std::string written;
  } cases[] = {
      {"/tmp/\xff", R"("/tmp/\udcff")"},
      {"/home/u/caf\xe9 \xe6\x96", R"("/home/u/caf\udce9 \udce6\udc96")"},  // Latin-1, cut short UTF-8
      {"/home/u/文档/\xc3\x28", R"("/home/u/文档/\udcc3(")"},
      {"/home/u/文档", R"("/home/u/文档")"},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.ui.last_workspace = std::filesystem::path(c.path);
    auto text = serialize_settings(s);
    ASSERT_TRUE(text) << c.path;
    EXPECT_NE(text->find(R"("last_workspace": )" + c.written), std::string::npos) << *text;
    auto back = parse_settings(*text);
    ASSERT_TRUE(back) << back.error().message;
    // Comparing the paths shows that the original bytes came back, not replacement characters.
    EXPECT_EQ(back->ui.last_workspace, s.ui.last_workspace);
  }
  // Only paths take byte escapes: in any other text they stay an error.
  for (std::string_view text : {R"({"ui":{"theme":"a\udcff"}})", R"({"ui":{"ai_open_tabs":{"k\udc80":{"conversation_ids":[],"active":0}}}})"}) {
    auto r = parse_settings(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("lone trailing surrogate in hex escape")) << r.error().message;
  }
}

// Settings are copied as values, down to the lists inside the map, so a changed copy must leave
// the original as it was.
TEST(SettingsJson, CopiesShareNothing) {
  AppSettings a;
  a.ui.ai_open_tabs["k"] = {{"c1"}, 0};
  a.ui.menu_bar_order = {"file"};
  AppSettings b = a;
  b.ui.ai_open_tabs["k"].conversation_ids.push_back("c2");
  b.ui.menu_bar_order.push_back("edit");
  EXPECT_EQ(a.ui.ai_open_tabs["k"].conversation_ids.size(), 1u);
  EXPECT_EQ(a.ui.menu_bar_order.size(), 1u);
}

// The active profile is used if it exists and is enabled, otherwise the first enabled one, and
// with none enabled the legacy block. The label follows the same choice but shows a fixed text
// when no profile can supply a name.
TEST(ActiveModel, SettingsInEffectAndTheirLabel) {
  auto profile = [](std::string id, std::string name, std::string model, bool enabled) {
    AiModelProfile p;
    p.id = std::move(id);
    p.display_name = std::move(name);
    p.enabled = enabled;
    p.settings.provider = "deepseek";
    p.settings.model = std::move(model);
    return p;
  };
  AppSettings s;
  EXPECT_EQ(active_ai_settings(s), default_legacy_ai_settings());
  EXPECT_EQ(active_model_label(s), "未配置模型");

  s.ai_models = {profile("a", "A", "ma", true), profile("b", "", "mb", false), profile("c", "", "mc", true)};
  EXPECT_EQ(active_ai_settings(s).model, "ma");  // no active id: the first enabled one
  s.active_model_id = "c";
  EXPECT_EQ(active_ai_settings(s).model, "mc");
  EXPECT_EQ(active_model_label(s), "mc");  // empty display name: the model
  s.active_model_id = "b";                // switched off: the first enabled one, even before it
  EXPECT_EQ(active_ai_settings(s).model, "ma");
  EXPECT_EQ(active_model_label(s), "A");

  // An active profile without any name falls back to the first enabled one's label.
  s.ai_models = {profile("a", "", "", true), profile("c", "C", "mc", true)};
  s.active_model_id = "c";
  EXPECT_EQ(active_model_label(s), "C");
  s.active_model_id = "a";
  EXPECT_EQ(active_model_label(s), "未配置模型");

  // With all profiles off, the settings come from the legacy block, yet the label does not show
  // that block's model.
  for (auto& p : s.ai_models) p.enabled = false;
  EXPECT_EQ(active_ai_settings(s), s.ai);
  EXPECT_EQ(active_model_label(s), "未配置模型");
}
