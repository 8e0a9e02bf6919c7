/*
 * Fills the workbench column: background, left border, the tab strip if there are tabs, then one
 * content view chosen by the active tab. An empty tab list counts as a new-tab page, which shows
 * either the files view or the address box and cards. Documents are split further by language, and
 * several other tab kinds are passed to renderer hooks. The cards are placed from the window
 * layout, not from the rectangle given to draw_workbench, so both have to describe the same
 * column.
 */
#include "app/render/workbench.h"

#include <algorithm>
#include <array>

#include "app/editor_state.h"
#include "app/render/browser_bar.h"
#include "app/render/chrome_paint.h"
#include "app/render/editor_view.h"
#include "app/render/image_preview.h"
#include "app/render/markdown_preview.h"
#include "app/render/renderer_hooks.h"
#include "app/render/sidebar_files.h"
#include "app/render/tabs.h"
#include "render/gradient.h"

namespace kelvra {

namespace {

constexpr float kStripHeight = 30;

struct Card {
  std::string_view label;
  std::string_view shortcut;  // empty: none
  IconId icon;
  bool acts = true;  // the review card has nothing behind it yet: no press, no hand
};
constexpr std::array<Card, 5> kCards = {{
    {"打开工作区文件", "Ctrl Alt E", IconId::FolderOpen},
    {"打开内置浏览器", "Ctrl T", IconId::Search},
    {"打开终端", "Ctrl Shift J", IconId::Terminal},
    // Nothing stands behind review yet, so it prints no key that would do
    // something else (Ctrl+Shift+G reaches the go-to-line palette).
    {"打开审阅", "", IconId::Review, false},
    {"更多工具", "", IconId::Settings},
}};

// The index is checked before use; an active index past the end of a non-empty list is not a
// new-tab page.
bool shows_new_tab_page(const EditorState& s) {
  return s.tabs.empty() || (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::NewTab);
}

// Markdown needs the preview flag as well as the language; without it the source goes to the text
// view.
void draw_document(EditorState& s, gfx::RenderTarget& t, LayoutRect content) {
  if (s.document.language == LanguageId::Image)
    draw_image_preview(s, t, content);
  else if (s.document.language == LanguageId::Markdown && s.markdown_preview)
    draw_markdown_preview(s, t, content);
  else
    draw_editor_view(s, t, content);
}

}  // namespace

// The files flag alone is not enough, as it can stay set while a tab of another kind is active.
bool files_view_shown(const EditorState& s) { return s.workbench.files.shown && shows_new_tab_page(s); }

// Example: a 1000 × 800 window with a 400-wide panel, 34 of bars on top, a 24-unit status bar and
// a tab strip. Then px = 600, the cards are 360 wide from 620, ah = 712 and the first card starts
// at 34 + 30 + 172 = 236.
NewTabCards new_tab_cards_geometry(const EditorState& s) {
  const WindowLayout& l = s.layout;
  const float pw = l.right_panel_shown ? l.right_panel_width : 0.0f;
  const float px = l.width - pw;
  const float bars = shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
  const float strip = s.tabs.empty() ? 0.0f : kStripHeight;
  const float ah = std::max(l.height - bars - shown_size(l.status_bar_height, l.status_bar_shown), 0.0f) - strip;
  NewTabCards cards;
  cards.width = std::min(pw - 32, 360.0f);
  cards.left = px + (pw - cards.width) / 2;
  // Centres a 368-unit block in the free height, but stays at least 8 below the strip when the
  // space is too short.
  cards.first_top = bars + strip + std::max((ah - 368) / 2, 8.0f);
  // Check this before using the other fields: a hidden panel makes pw 0 and the width −32.
  cards.drawn = pw >= 80 && ah >= 80;
  return cards;
}

// An index past the last card gives the same empty text as a card without a shortcut.
std::string_view new_tab_card_shortcut(std::size_t card) {
  return card < kCards.size() ? kCards[card].shortcut : std::string_view{};
}

void draw_new_tab_cards(EditorState& s, gfx::RenderTarget& t) {
  build_svg_icon(s.frame.icons);
  const NewTabCards g = new_tab_cards_geometry(s);
  if (!g.drawn) return;
  ChromePainter p{s.render, s.frame.icons, t};
  const float cl = g.left, cr = g.left + g.width;
  for (std::size_t i = 0; i < kCards.size(); ++i) {
    const Card& card = kCards[i];
    const float top = g.first_top + kNewTabCardPitch * static_cast<float>(i);
    const gfx::RoundedRect box{{cl, top, cr, top + kNewTabCardHeight}, 10, 10};
    if (auto fill = get_brush(s.render.brushes, t, {1, 1, 1, 1})) t.fill_rounded_rectangle(box, **fill);
    if (auto line = get_brush(s.render.brushes, t, kChromeLine)) t.draw_rounded_rectangle(box, **line, 1);
    p.fill_rounded({cl + 12, top + 12, cl + 52, top + 52}, 8, kChromePale);
    p.icon(card.icon, cl + 22, top + 22, 20, kChromeAccent);
    // Appends without clearing, so the list must be emptied before a new drawing or old rectangles
    // stay in it. The card's index is stored because a card that does not act is skipped, so list
    // positions and card numbers differ.
    if (card.acts) s.workbench.card_hits.push_back({i, {cl, top, cr - cl, kNewTabCardHeight}});
    // A lone label spans 23 to 41, centred on the icon tile's middle at 32. With a shortcut, the
    // two lines together span 14 to 50, around the same middle.
    const float o = card.shortcut.empty() ? 23 : 14;
    p.text(card.label, 13, 600, TextAlign::Leading, {cl + 64, top + o, cr - 12, top + o + 18}, {0.1f, 0.16f, 0.13f, 1});
    if (!card.shortcut.empty())
      p.text(card.shortcut, 11, 400, TextAlign::Leading, {cl + 64, top + 34, cr - 12, top + 50},
             {0.52f, 0.6f, 0.56f, 1});
  }
}

void draw_workbench(EditorState& s, gfx::RenderTarget& t, LayoutRect r) {
  // The text view and the tree's name box, when drawn, say where their carets stand.
  s.frame.blink.editor.clear();
  s.frame.blink.tree_name.reset();
  // Comes after the carets are cleared, so a column too small to draw leaves no caret from an
  // earlier frame.
  if (r.width < 1 || r.height < 1) return;
  const float bottom = r.y + r.height;
  // Tied to the window, so the column continues the window's gradient.
  fill_linear_gradient(t, {r.x, r.y, r.x + r.width, bottom}, 0,
                       static_cast<float>(std::max<std::uint32_t>(s.display.client_height_dips, 1)), kChromePale,
                       kChromeDeep);
  if (auto border = get_brush(s.render.brushes, t, kChromeLine)) t.fill_rectangle({r.x, r.y, r.x + 1, bottom}, **border);

  LayoutRect content = r;
  // The strip takes its 30 units under the same condition as in new_tab_cards_geometry; changing
  // one alone would shift the cards against the content.
  if (!s.tabs.empty()) {
    draw_tab_strip(s, t, {r.x, r.y, r.width, kStripHeight});
    content = {r.x, r.y + kStripHeight, r.width, r.height - kStripHeight};
  }
  if (content.height <= 1) return;

  RendererHooks& hooks = renderer_hooks();
  const bool known = s.active_tab < s.tabs.size();
  // An active index out of range falls back to the document view, which reads the editor state's
  // own document and needs no tab entry.
  const TabKind kind = known ? s.tabs[s.active_tab].kind : TabKind::Document;
  // Has to precede the switch: with no tabs, kind is Document and the default case would draw the
  // document instead of the new-tab page.
  if (shows_new_tab_page(s)) {
    if (s.workbench.files.shown)
      draw_files_view(s, t, content);
    else {
      draw_new_tab_address_box(s, t);
      draw_new_tab_cards(s, t);
    }
    return;
  }
  switch (kind) {
    case TabKind::Settings:
      break;  // the frame draws the settings frame over the column
    case TabKind::SandboxEval:
      hooks.sandbox_eval_panel(s, t, content);
      break;
    case TabKind::Terminal:
      hooks.bottom_panel(s, t, content);
      break;
    case TabKind::Browser:
      hooks.address_bar(s, t, content);
      break;
    default:
      draw_document(s, t, content);
      break;
  }
}

}  // namespace kelvra
