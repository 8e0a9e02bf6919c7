#pragma once
// What the frame keeps between frames: the snapshot it compares against, the
// EndDraw failure streak, the clip it pushed, the tab-strip scroll, the layout
// records the input code hit-tests, the icon geometries and the sidebar's
// conversation summaries.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/document.h"
#include "app/render/editor_rows.h"
#include "app/window_layout.h"
#include "base/clock.h"
#include "base/error.h"
#include "memory/memory_records.h"
#include "render/icons.h"

namespace kelvra {

// The values whose change since the last drawn frame is damage.
struct RenderSnapshot {
  TextPosition caret;
  float scroll_y = 0;
  Selection selection;
  std::uint64_t activity_item = 0;
  bool sidebar_shown = true, activity_bar_shown = true, right_panel_shown = true, bottom_panel_shown = false;
  std::string status_text;
  std::uint64_t active_tab = 0;
  std::uint64_t tab_count = 0;
  bool files_view = false;
  bool modified = false;  // the active document's: its tab shows the unsaved dot
};

struct TabStripScroll {
  float current = 0;
  float target = 0;
};

// One tab of the strip; x before the strip's scroll offset.
struct TabStripRecord {
  std::uint64_t index = 0;
  float x = 0, width = 0;
  float close_x = 0, close_size = 16;
  friend bool operator==(const TabStripRecord&, const TabStripRecord&) = default;
};

struct MenuTitleLayout {
  std::vector<float> widths;
  std::vector<float> positions;  // left x of each title
  bool widths_stale = true;      // set whenever the titles change
};

// The damage clip in force during the frame.
enum class FrameClip : std::uint8_t { None = 0, Rect = 1, Layer = 2 };

// One stored conversation as the sidebar lists it.
struct ConversationSummary {
  std::string id;
  std::string title;
  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

// Where the sidebar's stored conversations come from (the memory store in
// the window; a fake in tests).
class ConversationSource {
 public:
  virtual ~ConversationSource() = default;
  // Up to `limit` conversations of every workspace, most recent first.
  virtual Result<std::vector<Conversation>> recent_conversations(std::size_t limit) = 0;
};

struct WorkspaceConversations {
  std::map<std::string, std::vector<ConversationSummary>> by_workspace;  // workspace id → at most 12
  std::optional<SteadyTime> refreshed_at;  // none before the first refresh and after a folder opens
  std::shared_ptr<ConversationSource> source;  // none: no memory store
};

// A text field's caret as the frame drew it: x, the top of its line and the
// line's height (client DIPs). The input method's windows are placed there.
struct FieldCaret {
  float x = 0, top = 0, height = 0;
  friend bool operator==(const FieldCaret&, const FieldCaret&) = default;
};

// The carets of this frame's fields; cleared before the panels are drawn, so
// a field that is not on screen has none.
struct DrawnCarets {
  std::optional<FieldCaret> terminal;   // the terminal view that sizes the shell
  std::optional<FieldCaret> tree_name;  // the file tree's inline name box
  std::optional<FieldCaret> new_tab;    // the new-tab page's address box
};

// Where the blinking carets were drawn (client DIPs), in the shown phase and
// the hidden alike: a blink repaints these and nothing else. Each is written
// when its field is drawn and kept while the frames leave the field alone.
struct BlinkPlaces {
  std::vector<LayoutRect> editor;  // the text view's carets, an input-method composition at the first
  std::optional<LayoutRect> chat_input;
  std::vector<LayoutRect> history;  // the history window's fields, which blink with the chat input
  std::optional<LayoutRect> tree_name;
  std::optional<LayoutRect> new_project;
};

struct FrameState {
  RenderSnapshot snapshot;
  std::uint8_t end_draw_streak = 0;  // consecutive failed EndDraws, saturating
  FrameClip clip = FrameClip::None;
  TabStripScroll tab_scroll;
  std::vector<TabStripRecord> tab_records;
  MenuTitleLayout menu_titles;
  std::optional<LayoutRect> markdown_button_rect;  // recorded by the Markdown button's drawing
  std::optional<LayoutRect> new_tab_button_rect;   // the tab strip's "+", recorded by its drawing
  DrawnCarets carets;
  BlinkPlaces blink;
  // What the text view shows, and what it will show once this frame ends well.
  std::optional<EditorViewPrint> editor_print, editor_print_next;
  // The text view's pixels that this frame moves before it draws.
  std::optional<SidewaysMove> editor_move;
  IconCache icons;
  WorkspaceConversations conversations;
};

}  // namespace kelvra
