#include "settings/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"
#include "settings/api_key_file.h"
#include "settings/file_io.h"
#include "settings/settings_json.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kKeyFile = "api_key.enc";
constexpr const char* kLegacyProfileId = "legacy-ai";
constexpr const char* kLogTarget = "kelvra_settings::store";
// Backups are numbered past this many only by a runaway loop.
constexpr int kMaxBackups = 1000;

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// What the user must be able to find: standard error and the log.
void report(const std::string& line) {
  print_line(line);
  KLOG_WARN(kLogTarget, line);
}

// The system's text of a folder error, without the path it starts with.
std::string reason(const Error& e, const fs::path& dir) {
  const std::string prefix = dir.string() + ": ";
  return e.message.starts_with(prefix) ? e.message.substr(prefix.size()) : e.message;
}

enum class FileState { Missing, Unreadable, Text };

struct SettingsRead {
  FileState state = FileState::Missing;
  std::string text;
  Error error;
};

SettingsRead read_settings_file(const fs::path& path) {
  SettingsRead r;
  auto bytes = read_file_if_exists(path);
  if (!bytes) {
    r.state = FileState::Unreadable;
    r.error = bytes.error();
  } else if (*bytes && !utf8_valid(**bytes)) {
    r.state = FileState::Unreadable;
    r.error = Error(path.string() + ": 不是有效的 UTF-8 文本");
  } else if (*bytes) {
    r.state = FileState::Text;
    r.text = std::move(**bytes);
  }
  return r;
}

// The folder a save writes into must be ours; a folder that cannot be made
// (or was made by someone else) takes nothing.
Result<void> usable_config_dir(const fs::path& dir) {
  if (auto r = platform::os::ensure_private_dir(dir); !r)
    return fail("无法创建配置目录 " + dir.string() + ": " + reason(r.error(), dir), r.error().code);
  return {};
}

Error refuse_to_overwrite(const Error& why) {
  return Error("无法读取现有的 settings.json，为免丢失设置未覆盖它：" + why.message, why.code);
}

struct Loaded {
  AppSettings settings;
  // The settings file could be neither read nor moved aside: saves must not
  // replace it.
  std::optional<Error> unreadable;
};

// Moves a settings file that cannot be used to settings.json.corrupt, or to
// settings.json.corrupt.1, .2, ... when that is taken, so no earlier backup
// is lost; says so on standard error and in the log. False when the file
// could not be moved and is still in its place.
bool set_aside_settings_file(const fs::path& settings_path, const std::string& warning) {
  report(warning);
  const fs::path first = settings_backup_path(settings_path);
  for (int n = 0; n < kMaxBackups; ++n) {
    const fs::path backup = n == 0 ? first : fs::path(first.string() + "." + std::to_string(n));
    auto moved = rename_no_replace(settings_path, backup);
    if (moved) {
      report("[M-13] 已将损坏的配置备份到 " + backup.string());
      return true;
    }
    if (moved.error().code != EEXIST) return false;
  }
  return false;
}

// A damaged or unreadable settings file was moved aside and is still there.
bool settings_file_set_aside(const fs::path& settings_path) {
  const std::string backup = settings_backup_path(settings_path).filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(settings_path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(backup)) return true;
  return false;
}

void merge_keys(AppSettings& s, const ApiKeyMap& keys) {
  for (auto& p : s.ai_models)
    if (auto it = keys.find(p.id); it != keys.end()) p.settings.api_key = it->second;
}

// An old file keeps its one connection in `ai`; when it has no profiles the
// block becomes the profile "legacy-ai" and the active one. Nothing is
// written here: the next save stores the profile and its key.
void migrate_legacy_block(AppSettings& s, std::string_view text, const std::string* old_form_key) {
  if (!s.ai_models.empty()) return;
  auto doc = json::parse(text, {.byte_escapes = true});
  if (!doc || doc->type != json::Type::Object) return;
  const json::Value* ai = doc->find("ai");
  if (!ai || ai->type != json::Type::Object) return;

  AiSettings block = std::exchange(s.ai, AiSettings{});
  if (block.model.empty()) block.model = "deepseek-v4-pro";
  AiModelProfile profile;
  profile.id = kLegacyProfileId;
  profile.display_name = block.model;
  profile.enabled = true;
  if (old_form_key) block.api_key = *old_form_key;
  profile.settings = std::move(block);
  s.ai_models.push_back(std::move(profile));
  s.active_model_id = kLegacyProfileId;
}

