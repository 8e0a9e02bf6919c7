#include "app/window/caret_blink.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/editor_state.h"
#include "app/window/eval_press.h"
#include "app/window/settings_press.h"
#include "app/window_timers.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

constexpr std::uint8_t kCentralKind = 4, kRightKind = 7;
// The damage list holds 16 rectangles: more carets than this are damaged
// as the box around them.
constexpr std::size_t kPlacesApart = 8;

void push_place(EditorState& s, const std::optional<LayoutRect>& r, std::uint8_t kind) {
  if (r) push_dirty_rect(s.dirty_rects, r->x, r->y, r->width, r->height, kind);
}

void push_places(EditorState& s, const std::vector<LayoutRect>& places, std::uint8_t kind) {
  if (places.size() <= kPlacesApart) {
    for (const LayoutRect& r : places) push_place(s, r, kind);
    return;
  }
  float x0 = places.front().x, y0 = places.front().y, x1 = x0, y1 = y0;
  for (const LayoutRect& r : places) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  push_place(s, LayoutRect{x0, y0, x1 - x0, y1 - y0}, kind);
}

bool document_active(const EditorState& s) {
  return s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document;
}

// One blinking field: its phase, whether its caret is drawn now, and what
// its caret covers on screen.
struct Field {
  bool* phase = nullptr;  // none: the field is not there
  bool drawn = false;
  void (*damage)(EditorState&) = nullptr;
};

enum FieldIndex : std::size_t { kEditor = 0, kTreeName, kNewProject, kChat, kSettingsForm, kEval, kFieldCount };

std::array<Field, kFieldCount> fields(EditorState& s) {
  std::array<Field, kFieldCount> f;
  f[kEditor] = {&s.timers.editor_caret_visible, document_active(s),
                [](EditorState& st) { push_places(st, st.frame.blink.editor, kRightKind); }};
  if (s.tree_inline_edit)
    f[kTreeName] = {&s.tree_inline_edit->caret_visible, true,
                    [](EditorState& st) { push_place(st, st.frame.blink.tree_name, kRightKind); }};
  f[kNewProject] = {&s.new_project.caret_shown, s.new_project.open,
                    [](EditorState& st) { push_place(st, st.frame.blink.new_project, kCentralKind); }};
  // The history window's fields are drawn in the chat input's phase.
  f[kChat] = {&s.ai.caret_visible, s.ai.input_focused, [](EditorState& st) {
                push_place(st, st.frame.blink.chat_input, kCentralKind);
                push_places(st, st.frame.blink.history, kCentralKind);
              }};
  // The settings page is drawn whole in every frame.
  f[kSettingsForm] = {&s.settings_pages.caret_visible, settings_form_focused(s),
                      [](EditorState& st) { set_full_repaint(st.dirty_rects); }};
  f[kEval] = {&s.sandbox_eval.caret_visible, eval_config_focused(s), [](EditorState& st) {
                const SandboxEval& e = st.sandbox_eval;
                push_place(st, e.focused_input == 0 ? e.topic_box_rect : e.custom_count_rect, kRightKind);
              }};
  return f;
}

bool toggle(EditorState& s, Field& f) {
  if (!f.phase || !f.drawn) return false;
  *f.phase = !*f.phase;
  f.damage(s);
  return true;
}

// Sets every phase to `shown`, damaging the carets that are drawn and change.
void set_all(EditorState& s, bool shown) {
  for (Field& f : fields(s)) {
    if (!f.phase || *f.phase == shown) continue;
    *f.phase = shown;
    if (f.drawn) f.damage(s);
  }
}

// Shown now, blinking from now.
void restart(EditorState& s, FieldIndex which) {
  Field f = fields(s)[which];
  if (!*f.phase) {
    *f.phase = true;
    if (f.drawn) f.damage(s);
  }
  arm_caret_blink(s);
}

}  // namespace

// The desktop can ask for carets that do not blink: they then stay shown and
// no timer runs for them.
void arm_caret_blink(EditorState& s) {
  if (s.window == win::Hwnd::None || !s.power.window_focused) return;
  if (win::caret_blinks(s.window))
    win::set_timer(s.window, TIMER_CARET_BLINK, kCaretBlinkMs);
  else
    win::kill_timer(s.window, TIMER_CARET_BLINK);
}

bool blink_field_carets(EditorState& s) {
  auto f = fields(s);
  bool any = false;
  for (std::size_t i = kTreeName; i < kFieldCount; ++i) any = toggle(s, f[i]) || any;
  return any;
}

bool blink_editor_caret(EditorState& s) {
  Field f = fields(s)[kEditor];
  return toggle(s, f);
}

void restart_editor_caret(EditorState& s) { restart(s, kEditor); }

void restart_chat_caret(EditorState& s) { restart(s, kChat); }

void hide_carets(EditorState& s) {
  set_all(s, false);
  if (s.window != win::Hwnd::None) win::kill_timer(s.window, TIMER_CARET_BLINK);
}

void show_carets(EditorState& s) {
  set_all(s, true);
  arm_caret_blink(s);
}

}  // namespace kelvra
