#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

#include <fmt/format.h>

namespace kelvra {

std::optional<BrowserAddressEdit> browser_address_edit(const EditorState&) {
  later_slot_skipped("browser_address_edit");
  return std::nullopt;
}

namespace {
// Without the built-in browser: no tab can open and no page is shown.
constexpr std::string_view kBrowserMissing =
    "当前系统缺少 WebView2 运行库，内置浏览器不可用（安装 Microsoft Edge 或 WebView2 Runtime 后可用）";
constexpr std::string_view kNoPageToRead = "当前没有已打开的网页，请先用 KELVRA_OPEN 打开页面再读取。";
constexpr std::string_view kNoPageToAct = "当前没有已打开的网页，请先用 KELVRA_OPEN 打开页面再交互。";
}  // namespace

ProbeStep open_probe(EditorState&, std::string_view) {
  later_slot_skipped("open_probe");
  return {fmt::format("✕ 打开浏览器失败：{}", kBrowserMissing), fmt::format("[浏览器不可用] {}", kBrowserMissing)};
}

ProbeStep read_page_probe(EditorState&, std::string_view argument, std::uint64_t) {
  later_slot_skipped("read_page_probe");
  const std::string_view why = argument.empty() ? kNoPageToRead : kBrowserMissing;
  return {fmt::format("✕ 读取网页失败：{}", why), fmt::format("[网页读取失败] {}：{}", argument, why)};
}

ProbeStep browser_act_probe(EditorState&, std::string_view, std::uint64_t) {
  later_slot_skipped("browser_act_probe");
  return {fmt::format("✕ 浏览器交互失败：{}", kNoPageToAct), fmt::format("[浏览器交互失败] {}", kNoPageToAct)};
}

std::size_t pending_browser_probe_count(const EditorState&) {
  later_slot_skipped("pending_browser_probe_count");
  return 0;
}

bool hold_browser_probe_results(EditorState&, std::size_t, std::string) {
  later_slot_skipped("hold_browser_probe_results");
  return false;
}

std::optional<NewTabInput> new_tab_input(const EditorState&) {
  later_slot_skipped("new_tab_input");
  return std::nullopt;
}

void reset_ai_panel_for_no_workspace(EditorState&) { later_slot_skipped("reset_ai_panel_for_no_workspace"); }
void clear_workspace_root(EditorState&) { later_slot_skipped("clear_workspace_root"); }

void prune_browser_instances(EditorState&) { later_slot_skipped("prune_browser_instances"); }
void run_workspace_secret_scan(EditorState&) { later_slot_skipped("run_workspace_secret_scan"); }
void send_diagnostics_fix_request(EditorState&) { later_slot_skipped("send_diagnostics_fix_request"); }
void note_missing_file_in_chat(EditorState&, std::string_view) { later_slot_skipped("note_missing_file_in_chat"); }
void refill_settings_form(EditorState&) { later_slot_skipped("refill_settings_form"); }

bool click_ai_message_actions(platform::win::Hwnd, EditorState&, float, float, float, float, float) {
  later_slot_skipped("click_ai_message_actions");
  return false;
}

bool click_ai_input_toolbar(platform::win::Hwnd, EditorState&, float, float) {
  later_slot_skipped("click_ai_input_toolbar");
  return false;
}

}  // namespace kelvra
