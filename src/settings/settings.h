#pragma once
// The persisted settings of the editor (settings.json) and the rules that
// pick the AI model in effect.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "settings/ai_settings.h"

namespace kelvra {

struct AiOpenTabsSnapshot {
  std::vector<std::string> conversation_ids;  // open conversations with a user message, in tab order
  std::uint64_t active = 0;                   // position of the active tab in conversation_ids

  bool operator==(const AiOpenTabsSnapshot&) const = default;
};

struct UiSettings {
  std::string theme;
  std::uint32_t font_size = 0;
  bool sidebar_visible = false;
  std::vector<std::string> activity_bar_order;
  std::vector<std::string> menu_bar_order;
  std::optional<std::int32_t> window_x;
  std::optional<std::int32_t> window_y;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  bool window_maximized = false;
  std::optional<std::filesystem::path> last_workspace;
  bool show_taskbar_when_maximized = true;
  // Keyed by workspace_id() of the workspace path.
  std::unordered_map<std::string, AiOpenTabsSnapshot> ai_open_tabs;

  bool operator==(const UiSettings&) const = default;
};

enum class SshAuthType : std::uint8_t { Password = 0, Key = 1, Agent = 2, Fallback = 3 };

struct SshServerConfig {
  std::string name;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  SshAuthType auth_type = SshAuthType::Agent;
  std::string key_path;

  bool operator==(const SshServerConfig&) const = default;
};

struct RemoteSettings {
  std::vector<SshServerConfig> ssh_servers;

  bool operator==(const RemoteSettings&) const = default;
};

struct AutoSaveSettings {
  bool enabled = true;
  std::uint32_t debounce_ms = 1000;
  bool focus_loss_save = true;
  std::uint32_t periodic_save_ms = 30000;
  std::uint64_t large_file_threshold = 2097152;
  std::uint32_t large_file_debounce_ms = 5000;

  bool operator==(const AutoSaveSettings&) const = default;
};

enum class UpdatePolicy : std::uint8_t { auto_install = 0, notify_only = 1, disabled = 2 };

struct UpdateSettings {
  UpdatePolicy policy = UpdatePolicy::auto_install;
  std::uint32_t suppress_days = 0;
  std::uint64_t last_check_ts = 0;       // seconds since 1970; 0: never checked
  std::uint64_t last_suppressed_ts = 0;

  bool operator==(const UpdateSettings&) const = default;
};

struct AgentSettings {
  bool input_enabled = true;

  bool operator==(const AgentSettings&) const = default;
};

struct MemorySettings {
  bool global_enabled = true;
  bool project_enabled = true;

  bool operator==(const MemorySettings&) const = default;
};

struct AppSettings {
  AiSettings ai = default_legacy_ai_settings();  // legacy block: read, never written
  UiSettings ui;
  RemoteSettings remote;
  AutoSaveSettings auto_save;
  std::vector<AiModelProfile> ai_models;
  std::optional<std::string> active_model_id;
  UpdateSettings update;
  AgentSettings agent;
  MemorySettings memory;

  // Not stored. True only when loading read the key file (or found none), so
  // a profile with an empty key has none; a save then drops its entry.
  // Otherwise a save keeps the key-file entries of profiles it holds no key
  // for. Entries of ids that are no profile here go when the keys were
  // loaded, unless a damaged settings file was set aside (api_key_file.h).
  bool api_keys_loaded = false;

  bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();

// A copy of the AI settings in effect: the enabled profile named by
// active_model_id, else the first enabled profile, else the legacy block.
AiSettings active_ai_settings(const AppSettings& settings);
// The name of the model in effect for the AI panel, "未配置模型" when none.
std::string active_model_label(const AppSettings& settings);

}  // namespace kelvra
