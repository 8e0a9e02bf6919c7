#pragma once
// The rectangles a part of the window records while it is drawn, for the
// presses, keys and hovers that come after. They belong to the drawing that
// made them: the frame forgets a part's rectangles right before it draws the
// part again, and when the part is not shown at all; a part that a partial
// frame leaves alone keeps them, as it keeps its pixels. So a rectangle
// exists only while what drew it is on screen, whatever the part draws
// inside (the new-tab page's box gives way to the files view, a dialog
// closes).
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ai_panel/ai_panel.h"
#include "app/window_layout.h"

namespace kelvra {

struct EditorState;

enum class PressPart : std::uint8_t {
  AgentSidebar,
  Chat,
  Workbench,  // tab strip, new-tab page, files view, browser bar, sandbox panel
  MarkdownButton,
  Settings,
  CloneDialog,
  NewProjectDialog,
  AccountMenu,
  ContextMenus,
  HistoryWindow,
};
inline constexpr std::uint8_t kPressPartCount = 10;

void forget_press_areas(EditorState& state, PressPart part);

struct RecordedPressArea {
  PressPart part;
  std::string_view name;
  LayoutRect rect;
  friend bool operator==(const RecordedPressArea&, const RecordedPressArea&) = default;
};

// Areas recorded under a clip take presses only where they show: each is
// cut to `visible`, and one that does not show at all is dropped (the rows
// of a scrolled form below its footer, or past the window's edge).
void clip_press_area(std::optional<LayoutRect>& area, const LayoutRect& visible);
void clip_press_areas(std::vector<HitRect>& areas, const LayoutRect& visible);
template <class T>
  requires requires(T& t) { { t.rect } -> std::same_as<LayoutRect&>; }
void clip_press_areas(std::vector<T>& areas, const LayoutRect& visible) {
  std::erase_if(areas, [&](T& a) {
    std::optional<LayoutRect> r = a.rect;
    clip_press_area(r, visible);
    if (r) a.rect = *r;
    return !r;
  });
}

// Every rectangle the parts hold now, part by part in the order above.
std::vector<RecordedPressArea> recorded_press_areas(const EditorState& state);

// Every kind of area a part can record, drawn now or not: the names a
// press's taker goes by.
struct PressAreaKind {
  PressPart part;
  std::string_view name;
};
std::vector<PressAreaKind> press_area_kinds(const EditorState& state);

}  // namespace kelvra
