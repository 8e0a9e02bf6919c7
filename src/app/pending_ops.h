#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/render/ime_windows.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;
struct FileTree;

// ---- terminal ----
// The terminal's caret while the terminal has the keyboard focus.
std::optional<TerminalImeCaret> terminal_caret_position(const EditorState& state);

// ---- workspace and file tree ----
// The inline name box's place; none while it is closed or not in view.
std::optional<TreeEditBoxRect> tree_edit_box_rect(const EditorState& state);
// Appends the ids of the shown nodes below `parent` (kNoNode: the root) in display order.
void collect_visible_nodes(const FileTree& tree, std::uint32_t parent, std::vector<std::uint32_t>& out);

// ---- browser ----
void draw_browser_address_bar(EditorState& state, platform::gfx::RenderTarget& target, float x, float y, float width,
                              float height);
// The active browser tab's address box while its address is edited.
std::optional<BrowserAddressEdit> browser_address_edit(const EditorState& state);

// ---- new-tab page ----
// The new-tab page's input while it is active and shown.
std::optional<NewTabInput> new_tab_input(const EditorState& state);

// ---- sandbox evaluation ----
void draw_sandbox_eval_panel(EditorState& state, platform::gfx::RenderTarget& target, float x, float y, float width,
                             float height);

}  // namespace kelvra
