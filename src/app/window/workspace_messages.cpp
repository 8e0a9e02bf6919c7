/*
 * Takes over the heap records that the workspace's posted messages carry as raw pointers and hands
 * each to its handler, with the window repainted afterwards.
 */
#include "app/window/workspace_messages.h"

#include <memory>

#include "app/editor/pickers.h"
#include "app/editor/saving.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/git/clone.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "app/window/app_messages.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

std::optional<win::LRESULT> workspace_message(EditorState* s, win::Hwnd hwnd, win::UINT msg, win::WPARAM wparam,
                                              win::LPARAM lparam) {
  switch (msg) {
    case WM_APP_FOLDER_LISTING: {
      // Owned before anything is checked, so the record is freed on each path, also when there is
      // no state to receive it.
      std::unique_ptr<DirListingBatch> batch(reinterpret_cast<DirListingBatch*>(lparam));
      if (s && batch) on_folder_listing(*s, *batch);
      win::invalidate_rect(hwnd);
      return 0;
    }
    case WM_APP_TREE_LISTING: {
      std::unique_ptr<DirChildrenListing> listing(reinterpret_cast<DirChildrenListing*>(lparam));
      if (s && listing) on_tree_listing(*s, *listing);
      win::invalidate_rect(hwnd);
      return 0;
    }
    case WM_APP_GIT_CLONE_DONE: {
      // The clone's record travels in wparam, unlike the two listings, which use lparam; the
      // sender must match.
      std::unique_ptr<CloneResult> result(reinterpret_cast<CloneResult*>(wparam));
      if (s && result) on_clone_finished(*s, *result);
      win::invalidate_rect(hwnd);
      return 0;
    }
    default:
      // No value tells the caller that the message is still unhandled, which a result of 0 would
      // not.
      return std::nullopt;
  }
}

}  // namespace kelvra
