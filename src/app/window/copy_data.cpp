/*
 * Answers data records that another program sends to the window, choosing by the record's data
 * word. A launch request is parsed and applied, an input script is parsed, shown to the user and
 * queued, and an automation record names a message number to handle. The return value is the
 * sender's answer: 1 for accepted, COPYDATA_USER_REFUSED when the user said no, and 0 otherwise.
 * Scripts are queued through a service slot that can be replaced and reset.
 */
#include "app/window/copy_data.h"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "app/editor/agent_exec.h"
#include "app/editor/files.h"
#include "app/input_sim/input_sim_window.h"
#include "app/editor_state.h"
#include "app/launch_apply.h"
#include "app/window/automation.h"
#include "app/service_slots.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

CopyDataServices default_copy_data_services() {
  CopyDataServices s;
  s.queue_input_actions = [](EditorState& state, win::Hwnd, std::vector<InputAction> actions) {
    queue_input_actions(state, std::move(actions));
    return true;
  };
  return s;
}


// The record's text up to its first NUL; none when that is not UTF-8.
std::optional<std::string_view> record_text(const win::CopyDataRecord& record) {
  std::string_view text = record.bytes;
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (!utf8_valid(text)) return std::nullopt;
  return text;
}

// Reads decimal or 0x-prefixed hexadecimal, so "273" and "0x111" give the same number.
std::optional<win::UINT> message_number(std::string_view text) {
  text = trim_white_space(text);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // from_chars does not accept the prefix itself, even in base 16.
    text.remove_prefix(2);
    base = 16;
  }
  win::UINT value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be the number: "12a" stops early, "0x" leaves nothing to read, and a value
  // too large for the type sets an error. Each gives none.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

win::LRESULT input_script(EditorState& s, win::Hwnd hwnd, std::string_view text) {
  // The script is parsed as a whole before anything else happens, so one with an error never
  // reaches the question or the queue.
  auto actions = parse_input_script(text);
  if (!actions) {
    s.status_text = std::string(kInputScriptErrorPrefix) + actions.error().message;
    push_repaint_request(s.repaint_requests, {RepaintKind::StatusBar});
    win::invalidate_rect(hwnd);
    return 0;
  }
  // Input reaches the whole desktop: the user sees what a script would do
  // and says yes first, as for the agent's scripts.
  if (!actions->empty()) {
    // The list is made from the same parsed actions that are queued below, so what the user agrees
    // to is what is queued.
    const std::string list = describe_input_actions(*actions);
    const bool yes = confirm_yes_no(
        hwnd, std::string(kInputConfirmCaption),
        fmt::format("另一个程序请求模拟执行以下用户输入（共 {} 个动作），确认后将在系统层面注入：\n\n{}",
                    actions->size(), list));
    if (!yes) {
      s.status_text = std::string(kInputScriptRefusedText);
      push_repaint_request(s.repaint_requests, {RepaintKind::StatusBar});
      win::invalidate_rect(hwnd);
      return COPYDATA_USER_REFUSED;
    }
  }
  const bool queued = copy_data_services().queue_input_actions(s, hwnd, std::move(*actions));
  win::invalidate_rect(hwnd);
  return queued ? 1 : 0;
}

}  // namespace

// Hands out a reference to the slots, so a caller can replace a service in place and the reset can
// assign the defaults over it.
CopyDataServices& copy_data_services() { return service_slots<CopyDataServices, default_copy_data_services>(); }
void reset_copy_data_services() { copy_data_services() = default_copy_data_services(); }

win::LRESULT handle_copy_data(EditorState& s, win::Hwnd hwnd, const win::CopyDataRecord& record) {
  switch (record.data_word) {
    case COPYDATA_LAUNCH_REQUEST: {
      const auto request = parse_launch_request(record);
      if (!request) return 0;
      apply_launch_args(s, *request);
      win::invalidate_rect(hwnd);
      return 1;
    }
    case COPYDATA_INPUT_SCRIPT: {
      const auto text = record_text(record);
      if (!text || text->empty()) return 0;
      return input_script(s, hwnd, *text);
    }
    case COPYDATA_AUTOMATION: {
      const auto text = record_text(record);
      const auto msg = text ? message_number(*text) : std::nullopt;
      // The number comes from the sender, so anything that is_automation_message does not
      // recognise is answered with 0 and not passed on.
      if (!msg || !is_automation_message(*msg)) return 0;
      handle_automation_message(s, hwnd, *msg, 0, 0);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace kelvra
