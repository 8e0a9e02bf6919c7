#pragma once
// A headless engine for tests: completions and page events wait in a list
// until the test runs them, views remember what they were asked, and
// scripts are answered by a function the test sets.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/webview.h"

namespace kelvra::platform::os {

struct FakeWebViewState {
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::string source, title;
  bool can_go_back = false, can_go_forward = false;
  bool visible = false, closed = false;
  std::int32_t bounds[4] = {0, 0, 0, 0};
  WebViewHandlers handlers;
};

class FakeWebViewBackend final : public WebViewBackend {
 public:
  // Shared with the test, which keeps it after the registry owns the backend.
  struct Control {
    bool environment_fails = false;
    std::string library_fails;  // the load error, when not empty
    bool views_fail = false;
    int environments_created = 0;
    std::deque<std::function<void()>> pending;  // completions not yet delivered
    std::vector<std::shared_ptr<FakeWebViewState>> views;
    // Answers scripts; default "null".
    std::function<Result<std::string>(const std::string& script)> answer;
    // Delivers everything pending, including what delivering adds.
    std::size_t run_pending();
  };

  explicit FakeWebViewBackend(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  Result<void> load_engine() override;
  void create_environment(std::function<void(Result<void>)> done) override;
  void create_view(std::uint64_t main_window, WebViewHandlers handlers, ViewDone done) override;

 private:
  std::shared_ptr<Control> control_;
};

}  // namespace kelvra::platform::os
