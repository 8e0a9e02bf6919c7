#pragma once
// The tick's stage that answers the agent's page reads and page
// interactions: a pending probe ends with its tab's result or error, or
// after 20 s, and its answer goes back to the model as the next agent round
// (or only into the chat when its conversation is not the active one).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/browser/browser_tabs.h"

namespace kelvra {

struct EditorState;

inline constexpr std::chrono::seconds kBrowserProbeTimeout{20};
inline constexpr std::size_t kBrowserAnswerChars = 8000;
inline constexpr std::string_view kPageTimeoutText = "网页加载超时，未能提取正文（可稍后重试或改用其他来源）";

struct FinishedBrowserProbe {
  PendingBrowserProbe probe;
  bool ok = false;
  std::string text;  // the result or the error
};

// Takes every probe whose tab has a result or an error (emptying the slot),
// and every one waiting 20 whole seconds or more; the rest stay, in order.
// A parked probe starts (on `hwnd`'s tab) once no earlier probe of its tab waits.
std::vector<FinishedBrowserProbe> collect_browser_probes(std::vector<PendingBrowserProbe>& pending,
                                                         BrowserRegistry& registry, SteadyTime now,
                                                         platform::win::Hwnd hwnd = platform::win::Hwnd::None);

// A page extract made readable: title, address, then the results list, the
// page text or a note that there was none. Text that is not JSON gives its
// first 6000 characters.
std::string format_page_extract(std::string_view json_text);

// What the model gets for a finished probe, cut to 8000 characters.
std::string browser_probe_answer(const FinishedBrowserProbe& finished);

// The chat note that says what went back to the model.
std::string browser_probe_note(const PendingBrowserProbe& probe);

// The stage: delivers finished probes; true when something changed.
bool pump_browser_results(EditorState& state);

}  // namespace kelvra
