#pragma once
// The activity bar's items (one per side view), its selection, the drag of
// its custom-order mode, and the order stored in the settings as key names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

enum class ActivityKind : std::uint8_t { Explorer = 0, Terminal = 1, AiAssistant = 2 };

// "explorer", "terminal", "aiAssistant".
std::string_view activity_kind_key(ActivityKind kind);

struct ActivityItem {
  std::string label;
  bool selected = false;
  ActivityKind kind = ActivityKind::Explorer;
  friend bool operator==(const ActivityItem&, const ActivityItem&) = default;
};

struct ActivityDrag {
  std::uint64_t source = 0;  // the pressed item
  bool dragging = false;     // set once the drag started in custom-order mode
  std::uint64_t drop = 0;    // gap index 0..items: the gap before that item
};

struct ActivityBar {
  std::vector<ActivityItem> items;
  std::uint64_t selected = 0;  // always below items.size()
  std::optional<ActivityDrag> drag;
  bool custom_order_mode = false;
  std::optional<std::uint64_t> hovered;
};

// The bar a window starts with: one "工作区" item of kind 0, not selected.
ActivityBar init_workspace_section();

// Rebuilds the items in a saved order of key names: each item the list names
// comes in that order (unknown and repeated names are dropped), the items it
// does not name follow in their present order. The selection becomes the
// first selected item, or 0.
void build_activity_bar_items(ActivityBar& bar, const std::vector<std::string>& saved);

std::vector<std::string> activity_bar_order_names(const std::vector<ActivityItem>& items);

struct EditorState;
// The first item of `kind` becomes the selected one (none of that kind:
// the items stay); the side panel becomes `kind` and the sidebar shows.
void select_activity_item(EditorState& state, ActivityKind kind);

// Selects the first AI assistant item; nothing when there is none.
void activity_bar_select_ai_assistant(ActivityBar& bar);

// Moves the dragged item into its drop gap, the selection staying on the
// item it was on. Nothing without a started drag or with indices out of range.
void activity_bar_drop_item(ActivityBar& bar);

}  // namespace kelvra
