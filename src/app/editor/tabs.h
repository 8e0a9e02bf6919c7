#pragma once
// The tab list: adding, activating, reordering, closing and reopening tabs,
// the singleton pages (settings, terminal, evaluation), the Markdown preview
// toggle and the rectangles of the tab strip and the tab page.
//
// The window holds exactly one live document, `EditorState::document`. A
// document tab that is not active keeps its whole state in its record; the
// active document tab's record holds a placeholder. Switching exchanges the
// two, so a document is never copied.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/window_layout.h"

namespace kelvra {

struct EditorState;
struct DocumentState;
struct TabRecord;

inline constexpr float kTabStripHeight = 30;

// The title the strip shows for a tab: the file name ("未命名" without a
// path), "设置", "欢迎", "沙盒评测", "终端", "浏览器", "新标签页".
std::string tab_title(const EditorState& state, std::uint64_t index);

// ---------------------------------------------------------------- adding and switching
void push_tab(EditorState& state, TabRecord record);
void activate_tab(EditorState& state, std::uint64_t index);
void new_empty_tab(EditorState& state);
void move_tab(EditorState& state, std::uint64_t from, std::uint64_t to);
void remove_auto_new_tab(EditorState& state);
// Puts the automatic new-tab page into an empty strip (opening a folder).
void add_auto_new_tab(EditorState& state);
// The index of the first document tab showing `path` (same file by device
// and inode, else the same normal absolute path); none when no tab does.
// The active document counts at the active index.
std::optional<std::uint64_t> find_document_tab(const EditorState& state, const std::filesystem::path& path);

// ---------------------------------------------------------------- closing
// Each question is asked at most once per document and close.
bool close_active_tab_with_prompt(EditorState& state);
void close_tab_at(EditorState& state, std::uint64_t index);
void close_active_tab(EditorState& state);
void close_all_tabs(EditorState& state);
void close_other_tabs(EditorState& state, std::uint64_t index);
void close_tabs_to_right(EditorState& state, std::uint64_t index);
void reopen_closed_tab(EditorState& state);
// Before the window or its workspace goes: asks about every modified
// document in tab order. One with a file is offered a save first; declined,
// or for an untitled one, the discard question follows. True when all may be
// dropped; a No to the discard question or a failed save stops at once and
// the answer is false ("已取消关闭", "保存失败，已取消关闭"), every text kept.
// `caption` titles the questions.
bool confirm_drop_all_documents(EditorState& state, const char* caption = "关闭标签页");

// ---------------------------------------------------------------- special tabs
void open_settings_tab(EditorState& state);
void open_terminal_tab(EditorState& state);
void open_sandbox_eval_tab(EditorState& state);
void close_settings_tab(EditorState& state);
void toggle_markdown_preview(EditorState& state);
// Keys go to the terminal or stop going there: clears the flag and turns the
// input method back on when the terminal loses the keys.
void leave_terminal_input(EditorState& state);

// ---------------------------------------------------------------- geometry
LayoutRect tab_strip_rect(const EditorState& state);
LayoutRect tab_page_rect(const EditorState& state, const WindowLayout& layout);
LayoutRect right_panel_rect(const EditorState& state, const WindowLayout& layout);

// The image view goes back to zoom 1 and no pan; the cached bitmap is dropped.
void reset_image_view(EditorState& state);

}  // namespace kelvra
