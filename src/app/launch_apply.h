#pragma once
// Applying a launch request to a window: folders open as the workspace after
// the trust question, files open in tabs, and the caret goes to the requested
// line and column of the file opened last.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/launch_args.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// What applying a request needs of the workspace and the tabs. Until those
// are wired in, each slot only logs at debug level (the trust question then
// answers no, and no file opens).
struct LaunchServices {
  // May the folder become the workspace? May ask the user (a modal prompt).
  std::function<bool(platform::win::Hwnd owner, const std::filesystem::path& folder)> confirm_workspace_trust;
  // Opens the folder as the window's workspace.
  std::function<void(EditorState&, const std::filesystem::path& folder)> open_folder;
  // Opens the file in a new tab and makes that tab active; false when it
  // could not (the slot reports why).
  std::function<bool(EditorState&, const std::filesystem::path& file)> open_file_by_kind;
};

// The process's slots; later parts of the program replace them.
LaunchServices& launch_services();
// Puts the logging defaults back (tests).
void reset_launch_services();

inline constexpr std::string_view kUntrustedWorkspaceStatus = "已取消打开不受信任的工作区";
// A requested path holding a NUL byte is refused; the status goes on with the
// path, its controls written out.
inline constexpr std::string_view kNulPathStatus = "路径中含有空字符，已拒绝打开";

// The launch request of a copied-data record: data word 0 and UTF-8 JSON text
// (cut at the first NUL). None for anything else; nothing is logged.
std::optional<LaunchArgs> parse_launch_request(const platform::win::CopyDataRecord& record);

// Opens the request's folders and files in order and applies its goto to the
// file opened last; then asks for a full repaint. The caller holds the state
// for the whole call and invalidates the window afterwards.
void apply_launch_args(EditorState& state, const LaunchArgs& request);

// The byte offset after the first `column` - 1 characters of `line` (column 0
// acts as 1), or the line's length when it is shorter.
std::uint64_t byte_offset_of_column(std::string_view line, std::uint64_t column);

}  // namespace kelvra
