#pragma once
// What the mouse handlers keep between messages: the pending press, the
// panel-border and scrollbar drags, the tab drag, the image pan, the text
// drag candidate and the two delayed tooltips. The tab strip's hover is the
// strip's own (workbench state).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace kelvra {

// One flag per border a press can grab; cleared on button release.
struct PanelDrag {
  bool right_edge = false;
  bool bottom_edge = false;
  bool sidebar_edge = false;
  bool left_corner = false;   // sidebar and bottom panel
  bool right_corner = false;  // right panel and bottom panel
  bool sidebar_edge_hover = false;  // for the drawing of the edge
  bool any() const { return right_edge || bottom_edge || sidebar_edge || left_corner || right_corner; }
};

// Axis and hover: 0 vertical, 1 horizontal, 2 none.
struct ScrollbarDrag {
  std::uint8_t axis = 2;
  float grab = 0;  // pointer minus thumb start at the press
  std::uint8_t hover = 2;
};

struct TabDrag {
  bool candidate = false;
  std::int32_t press_x = 0, press_y = 0;
  std::optional<std::uint64_t> pressed;
  bool dragging = false;
  std::optional<std::uint64_t> drop;  // slot 0..tab count
};

// The image view's middle-button pan gesture; the zoom and pan it changes
// are the image preview's.
struct ImagePan {
  bool panning = false;
  float press_x = 0, press_y = 0;
  float offset_at_press_x = 0, offset_at_press_y = 0;
};

// The title-bar and activity-bar tooltip.
struct HoverTooltip {
  std::optional<std::string> pending_key;
  std::string pending_text;
  std::int32_t anchor_x = 0, anchor_y = 0;
  std::optional<SteadyTime> stamp;
  bool timing = false;
  std::optional<std::string> shown;
  float shown_x = 0, shown_y = 0;
};

// The hovered file-tree row's full path, shown after a rest.
struct TreePathTooltip {
  std::optional<std::pair<float, float>> last;
  std::optional<std::string> shown;
  float shown_x = 0, shown_y = 0;
};

struct MouseState {
  bool button_down = false;
  bool press_pending = false;
  std::optional<std::pair<float, float>> press_point;
  PanelDrag panels;
  ScrollbarDrag scrollbar;
  TabDrag tab_drag;
  ImagePan image_pan;
  HoverTooltip tooltip;
  TreePathTooltip tree_tooltip;
  // A press on the text: moves with the button held start a selection.
  bool text_drag_candidate = false;
  float text_press_x = 0, text_press_y = 0;
  std::optional<SteadyTime> last_tree_paint;  // the tree drag's paint throttle
  // The recorded press area whose handler took the last left press, by the
  // name the press-area table gives it; empty when no such handler took it.
  std::string_view press_taker;
};

}  // namespace kelvra
