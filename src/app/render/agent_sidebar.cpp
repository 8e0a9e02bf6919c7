/*
 * Draws the sidebar from top to bottom and, in the same pass, rebuilds the rectangles that presses
 * are matched against. The workspaces are gathered first, the open one in front, and their ids are
 * used to refresh the stored conversations; each workspace then gets a heading followed by its
 * open tabs and stored conversations. Hover values in the records are read here but not changed. A
 * row that would cross the bottom limit is neither drawn nor recorded, so the two stay in step.
 */
#include "app/render/agent_sidebar.h"

#include <algorithm>
#include <cmath>

#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "app/render/workspace_conversations.h"
#include "base/hash.h"
#include "base/text.h"
#include "render/gradient.h"
#include "render/icons.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kActiveTitle{0.05f, 0.38f, 0.27f, 1};
constexpr gfx::ColorF kLight{0.52f, 0.6f, 0.56f, 1};
constexpr gfx::ColorF kDark{0.1f, 0.16f, 0.13f, 1};
constexpr gfx::ColorF kRest{0.36f, 0.44f, 0.4f, 1};

struct WorkspaceEntry {
  std::string name, path, id;
  bool current = false;
};

struct Fonts {
  std::shared_ptr<gfx::TextFormat> button, label, name, title;
};

}  // namespace

// The colour depends on the name alone, through its hash modulo 6, so a workspace keeps its badge
// when the list is reordered, and two names may share one. An empty name takes the last colour
// without hashing.
gfx::ColorF workspace_badge_color(std::string_view name) {
  static constexpr gfx::ColorF kBadges[6] = {{0.36f, 0.56f, 0.96f, 1}, {0.3f, 0.72f, 0.5f, 1},
                                             {0.93f, 0.58f, 0.26f, 1}, {0.88f, 0.4f, 0.4f, 1},
                                             {0.63f, 0.47f, 0.93f, 1}, {0.2f, 0.68f, 0.72f, 1}};
  if (name.empty()) return kBadges[5];
  return kBadges[fnv1a64(name) % 6];
}