Loaded load_settings_from_disk() {
  const fs::path settings_path = config_file_path();
  const fs::path key_path = api_key_file_path();
  Loaded out;
  // A folder that cannot be ours (was not made, or belongs to someone else)
  // holds no configuration of this user.
  if (!platform::os::ensure_private_dir(settings_path.parent_path())) return out;

  SettingsRead file = read_settings_file(settings_path);
  if (file.state == FileState::Missing) return out;
  if (file.state == FileState::Unreadable) {
    if (!set_aside_settings_file(settings_path,
                                 "[M-13] 警告: 无法读取 settings.json，回退到默认设置: " + file.error.message))
      out.unreadable = file.error;
    return out;
  }

  auto parsed = parse_settings(file.text);
  if (!parsed) {
    // A damaged file that could not be moved is replaced by the next save.
    (void)set_aside_settings_file(settings_path,
                                  "[M-13] 警告: settings.json 解析失败，回退到默认设置: " + parsed.error().message);
    return out;
  }
  AppSettings& s = out.settings = std::move(*parsed);

  std::optional<StoredApiKeys> keys = load_api_keys(key_path);
  std::error_code ec;
  const bool key_file_missing = !keys && fs::symlink_status(key_path, ec).type() == fs::file_type::not_found;
  s.api_keys_loaded = keys.has_value() || key_file_missing;

  const std::string* old_form_key = nullptr;
  if (keys) {
    if (const auto* map = std::get_if<ApiKeyMap>(&*keys)) merge_keys(s, *map);
    else old_form_key = &std::get<std::string>(*keys);
  }
  // An old-form key is used only by the migration and dropped otherwise.
  migrate_legacy_block(s, file.text, old_form_key);
  return out;
}

// The profile ids of the settings file a save is about to replace, as a load
// would see them (the old single block counts as "legacy-ai").
std::set<std::string> profile_ids_on_disk(const fs::path& settings_path) {
  std::set<std::string> ids;
  SettingsRead file = read_settings_file(settings_path);
  if (file.state != FileState::Text) return ids;
  auto parsed = parse_settings(file.text);
  if (!parsed) return ids;
  migrate_legacy_block(*parsed, file.text, nullptr);
  for (const auto& p : parsed->ai_models) ids.insert(p.id);
  return ids;
}

}  // namespace

fs::path config_file_path() {
  const fs::path dir = platform::os::product_config_dir();
  if (auto r = platform::os::ensure_private_dir(dir); !r)
    print_line("警告: 无法创建配置目录 " + dir.string() + ": " + reason(r.error(), dir));
  return dir / kSettingsFile;
}

fs::path api_key_file_path() {
  const fs::path dir = platform::os::product_config_dir();
  (void)platform::os::ensure_private_dir(dir);
  return dir / kKeyFile;
}

fs::path settings_backup_path(const fs::path& settings_path) {
  fs::path p = settings_path;
  p.replace_extension("json.corrupt");
  return p;
}

AppSettings load_settings() { return load_settings_from_disk().settings; }

Result<void> save_settings(const AppSettings& settings) {
  const fs::path settings_path = config_file_path();
  const fs::path key_path = api_key_file_path();
  if (auto r = usable_config_dir(settings_path.parent_path()); !r) return r;
  AppSettings copy = settings;
  SettingsRead file = read_settings_file(settings_path);
  if (file.state == FileState::Unreadable &&
      !set_aside_settings_file(settings_path, "[M-13] 警告: 无法读取 settings.json: " + file.error.message))
    return std::unexpected(refuse_to_overwrite(file.error));
  if (file.state == FileState::Text)
    if (auto on_disk = parse_settings(file.text)) copy.ui.last_workspace = std::move(on_disk->ui.last_workspace);
  return save_settings_files(copy, settings_path, key_path);
}

Result<void> save_last_workspace(const std::optional<fs::path>& folder) {
  Loaded loaded = load_settings_from_disk();
  if (loaded.unreadable) return std::unexpected(refuse_to_overwrite(*loaded.unreadable));
  loaded.settings.ui.last_workspace = folder;
  const fs::path dir = platform::os::product_config_dir();
  return save_settings_files(loaded.settings, dir / kSettingsFile, dir / kKeyFile);
}

Result<void> save_settings_files(const AppSettings& settings, const fs::path& settings_path,
                                 const fs::path& key_path) {
  if (auto r = usable_config_dir(settings_path.parent_path()); !r) return r;
  auto text = serialize_settings(settings);
  if (!text) return std::unexpected(text.error());
  remove_stale_temp_files({settings_path, key_path});
  // A profile of the file being replaced that this save no longer has was
  // deleted by the user; its key goes with it. Keys of profiles no settings
  // file lists any more go too (a save killed between the two files leaves
  // them), unless those profiles may still be in a file that was set aside.
  KeyFileMerge merge{.keys_loaded = settings.api_keys_loaded,
                     .keep_unlisted = !settings.api_keys_loaded || settings_file_set_aside(settings_path)};
  for (const std::string& id : profile_ids_on_disk(settings_path))
    if (std::ranges::none_of(settings.ai_models, [&](const AiModelProfile& p) { return p.id == id; }))
      merge.deleted_profiles.insert(id);
  if (auto r = replace_file(settings_path, *text, 0644); !r) return r;
  return store_api_keys(key_path, settings.ai_models, merge);
}

}  // namespace kelvra
