#pragma once
// The new-tab page's cards: which one lies under the pointer and what each
// does when pressed (its printed shortcut does the same). The review card
// has nothing behind it yet: the page records no press area for it.
#include <cstddef>
#include <optional>

namespace kelvra {

struct EditorState;

// The card that acts under (x, y) DIPs, as the page last drew its cards;
// none elsewhere.
std::optional<std::size_t> new_tab_card_at(const EditorState& state, float x, float y);
// Card 0 shows the workspace's files on a new-tab page (the folder picker
// without a workspace; run again over the files, it brings the cards back),
// 1 opens a browser tab, 2 the terminal tab, 4 the palette.
void run_new_tab_card(EditorState& state, std::size_t card);
// A press on the page: true when it hit a card that acts.
bool click_new_tab_card(EditorState& state, float x, float y);

}  // namespace kelvra
