#pragma once
// Small helpers the mouse handlers share: the pointer in DIPs, calling a slot
// of the input hook table, painting at once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <functional>
#include <optional>
#include <utility>

#include "app/window/later_hooks.h"
#include "app/window_layout.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;
enum class TabKind : std::uint8_t;

struct PointDips {
  float x = 0, y = 0;
};

// The signed client coordinates of lParam divided by the window's scale.
PointDips pointer_dips(const EditorState& s, platform::win::LPARAM lparam);
float dpi_scale_of(const EditorState& s);
// The active tab's kind (Document without tabs).
TabKind active_kind(const EditorState& s);

// A slot's answer, or `fallback` when nobody filled it.
template <class R, class... P, class... A>
R call_slot(const std::function<R(P...)>& f, const char* name, R fallback, A&&... args) {
  if (!f) {
    later_slot_skipped(name);
    return fallback;
  }
  return f(std::forward<A>(args)...);
}
template <class... P, class... A>
void run_slot(const std::function<void(P...)>& f, const char* name, A&&... args) {
  if (!f) {
    later_slot_skipped(name);
    return;
  }
  f(std::forward<A>(args)...);
}

// Draws the frame now with the state the handler holds (the window's own
// paint would find the state borrowed).
void paint_now(EditorState& s);

// Saturating conversion of a DIP coordinate to a 32-bit integer, NaN as 0.
std::int32_t saturate_i32(float v);

// Owned UTF-8 text of a path, invalid sequences replaced.
std::string path_text_lossy(const std::filesystem::path& p);
// The name of a document without a path.
std::string untitled_name();

// The whole window needs a frame: full repaint and invalidate.
void repaint_all(EditorState& s);
void invalidate(const EditorState& s);

}  // namespace kelvra
