#pragma once
// What the window's chrome keeps between frames: the title bar's hover and
// button positions, the account menu, the status bar items, the hover fades
// of the activity bar.
#include <vector>

#include "app/render/title_bar.h"
#include "app/status_items.h"

namespace kelvra {

struct ChromeState {
  TitleBarState title;
  AccountMenu account_menu = init_account_menu();
  StatusBar status = default_status_items();
  // One per activity item: 0 no hover .. 1 fully hovered; a missing entry is 0.
  std::vector<float> activity_fades;
};

}  // namespace kelvra
