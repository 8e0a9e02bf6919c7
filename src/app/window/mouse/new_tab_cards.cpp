#include "app/window/mouse/new_tab_cards.h"

#include <string>
#include <utility>

#include "app/browser/browser.h"
#include "app/browser/browser_tabs.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/workbench.h"
#include "app/window/app_messages.h"
#include "app/window/input_hooks.h"
#include "app/window/keyboard/ctrl_shortcuts.h"
#include "app/window/keyboard/key_support.h"
#include "app/window/later_hooks.h"
#include "app/window/mouse/content_actions.h"
#include "app/window/mouse/regions.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {
// The files are shown on a new-tab page: the one open, or a new one.
void show_new_tab_page(EditorState& s) {
  if (new_tab_page_active(s)) return;
  for (std::size_t i = 0; i < s.tabs.size(); ++i)
    if (s.tabs[i].kind == TabKind::NewTab) {
      activate_tab(s, i);
      return;
    }
  open_new_tab_page(s);
}

}  // namespace

std::optional<std::size_t> new_tab_card_at(const EditorState& s, float x, float y) {
  if (!new_tab_page_active(s) || s.workbench.files.shown) return std::nullopt;  // the tree is shown instead
  for (const NewTabCardHit& hit : s.workbench.card_hits)
    if (in_rect(hit.rect, x, y)) return hit.card;
  return std::nullopt;
}

void run_new_tab_card(EditorState& s, std::size_t card) {
  switch (card) {
    case 0:
      // Without a workspace there are no files to show: pick a folder (the
      // picker runs once the handler has given the state back).
      if (!s.workspace.root) {
        if (s.window != win::Hwnd::None) win::post_message(s.window, WM_APP_OPEN_FOLDER_DIALOG, 0, 0);
      } else if (files_view_shown(s)) {
        s.workbench.files.shown = false;  // the same key leads back to the cards
      } else {
        show_new_tab_page(s);
        open_explorer(s);
      }
      break;
    case 1:
      if (open_browser_tab(s, "about:blank")) {
        BrowserRegistry& registry = s.browser.registry;
        s.status_text = browser_unavailable_text(registry);
        // The status line cuts a long reason short: the first time, a box
        // says it whole.
        if (!registry.env_error.empty() && !std::exchange(registry.env_error_told, true))
          show_error_box(s.window, "内置浏览器", s.status_text);
      }
      break;
    case 2: open_terminal_tab(s); break;
    case 4:
      if (input_hooks().open_palette) input_hooks().open_palette(s, "");
      else later_slot_skipped("open_palette");
      break;
    default: return;
  }
  invalidate_window(s);
}

bool click_new_tab_card(EditorState& s, float x, float y) {
  const auto card = new_tab_card_at(s, x, y);
  if (!card) return false;
  s.mouse.press_taker = "new-tab card";
  run_new_tab_card(s, *card);
  return true;
}

}  // namespace kelvra
