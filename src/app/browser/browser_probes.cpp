/*
 * Turns the agent's page requests into work for browser tabs. Opening a page answers at once; a
 * read or an interaction is checked first, then stored as a pending probe with its tab id, start
 * time and conversation, while a status line goes back immediately. A tab has one pair of result
 * slots, so only one probe per tab may run: a later one is parked and handed to
 * start_browser_probe when its turn comes. Interaction commands become JavaScript text, with
 * selectors and typed text embedded as JSON literals. A request refused before that point leaves
 * no probe behind.
 */
#include "app/browser/browser_probes.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "app/agent_tools/probe_paths.h"
#include "app/browser/browser_tabs.h"
#include "app/editor_state.h"
#include "app/editor_state.h"
#include "app/power.h"
#include "base/clock.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {

// These are the code points with the Unicode White_Space property, so the no-break space and the
// ideographic space U+3000 separate words too, while the zero-width space U+200B does not.
bool unicode_space(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Steps over whole characters from both ends, so a three-byte space such as U+3000 is removed
// entirely. The result is a view into the caller's text and lives no longer than it; blank text
// gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    char32_t c = 0;
    const std::size_t n = utf8_decode(s, b, c);
    if (!unicode_space(c)) break;
    b += n;
  }
  while (e > b) {
    // The last byte may be the tail of a longer character, so its start is found before decoding,
    // and the end moves to that start.
    const std::size_t start = utf8_char_start(s, e - 1);
    char32_t c = 0;
    utf8_decode(s, start, c);
    if (!unicode_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// The part before the first white space and the trimmed rest.
std::pair<std::string_view, std::string_view> split_first(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = utf8_decode(s, i, c);
    if (unicode_space(c)) return {s.substr(0, i), trim(s.substr(i + n))};
    i += n;
  }
  // Without white space the first part is the whole text and the rest is empty; the "type" command
  // relies on this to notice a missing text.
  return {s, {}};
}

// The whole word must be a number: "12px", "1.5", an empty word or a value beyond 32 bits gives
// the fallback. The plus sign is removed because from_chars does not accept one.
std::int32_t read_i32(std::string_view word, std::int32_t fallback) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return fallback;
  return v;
}

// A browser tab behind a hidden right panel does not count as shown. The index is checked before
// the tab is read, since the tab list can be empty.
bool browser_tab_shown(const EditorState& s) {
  return s.layout.right_panel_shown && s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Browser;
}

void request_paint(EditorState& s) { platform::win::invalidate_rect(s.window); }

// Starts the probe, or parks it behind a probe of the same tab still waiting.
void register_browser_probe(EditorState& s, BrowserInstance& instance, PendingBrowserProbe probe) {
  auto& pending = s.browser.pending_probes;
  // Tested before the probe joins the list; afterwards it would find itself and park forever.
  // Parked probes count as well, which keeps the probes of one tab in order.
  probe.parked = std::ranges::any_of(pending, [&](const PendingBrowserProbe& p) { return p.browser_id == probe.browser_id; });
  if (!probe.parked) start_browser_probe(s.browser.registry, instance, s.window, probe);
  pending.push_back(std::move(probe));
  wake_tick(s);
  request_paint(s);
}

// The first text is the status line, the second the block for the model; false means that no
// pending probe will answer later.
BrowserProbeOutcome read_failed(std::string_view argument, std::string_view text) {
  return {fmt::format("✕ 读取网页失败：{}", text), fmt::format("[网页读取失败] {}：{}", argument, text), false};
}

BrowserProbeOutcome act_failed(std::string_view text) {
  return {fmt::format("✕ 浏览器交互失败：{}", text), fmt::format("[浏览器交互失败] {}", text), false};
}

}  // namespace

