/*
 * Routes pointer and keyboard input on the settings tab to the page it shows. A press is offered
 * to the open dropdown's items, the dropdown heads, the navigation, the page's own controls and at
 * last the text fields; the first that takes it ends the search. Layout rectangles held in the
 * page state decide each hit. A slider press raises a drag flag that stays up until the drags are
 * ended, and the focused field decides whether typing belongs to the form.
 */
#include "app/window/settings_press.h"

#include "app/editor_state.h"
#include "app/power.h"
#include "app/settings_pages/update_page.h"
#include "app/settings_pages/ai_form.h"
#include "app/settings_pages/connection_test.h"
#include "app/settings_pages/general_pages.h"
#include "app/settings_pages/memory_page.h"
#include "app/settings_pages/models_page.h"
#include "app/window/caret_blink.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window_timers.h"
#include "base/text.h"
#include "app/editor/clipboard.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

bool settings_tab_active(const EditorState& s) {
  // The bounds check comes first, so an empty tab list or an index past its end counts as another
  // tab.
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Settings;
}

bool form_shown(const SettingsPages& p) {
  // The Models tab shows the same form as the Ai tab while a model is being edited.
  return p.active == SettingsTab::Ai || (p.active == SettingsTab::Models && p.editing_model);
}

// A control without a rectangle can't be hit.
bool hits(const std::optional<LayoutRect>& r, float x, float y) { return r && in_rect(*r, x, y); }

void drop_focus(SettingsPages& p) { p.form.focused_field = kNoFocusedField; }

// Step 11 of the form and the general pages: a field takes the focus, a miss drops it.
void press_fields(EditorState& s, float x, float y) {
  SettingsPages& p = s.settings_pages;
  const std::uint64_t id = hit_test_labelled_rects(x, y, p.field_regions);
  // 255 is the hit test's answer for a miss; other ids are stored as one byte.
  if (id != 255) {
    s.mouse.press_taker = "settings field";
    p.form.focused_field = static_cast<std::uint8_t>(id);
    // The caret shows at once instead of waiting for the next blink.
    p.caret_visible = true;
    arm_caret_blink(s);
    return;
  }
  s.mouse.press_taker = "settings page";
  p.form.focused_field = kNoFocusedField;
  p.caret_visible = false;
  p.open_dropdown = kNoDropdown;
}

// The form holds slider values as text, so the value under the pointer is formatted before it is
// stored. A miss changes nothing, which lets the caller try the sliders one after another.
bool press_slider(SettingsPages& p, Slider which, float x, float y) {
  auto v = hit_slider(p, which, x, y);
  if (!v) return false;
  std::string text = format_slider_value(which, *v);
  switch (which) {
    case Slider::Temperature: p.form.temperature = std::move(text); break;
    case Slider::TopP: p.form.top_p = std::move(text); break;
    case Slider::FrequencyPenalty: p.form.frequency_penalty = std::move(text); break;
    case Slider::PresencePenalty: p.form.presence_penalty = std::move(text); break;
  }
  // The flag outlives the press; end_settings_drags lowers it.
  slider_dragging(p, which) = true;
  drop_focus(p);
  return true;
}

// The caller passes the form field to fill, so effort and format chips share this code. Pressing
// the chip already chosen still counts as a hit.
bool press_chip(SettingsPages& p, const std::vector<ChipRect>& chips, std::string& value, float x, float y) {
  for (const ChipRect& c : chips)
    if (in_rect(c.rect, x, y)) {
      value = c.value;
      drop_focus(p);
      return true;
    }
  return false;
}

