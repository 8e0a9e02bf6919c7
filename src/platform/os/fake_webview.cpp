/*
 * Navigations and scripts are recorded at once, while their completions are queued as closures
 * that run_pending later runs in order. The backend and its views share one Control, whose list
 * also holds each view's state, so a test can still read what was asked after the view is
 * destroyed.
 */
#include "platform/os/fake_webview.h"

namespace kelvra::platform::os {

namespace {

class FakeWebView final : public WebView {
 public:
  FakeWebView(std::shared_ptr<FakeWebViewBackend::Control> control, std::shared_ptr<FakeWebViewState> state)
      : control_(std::move(control)), state_(std::move(state)) {}
  void navigate(const std::string& url) override {
    // Checked here and again at delivery: a view closed with a load still queued keeps its old
    // source and fires no handler.
    if (state_->closed) return;
    state_->navigations.push_back(url);
    // Loads at once when the test delivers: address, title, completion.
    control_->pending.push_back([state = state_, url] {
      if (state->closed) return;
      state->source = url;
      if (state->handlers.source_changed) state->handlers.source_changed(url);
      if (state->handlers.navigation_completed) state->handlers.navigation_completed();
    });
  }
  void execute_script(const std::string& script, ScriptDone done) override {
    state_->scripts.push_back(script);
    // The answer is worked out now and handed over later, so changing `answer` after this call
    // does not affect a queued result.
    Result<std::string> r = control_->answer ? control_->answer(script) : Result<std::string>(std::string("null"));
    control_->pending.push_back([done = std::move(done), r]() mutable { done(std::move(r)); });
  }
  std::string source() const override { return state_->source; }
  std::string title() const override { return state_->title; }
  bool can_go_back() const override { return state_->can_go_back; }
  bool can_go_forward() const override { return state_->can_go_forward; }
  void go_back() override { state_->navigations.push_back("<back>"); }
  void go_forward() override { state_->navigations.push_back("<forward>"); }
  void reload() override { state_->navigations.push_back("<reload>"); }
  void set_bounds(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override {
    state_->bounds[0] = l;
    state_->bounds[1] = t;
    state_->bounds[2] = r;
    state_->bounds[3] = b;
  }
  void set_visible(bool v) override { state_->visible = v; }
  void close() override { state_->closed = true; }

 private:
  std::shared_ptr<FakeWebViewBackend::Control> control_;
  std::shared_ptr<FakeWebViewState> state_;
};

}  // namespace

std::size_t FakeWebViewBackend::Control::run_pending() {
  std::size_t n = 0;
  while (!pending.empty()) {
    // Taken out of the queue before it runs, because it may queue more work. One completion that
    // queues a second makes this return 2.
    auto f = std::move(pending.front());
    pending.pop_front();
    f();
    ++n;
  }
  return n;
}

Result<void> FakeWebViewBackend::load_engine() {
  if (!control_->library_fails.empty()) return fail(control_->library_fails);
  return {};
}

void FakeWebViewBackend::create_environment(std::function<void(Result<void>)> done) {
  ++control_->environments_created;
  // Read at the call, unlike views_fail below, which is read at delivery.
  const bool fails = control_->environment_fails;
  control_->pending.push_back([done = std::move(done), fails] {
    done(fails ? Result<void>(fail("fake engine refused")) : Result<void>{});
  });
}

void FakeWebViewBackend::create_view(std::uint64_t, WebViewHandlers handlers, ViewDone done) {
  auto control = control_;
  control_->pending.push_back([control, handlers = std::move(handlers), done = std::move(done)]() mutable {
    if (control->views_fail) {
      done(fail("fake view refused"));
      return;
    }
    auto state = std::make_shared<FakeWebViewState>();
    // The handlers are stored and the state is listed before `done` runs, so the callback can
    // already use the view.
    state->handlers = std::move(handlers);
    control->views.push_back(state);
    done(std::unique_ptr<WebView>(std::make_unique<FakeWebView>(control, state)));
  });
}

}  // namespace kelvra::platform::os
