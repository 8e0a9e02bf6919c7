#pragma once
// The embedded browser engine behind the browser tabs: one environment per
// main window, one view per tab placed in the window's overlay layer. All
// completions and events arrive later on the window thread, never inside the
// call that asked for them, so the caller's records are never re-entered.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace kelvra::platform::os {

// What a view reports; each runs on the window thread.
struct WebViewHandlers {
  std::function<void(std::string uri)> source_changed;
  std::function<void()> history_changed;
  std::function<void(std::string title)> title_changed;
  // A navigation ended, whether it loaded or failed.
  std::function<void()> navigation_completed;
  // The page's process died; loading is over.
  std::function<void()> process_terminated;
};

// A script's value as JSON text ("null" for undefined), or its exception.
using ScriptDone = std::function<void(Result<std::string>)>;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(const std::string& url) = 0;
  virtual void execute_script(const std::string& script, ScriptDone done) = 0;
  virtual std::string source() const = 0;
  virtual std::string title() const = 0;
  virtual bool can_go_back() const = 0;
  virtual bool can_go_forward() const = 0;
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  virtual void reload() = 0;
  // Client pixels of the main window.
  virtual void set_bounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) = 0;
  virtual void set_visible(bool visible) = 0;
  // Stops reporting and leaves the window; later calls do nothing.
  virtual void close() = 0;
};

using ViewDone = std::function<void(Result<std::unique_ptr<WebView>>)>;

class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  // Loads the engine's library now, on the calling thread: a library that
  // cannot be loaded is known before anything is shown for it. The error
  // names the library.
  virtual Result<void> load_engine() = 0;
  // Creates the environment; `done` runs later on the window thread.
  virtual void create_environment(std::function<void(Result<void>)> done) = 0;
  // A hidden view in the main window's overlay layer; `done` runs later.
  virtual void create_view(std::uint64_t main_window, WebViewHandlers handlers, ViewDone done) = 0;
};

// Only http, https and about:blank may be shown; every other scheme is
// refused for navigations, redirects and new windows.
bool navigation_allowed(const std::string& uri);

// WebKitGTK: an ephemeral data manager (cookies and storage in memory);
// `cache_dir` is where the engine may still write, created private and
// emptied by the caller. Developer extras off, downloads cancelled,
// permission requests denied, no pop-up windows.
std::unique_ptr<WebViewBackend> make_webkit_backend(std::filesystem::path cache_dir);

}  // namespace kelvra::platform::os
