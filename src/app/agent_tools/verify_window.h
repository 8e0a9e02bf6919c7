#pragma once
// VERIFY in the window: the command goes to the terminal's shell as typed
// with its end marker echoed behind it; the tick finds the marker (or gives
// up after the limit, stopping the command's job) and answers in the chat
// and, for the active conversation, to the model.
#include <cstdint>
#include <string_view>

#include "app/agent_tools/probe_executor.h"

namespace kelvra {

// Shows the terminal, starts its shell when needed and queues the command
// line; the step's status is "◉ 验证 `{}`", nothing is answered yet.
ProbeStep start_verification(EditorState& state, std::string_view command, const std::string& conversation);

// The tick's share: finished or timed-out verifications are delivered, a
// timed-out job gets SIGTERM and after 2 s SIGKILL. True when anything
// reached the chat.
bool pump_verifications(EditorState& state);

// A verification waits or a timed-out job is being stopped.
bool verifications_pending(const EditorState& state);

}  // namespace kelvra
