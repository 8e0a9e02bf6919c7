#pragma once
// The built-in browser's records: one BrowserInstance per browser tab, the
// window's BrowserRegistry with the engine environment, and the queue of
// BrowserEvent that engine callbacks fill. No engine callback changes a
// record: each pushes an event and posts WM_APP_BROWSER_EVENTS, and the
// window applies them with drain_browser_events. The queue belongs to the
// registry, so one window never applies another window's events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/os/webview.h"
#include "platform/win/messages.h"

namespace kelvra {

enum class BrowserEventKind : std::uint64_t {
  ScriptResult = 0,
  ScriptError = 1,
  EnvironmentCreated = 2,
  ControllerCreated = 3,
  NavigationCompleted = 4,
  SourceChanged = 5,
  HistoryChanged = 6,
  TitleChanged = 7,
};

struct BrowserEvent {
  BrowserEventKind kind = BrowserEventKind::ScriptResult;
  std::uint64_t browser_id = 0;  // 0 for EnvironmentCreated
  std::string text;
  std::optional<Error> failure;                      // kinds 2 and 3
  std::unique_ptr<platform::os::WebView> controller;  // kind 3
};

struct BrowserInstance {
  std::string url;
  std::string title;
  std::string address;
  std::optional<std::string> script_result;
  std::optional<std::string> script_error;
  std::uint64_t id = 0;
  // The view is both the design's controller and its web view.
  std::unique_ptr<platform::os::WebView> controller;
  bool bounds_known = false;
  platform::win::Rect bounds;
  bool can_go_back = false;
  bool can_go_forward = false;
  bool loading = true;
  bool address_editing = false;
  bool needs_controller = true;
  bool read_pending = false;
  std::uint8_t visibility = 2;  // 0 hidden, 1 shown, 2 not decided yet
};

// Events waiting for the window; shared with the callbacks that fill it, so
// a callback that outlives the registry has somewhere harmless to push.
struct BrowserEventQueue {
  std::vector<BrowserEvent> events;
};

using WebViewBackendFactory = std::function<std::unique_ptr<platform::os::WebViewBackend>()>;

struct BrowserRegistry {
  std::vector<BrowserInstance> instances;
  std::unique_ptr<platform::os::WebViewBackend> environment;
  std::uint64_t next_id = 1;
  bool env_ready = false;
  bool env_creating = false;
  bool env_failed = false;
  std::string env_error;  // why the engine could not be loaded, naming its library
  bool env_error_told = false;  // the user was shown env_error whole

  std::shared_ptr<BrowserEventQueue> queue = std::make_shared<BrowserEventQueue>();
  // Makes the engine: WebKitGTK unless a test installs a fake.
  WebViewBackendFactory make_backend;
  // Forces the engine to count as missing (tests, diagnosis).
  bool force_unavailable = false;
};

// The texts of a missing engine.
inline constexpr std::string_view kBrowserUnavailableText =
    "当前系统缺少 WebKitGTK 运行库，内置浏览器不可用（安装 libwebkit2gtk-4.1 后可用）";
inline constexpr std::string_view kBrowserRuntimeMissingText = "系统缺少 WebKitGTK 运行库，内置浏览器不可用";
// What the user is told when no browser can be had: the engine's own load
// error where it is known, else the text of a missing engine.
std::string browser_unavailable_text(const BrowserRegistry& registry);
inline constexpr std::string_view kWebProcessExitedText = "网页进程已退出";
// The second results host the extraction knows.
extern const std::string_view kSecondSearchHost;  // a build value
// A script result longer than this is cut on arrival.
inline constexpr std::size_t kMaxScriptResultBytes = 1 << 20;

// The engine of a window: WebKitGTK with its private folder
// ($XDG_CACHE_HOME/Kelvra/browser, emptied at start and exit).
std::unique_ptr<platform::os::WebViewBackend> make_default_webview_backend();
std::filesystem::path browser_cache_dir();

BrowserInstance* find_browser_instance(BrowserRegistry& registry, std::uint64_t id);

// Appends a record for `url` and asks for its view; none (nothing done)
// when the browser is unavailable. The window's open_browser_tab adds the
// tab around it.
std::optional<std::uint64_t> add_browser_instance(BrowserRegistry& registry, platform::win::Hwnd hwnd,
                                                  const std::string& url);
// Releases a closed tab's record; its late events are dropped and a view
// that still arrives for it is closed.
void close_browser_instance(BrowserRegistry& registry, std::uint64_t id);

void navigate_browser(BrowserInstance& instance, std::string_view target);
void ensure_webview_environment(BrowserRegistry& registry, platform::win::Hwnd hwnd);
void create_pending_controllers(BrowserRegistry& registry, platform::win::Hwnd hwnd);
// Runs the page-extraction script on the record's view; its answer arrives
// as kind 0 or 1.
void run_page_extraction(BrowserRegistry& registry, BrowserInstance& instance, platform::win::Hwnd hwnd);
// Runs any script; any answer (empty included) arrives as kind 0, a
// failure as kind 1 with `submit_error` when it cannot even start.
void run_browser_script(BrowserRegistry& registry, BrowserInstance& instance, platform::win::Hwnd hwnd,
                        const std::string& script, std::string submit_error);
void drain_browser_events(BrowserRegistry& registry, platform::win::Hwnd hwnd);
// Appends to the queue and posts WM_APP_BROWSER_EVENTS; the event stays
// queued when posting fails. True when posted.
bool push_browser_event(BrowserEventQueue& queue, BrowserEvent event, platform::win::Hwnd hwnd);

void browser_go_back(BrowserInstance& instance);
void browser_go_forward(BrowserInstance& instance);
void browser_reload(BrowserInstance& instance);
void refresh_history_state(BrowserInstance& instance);

// A JSON string literal of the text ("\"\"" when it cannot be encoded).
std::string json_quote_or_empty(std::string_view text);

// The page-extraction script. Results pages are recognised by
// `search_host` + "/search" or by `second_search_host` in the address.
std::string page_extraction_script(std::string_view search_host, std::string_view second_search_host);

}  // namespace kelvra