BrowserProbeOutcome open_probe(EditorState& s, std::string_view argument) {
  auto url = open_target_url(argument);
  // A refused address is the address's fault, not the browser's: the model
  // may try another one (the "browser unavailable" tag tells it to stop).
  if (!url) return {fmt::format("✕ 打开浏览器失败：{}", url.error().message),
                    fmt::format("[地址被拒绝] {}", url.error().message), false};
  // True means that no tab could be opened.
  if (open_browser_tab(s, *url)) {
    const std::string why = browser_unavailable_text(s.browser.registry);
    return {fmt::format("✕ 打开浏览器失败：{}", why), fmt::format("[浏览器不可用] {}", why), false};
  }
  request_paint(s);
  return {fmt::format("◍ 已在内置浏览器打开 `{}`", *url), std::nullopt, false};
}

// An empty argument reads the shown tab. An address is loaded in the shown browser tab if there is
// one, otherwise in a new tab.
BrowserProbeOutcome read_page_probe(EditorState& s, std::string_view argument, const std::string& conversation) {
  BrowserRegistry& registry = s.browser.registry;
  const std::string_view target = trim(argument);
  std::string label;
  std::string navigate;  // the shown tab loads the address first
  std::uint64_t id = 0;
  if (target.empty()) {
    if (!browser_tab_shown(s)) return read_failed(argument, kNoPageToReadText);
    id = s.tabs[s.active_tab].browser_id;
  } else {
    auto url = open_target_url(target);
    if (!url) return read_failed(argument, url.error().message);
    label = *url;
    if (browser_tab_shown(s)) {
      id = s.tabs[s.active_tab].browser_id;
      // The address is only noted here and loaded when the probe starts, so a parked probe does
      // not replace the page an earlier one is still reading.
      navigate = *url;
    } else {
      if (open_browser_tab(s, *url)) return read_failed(argument, browser_unavailable_text(registry));
      // The new tab's id is taken from the active tab, so that tab must really be a shown browser
      // tab first.
      if (!browser_tab_shown(s)) return read_failed(argument, kTabNotCreatedText);
      id = s.tabs[s.active_tab].browser_id;
    }
  }
  // Looked up only now, because opening a tab appends to the record vector and can move the
  // records.
  BrowserInstance* instance = find_browser_instance(registry, id);
  if (registry.env_failed || !instance) return read_failed(argument, browser_unavailable_text(registry));
  if (target.empty()) label = instance->url;
  PendingBrowserProbe probe{label, {}, clock().steady_now(), id, conversation, 0};
  probe.navigate = std::move(navigate);
  register_browser_probe(s, *instance, std::move(probe));
  request_paint(s);
  return {fmt::format("◍ 正在读取网页 `{}`", label), std::nullopt, true};
}

// Each script is a function that calls itself, and its returned string becomes the answer. Doubled
// braces in the patterns are fmt's escape for single ones. Only ASCII capitals of the command word
// are lowered, so "CLICK #Go" keeps its selector as written.
Result<std::string> browser_act_script(std::string_view argument) {
  const auto [word, rest] = split_first(trim(argument));
  std::string command(word);
  for (char& c : command)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (command == "click") {
    if (rest.empty()) return fail("click 需要 CSS 选择器");
    // As a JSON literal, a selector with quotes such as a[title="x"] stays one JavaScript string.
    const std::string sel = json_quote_or_empty(rest);
    return fmt::format(
        "(()=>{{const e=document.querySelector({0});if(!e)return 'ERR: 未找到元素 '+{0};"
        "e.scrollIntoView({{block:'center'}});e.click();return 'OK: 已点击 '+{0};}})()",
        sel);
  }
  if (command == "type") {
    // The selector ends at the first white space: "type #q hello world" puts "hello world" into
    // #q, but a selector that itself contains a space is split there.
    const auto [selector, text] = split_first(rest);
    // Equal sizes mean that no text followed: "#q" is 2 of 2 bytes and fails, "#q hi" is 2 of 5
    // and passes.
    if (rest.empty() || selector.size() == rest.size()) return fail("type 需要 <选择器> <文本>");
    // Assigning value replaces the old content and fires no event by itself, so input and change
    // are dispatched for the page's listeners.
    return fmt::format(
        "(()=>{{const e=document.querySelector({0});if(!e)return 'ERR: 未找到元素 '+{0};e.focus();e.value={1};"
        "e.dispatchEvent(new Event('input',{{bubbles:true}}));e.dispatchEvent(new Event('change',{{bubbles:true}}));"
        "return 'OK: 已输入 '+{0};}})()",
        json_quote_or_empty(selector), json_quote_or_empty(text));
  }
  if (command == "scroll") {
    const auto [first, after] = split_first(rest);
    const auto [second, ignored] = split_first(after);
    // A bare "scroll" gives (0, 600), "scroll 0 300" gives (0, 300), and "scroll 50" moves 50
    // sideways and still 600 down.
    const std::int32_t dx = read_i32(first, 0);
    const std::int32_t dy = read_i32(second, 600);
    return fmt::format("(()=>{{window.scrollBy({},{});return 'OK: scrollY='+window.scrollY;}})()", dx, dy);
  }
  if (command == "eval") {
    if (rest.empty()) return fail("eval 需要 JS 表达式");
    // The parentheses require an expression. A string result is returned unchanged and other
    // values go through JSON.stringify, so "1+1" answers "2".
    return fmt::format(
        "(()=>{{try{{const r=({});return typeof r==='string'?r:JSON.stringify(r);}}catch(e){{return 'ERR: '+e.message;}}}})()",
        rest);
  }
  if (command == "back") return std::string("(()=>{history.back();return 'OK: back';})()");
  if (command == "forward") return std::string("(()=>{history.forward();return 'OK: forward';})()");
  if (command == "reload") return std::string("(()=>{location.reload();return 'OK: reload';})()");
  return fail(fmt::format("未知浏览器交互命令: {}（支持 click/type/scroll/eval/back/forward/reload）", command));
}

