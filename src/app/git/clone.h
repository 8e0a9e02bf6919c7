#pragma once
// Cloning a repository with git on a worker thread into a folder the user
// picked, then opening it (after the trust question) as the workspace.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline constexpr std::string_view kGitDownloadPage = "https://git-scm.com/download/linux";

struct CloneResult {
  std::filesystem::path target;
  std::optional<std::string> error;
};

// Every "scheme://user:secret@" in `text` shown as "scheme://***@".
std::string mask_url_userinfo(std::string_view text);
// The refusal text for an address git must not be given; none when it may go.
std::optional<std::string> clone_address_refusal(std::string_view address);

// The dialog's confirm: an address is needed, one clone at a time, and a
// target folder from the picker.
void confirm_clone_dialog(EditorState& s);
void open_clone_dialog(EditorState& s);
void start_git_clone(EditorState& s, std::string address, std::filesystem::path target);
// Runs the clone and returns what the window is told (no posting).
CloneResult run_clone(const std::string& address, const std::filesystem::path& target);
void clone_worker(std::string address, std::filesystem::path target, platform::win::Hwnd window);
void on_clone_finished(EditorState& s, CloneResult& result);

}  // namespace kelvra
