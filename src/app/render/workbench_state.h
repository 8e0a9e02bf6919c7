#pragma once
// What the workbench column keeps in the window state: the inputs the mouse
// handlers leave for the tab strip, the rectangle its drawing records for
// the handlers, the files-view flag, the image preview's zoom, pan and
// bitmap, and the Markdown preview's parsed blocks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/render/markdown_blocks.h"
#include "app/window_layout.h"
#include "platform/gfx/image_decode.h"
#include "platform/gfx/render_target.h"

namespace kelvra {

struct TabStripState {
  std::vector<float> hover_fades;  // per tab, 0..1; missing counts as 0
  std::optional<std::uint64_t> hovered;  // written by the mouse handlers
  bool plus_hovered = false;
  // Recorded by the drawing: present exactly when the "+" was drawn.
  std::optional<platform::gfx::RectF> plus_rect;
};

// The files view shows the workspace tree; its selection, hover, drag and
// visible rows live with the tree in the workspace state.
struct FilesViewState {
  bool shown = false;  // the new-tab page and a window without tabs show the files view
};

struct ImagePreviewState {
  float zoom = 1.0f;  // the wheel, Ctrl+= and the commands change it
  float pan_x = 0, pan_y = 0;  // the middle-button pan moves it
  std::shared_ptr<platform::gfx::Bitmap> bitmap;
  std::weak_ptr<const platform::gfx::DecodedImage> bitmap_image;  // what the bitmap was made from
  std::weak_ptr<const platform::gfx::DecodedImage> failure_logged;  // a failure is logged once per image
};

// A new-tab card that acts, where the page last drew it.
struct NewTabCardHit {
  std::size_t card = 0;
  LayoutRect rect;
};

struct WorkbenchState {
  TabStripState tabs;
  std::vector<NewTabCardHit> card_hits;
  FilesViewState files;
  ImagePreviewState image;
  MarkdownParseCache markdown;
};

}  // namespace kelvra
