#pragma once
// Automation messages: an outside test driver asks a window for a screenshot
// of itself, a click, an AI message or an AI model configuration. The
// requests arrive as copied-data requests of kind 2 (the text names the
// message); their inputs are files the driver writes into the automation
// folder, $XDG_CACHE_HOME/Kelvra, which must be ours with mode 0700.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/window/app_messages.h"
#include "base/error.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline bool is_automation_message(platform::win::UINT msg) {
  return msg >= WM_APP_SELF_SCREENSHOT && msg <= WM_APP_SCRIPTED_MODEL_CONFIG;
}

// The fields of model_config.json; an absent key or one that is not a string is empty.
struct ModelConfigInput {
  std::string api_key;
  std::string provider;
  std::string base_url;
  std::string model;  // "deepseek-chat" when the file leaves it empty
  std::string display_name;
};

// What the messages need of the AI panel and the settings page; an error
// text is shown in the status bar.
struct AutomationServices {
  // Puts the text into the AI input and sends it as a chat message.
  std::function<Result<void>(EditorState&, std::string_view message)> submit_ai_message;
  // Fills the model form from defaults and the given fields, opens it, and
  // runs its save action (which tests the connection before saving).
  std::function<Result<void>(EditorState&, const ModelConfigInput&)> save_model_config;
};

AutomationServices& automation_services();
void reset_automation_services();

inline constexpr std::size_t kAutomationFileLimit = 64 * 1024;
inline constexpr std::size_t kAutomationMessageLimit = 1024 * 1024;  // msg.txt

std::filesystem::path automation_dir();
std::filesystem::path click_cmd_path();
// Where the window's own screenshot goes: the automation folder's "shots".
std::filesystem::path self_screenshot_path();

// An input file of the automation folder, read whole: the folder must be a
// directory of ours with no access for others, the file (opened without
// following a link) a regular file of ours with mode 0600 or stricter, and
// at most `limit` bytes. The error says which rule failed (for the log).
Result<std::string> read_automation_file(std::string_view name, std::size_t limit = kAutomationFileLimit);

// Writes a file of the automation folder atomically with mode 0600 (the
// folder passing the same check as for reading).
Result<void> write_automation_file(std::string_view name, std::string_view bytes);

// The status text becomes `text`, which is also written to click_result.txt
// (a failed write is only logged).
void write_click_result(EditorState& state, std::string_view text);

// Handles WM_APP_SELF_SCREENSHOT .. WM_APP_SCRIPTED_MODEL_CONFIG; returns 0.
platform::win::LRESULT handle_automation_message(EditorState& state, platform::win::Hwnd hwnd,
                                                 platform::win::UINT msg, platform::win::WPARAM wparam,
                                                 platform::win::LPARAM lparam);

}  // namespace kelvra
