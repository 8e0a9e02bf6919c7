#pragma once
// The built-in browser in the window: browser tabs and their records, the
// address bar's rectangles left by its drawing, the new-tab page's address
// box, the placement of the views over the right panel and the keys and
// presses of the bar and the box.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_tools/agent_round.h"
#include "app/browser/browser.h"
#include "app/render/ime_windows.h"
#include "app/window_layout.h"
#include "base/clock.h"
#include "platform/gfx/types.h"

namespace kelvra {

struct EditorState;

// Left by the address bar's drawing for the mouse and the input method;
// `present` only after a frame that drew the bar.
struct BrowserBarLayout {
  bool present = false;
  platform::gfx::RectF back, forward, reload, box;
  float text_shift = 0;  // how far a long address moved left to keep the caret in the box
};

// The new-tab page's single-line address box.
struct NewTabBox {
  std::string text;
  std::optional<std::string> composition;
  bool focused = false;
  bool caret_visible = true;
  // Left by the drawing; none when the box was not drawn.
  std::optional<platform::gfx::RectF> rect;
  float text_shift = 0;  // as BrowserBarLayout's
};

// A page read or page interaction handed to a browser tab whose answer the
// tick collects: from the tab's slots, or the timeout after 20 s.
struct PendingBrowserProbe {
  std::string label;  // page read: the address in its texts; interaction: empty
  RoundSlot round;    // its place among its reply's results
  SteadyTime started{};
  std::uint64_t browser_id = 0;
  std::string conversation;  // id of the conversation the answer goes back to
  std::uint8_t kind = 0;  // 0 page read, 1 interaction
  // A tab has one result slot: a probe behind an earlier one of the same tab
  // waits, unstarted, until that one is answered; its 20 s start then.
  bool parked = false;
  std::string script;    // interaction: the page script
  std::string navigate;  // page read: the address to load first; empty reads the page as it is
};

struct BrowserWindowState {
  BrowserRegistry registry;
  BrowserBarLayout bar;
  NewTabBox new_tab;
  std::vector<PendingBrowserProbe> pending_probes;
};

// Opens a new browser tab for `url` in the right panel and makes it active.
// True (nothing done) when the browser is unavailable for this window.
bool open_browser_tab(EditorState& state, const std::string& url);
// Closes every browser record no Browser tab names any more.
void prune_browser_instances(EditorState& state);
// The active browser tab's address box while its address is edited.
std::optional<BrowserAddressEdit> browser_address_edit(const EditorState& state);
// The new-tab page's input while it is active and shown.
std::optional<NewTabInput> new_tab_input(const EditorState& state);
// The record of the active tab when it is a browser tab on screen.
BrowserInstance* active_browser_instance(EditorState& state);
const BrowserInstance* active_browser_instance(const EditorState& state);

// Places the active browser tab's view under its address bar, hides the
// others; once per frame.
void layout_browser_views(EditorState& state);

// Keys and characters of the address bar; true when taken.
bool browser_address_char(EditorState& state, char32_t c);
bool browser_address_key(EditorState& state, std::uint32_t vk, bool ctrl);
// Back, forward, reload and the address box under a press (client DIPs).
bool click_browser_toolbar(EditorState& state, float x, float y);

// The new-tab page's box. It loses focus and text as soon as the page is no
// longer active.
bool new_tab_box_char(EditorState& state, char32_t c);
bool new_tab_box_key(EditorState& state, std::uint32_t vk, bool ctrl);
bool new_tab_box_composition(EditorState& state, const std::optional<std::string>& composition);
bool new_tab_box_commit(EditorState& state, const std::string& text);
bool click_new_tab_box(EditorState& state, float x, float y);
// The box loses the focus, its text and its composition.
void clear_new_tab_box(NewTabBox& box);
// The page's box is drawn and may take the keys.
bool new_tab_page_active(const EditorState& state);

// Applies the engine's queued events to this window's records.
void drain_window_browser_events(EditorState& state);

}  // namespace kelvra
