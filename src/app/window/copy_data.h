#pragma once
// Copied-data requests (WM_COPYDATA): another start of the program hands its
// launch request over, a test driver sends an input script or names an
// automation message. The data word tells which:
//   0  launch request, JSON text (see launch_args.h)
//   1  input-simulation script, one action a line
//   2  automation message, its number as text ("0x8010" or "32784")
// The answer is 1 when the request was taken, 0 when refused.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/agent_tools/input_script.h"
#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

inline constexpr std::uintptr_t COPYDATA_LAUNCH_REQUEST = 0;
inline constexpr std::uintptr_t COPYDATA_INPUT_SCRIPT = 1;
inline constexpr std::uintptr_t COPYDATA_AUTOMATION = 2;

// The dispatcher's answer when it finds the window's state in use (a modal
// prompt of an earlier request is open): the sender delivers the request
// again a little later, so it is never applied inside that handler.
inline constexpr platform::win::LRESULT COPYDATA_STATE_BUSY = 2;
// The answer when the user said No to a script: the sender is told that, not
// that its script was bad.
inline constexpr platform::win::LRESULT COPYDATA_USER_REFUSED = 3;

struct CopyDataServices {
  // Appends the actions the user confirmed to the window's simulated-input
  // queue and arms its step timer; false when input simulation is not
  // available.
  std::function<bool(EditorState&, platform::win::Hwnd, std::vector<InputAction>)> queue_input_actions;
};

CopyDataServices& copy_data_services();
void reset_copy_data_services();

inline constexpr std::string_view kInputScriptErrorPrefix = "模拟输入（repro）脚本错误：";
inline constexpr std::string_view kInputConfirmCaption = "模拟输入确认";
inline constexpr std::string_view kInputScriptRefusedText = "用户取消了本次模拟输入";

// Handles one request for the window whose state the caller holds; the
// record stays the sender's. Returns 1 when applied, 0 when refused (a
// malformed script also sets the status text to the parser's error),
// COPYDATA_USER_REFUSED when the user declined a script. A
// script runs only after the user's Yes in the confirmation box, which is
// modal: the answer waits for it.
platform::win::LRESULT handle_copy_data(EditorState& state, platform::win::Hwnd hwnd,
                                        const platform::win::CopyDataRecord& record);

}  // namespace kelvra