// The form's controls in their order; true when one acted.
bool press_ai_form(EditorState& s, float x, float y) {
  SettingsPages& p = s.settings_pages;
  SettingsPageState& f = p.form;
  // A view, not a copy: the names assigned through it must be string literals or otherwise outlive
  // the press.
  std::string_view& taker = s.mouse.press_taker;
  if (hits(p.api_key_toggle_rect, x, y)) {
    taker = "settings api key toggle";
    // Focus stays where it is, unlike with the other controls here, so typing can go on after the
    // key is shown or hidden.
    p.show_api_key = !p.show_api_key;
    return true;
  }
  if (hits(p.thinking_toggle_rect, x, y)) {
    taker = "settings thinking toggle";
    // Not a plain negation: 1 becomes 0, and anything else becomes 1.
    f.thinking_enabled = f.thinking_enabled == 1 ? 0 : 1;
    drop_focus(p);
    return true;
  }
  if (hits(p.multimodal_toggle_rect, x, y)) {
    taker = "settings multimodal toggle";
    f.multimodal_enabled = !f.multimodal_enabled;
    drop_focus(p);
    return true;
  }
  // The comma expression names the taker only after a hit, then returns true.
  if (press_chip(p, p.effort_chip_regions, f.reasoning_effort, x, y)) return (taker = "settings effort chip", true);
  if (press_slider(p, Slider::Temperature, x, y)) return (taker = "settings temperature", true);
  if (press_slider(p, Slider::TopP, x, y)) return (taker = "settings top p", true);
  if (hits(p.dev_params_header_rect, x, y)) {
    taker = "settings dev params";
    f.dev_params_expanded = !f.dev_params_expanded;
    drop_focus(p);
    return true;
  }
  if (press_chip(p, p.format_chip_regions, f.response_format, x, y)) return (taker = "settings format chip", true);
  if (press_slider(p, Slider::FrequencyPenalty, x, y)) return (taker = "settings frequency penalty", true);
  if (press_slider(p, Slider::PresencePenalty, x, y)) return (taker = "settings presence penalty", true);
  switch (hit_test_labelled_rects(x, y, p.button_regions)) {
    case kSaveButton: save_ai_form_clicked(p); break;
    case kTestButton: test_connection_clicked(p); break;
    case kBackToModelsButton: leave_model_editor(s); break;
    // A miss here leaves the press to press_fields, which may still find a text field.
    default: return false;
  }
  taker = "settings button";
  drop_focus(p);
  watch_connection_test(s);
  return true;
}

void choose_page(EditorState& s, SettingsTab tab) {
  SettingsPages& p = s.settings_pages;
  // Scroll offset and pending confirmations belong to the page being left. Pressing the current
  // tab again keeps them, but still drops the focus and closes the model editor.
  if (tab != p.active) {
    p.form_scroll = 0;
    p.pending_clear.reset();
    p.pending_delete.reset();
    if (tab == SettingsTab::Memory) p.memory_reload = true;
  }
  p.active = tab;
  drop_focus(p);
  p.caret_visible = false;
  if (p.editing_model) leave_model_editor(s);
}

}  // namespace

bool click_settings_page(EditorState& s, win::Hwnd, float x, float y, LayoutRect page) {
  if (!settings_tab_active(s)) return false;
  SettingsPages& p = s.settings_pages;
  // The frame draws the page across the window; its last rectangle is what the user sees.
  if (!in_rect(p.page_rect.value_or(page), x, y)) return false;

  // Items of an open list come before everything else, so an item drawn over another control gets
  // the press.
  if (p.open_dropdown != kNoDropdown) {
    for (const DropdownItemRect& item : p.dropdown_item_regions) {
      // Item rectangles are matched to the open dropdown by id; those of another list are passed
      // over.
      if (item.dropdown != p.open_dropdown || !in_rect(item.rect, x, y)) continue;
      s.mouse.press_taker = "settings dropdown item";
      if (item.dropdown == kModelDropdown) select_model_by_index(p, item.index);
      else select_provider_by_index(p, item.index);
      p.open_dropdown = kNoDropdown;
      repaint_all(s);
      return true;
    }
  }
  if (const std::uint64_t id = hit_test_labelled_rects(x, y, p.dropdown_regions); id != 255) {
    s.mouse.press_taker = "settings dropdown";
    // Pressing the head of the open list closes it; pressing another head switches to that list in
    // one press.
    if (p.open_dropdown == id) {
      p.open_dropdown = kNoDropdown;
    } else {
      p.open_dropdown = static_cast<std::uint8_t>(id);
      if (id == kModelDropdown) fetch_model_list(p);
      if (p.fetch_running) wake_tick(s);  // the tick polls the list
    }
    drop_focus(p);
    repaint_all(s);
    return true;
  }
  // A press elsewhere closes the list and still acts on what it hit, so no second press is needed.
  p.open_dropdown = kNoDropdown;

  if (const std::uint64_t id = hit_test_labelled_rects(x, y, p.nav_regions); id != 255) {
    s.mouse.press_taker = "settings nav";
    // Navigation labels must carry the numeric values of SettingsTab.
    choose_page(s, static_cast<SettingsTab>(id));
    repaint_all(s);
    return true;
  }

  bool acted = false;
  switch (p.active) {
    case SettingsTab::Appearance:
      if (hits(p.taskbar_toggle_rect, x, y)) {
        s.mouse.press_taker = "settings taskbar toggle";
        toggle_taskbar_setting(s);
        acted = true;
      }
      break;
    case SettingsTab::Models:
      // The editor and the card list share this tab, and only one of them receives the press.
      acted = p.editing_model ? press_ai_form(s, x, y) : press_models_page(s, x, y);
      break;
    case SettingsTab::Ai: acted = press_ai_form(s, x, y); break;
    case SettingsTab::Memory:
      s.mouse.press_taker = "settings page";  // its rows and buttons name themselves
      // A miss with nothing armed needs no frame.
      if (press_memory_page(s, x, y)) repaint_all(s);
      // Returns ahead of the shared ending, so a press on this page never reaches press_fields and
      // repaints only on request.
      return true;
    case SettingsTab::Update:
      // A miss is passed on as 255, so the update page must tell that value from its buttons.
      acted = press_update_page_button(s, hit_test_labelled_rects(x, y, p.button_regions));
      if (acted) s.mouse.press_taker = "settings button";
      break;
    case SettingsTab::General: break;
  }
  // The fallback for pages without controls of their own too, such as General. It names the taker
  // even on a miss, as a press inside the page is always consumed.
  if (!acted) press_fields(s, x, y);
  repaint_all(s);
  return true;
}

