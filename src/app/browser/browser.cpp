/*
 * Runs the web views behind a registry of tabs and carries the engine's asynchronous answers
 * through one event queue. Callbacks hold the shared queue, the window and the tab's id;
 * push_browser_event stores an event and posts a window message, and drain_browser_events applies
 * what has gathered. The start is a chain: add_browser_instance has the environment created, its
 * event lets views be requested, and a view's event loads the tab's url. Scripts and page
 * extraction answer the same way, ending in script_result or script_error.
 */
#include "app/browser/browser.h"

#include <algorithm>
#include <fmt/format.h>

#include "app/agent_tools/probe_paths.h"
#include "app/window/app_messages.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"
#include "platform/win/window.h"

namespace kelvra {

const std::string_view kSecondSearchHost = KELVRA_SECOND_SEARCH_HOST;

namespace win = platform::win;
namespace os = platform::os;

namespace {

constexpr const char* kTarget = "kelvra_win32::browser";

// For events of plain text; those carrying a failure or a view are built where they arise.
void push(const std::shared_ptr<BrowserEventQueue>& queue, win::Hwnd hwnd, BrowserEventKind kind, std::uint64_t id,
          std::string text = {}) {
  BrowserEvent e;
  e.kind = kind;
  e.browser_id = id;
  e.text = std::move(text);
  push_browser_event(*queue, std::move(e), hwnd);
}

// The handlers share ownership of the queue and know the tab by id alone. One that fires after the
// tab has closed still has a live queue to write to, and the drain drops its event when the id is
// not found.
os::WebViewHandlers handlers_for(const std::shared_ptr<BrowserEventQueue>& queue, win::Hwnd hwnd, std::uint64_t id) {
  os::WebViewHandlers h;
  h.source_changed = [queue, hwnd, id](std::string uri) { push(queue, hwnd, BrowserEventKind::SourceChanged, id, std::move(uri)); };
  h.history_changed = [queue, hwnd, id] { push(queue, hwnd, BrowserEventKind::HistoryChanged, id); };
  h.title_changed = [queue, hwnd, id](std::string title) { push(queue, hwnd, BrowserEventKind::TitleChanged, id, std::move(title)); };
  // The design's completion handler reports the title first; the drain reads
  // it from the view, which has it by then.
  h.navigation_completed = [queue, hwnd, id] { push(queue, hwnd, BrowserEventKind::NavigationCompleted, id); };
  // The failure field, and not the kind, tells the drain that the view itself died: a script's own
  // error leaves it empty and does not end loading or a pending read.
  h.process_terminated = [queue, hwnd, id] {
    BrowserEvent e;
    e.kind = BrowserEventKind::ScriptError;
    e.browser_id = id;
    e.text = std::string(kWebProcessExitedText);
    e.failure = Error{std::string(kWebProcessExitedText)};
    push_browser_event(*queue, std::move(e), hwnd);
  };
  return h;
}

// The same address open_target_url gives for an empty text.
std::string home_page() { return "https://" + std::string(kWebSearchHost); }

void cut_script_result(std::string& text) {
  if (text.size() <= kMaxScriptResultBytes) return;
  // The index is valid because the text is longer than the limit. Bytes of the form 10xxxxxx
  // continue a character, so the end steps back to that character's first byte, which is cut as
  // well: a limit falling after the first byte of a three-byte character moves back by one.
  std::size_t end = kMaxScriptResultBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
  text.resize(end);
}

}  // namespace

std::filesystem::path browser_cache_dir() { return os::product_temp_dir() / "browser"; }

std::unique_ptr<os::WebViewBackend> make_default_webview_backend() {
  // The engine's leftovers of an earlier run go before it starts.
  const std::filesystem::path dir = browser_cache_dir();
  if (auto made = os::ensure_private_dir(dir); !made) {
    KLOG_ERROR(kTarget, "内置浏览器: 无法创建浏览器缓存目录 " + made.error().message);
    // A null backend makes ensure_webview_environment set env_failed.
    return nullptr;
  }
  std::error_code ec;
  // Only the contents go, the folder stays. A folder that cannot be opened gives nothing to
  // iterate, and a failed removal is passed over, so leftovers do not keep the engine from
  // starting.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry.path(), ec);
  return os::make_webkit_backend(dir);
}

// The pointer aims into registry.instances and must not outlive that element; across a callback
// keep the id and look it up again.
BrowserInstance* find_browser_instance(BrowserRegistry& registry, std::uint64_t id) {
  for (auto& i : registry.instances)
    if (i.id == id) return &i;
  return nullptr;
}

std::string browser_unavailable_text(const BrowserRegistry& registry) {
  // env_error is filled when loading the engine fails; the other failures leave it empty and get
  // the general text.
  if (registry.env_error.empty()) return std::string(kBrowserUnavailableText);
  return "内置浏览器不可用：" + registry.env_error;
}

std::optional<std::uint64_t> add_browser_instance(BrowserRegistry& registry, win::Hwnd hwnd, const std::string& url) {
  // An engine that cannot be loaded is known before a tab is made for it.
  ensure_webview_environment(registry, hwnd);
  if (registry.env_failed) return std::nullopt;
  BrowserInstance instance;
  // Ids come from a counter and not from positions, so a late event of a closed tab cannot reach
  // another tab.
  instance.id = registry.next_id++;
  instance.url = url;
  instance.address = url;
  registry.instances.push_back(std::move(instance));
  const std::uint64_t id = registry.instances.back().id;
  // When the environment is still being created, the drain makes the view once EnvironmentCreated
  // arrives.
  if (registry.env_ready) create_pending_controllers(registry, hwnd);
  return id;
}

void close_browser_instance(BrowserRegistry& registry, std::uint64_t id) {
  auto it = std::ranges::find(registry.instances, id, &BrowserInstance::id);
  if (it == registry.instances.end()) return;
  // A view still being created has no controller here; the drain closes it on arrival because the
  // id is gone by then.
  if (it->controller) it->controller->close();
  registry.instances.erase(it);
}

void navigate_browser(BrowserInstance& instance, std::string_view target) {
  auto url = open_target_url(target);
  // A refused address (another scheme) leaves the page where it is.
  if (!url) {
    instance.script_error = url.error().message;
    return;
  }
  // Without a view the address is only recorded; the ControllerCreated step later navigates to
  // instance.url, so the latest target wins.
  if (instance.controller) instance.controller->navigate(*url);
  instance.url = *url;
  instance.address = *url;
  instance.loading = true;
}

void ensure_webview_environment(BrowserRegistry& registry, win::Hwnd hwnd) {
  // Each way out of this function sets one of these flags, so there is one attempt: a failure is
  // not retried while env_failed stands.
  if (registry.env_ready || registry.env_creating || registry.env_failed) return;
  if (registry.force_unavailable) {
    registry.env_failed = true;
    KLOG_ERROR(kTarget, "内置浏览器: webkit_web_context_new_with_website_data_manager 调用失败");
    return;
  }
  // A registry may bring its own backend maker; the default one also empties the cache folder.
  registry.environment = registry.make_backend ? registry.make_backend() : make_default_webview_backend();
  if (!registry.environment) {
    registry.env_failed = true;
    KLOG_ERROR(kTarget, "内置浏览器: webkit_web_context_new_with_website_data_manager 调用失败");
    return;
  }
  // Loading answers at once, so add_browser_instance can refuse a tab right after this call.
  // Creating the environment answers later, by event.
  if (auto loaded = registry.environment->load_engine(); !loaded) {
    registry.env_failed = true;
    registry.env_error = loaded.error().message;
    KLOG_ERROR(kTarget, "内置浏览器: " + registry.env_error);
    return;
  }
  // Set before the request, so that another call made while the answer is outstanding does not
  // start a second environment.
  registry.env_creating = true;
  auto queue = registry.queue;
  registry.environment->create_environment([queue, hwnd](Result<void> r) {
    BrowserEvent e;
    e.kind = BrowserEventKind::EnvironmentCreated;
    if (!r) e.failure = r.error();
    push_browser_event(*queue, std::move(e), hwnd);
  });
}

void create_pending_controllers(BrowserRegistry& registry, win::Hwnd hwnd) {
  if (!registry.env_ready || !registry.environment) return;
  for (auto& instance : registry.instances) {
    if (!instance.needs_controller || instance.controller) continue;
    // Cleared before the request: a second pass while the view is being made must not ask for
    // another. A creation that fails does not set it again, so this loop does not retry it.
    instance.needs_controller = false;
    const std::uint64_t id = instance.id;
    auto queue = registry.queue;
    registry.environment->create_view(win::hwnd_value(hwnd), handlers_for(queue, hwnd, id),
                                      [queue, hwnd, id](Result<std::unique_ptr<os::WebView>> view) {
                                        BrowserEvent e;
                                        e.kind = BrowserEventKind::ControllerCreated;
                                        e.browser_id = id;
                                        // The event owns the new view until the drain moves it
                                        // into its tab or closes it.
                                        if (view)
                                          e.controller = std::move(*view);
                                        else
                                          e.failure = view.error();
                                        push_browser_event(*queue, std::move(e), hwnd);
                                      });
  }
}

void run_browser_script(BrowserRegistry& registry, BrowserInstance& instance, win::Hwnd hwnd, const std::string& script,
                        std::string submit_error) {
  auto queue = registry.queue;
  const std::uint64_t id = instance.id;
  if (!instance.controller) {
    // Even a refusal at once goes through the queue, so the caller finds each outcome in the same
    // place, after a drain.
    push(queue, hwnd, BrowserEventKind::ScriptError, id, std::move(submit_error));
    return;
  }
  // The instance is not captured, as its tab may close before the script ends.
  instance.controller->execute_script(script, [queue, hwnd, id](Result<std::string> r) {
    if (r)
      push(queue, hwnd, BrowserEventKind::ScriptResult, id, std::move(*r));
    else
      push(queue, hwnd, BrowserEventKind::ScriptError, id, r.error().message);
  });
}

void run_page_extraction(BrowserRegistry& registry, BrowserInstance& instance, win::Hwnd hwnd) {
  auto queue = registry.queue;
  const std::uint64_t id = instance.id;
  if (!instance.controller) {
    push(queue, hwnd, BrowserEventKind::ScriptError, id, "采集脚本提交失败");
    return;
  }
  instance.controller->execute_script(page_extraction_script(kWebSearchHost, kSecondSearchHost),
                                      [queue, hwnd, id](Result<std::string> r) {
                                        // Unlike run_browser_script, an empty text or a JSON null
                                        // counts as an error here, so that a reader gets a reason
                                        // and not a blank page.
                                        if (!r)
                                          push(queue, hwnd, BrowserEventKind::ScriptError, id, r.error().message);
                                        else if (r->empty() || *r == "null")
                                          push(queue, hwnd, BrowserEventKind::ScriptError, id,
                                               "页面未返回内容（可能为空白页或跨域限制）");
                                        else
                                          push(queue, hwnd, BrowserEventKind::ScriptResult, id, std::move(*r));
                                      });
}

bool push_browser_event(BrowserEventQueue& queue, BrowserEvent event, win::Hwnd hwnd) {
  // Stored before the message is posted, so the handler finds it. Each event posts its own
  // message, but the first drain takes them all and later ones may find nothing. The result is
  // that of the post; the event stays queued either way. No lock is taken, so a push must not
  // overlap a drain on another thread.
  queue.events.push_back(std::move(event));
  return win::post_message(hwnd, WM_APP_BROWSER_EVENTS, 0, 0);
}

void refresh_history_state(BrowserInstance& instance) {
  // Without a view the flags keep their last values.
  if (!instance.controller) return;
  instance.can_go_back = instance.controller->can_go_back();
  instance.can_go_forward = instance.controller->can_go_forward();
}

// This and the next two do nothing without a view and change no field of the instance; address,
// title and history state follow from the view's events.
void browser_go_back(BrowserInstance& instance) {
  if (instance.controller) instance.controller->go_back();
}
void browser_go_forward(BrowserInstance& instance) {
  if (instance.controller) instance.controller->go_forward();
}
void browser_reload(BrowserInstance& instance) {
  if (instance.controller) instance.controller->reload();
}

void drain_browser_events(BrowserRegistry& registry, win::Hwnd hwnd) {
  // Events pushed while these are handled wait for the next drain.
  std::vector<BrowserEvent> events = std::move(registry.queue->events);
  // Makes the shared queue certainly empty and not merely moved from, since handlers below may
  // push into it.
  registry.queue->events.clear();
  // Views are requested once, after the whole batch has been applied.
  bool make_controllers = false;
  for (BrowserEvent& e : events) {
    if (e.kind == BrowserEventKind::EnvironmentCreated) {
      registry.env_creating = false;
      if (!e.failure) {
        // Must be set before create_pending_controllers runs, which otherwise returns at once.
        registry.env_ready = true;
        make_controllers = true;
        continue;
      }
      registry.env_failed = true;
      for (auto& i : registry.instances) {
        // Only tabs with a waiting read get the error text; clearing the flag ends their wait.
        if (!i.read_pending) continue;
        i.read_pending = false;
        i.script_error = std::string(kBrowserRuntimeMissingText);
      }
      KLOG_ERROR(kTarget, fmt::format("内置浏览器: WebKitGTK 环境初始化失败 {}（系统可能缺少 WebKitGTK 运行库）",
                                      e.failure->message));
      continue;
    }
    // Looked up for each event; null means the tab has closed since the event was pushed.
    BrowserInstance* instance = find_browser_instance(registry, e.browser_id);
    if (e.kind == BrowserEventKind::ControllerCreated) {
      if (e.failure) {
        KLOG_ERROR(kTarget, fmt::format("内置浏览器: 网页视图创建失败 (id={}) {}", e.browser_id, e.failure->message));
        // The failure is logged even when its tab is gone.
        if (!instance) continue;
        instance->loading = false;
        if (instance->read_pending) {
          instance->read_pending = false;
          instance->script_error = "网页视图创建失败：" + e.failure->message;
        }
        continue;
      }
      if (!instance) {  // the tab closed meanwhile
        if (e.controller) e.controller->close();
        continue;
      }
      // A view the tab already holds is closed before the new one replaces it.
      if (instance->controller) instance->controller->close();
      instance->controller = std::move(e.controller);
      if (instance->controller) {
        // A new view starts hidden, and showing it is left to other code. It then loads the url as
        // it stands now, which navigate_browser may have changed while the view was being made.
        instance->controller->set_visible(false);
        instance->controller->navigate(instance->url.empty() ? home_page() : instance->url);
      }
      continue;
    }
    if (!instance) continue;
    switch (e.kind) {
      case BrowserEventKind::NavigationCompleted: {
        instance->loading = false;
        refresh_history_state(*instance);
        if (instance->controller) {
          // An empty title or source leaves the earlier value in place.
          if (std::string title = instance->controller->title(); !title.empty()) instance->title = std::move(title);
          if (std::string source = instance->controller->source(); !source.empty()) {
            instance->url = source;
            // Text the user is typing is not overwritten; url still follows the page.
            if (!instance->address_editing) instance->address = std::move(source);
          }
        }
        if (instance->read_pending) {
          // Cleared first, so that one request reads one page. The extraction's answer is a new
          // event and waits for a later drain.
          instance->read_pending = false;
          run_page_extraction(registry, *instance, hwnd);
        }
        break;
      }
      case BrowserEventKind::SourceChanged:
        // Copied here because the next line may move the text away.
        instance->url = e.text;
        if (!instance->address_editing) instance->address = std::move(e.text);
        break;
      case BrowserEventKind::HistoryChanged: refresh_history_state(*instance); break;
      case BrowserEventKind::TitleChanged: instance->title = std::move(e.text); break;
      case BrowserEventKind::ScriptResult:
        // Cut before it is stored, so script_result stays within kMaxScriptResultBytes.
        cut_script_result(e.text);
        instance->script_result = std::move(e.text);
        break;
      case BrowserEventKind::ScriptError:
        if (e.failure) {  // the view itself failed: nothing more will load
          instance->loading = false;
          instance->read_pending = false;
        }
        instance->script_error = std::move(e.text);
        break;
      default: break;
    }
  }
  if (make_controllers) create_pending_controllers(registry, hwnd);
}

std::string json_quote_or_empty(std::string_view text) {
  // Invalid UTF-8 gives the two quote characters and not an empty text, so the result can still
  // stand as a JSON string.
  if (!utf8_valid(text)) return "\"\"";
  std::string out;
  json::write_string(out, text);
  return out;
}

}  // namespace kelvra
