/*
 * Runs the settings store against real files in a sandboxed user folder and checks what is on
 * disk, what reaches stderr and what loads back. Profiles live in settings.json without their
 * keys, and the keys are sealed in api_key.enc beside it, so many tests put the two files out of
 * step and then follow a load and a save. The api_keys_loaded flag of a loaded record and the
 * presence of a settings.json.corrupt backup decide whether keys without a profile are kept or
 * dropped. Tests that replace the clock or start the log must put that process-wide state back
 * themselves.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/os/protected_data.h"
#include "settings/api_key_file.h"
#include "settings/file_io.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"
#include "support/test_support.h"

using namespace kelvra;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Provider and model are fixed, so tests differ only in id and key. The display name holds text
// outside ASCII, which makes the save and load comparisons cover UTF-8 as well.
AiModelProfile profile(std::string id, std::string key) {
  AiModelProfile p;
  p.id = std::move(id);
  p.display_name = "名字 " + p.id;
  p.settings.provider = "deepseek";
  p.settings.model = "deepseek-v4-pro";
  p.settings.api_key = std::move(key);
  return p;
}

// lstat reports on a link itself and not on its target. The mask drops the file type bits and
// keeps the permission, setuid, setgid and sticky bits, so a private folder compares equal to
// 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// Leftover temporary files would show up here too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsStore : public ::testing::Test {
 protected:
  test::UserDirsSandbox dirs;
  fs::path dir() const { return dirs.config() / "Kelvra"; }
  fs::path settings_file() const { return dir() / "settings.json"; }
  fs::path key_file() const { return dir() / "api_key.enc"; }
  fs::path backup_file() const { return dir() / "settings.json.corrupt"; }

  // Puts raw text in place without going through a save, so damaged content is possible. The
  // folder is made first because a test may call this before the first load.
  void write_settings(std::string_view text) {
    fs::create_directories(dir());
    test::write_file(settings_file(), text);
  }
  // The plain text inside the key file.
  std::string key_plain_text() const {
    // A failure to open is recorded without ending the test. The empty string returned then avoids
    // reading a result that holds an error.
    auto plain = platform::os::unprotect_bytes(test::read_file(key_file()));
    EXPECT_TRUE(plain) << (plain ? "" : plain.error().message);
    return plain ? *plain : std::string();
  }
  // A failed ASSERT here returns from this helper only, and the calling test runs on. It also
  // requires the helper to return void.
  void seal_into_key_file(std::string_view plain) {
    fs::create_directories(dir());
    auto sealed = platform::os::protect_bytes(plain);
    ASSERT_TRUE(sealed);
    test::write_file(key_file(), *sealed);
  }
  // Saves profiles with keys through the normal path, as after a clean load.
  void save_profiles(std::vector<AiModelProfile> profiles) {
    // Loading first gives the record the loaded state of the key file, which later decides whether
    // keys missing from the record are deleted.
    AppSettings s = load_settings();
    s.ai_models = std::move(profiles);
    ASSERT_TRUE(save_settings(s));
  }
};

}  // namespace

TEST_F(SettingsStore, NoFileGivesTheDefaultsAndOnlyTheFolder) {
  // gtest allows one stderr capture at a time, so each CaptureStderr needs its GetCapturedStderr
  // before the next one starts.
  CaptureStderr();
  AppSettings s = load_settings();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(s, default_app_settings());
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_TRUE(names_in(dir()).empty());
}

TEST_F(SettingsStore, DamagedFilesAreReportedAndSetAside) {
  // File content paired with the parser's message. In the third text the word null fills columns
  // 12 to 15, and the error is placed at its last letter, column 15. In the second the byte order
  // mark is refused at column 1.
  const std::pair<std::string, std::string> damaged[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"memory\": null}", "invalid type: null, expected struct MemorySettings at line 1 column 15"},
  };
  // An earlier backup is never replaced: later ones take numbered names.
  const fs::path backups[] = {backup_file(), dir() / "settings.json.corrupt.1", dir() / "settings.json.corrupt.2"};
  for (std::size_t i = 0; i < std::size(damaged); ++i) {
    const auto& [text, message] = damaged[i];
    // The previous round moved settings.json away, so each round writes a good one again. It also
    // leaves a key in the key file, which the load below must not pick up.
    save_profiles({profile("a", "sk-a")});
    write_settings(text);
    CaptureStderr();
    AppSettings s = load_settings();
    EXPECT_EQ(GetCapturedStderr(), "[M-13] 警告: settings.json 解析失败，回退到默认设置: " + message +
                                       "\n[M-13] 已将损坏的配置备份到 " + backups[i].string() + "\n");
    // The key file was not read: no keys, and loading is otherwise the defaults.
    EXPECT_EQ(s, default_app_settings());
    EXPECT_FALSE(fs::exists(settings_file()));
    // Round i checks the new backup and the earlier ones again: at i = 2 the three files must
    // still hold the three texts in order.
    for (std::size_t j = 0; j <= i; ++j) EXPECT_EQ(test::read_file(backups[j]), damaged[j].first);
  }
}

TEST_F(SettingsStore, AnUnreadableFileIsSetAsideAndTheSaveGoesOn) {
  save_profiles({profile("a", "sk-a")});
  test::TempDir logs;
  ASSERT_TRUE(log::init({.dir = logs.path(), .to_stdout = false}));
  // The byte 0xff cannot occur in UTF-8. The JSON around it is well formed, so the load fails on
  // the encoding and gives the "cannot read" message instead of the parse error.
  const std::string not_utf8 = "{\"ui\":{\"theme\":\"\xff\"}}";
  write_settings(not_utf8);
  CaptureStderr();
  AppSettings s = load_settings();
  const std::string said = GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("[M-13] 警告: 无法读取 settings.json，回退到默认设置: ")) << said;
  EXPECT_TRUE(said.ends_with("\n[M-13] 已将损坏的配置备份到 " + backup_file().string() + "\n")) << said;
  EXPECT_EQ(s, default_app_settings());
  EXPECT_EQ(test::read_file(backup_file()), not_utf8);
  // The record has no profiles, yet the stored key for "a" must outlive this save, because the
  // profile it belongs to may still be recovered from the backup.
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a"})");

  // Found by a save: set aside the same way, beside the earlier backup.
  write_settings("\xfe");
  CaptureStderr();
  ASSERT_TRUE(save_settings(s));
  EXPECT_NE(GetCapturedStderr().find("settings.json.corrupt.1"), std::string::npos);
  EXPECT_EQ(test::read_file(dir() / "settings.json.corrupt.1"), "\xfe");
  EXPECT_EQ(test::read_file(backup_file()), not_utf8);

  // Something that is not a file at all is just as unreadable.
  fs::remove(settings_file());
  // The names .corrupt and .corrupt.1 are taken by now, so this folder has to end up as
  // .corrupt.2.
  fs::create_directory(settings_file());
  CaptureStderr();
  ASSERT_TRUE(save_last_workspace(fs::path("/w")));
  // The text is not checked here. The call ends the capture and keeps the expected warning out of
  // the test output.
  GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory(dir() / "settings.json.corrupt.2"));
  EXPECT_EQ(load_settings().ui.last_workspace, fs::path("/w"));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a"})");

  // The log is stopped before its folder is read, so the text is searched after the last write.
  // The same messages must be there as on stderr.
  log::shutdown_for_tests();
  std::string logged;
  for (const auto& e : fs::directory_iterator(logs.path())) logged += test::read_file(e.path());
  EXPECT_NE(logged.find("已将损坏的配置备份到 " + backup_file().string()), std::string::npos) << logged;
  EXPECT_NE(logged.find("无法读取 settings.json"), std::string::npos) << logged;
}

TEST_F(SettingsStore, SaveAndLoadKeepEverythingWithKeysOnlyInTheKeyFile) {
  AppSettings s = load_settings();
  s.ui.theme = "dark";
  s.ui.ai_open_tabs["0123456789abcdef"] = {{"c1", "c2"}, 1};
  s.auto_save.debounce_ms = 250;
  // The ids are out of order to show the sorting in the key file, the key of "a" holds a quote and
  // a backslash to show the escaping, and "c" has an empty key, which must not be stored.
  s.ai_models = {profile("b", "sk-secret-b"), profile("a", "k\"a\\"), profile("c", "")};
  s.active_model_id = "a";
  ASSERT_TRUE(save_settings(s));

  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  const std::string text = test::read_file(settings_file());
  EXPECT_EQ(text.find("api_key"), std::string::npos);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_EQ(text, *serialize_settings(s));
  // Ids in byte order, no whitespace, escapes as the settings writer makes them.
  EXPECT_EQ(key_plain_text(), R"({"a":"k\"a\\","b":"sk-secret-b"})");

  AppSettings back = load_settings();
  EXPECT_TRUE(back.api_keys_loaded);
  // The flag describes how a load went and is not a setting. It is evened out so that the
  // comparison covers the remaining fields.
  back.api_keys_loaded = s.api_keys_loaded;
  EXPECT_EQ(back, s);
  // The exact list also shows that sealing made its protection key in the same folder and that no
  // temporary file stayed behind.
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"api_key.enc", "data_protection.key", "settings.json"}));
}

TEST_F(SettingsStore, LastWorkspaceOnDiskIsChangedOnlyBySaveLastWorkspace) {
  ASSERT_TRUE(save_last_workspace(fs::path("/home/u/one")));
  AppSettings s = load_settings();
  EXPECT_EQ(s.ui.last_workspace, fs::path("/home/u/one"));

  // A window may hold an outdated folder in its record. A plain save takes the theme from the
  // record but keeps the folder that is on disk.
  s.ui.last_workspace = fs::path("/elsewhere");
  s.ui.theme = "dark";
  ASSERT_TRUE(save_settings(s));
  AppSettings back = load_settings();
  EXPECT_EQ(back.ui.last_workspace, fs::path("/home/u/one"));
  EXPECT_EQ(back.ui.theme, "dark");
  EXPECT_EQ(s.ui.last_workspace, fs::path("/elsewhere"));  // the caller's record is not changed

  // With no settings file there is no stored folder to keep, so the one in the record is written.
  fs::remove(settings_file());
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(load_settings().ui.last_workspace, fs::path("/elsewhere"));

  // An empty optional clears the stored folder. It does not mean "leave it as it is".
  ASSERT_TRUE(save_last_workspace(std::nullopt));
  EXPECT_EQ(load_settings().ui.last_workspace, std::nullopt);

  // A folder whose name is not UTF-8 is remembered byte for byte, and later
  // saves keep it.
  const fs::path latin1("/home/u/caf\xe9");
  ASSERT_TRUE(save_last_workspace(latin1));
  ASSERT_TRUE(save_settings(load_settings()));
  EXPECT_EQ(load_settings().ui.last_workspace, latin1);

  // With a damaged file: set aside, then the defaults with only the folder.
  write_settings("{oops");
  CaptureStderr();
  ASSERT_TRUE(save_last_workspace(fs::path("/home/u/two")));
  EXPECT_NE(GetCapturedStderr().find("[M-13]"), std::string::npos);
  EXPECT_EQ(test::read_file(backup_file()), "{oops");
  // The whole file is compared with freshly serialized defaults, so nothing of the damaged text
  // may have been carried over.
  AppSettings expected = default_app_settings();
  expected.ui.last_workspace = fs::path("/home/u/two");
  EXPECT_EQ(test::read_file(settings_file()), *serialize_settings(expected));
}

TEST_F(SettingsStore, AFailedRenameChangesNothingAndLeavesNoTemporaryFile) {
  save_profiles({profile("a", "sk-a")});
  const std::string keys_before = test::read_file(key_file());
  AppSettings s = load_settings();
  // A folder in the settings file's place makes the final rename fail.
  fs::remove(settings_file());
  fs::create_directory(settings_file());
  test::write_file(settings_file() / "inside", "x");

  s.ai_models = {profile("b", "sk-b")};
  // The two-file save is called directly. The usual path first sets an unreadable settings file
  // aside, and the rename would then succeed.
  auto r = save_settings_files(s, settings_file(), key_file());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(settings_file().string()), std::string::npos) << r.error().message;
  // The settings file is put in place before the key file is changed, so a failure at that first
  // step leaves the old keys byte for byte.
  EXPECT_EQ(test::read_file(key_file()), keys_before);
  EXPECT_EQ(names_in(settings_file()), std::vector<std::string>{"inside"});
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"api_key.enc", "data_protection.key", "settings.json"}));
}

TEST_F(SettingsStore, TemporaryNamesCarryProcessAndNanoseconds) {
  ManualClock clock(WallTime{} + std::chrono::nanoseconds(1700000000123456789LL));
  set_clock_for_tests(&clock);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temp_path_for(dir() / "settings.json"), dir() / ("settings..tmp." + pid + ".1700000000123456789"));
  EXPECT_EQ(temp_path_for(dir() / "api_key.enc"), dir() / ("api_key..tmp." + pid + ".1700000000123456789"));
  // Five seconds before the epoch would give a negative count. The name must carry 0 instead.
  clock.set_wall(WallTime{} - std::chrono::seconds(5));
  EXPECT_EQ(temp_path_for(dir() / "settings.json"), dir() / ("settings..tmp." + pid + ".0"));
  // The clock is a local object, so the global pointer has to be reset before the test returns.
  // The checks above are EXPECTs, which do not return early and skip this.
  set_clock_for_tests(nullptr);
}

TEST_F(SettingsStore, OldSingleBlockBecomesTheLegacyProfile) {
  // The empty model is filled with the default model name, which also becomes the display name,
  // while the provider stays "kimi" as written.
  write_settings(R"({"ai":{"provider":"kimi","model":"","api_key":"inline","temperature":0.5}})");
  AppSettings s = load_settings();
  ASSERT_EQ(s.ai_models.size(), 1u);
  const AiModelProfile& p = s.ai_models[0];
  EXPECT_EQ(p.id, "legacy-ai");
  EXPECT_EQ(p.display_name, "deepseek-v4-pro");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.settings.model, "deepseek-v4-pro");
  EXPECT_EQ(p.settings.provider, "kimi");
  // 0.5 has an exact float value, so plain equality is reliable here.
  EXPECT_EQ(p.settings.temperature, 0.5f);
  EXPECT_EQ(p.settings.api_key, "inline");
  EXPECT_EQ(s.active_model_id, "legacy-ai");
  // After the migration the old block is back at its defaults, so the settings are not held twice.
  EXPECT_EQ(s.ai, AiSettings{});

  // A key of the old form in the key file wins over the one in the block,
  // in either old form; the next save stores it in the new form.
  for (const auto& [plain, key] : {std::pair<std::string, std::string>{"\"old \\\"key\\\"\"", "old \"key\""},
                                   {"sk-bare", "sk-bare"}}) {
    write_settings(R"({"ai":{"provider":"deepseek","model":"m","api_key":"inline"},"active_model_id":"x"})");
    seal_into_key_file(plain);
    AppSettings migrated = load_settings();
    ASSERT_EQ(migrated.ai_models.size(), 1u);
    EXPECT_EQ(migrated.ai_models[0].settings.api_key, key);
    EXPECT_EQ(migrated.ai_models[0].display_name, "m");
    // The stored active id "x" names no profile, and the migration points it at the new one.
    EXPECT_EQ(migrated.active_model_id, "legacy-ai");
    ASSERT_TRUE(save_settings(migrated));
    EXPECT_EQ(test::read_file(settings_file()).find("\"ai\""), std::string::npos);
    std::string expected;
    // The expected text uses the same escaping as the writer: old "key" becomes {"legacy-ai":"old
    // \"key\""}.
    json::write_string(expected, key);
    EXPECT_EQ(key_plain_text(), "{\"legacy-ai\":" + expected + "}");
    EXPECT_EQ(load_settings().ai_models[0].settings.api_key, key);
    // Without this the cases below would load with a key file left over from the last round.
    fs::remove(key_file());
  }

  // Profiles present: no migration, the block stays in memory only.
  write_settings(R"({"ai":{"provider":"kimi","model":"k"},"ai_models":[{"id":"a","display_name":"","provider":"p","model":"m"}]})");
  AppSettings kept = load_settings();
  EXPECT_EQ(kept.ai_models.size(), 1u);
  EXPECT_EQ(kept.ai.provider, "kimi");
  // Neither profiles nor block: nothing made, the active id stays.
  write_settings(R"({"active_model_id":"x"})");
  AppSettings none = load_settings();
  EXPECT_TRUE(none.ai_models.empty());
  EXPECT_EQ(none.active_model_id, "x");
}

TEST(ApiKeyPlainText, BothFormsAreRead) {
  using Keys = StoredApiKeys;
  // A text counts as a map only if it is one JSON object with string values and nothing but
  // whitespace around it. A number as value or trailing text turns the whole input into a single
  // bare key. For a repeated id the last value wins, and {} gives an empty map while empty text
  // gives an empty string.
  const std::pair<std::string, Keys> cases[] = {
      {R"({"a":"1","b":"2"})", ApiKeyMap{{"a", "1"}, {"b", "2"}}},
      {" \n{\"a\":\"1\",\"a\":\"2\"}\t", ApiKeyMap{{"a", "2"}}},
      {"{}", ApiKeyMap{}},
      {R"("k\"1")", std::string("k\"1")},
      {"sk-bare text", std::string("sk-bare text")},
      {R"({"a":1})", std::string(R"({"a":1})")},
      {R"({"a":"1"} x)", std::string(R"({"a":"1"} x)")},
      {"", std::string()},
  };
  for (const auto& [plain, keys] : cases) EXPECT_EQ(parse_api_key_plain_text(plain), keys) << plain;
  // Control characters, a line break, quotes and an empty value must survive writing and reading.
  // Leaving out empty keys is therefore up to the save and not to this format.
  ApiKeyMap odd{{"b", "x"}, {"a\x01", "line\nbreak \"q\" \\ 中"}, {"Z", ""}};
  EXPECT_EQ(parse_api_key_plain_text(api_key_plain_text(odd)), StoredApiKeys(odd));
  EXPECT_EQ(api_key_plain_text({{"b", "2"}, {"a", "1"}}), R"({"a":"1","b":"2"})");
}

TEST_F(SettingsStore, KeyFileFollowsTheProfilesAfterACleanLoad) {
  save_profiles({profile("a", "sk-a"), profile("b", "sk-b"), profile("c", "sk-c")});
  // A save killed between the two files while "gone" was being deleted: the
  // settings file no longer lists it, the key file still holds its key.
  seal_into_key_file(R"({"a":"sk-a","b":"sk-b","c":"sk-c","gone":"sk-old"})");
  // Deleting a profile deletes its key, and so does the next save for a key
  // no profile of a clean settings file has.
  AppSettings s = load_settings();
  // Removes "c". Together with "gone" that leaves two stored keys without a profile, and one save
  // must drop both.
  s.ai_models.pop_back();
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a","b":"sk-b"})");

  s = load_settings();
  // After a load that read the keys, an empty key means the user cleared it, so the entry goes
  // although the profile stays.
  s.ai_models[0].settings.api_key.clear();
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(key_plain_text(), R"({"b":"sk-b"})");
  s.ai_models.clear();
  ASSERT_TRUE(save_settings(s));
  // With no key left the file itself is removed, and no empty map is sealed.
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SettingsStore, KeysSurviveADamagedOrMissingSettingsFile) {
  save_profiles({profile("a", "sk-a"), profile("b", "sk-b")});
  const std::string before_damage = test::read_file(settings_file());

  write_settings("{damaged");
  CaptureStderr();
  AppSettings s = load_settings();
  // False here means the record does not know the stored keys, so a save may not take their
  // absence as a deletion.
  EXPECT_FALSE(s.api_keys_loaded);
  ASSERT_TRUE(save_settings(s));
  // Opening folders loads and saves again, each time from a file without profiles.
  ASSERT_TRUE(save_last_workspace(fs::path("/one")));
  ASSERT_TRUE(save_last_workspace(fs::path("/two")));
  GetCapturedStderr();
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a","b":"sk-b"})");

  // New keys join the ones the window never saw.
  s.ai_models = {profile("c", "sk-c"), profile("a", "")};
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a","b":"sk-b","c":"sk-c"})");

  // Repairing the file brings the profiles back with their keys.
  write_settings(before_damage);
  AppSettings repaired = load_settings();
  ASSERT_EQ(repaired.ai_models.size(), 2u);
  EXPECT_EQ(repaired.ai_models[0].settings.api_key, "sk-a");
  EXPECT_EQ(repaired.ai_models[1].settings.api_key, "sk-b");

  // The same when the settings file is simply gone.
  fs::remove(settings_file());
  AppSettings fresh = load_settings();
  ASSERT_TRUE(save_settings(fresh));
  ASSERT_TRUE(save_last_workspace(fs::path("/one")));
  ASSERT_TRUE(save_last_workspace(fs::path("/two")));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a","b":"sk-b","c":"sk-c"})");

  // Once the damaged file is gone for good, so are the keys of its profiles.
  fs::remove(backup_file());
  ASSERT_TRUE(save_last_workspace(fs::path("/three")));
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(SettingsStore, AKeyFileSealedUnderAnotherKeyGivesNoKeys) {
  save_profiles({profile("a", "sk-a")});
  // Seal a key map with some other key, as another user or machine would.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(key);
  const std::string plain = R"({"a":"sk-foreign"})";
  // The layout is nonce, then authentication tag, then ciphertext: 24 + 16 + 18 = 58 bytes for
  // this text. crypto_secretbox_easy writes the tag and the ciphertext together, starting right
  // after the nonce.
  std::string foreign(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(foreign.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key);
  test::write_file(key_file(), foreign);

  CaptureStderr();
  AppSettings s = load_settings();
  // A key file that does not open gives no warning. The profile loads with an empty key, and only
  // the flag tells that the keys are unknown.
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_EQ(s.ai_models.size(), 1u);
  EXPECT_EQ(s.ai_models[0].settings.api_key, "");
  EXPECT_FALSE(s.api_keys_loaded);
  // Nothing to store: the file is left as it is.
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(test::read_file(key_file()), foreign);
  // A key to store replaces what this user cannot open anyway.
  s.ai_models[0].settings.api_key = "sk-new";
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-new"})");
}

TEST_F(SettingsStore, KeyFileFailuresAreReported) {
  save_profiles({profile("a", "sk-a")});
  AppSettings s = load_settings();
  s.ai_models[0].settings.api_key = "sk-changed";
  s.ui.theme = "dark";

  // The protection key may not be readable by others; sealing then fails.
  const fs::path protection_key = dir() / platform::os::kDataProtectionKeyFile;
  fs::permissions(protection_key, fs::perms::others_read, fs::perm_options::add);
  auto r = save_settings(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("加密 API 密钥失败")) << r.error().message;
  EXPECT_EQ(load_settings().ui.theme, "dark");  // the settings file was already in place
  fs::permissions(protection_key, fs::perms::others_read, fs::perm_options::remove);
  // A failed save can leave the files at different stages: the new theme is stored, while the key
  // is still sk-a and not sk-changed.
  EXPECT_EQ(key_plain_text(), R"({"a":"sk-a"})");

  // A key file that cannot be read is not replaced when the window never read it.
  fs::remove(key_file());
  // A folder in the key file's place exists but cannot be read as a file.
  fs::create_directory(key_file());
  AppSettings unread = load_settings();
  EXPECT_FALSE(unread.api_keys_loaded);
  unread.ai_models[0].settings.api_key = "sk-x";
  // This differs from a file sealed under another key: that one could be read but not opened, and
  // a new key may replace it. Here the content is unknown, so the save is refused.
  auto refused = save_settings(unread);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("无法读取现有的 API 密钥文件")) << refused.error().message;
  EXPECT_TRUE(fs::is_directory(key_file()));
}

TEST_F(SettingsStore, AFolderThatCannotBeOursHoldsNoSettings) {
  test::write_file(dirs.root() / "not-a-folder", "x");
  {
    // The variable is changed for this block only, so the part after it works in the sandbox's own
    // configuration folder again.
    test::ScopedEnv config("XDG_CONFIG_HOME", (dirs.root() / "not-a-folder").string());
    CaptureStderr();
    EXPECT_EQ(load_settings(), default_app_settings());
    EXPECT_TRUE(GetCapturedStderr().starts_with("警告: 无法创建配置目录 " +
                                                (dirs.root() / "not-a-folder" / "Kelvra").string() + ": "));
    CaptureStderr();
    auto r = save_settings(default_app_settings());
    GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("无法创建配置目录")) << r.error().message;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  write_settings(R"({"ui":{"theme":"planted"}})");
  // Root can still read the folder after this. What must make the load and the save refuse it is
  // the owner, not a lack of access.
  ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
  CaptureStderr();
  EXPECT_EQ(load_settings().ui.theme, "");
  GetCapturedStderr();
  CaptureStderr();
  AppSettings s;
  s.ai_models = {profile("a", "sk-a")};
  EXPECT_FALSE(save_settings(s));
  GetCapturedStderr();
  // The refused save may not have created a key file, a protection key, a backup or a temporary
  // file in the foreign folder.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsStore, ALinkedConfigurationFolderIsFollowedOnlyToAPrivateFolderOfOurs) {
  const fs::path real = dirs.root() / "dotfiles" / "kelvra";
  fs::create_directories(real);
  test::write_file(real / "settings.json", R"({"ui":{"theme":"linked"}})");
  fs::create_directories(dirs.config());
  fs::create_symlink(real, dir());

  // create_directories leaves the mode to the umask, which commonly lets others in, so the folder
  // is made private explicitly before the link is accepted.
  ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
  CaptureStderr();
  AppSettings s = load_settings();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(s.ui.theme, "linked");
  s.ai_models = {profile("a", "sk-a")};
  ASSERT_TRUE(save_settings(s));
  // The save has to write through the link and not put a real folder in its place.
  EXPECT_TRUE(fs::is_symlink(dir()));
  EXPECT_EQ(load_settings().ai_models.at(0).settings.api_key, "sk-a");
  EXPECT_TRUE(fs::exists(real / "api_key.enc"));

  // A folder others may enter, or a link to a file, is refused as before.
  const fs::path file = dirs.root() / "file";
  test::write_file(file, "x");
  // The first two targets differ from 0700 in the group bits or in the bits for others. The plain
  // file has mode 0700, so only its type can be the reason for refusing it.
  const std::tuple<fs::path, unsigned, const char*> refused[] = {
      {real, 0750, "目录权限不是 0700"}, {real, 0705, "目录权限不是 0700"}, {file, 0700, "不是目录"}};
  for (const auto& [target, mode, reason] : refused) {
    // Removing a symbolic link leaves its target alone, so the real folder keeps its files between
    // the rounds.
    fs::remove(dir());
    fs::create_symlink(target, dir());
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    CaptureStderr();
    EXPECT_EQ(load_settings().ui.theme, "") << target << " " << std::oct << mode;
    const auto r = save_settings(s);
    const std::string said = GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_NE(said.find(reason), std::string::npos) << said;
    EXPECT_EQ(test::read_file(real / "settings.json").find("sk-a"), std::string::npos);
  }
  // The link still points at the plain file from the last round, so the profile stored in the real
  // folder must not appear.
  EXPECT_EQ(load_settings().ai_models.size(), 0u);
  ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
}

TEST_F(SettingsStore, TemporaryFilesOfAKilledSaveAreRemovedAtTheNextSave) {
  save_profiles({profile("a", "sk-a")});
  // A process that has ended, and this one, which is alive.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  const std::vector<std::string> stale = {"settings..tmp." + dead + ".1700000000123456789",
                                          "api_key..tmp." + dead + ".0"};
  // Near misses that must stay: a living process, an extra suffix, a missing time part, a single
  // dot, another base name and a different naming scheme.
  const std::vector<std::string> kept = {"settings..tmp." + alive + ".1", "settings..tmp." + dead + ".1.bak",
                                         "settings..tmp." + dead, "settings.tmp." + dead + ".1",
                                         "other..tmp." + dead + ".1", ".kelvra-save-" + dead + "-1.tmp"};
  for (const auto& n : stale) test::write_file(dir() / n, "half");
  for (const auto& n : kept) test::write_file(dir() / n, "other");

  // The cleanup is tied to the save, so a normal change and save follow, and both lists are
  // checked after it.
  AppSettings s = load_settings();
  s.ui.theme = "next";
  ASSERT_TRUE(save_settings(s));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir() / n)) << n;
  for (const auto& n : kept) EXPECT_EQ(test::read_file(dir() / n), "other") << n;
}
