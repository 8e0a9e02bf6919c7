#pragma once
// Every slot of the window's hook tables (input, later features, chat
// window, renderers) and of the chat panel's services, with whether it is
// filled now. The program relies on each one being filled once the input
// wiring is installed and a window is made, except the few left empty on
// purpose, which say why. A slot added to a table without an entry here
// stops the build, so none can be forgotten.
#include <string_view>
#include <vector>

namespace kelvra {

struct EditorState;

struct WiringSlot {
  std::string_view table;
  std::string_view name;
  bool filled = false;
  std::string_view empty_because;  // empty: the wiring must fill it
};

// The slots as they stand, for the window `state` (its panel's services).
std::vector<WiringSlot> wiring_slots(const EditorState& state);

}  // namespace kelvra