void draw_agent_sidebar(EditorState& s, gfx::RenderTarget& t, LayoutRect col) {
  const float x = col.x, y = col.y, X = col.x + col.width, Y = col.y + col.height;
  AgentSidebarRecords& rec = s.agent_sidebar;
  AiPanel& panel = s.ai;
  // Yields null when no brush can be had. The callers then skip that one shape or text, while the
  // layout and the recorded rectangles go on as usual.
  auto brush = [&](gfx::ColorF c) -> const gfx::Brush* {
    auto b = get_brush(s.render.brushes, t, c);
    return b ? b->get() : nullptr;
  };
  auto text = [&](std::string_view str, const std::shared_ptr<gfx::TextFormat>& f, gfx::RectF r, gfx::ColorF c) {
    if (const gfx::Brush* b = brush(c); b && f) t.draw_text(str, *f, r, *b);
  };
  auto round_fill = [&](gfx::RectF r, float radius, gfx::ColorF c) {
    if (const gfx::Brush* b = brush(c)) t.fill_rounded_rectangle({r, radius, radius}, *b);
  };
  fill_linear_gradient(t, {x, y, X, Y}, 0, std::max<float>(1, static_cast<float>(s.display.client_height_dips)),
                       {0.895f, 0.963f, 0.93f, 1}, {0.82f, 0.94f, 0.88f, 1});
  if (const gfx::Brush* b = brush({0.845f, 0.91f, 0.88f, 1})) t.fill_rectangle({X - 1, y, X, Y}, *b);
  build_svg_icon(s.frame.icons);
  Fonts f;
  // A format that can't be made stays null, and the text helper then leaves out the texts that use
  // it.
  if (auto v = get_text_format(s.render.formats, 13, 600, 2, 2)) f.button = *v;
  if (auto v = get_text_format(s.render.formats, 11, 700, 0, 2)) f.label = *v;
  if (auto v = get_text_format(s.render.formats, 12, 600, 0, 2)) f.name = *v;
  if (auto v = get_text_format(s.render.formats, 12, 400, 0, 2)) f.title = *v;

  const float bq = quantize_fade(rec.button_fades.empty() ? 0 : rec.button_fades[0]);
  // At rest this equals the gradient's first colour, so the button hardly stands out; at full
  // hover it reaches (0.845, 0.94, 0.895), the tint of the active row.
  round_fill({x + 8, y + 10, X - 8, y + 44}, 10, {0.895f - 0.05f * bq, 0.963f - 0.023f * bq, 0.93f - 0.035f * bq, 1});
  if (const gfx::Brush* b = brush({0.07f, 0.45f, 0.33f, 1}))
    draw_glyph_icon(s.frame.icons, s.render.brushes, t, IconId::Add, x + 18, y + 20, 14, 14, *b);
  text("新会话", f.button, {x + 22, y + 10, X - 22, y + 44}, kActiveTitle);
  rec.new_button = LayoutRect{x + 8, y + 10, col.width - 16, 34};
  text("工作区", f.label, {x + 10, y + 58, X - 10, y + 80}, kLight);
  // The way into past conversations: the history window.
  if (const gfx::Brush* b = brush(kLight))
    draw_glyph_icon(s.frame.icons, s.render.brushes, t, IconId::History, X - 56, y + 62, 14, 14, *b);
  text("历史", f.label, {X - 38, y + 58, X - 8, y + 80}, kLight);
  // Spans X - 60 to X - 8, so the icon and the label beside it act as one button.
  rec.history_button = LayoutRect{X - 60, y + 58, 52, 22};

  std::vector<WorkspaceEntry> entries;
  const auto& root_hook = chat_window_hooks().workspace_root;
  // Without a hook or a root there is no current entry: the recent projects are still listed, but
  // no open tabs are shown.
  if (auto root = root_hook ? root_hook(s) : std::nullopt) {
    const std::string path = utf8_lossy(root->string());
    // A root such as "/" has no filename, so the heading falls back to a fixed label while the
    // path still identifies the workspace.
    const std::string name = root->filename().empty() ? std::string("未打开工作区") : utf8_lossy(root->filename().string());
    entries.push_back({name, path, workspace_id(path), true});
  }
  // Then the recent projects, the open one not twice.
  for (const RecentProject& r : s.workspace.recent.entries)
    if (entries.empty() || r.path != entries.front().path) entries.push_back({r.name, r.path, workspace_id(r.path), false});
  if (!entries.empty()) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    refresh_workspace_conversations(s.frame.conversations, ids, steady_now());
  }
  // The press lists are rebuilt from here in drawing order. The hover fields are left alone, since
  // the rows below still need them.
  rec.tab_rows.clear();
  rec.close_buttons.clear();
  rec.workspaces.clear();
  rec.stored.clear();

  auto& factory = *s.render.formats.factory;
  const float limit = Y - 8;
  float top = y + 82;
  for (const WorkspaceEntry& e : entries) {
    if (top + 26 > limit) break;
    round_fill({x + 10, top + 5, x + 26, top + 21}, 4, workspace_badge_color(e.name));
    if (const gfx::Brush* b = brush({1, 1, 1, 0.92f}))
      draw_glyph_icon(s.frame.icons, s.render.brushes, t, IconId::Folder, x + 13, top + 8, 10, 10, *b);
    text(fit_text_ellipsis(factory, e.name, 12, 600, col.width - 46), f.name, {x + 34, top, X - 10, top + 26},
         e.current ? kDark : kRest);
    // Only workspaces other than the open one get a press area on their heading.
    if (!e.current) rec.workspaces.push_back({e.path, {x + 8, top, col.width - 16, 26}});
    struct Row {
      // Set for an open tab, as its index in panel.tabs; empty for a stored conversation, which is
      // known by its id.
      std::optional<std::size_t> tab;
      std::string id, title;
    };
    std::vector<Row> rows;
    if (e.current)
      for (std::size_t i = 0; i < panel.tabs.size(); ++i) rows.push_back({i, panel.tabs[i].id, panel.tabs[i].title});
    if (auto it = s.frame.conversations.by_workspace.find(e.id); it != s.frame.conversations.by_workspace.end())
      for (const auto& c : it->second) {
        // A stored conversation that is already open as a tab is skipped, or it would appear twice
        // under the current workspace.
        const bool open = e.current && std::any_of(panel.tabs.begin(), panel.tabs.end(),
                                                   [&](const ConversationTab& tab) { return tab.id == c.id; });
        if (!open) rows.push_back({std::nullopt, c.id, c.title});
      }
    float c = top + 28;
    for (const Row& r : rows) {
      // Stopping here also ends the outer loop: the next heading would start at c + 6 and need 26
      // more, which is past the limit too.
      if (c + 28 > limit) break;
      const bool active = r.tab && *r.tab == panel.active;
      const float right = r.tab ? X - 40 : X - 14;
      if (r.tab) {
        // The fades may be fewer than the tabs, for instance after a tab was added; a missing one
        // counts as no hover.
        const float q = quantize_fade(*r.tab < rec.tab_fades.size() ? rec.tab_fades[*r.tab] : 0);
        if (active) round_fill({x + 8, c, X - 8, c + 28}, 7, {0.845f, 0.94f, 0.895f, 1});
        else if (q > 0) round_fill({x + 8, c, X - 8, c + 28}, 7, {0.845f, 0.94f, 0.895f, q});
      } else if (rec.hovered_stored == rec.stored.size()) {
        // The size of rec.stored before the push is the index this row is about to get, which is
        // what hovered_stored refers to.
        round_fill({x + 8, c, X - 8, c + 28}, 7, {0.845f, 0.94f, 0.895f, 0.55f});
      }
      const std::string title = r.title.empty() ? std::string("未命名对话") : r.title;
      text(fit_text_ellipsis(factory, title, 12, 400, right - (x + 38)), f.title, {x + 38, c, right, c + 28},
           active ? kActiveTitle : r.tab ? s.theme[10] : kRest);
      if (r.tab) {
        const bool light = active || rec.hovered_close == *r.tab;
        text("×", f.title, {X - 28, c + 6, X - 12, c + 22}, light ? kLight : kRest);
        // The row area ends at X - 32 and the close area starts at X - 28, so a press can't fall
        // in both.
        rec.tab_rows.push_back({*r.tab, {x + 8, c, col.width - 40, 28}});
        rec.close_buttons.push_back({*r.tab, {X - 28, c, 24, 28}});
      } else {
        rec.stored.push_back({e.path, r.id, {x + 8, c, col.width - 16, 28}});
      }
      c += 30;
    }
    // With top at 100 and two rows, c goes 128, 158, 188 and the next heading starts at 194;
    // without rows it starts at 134.
    top = (rows.empty() ? top + 28 : c) + 6;
  }
}

}  // namespace kelvra
