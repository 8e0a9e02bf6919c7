#pragma once
// Opening files into tabs: by kind (image preview, text, placeholder for an
// unsupported format) on the window's thread, or from a file link through a
// background read that posts its result back. Also the window's two modal
// boxes and the terminal's hold on the input method.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/editor/document.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// The WM_APP+14 record: the path asked for and the file's text, or the error
// that kept it from being read. The receiver frees it.
struct ReadFileResult {
  std::filesystem::path path;
  std::string text;
  std::string error;  // empty: read
  bool utf8 = true;   // false: the bytes are not UTF-8 text (text left empty)
  std::optional<DiskBaseline> baseline;  // the file as it was just before the read
};

// How a file opens.
enum class FileRoad : std::uint8_t { Image, Text, Unsupported };

// The extension as written in the file name (after the last dot, not a
// leading one); empty when there is none.
std::string file_extension(const std::filesystem::path& path);
// By extension, and for an unknown or missing one by the first 8192 bytes.
FileRoad classify_file(const std::filesystem::path& path);

// Opens the file in a tab; a document tab already showing it is activated
// instead. False when nothing shows the file (the error is in the status
// line and an error box).
bool open_file_by_kind(EditorState& state, const std::filesystem::path& path);
// "打开文件失败: {error}" in the status line and an error box.
void report_open_failure(EditorState& state, const std::string& error);
// Puts an opened document in front: into the active document when that is
// an untitled, unmodified, empty one, else into a new tab.
void place_opened_document(EditorState& state, DocumentState document);
// A path typed or clicked in the chat panel, relative to the workspace.
void open_path(EditorState& state, std::string_view text);
// Reads the file and posts the result to the window (thread body).
void read_file_worker(std::filesystem::path path, platform::win::Hwnd window);

void set_terminal_input_mode(platform::win::Hwnd window, bool on);
void show_error_box(platform::win::Hwnd window, const std::string& caption, const std::string& message);
// Modal Yes/No question; true for Yes.
bool confirm_yes_no(platform::win::Hwnd window, const std::string& caption, const std::string& text);
void show_info_box(platform::win::Hwnd window, const std::string& caption, const std::string& message);

// Where the two boxes go; tests put recorders here.
struct DialogHooks {
  std::function<void(platform::win::Hwnd, const std::string& caption, const std::string& message)> error_box;
  std::function<bool(platform::win::Hwnd, const std::string& caption, const std::string& text)> yes_no;
  std::function<void(platform::win::Hwnd, const std::string& caption, const std::string& message)> info_box;
};
DialogHooks& dialog_hooks();
void reset_dialog_hooks();

// Same file: device and inode when both exist, else equal lexically normal
// absolute paths.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kelvra
