/*
 * Ends the agent's pending browser probes and passes their answers on. Each pass splits the
 * pending list into finished and waiting probes, starts parked ones whose tab has become free, and
 * formats the finished ones as tagged text. An answer is filled into the agent round its probe
 * belongs to; a probe without a round continues the agent directly if its conversation is active.
 * Rounds are delivered once, after the whole pass.
 */
#include "app/browser/browser_results.h"

#include <algorithm>

#include <fmt/format.h>

#include "ai_panel/text_cut.h"
#include "app/browser/browser_probes.h"
#include "app/editor_state.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "base/json.h"
#include "symbol/probe_support.h"

namespace kelvra {

namespace {

// Limits page text and unparsed text; a results list is bounded only by the cut of the whole
// answer.
constexpr std::size_t kPageChars = 6000;

// A value that is no object, a missing key and a member of another type all give an empty string,
// so odd JSON from a page still formats.
std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.type == json::Type::Object ? v.find(key) : nullptr;
  return m && m->type == json::Type::String ? m->string_value : std::string();
}

}  // namespace

// The order of the list matters. Say tab 5 has A running and B and C parked: if A has its result,
// tab 5 is not busy, so B starts in this same pass and marks the tab busy, and C stays parked.
std::vector<FinishedBrowserProbe> collect_browser_probes(std::vector<PendingBrowserProbe>& pending,
                                                         BrowserRegistry& registry, SteadyTime now,
                                                         platform::win::Hwnd hwnd) {
  // The list is taken out whole so that the probes that stay can be pushed back in their old
  // order.
  std::vector<PendingBrowserProbe> waiting = std::exchange(pending, {});
  std::vector<FinishedBrowserProbe> done;
  // Tabs with a started probe still waiting: a parked probe of theirs waits too.
  std::vector<std::uint64_t> busy;
  const auto stays = [&](PendingBrowserProbe& p) {
    busy.push_back(p.browser_id);
    pending.push_back(std::move(p));
  };
  for (PendingBrowserProbe& p : waiting) {
    BrowserInstance* instance = find_browser_instance(registry, p.browser_id);
    if (p.parked) {
      if (std::ranges::find(busy, p.browser_id) != busy.end()) {
        stays(p);
        continue;
      }
      // Its turn: the clock starts now (a closed tab's probe times out from here).
      p.parked = false;
      p.started = now;
      if (instance) start_browser_probe(registry, *instance, hwnd, p);
      // A probe just started stays for this pass; its slots are first looked at in the next one.
      stays(p);
      continue;
    }
    // The slots are checked before the clock, so an answer that arrives late but before this pass
    // still counts. Emptying the slot keeps the tab's next probe from taking the same answer.
    if (instance && instance->script_result) {
      std::string text = std::move(*instance->script_result);
      instance->script_result.reset();
      done.push_back({std::move(p), true, std::move(text)});
    } else if (instance && instance->script_error) {
      std::string text = std::move(*instance->script_error);
      instance->script_error.reset();
      done.push_back({std::move(p), false, std::move(text)});
    } else if (std::chrono::duration_cast<std::chrono::seconds>(now - p.started) >= kBrowserProbeTimeout) {
      done.push_back({std::move(p), false, std::string(kPageTimeoutText)});
    } else {
      stays(p);
    }
  }
  return done;
}

std::string format_page_extract(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed) return first_chars(json_text, kPageChars);
  const json::Value& v = *parsed;
  std::string out = fmt::format("标题：{}\n地址：{}\n", string_member(v, "title"), string_member(v, "url"));
  const json::Value* entries = v.type == json::Type::Object ? v.find("entries") : nullptr;
  // A non-empty results list takes the place of the page text, which is then left out.
  if (entries && entries->type == json::Type::Array && !entries->items.empty()) {
    out += "搜索结果：\n";
    std::size_t n = 0;
    for (const json::Value& e : entries->items) {
      out += fmt::format("{}. {}\n   {}\n", ++n, string_member(e, "title"), string_member(e, "url"));
      if (std::string snippet = string_member(e, "snippet"); !snippet.empty()) out += fmt::format("   {}\n", snippet);
    }
    return out;
  }
  if (std::string text = string_member(v, "text"); !text.empty()) {
    out += "正文：\n" + first_chars(text, kPageChars) + "\n";
    return out;
  }
  out += "（未提取到正文内容）\n";
  return out;
}

// For an interaction, ok means only that the script returned something, so a returned "ERR: ..."
// text still goes out under the result tag.
std::string browser_probe_answer(const FinishedBrowserProbe& f) {
  std::string answer;
  if (f.probe.kind == 1)
    answer = f.ok ? fmt::format("[浏览器交互结果] {}", f.text) : fmt::format("[浏览器交互失败] {}", f.text);
  else if (!f.ok)
    answer = fmt::format("[网页读取失败] {}：{}", f.probe.label, f.text);
  else
    answer = fmt::format("[网页内容] {}\n{}", f.probe.label, format_page_extract(f.text));
  return truncate_output(answer, kBrowserAnswerChars);
}

std::string browser_probe_note(const PendingBrowserProbe& p) {
  if (p.kind == 1) return "◍ 浏览器交互结果已回传给 AI";
  if (!p.label.empty()) return fmt::format("◍ 已读取网页 `{}` 并回传给 AI", p.label);
  return "◍ 网页内容已回传给 AI";
}

bool pump_browser_results(EditorState& s) {
  if (s.browser.pending_probes.empty()) return false;
  const auto parked = [&] { return std::ranges::count(s.browser.pending_probes, true, &PendingBrowserProbe::parked); };
  // Collecting can start parked probes without finishing any, and comparing the counts is how that
  // change is noticed.
  const auto parked_before = parked();
  std::vector<FinishedBrowserProbe> done =
      collect_browser_probes(s.browser.pending_probes, s.browser.registry, clock().steady_now(), s.window);
  if (done.empty()) return parked() != parked_before;  // a parked probe started
  AgentCommandHooks hooks = window_agent_hooks(s);
  for (const FinishedBrowserProbe& f : done) {
    const std::string answer = browser_probe_answer(f);
    set_full_repaint(s.dirty_rects);
    // The round learns of every answer, so it ends even when its conversation is gone.
    fill_round_part(s.agent_rounds, f.probe.round, answer, true);
    if (!hooks.push_message_to(f.probe.conversation, browser_probe_note(f.probe))) continue;
    // Round 0 marks a probe that belongs to no round and must continue the agent itself below.
    if (f.probe.round.round != 0) continue;  // it goes with the rest of its reply's results
    const auto active = hooks.active_conversation();
    if (active && *active == f.probe.conversation) {
      if (auto sent = hooks.continue_agent(answer); !sent)
        hooks.push_message_to(f.probe.conversation, fmt::format("（{}，如需继续请手动发消息）", sent.error().message));
    } else {
      hooks.push_message_to(f.probe.conversation,
                            fmt::format("（该会话未激活，网页内容未自动续跑：{}）", truncate_output(answer, 200)));
    }
  }
  // Called after the loop, so that answers of one reply that finish in the same pass are all
  // filled in first.
  deliver_agent_rounds(s);
  return true;
}

}  // namespace kelvra
