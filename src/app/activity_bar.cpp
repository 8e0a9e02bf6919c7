/*
 * Keeps the activity bar's item order and its selection in step. The selection is stored twice, as
 * bar.selected and as a flag on the item, so code that moves or selects items has to update both.
 * Orders travel as key names: activity_bar_order_names writes them and build_activity_bar_items
 * reads them back.
 */
#include "app/activity_bar.h"

#include <algorithm>

#include "app/editor_state.h"

namespace kelvra {

// These strings are what a saved order is matched against, so changing one makes old saved orders
// lose that item's place. The final return serves values outside the enumerators.
std::string_view activity_kind_key(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Explorer: return "explorer";
    case ActivityKind::Terminal: return "terminal";
    case ActivityKind::AiAssistant: return "aiAssistant";
  }
  return "explorer";
}

ActivityBar init_workspace_section() {
  ActivityBar bar;
  bar.items.push_back({"工作区", false, ActivityKind::Explorer});
  return bar;
}

// Matched items move out of `rest`, so a repeated name does not find the same item again, and
// whatever remains is appended. With items explorer, terminal, aiAssistant and saved {"terminal",
// "x", "terminal"}, the result is terminal, explorer, aiAssistant.
void build_activity_bar_items(ActivityBar& bar, const std::vector<std::string>& saved) {
  std::vector<ActivityItem> rest = std::move(bar.items);
  std::vector<ActivityItem> items;
  for (const std::string& key : saved) {
    auto it = std::find_if(rest.begin(), rest.end(), [&](const ActivityItem& i) { return activity_kind_key(i.kind) == key; });
    if (it == rest.end()) continue;  // unknown, repeated, or a kind the bar does not hold
    items.push_back(std::move(*it));
    rest.erase(it);
  }
  for (ActivityItem& item : rest) items.push_back(std::move(item));
  bar.items = std::move(items);
  // The old index means nothing after reordering, so it is found again from the flags, which moved
  // with their items.
  bar.selected = 0;
  for (std::size_t i = 0; i < bar.items.size(); ++i)
    if (bar.items[i].selected) {
      bar.selected = i;
      break;
    }
}

std::vector<std::string> activity_bar_order_names(const std::vector<ActivityItem>& items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const ActivityItem& item : items) names.emplace_back(activity_kind_key(item.kind));
  return names;
}

void activity_bar_select_ai_assistant(ActivityBar& bar) {
  auto it = std::find_if(bar.items.begin(), bar.items.end(),
                         [](const ActivityItem& i) { return i.kind == ActivityKind::AiAssistant; });
  if (it == bar.items.end()) return;
  // The old flag is cleared before the new one is set; in the other order, selecting the item
  // already selected would leave it unflagged.
  if (bar.selected < bar.items.size()) bar.items[bar.selected].selected = false;
  bar.selected = static_cast<std::uint64_t>(it - bar.items.begin());
  it->selected = true;
}

void activity_bar_drop_item(ActivityBar& bar) {
  if (!bar.drag || !bar.drag->dragging) return;
  const std::uint64_t n = bar.items.size();
  const std::uint64_t s = bar.drag->source;
  const std::uint64_t d = bar.drag->drop;
  if (s >= n || d > n || d == s) return;
  ActivityItem moved = std::move(bar.items[s]);
  bar.items.erase(bar.items.begin() + static_cast<std::ptrdiff_t>(s));
  // The gap is counted with the item still in place, so removing it shifts later gaps down by one.
  // In A B C D, moving 0 to gap 3 gives p = 2 and B C A D; moving 3 to gap 1 gives p = 1 and A D B
  // C.
  const std::uint64_t p = std::min(s < d ? d - 1 : d, n - 1);
  bar.items.insert(bar.items.begin() + static_cast<std::ptrdiff_t>(p), std::move(moved));
  std::uint64_t& sel = bar.selected;
  // Items between source and gap shift by one, and the index follows them. With B selected (1),
  // the move 0 to 3 lowers it to 0, and the move 3 to 1 raises it to 2.
  if (s == sel)
    sel = p;
  else if (s < sel && sel < d)
    --sel;
  else if (d <= sel && sel < s)
    ++sel;
}

void select_activity_item(EditorState& s, ActivityKind kind) {
  ActivityBar& bar = s.activity_bar;
  for (std::uint64_t i = 0; i < bar.items.size(); ++i) {
    if (bar.items[i].kind != kind) continue;
    if (bar.selected < bar.items.size()) bar.items[bar.selected].selected = false;
    bar.selected = i;
    bar.items[i].selected = true;
    break;
  }
  // The cast needs SidePanel to number its values as ActivityKind does. It runs even when the bar
  // holds no item of this kind.
  s.side_panel = static_cast<SidePanel>(kind);
  s.layout.sidebar_shown = true;
}

}  // namespace kelvra
