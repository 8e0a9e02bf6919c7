// The program's wiring, checked whole: once the input wiring is installed and
// a window is made the way the program makes one, every slot of the hook
// tables and of the chat panel's services is filled, except those left
// empty on purpose, which stay empty and say why.
#include <gtest/gtest.h>

#include "app/window/wiring_slots.h"
#include "input_wiring_fixture.h"

namespace kelvra::test {
namespace {

using WiringSlots = WiringTest;

TEST_F(WiringSlots, EverySlotTheProgramReliesOnIsFilled) {
  const std::vector<WiringSlot> slots = wiring_slots(s());
  ASSERT_GT(slots.size(), 150u);
  std::vector<std::string> on_purpose;
  for (const WiringSlot& slot : slots) {
    const std::string name = std::string(slot.table) + "." + std::string(slot.name);
    if (slot.empty_because.empty()) {
      EXPECT_TRUE(slot.filled) << name << " is empty after the wiring";
    } else {
      on_purpose.push_back(name);
      EXPECT_FALSE(slot.filled) << name << " is filled now: take it off the list of empty slots";
    }
  }
  // The chat panel keeps no focus of its own besides its input box and its
  // history search; the panel's services fall back to the panel's own work.
  EXPECT_EQ(on_purpose, (std::vector<std::string>{
                            "InputHooks.ai_panel_focused", "PanelServices.spawn_chat",
                            "PanelServices.push_assistant_message", "PanelServices.activate_conversation",
                            "PanelServices.recall_playbook", "PanelServices.route_custom_answer",
                            "PanelServices.stop_reasoning_timer"}));
}

}  // namespace
}  // namespace kelvra::test