bool hover_settings_page(EditorState& s, float x, float y, bool left_down) {
  if (!settings_tab_active(s)) return false;
  SettingsPages& p = s.settings_pages;
  // Without a drawn rectangle the pointer counts as outside; there is no fallback as in
  // click_settings_page. Being outside yields empty hits, which clears an old highlight.
  const bool inside = p.page_rect && in_rect(*p.page_rect, x, y);
  bool changed = false;
  if (p.active == SettingsTab::Memory) {
    auto action = inside ? hit_test_memory_page(x, y, p) : std::nullopt;
    if (action != p.hovered_memory_action) {
      p.hovered_memory_action = std::move(action);
      changed = true;
    }
  } else if (p.active == SettingsTab::Models && !p.editing_model) {
    std::optional<std::string> card = inside ? hit_test_model_cards(x, y, p.card_regions) : std::nullopt;
    std::optional<CardButtonHit> button = inside ? hit_test_model_card_buttons(x, y, p) : std::nullopt;
    const ModelCardButton kind = button ? button->kind : ModelCardButton::None;
    std::optional<std::string> button_card;
    // The Add button belongs to no card, so its id stays empty.
    if (button && button->kind != ModelCardButton::Add) button_card = button->profile_id;
    // All three are compared because moving between the same button on two cards leaves the kind
    // unchanged.
    if (card != p.hovered_card || kind != p.hovered_button || button_card != p.hovered_button_card) {
      p.hovered_card = std::move(card);
      p.hovered_button = kind;
      p.hovered_button_card = std::move(button_card);
      changed = true;
    }
  } else if (form_shown(p)) {
    // Called even when the pointer is outside the page, with the button state, so the form sees
    // moves that leave it.
    changed = hover_ai_form(p, x, y, left_down);
  }
  if (changed) invalidate(s);
  return changed;
}

// Clears all four flags without asking which slider was held, so it may be called when none was.
void end_settings_drags(EditorState& s) {
  SettingsPages& p = s.settings_pages;
  p.dragging_temperature = p.dragging_top_p = p.dragging_frequency_penalty = p.dragging_presence_penalty = false;
}

bool scroll_settings_page(EditorState& s, float delta) {
  if (!settings_tab_active(s)) return false;
  SettingsPages& p = s.settings_pages;
  // The inner max keeps the bounds in order, which std::clamp requires: a maximum of -40 gives the
  // range 0 to 0. With a maximum of 100, an offset of 90 plus 30 stops at 100.
  p.form_scroll = std::clamp(p.form_scroll + delta, 0.0f, std::max(p.form_max_scroll, 0.0f));
  invalidate(s);
  return true;
}

bool settings_form_focused(const EditorState& s) {
  return settings_tab_active(s) && form_shown(s.settings_pages) &&
         s.settings_pages.form.focused_field != kNoFocusedField;
}

void settings_form_char(EditorState& s, char32_t c) {
  // Backspace, Tab and Enter also arrive as characters below 0x20; dropping them keeps control
  // codes out of the text. Key presses go through settings_form_key_down.
  if (c < 0x20 || c == 0x7F) return;
  std::string text;
  append_utf8(text, c);
  settings_form_insert_text(s.settings_pages, text);
  invalidate(s);
}

bool settings_form_key_down(EditorState& s, std::uint32_t vk, bool ctrl, bool shift) {
  SettingsPages& p = s.settings_pages;
  // Paste is taken before the general key handling. An unreadable clipboard inserts nothing, but
  // the key is still consumed.
  if (ctrl && vk == 'V') {
    if (auto text = read_clipboard_text()) settings_form_insert_text(p, *text);
    invalidate(s);
    return true;
  }
  // A focused field keeps every key: Ctrl+S and the other shortcuts do nothing
  // while the user is typing into the form.
  if (settings_form_key(p, vk, shift)) invalidate(s);
  return true;
}

}  // namespace kelvra
