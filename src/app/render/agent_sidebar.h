#pragma once
// The sidebar column's list of AI conversations by workspace: the
// new-conversation button, the open workspace with its open and stored
// conversations, then other workspaces. What it draws it records for presses.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/window_layout.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct EditorState;

struct SidebarTabHit {
  std::size_t tab = 0;
  LayoutRect rect;
  friend bool operator==(const SidebarTabHit&, const SidebarTabHit&) = default;
};
struct SidebarWorkspaceHit {
  std::string path;
  LayoutRect rect;
  friend bool operator==(const SidebarWorkspaceHit&, const SidebarWorkspaceHit&) = default;
};
struct SidebarStoredHit {
  std::string path;
  std::string conversation_id;
  LayoutRect rect;
  friend bool operator==(const SidebarStoredHit&, const SidebarStoredHit&) = default;
};

struct AgentSidebarRecords {
  std::optional<LayoutRect> new_button;
  std::optional<LayoutRect> history_button;
  std::vector<SidebarTabHit> tab_rows, close_buttons;
  std::vector<SidebarWorkspaceHit> workspaces;
  std::vector<SidebarStoredHit> stored;
  // Hover state the mouse handlers keep: fades of the button and of each
  // tab row, the hovered close button and the hovered stored row.
  std::vector<float> button_fades, tab_fades;
  std::optional<std::size_t> hovered_close, hovered_stored;
  bool button_hovered = false;
  std::optional<std::size_t> hovered_tab;
};

// The badge colour of a workspace name.
platform::gfx::ColorF workspace_badge_color(std::string_view name);

void draw_agent_sidebar(EditorState& state, platform::gfx::RenderTarget& target, LayoutRect column);

}  // namespace kelvra