BrowserProbeOutcome browser_act_probe(EditorState& s, std::string_view argument, const std::string& conversation) {
  if (!browser_tab_shown(s)) return act_failed(kNoPageToActText);
  auto script = browser_act_script(argument);
  if (!script) return act_failed(script.error().message);
  BrowserRegistry& registry = s.browser.registry;
  const std::uint64_t id = s.tabs[s.active_tab].browser_id;
  BrowserInstance* instance = find_browser_instance(registry, id);
  // An interaction needs a view that already exists; unlike a page read, it does not ask for one
  // to be created.
  if (registry.env_failed || !instance || !instance->controller) return act_failed(kPageNotReadyText);
  PendingBrowserProbe probe{{}, {}, clock().steady_now(), id, conversation, 1};
  probe.script = std::move(*script);
  register_browser_probe(s, *instance, std::move(probe));
  return {fmt::format("◍ 浏览器交互 `{}`", argument), std::nullopt, true};
}

std::size_t pending_browser_probe_count(const EditorState& s) { return s.browser.pending_probes.size(); }

// The index is a position in the pending list, so it is good only until collect_browser_probes
// next removes finished probes.
bool set_browser_probe_round(EditorState& s, std::size_t index, RoundSlot slot) {
  auto& pending = s.browser.pending_probes;
  if (index >= pending.size()) return false;
  pending[index].round = slot;
  return true;
}

void start_browser_probe(BrowserRegistry& registry, BrowserInstance& instance, platform::win::Hwnd hwnd,
                         const PendingBrowserProbe& probe) {
  // Kind 0 is a page read and kind 1 an interaction; only a read may navigate or ask for a view.
  if (probe.kind == 0) {
    if (!probe.navigate.empty()) navigate_browser(instance, probe.navigate);
    if (!instance.controller) {
      ensure_webview_environment(registry, hwnd);
      instance.needs_controller = true;
      // Views can be created right away only when the engine environment is ready, and the record
      // must be marked before that call.
      if (registry.env_ready) create_pending_controllers(registry, hwnd);
    }
  }
  // Emptied before any script is submitted, because collect_browser_probes takes whatever the
  // slots hold as this probe's answer.
  instance.script_result.reset();
  instance.script_error.reset();
  if (probe.kind == 1) {
    run_browser_script(registry, instance, hwnd, probe.script, std::string(kScriptNotSubmittedText));
  } else if (instance.controller && !instance.loading) {
    instance.read_pending = false;
    run_page_extraction(registry, instance, hwnd);
  } else {
    instance.read_pending = true;
  }
}

}  // namespace kelvra
