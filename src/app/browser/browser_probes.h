#pragma once
// The agent's three browser probes. OPEN shows a page in a new browser tab
// and answers at once. READPAGE and BROWSER_ACT hand their work to a tab and
// leave a pending probe that the tick completes (browser_results).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_tools/probe_executor.h"
#include "app/browser/browser_tabs.h"
#include "base/error.h"

namespace kelvra {

struct EditorState;

// What a probe gives the executor: its status line, an optional result
// block for the model, and whether the reply must wait for the tick.
using BrowserProbeOutcome = ProbeStep;

inline constexpr std::string_view kNoPageToReadText = "当前没有已打开的网页，请先用 KELVRA_OPEN 打开页面再读取。";
inline constexpr std::string_view kNoPageToActText = "当前没有已打开的网页，请先用 KELVRA_OPEN 打开页面再交互。";
inline constexpr std::string_view kTabNotCreatedText = "内置浏览器标签创建失败";
inline constexpr std::string_view kPageNotReadyText = "页面尚未就绪（加载中），请稍后重试该交互命令。";
inline constexpr std::string_view kScriptNotSubmittedText = "交互脚本提交失败";

BrowserProbeOutcome open_probe(EditorState& state, std::string_view argument);
BrowserProbeOutcome read_page_probe(EditorState& state, std::string_view argument, const std::string& conversation);
BrowserProbeOutcome browser_act_probe(EditorState& state, std::string_view argument, const std::string& conversation);
// The pending page probes, in creation order: how many, and giving number
// `index` its place among its reply's results (false when there is none).
std::size_t pending_browser_probe_count(const EditorState& state);
bool set_browser_probe_round(EditorState& state, std::size_t index, RoundSlot slot);

// Hands a probe's work to its tab: loads the probe's address first for a
// page read, empties the tab's result slots, then runs the script or the
// page extraction (at once, or when the page has loaded).
void start_browser_probe(BrowserRegistry& registry, BrowserInstance& instance, platform::win::Hwnd hwnd,
                         const PendingBrowserProbe& probe);

// The page script of an interaction command (click, type, scroll, eval,
// back, forward, reload); each returns a text starting "OK: " or "ERR: ".
Result<std::string> browser_act_script(std::string_view argument);

}  // namespace kelvra
