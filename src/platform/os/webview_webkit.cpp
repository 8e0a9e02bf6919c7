// The engine is loaded the first time a browser environment is made, not
// linked: linking it loads about a hundred more libraries at every start,
// before the first window, for a browser most sessions never open. Only its
// header is used here, for the types; every call goes through the table of
// functions looked up at load.
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/os/dynamic_library.h"
#include "platform/os/webview.h"
#include "platform/win/window.h"

namespace kelvra::platform::os {

bool navigation_allowed(const std::string& uri) {
  const auto lower_starts = [&](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(uri[i])) != prefix[i]) return false;
    return true;
  };
  return lower_starts("http://") || lower_starts("https://") || uri == "about:blank";
}

namespace {

// The engine's library for the API of the header (webkit2gtk-4.1).
constexpr const char* kWebKitLibrary = "libwebkit2gtk-4.1.so.0";

// The one list of engine functions used here. It is expanded twice, into the members of WebKitApi
// and into the lookups of load_webkit, so a new call through wk() needs just one new entry. Each
// name must also be declared in the engine's header, because the member's type is taken from
// there.
#define KELVRA_WEBKIT_FUNCTIONS(X)                                 \
  X(webkit_download_cancel)                                        \
  X(webkit_navigation_action_get_request)                          \
  X(webkit_navigation_policy_decision_get_navigation_action)       \
  X(webkit_permission_request_deny)                                \
  X(webkit_policy_decision_ignore)                                 \
  X(webkit_response_policy_decision_is_mime_type_supported)        \
  X(webkit_settings_set_enable_developer_extras)                   \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_uri_request_get_uri)                                    \
  X(webkit_web_context_new_with_website_data_manager)              \
  X(webkit_web_context_set_cache_model)                            \
  X(webkit_web_view_can_go_back)                                   \
  X(webkit_web_view_can_go_forward)                                \
  X(webkit_web_view_evaluate_javascript)                           \
  X(webkit_web_view_evaluate_javascript_finish)                    \
  X(webkit_web_view_get_back_forward_list)                         \
  X(webkit_web_view_get_settings)                                  \
  X(webkit_web_view_get_title)                                     \
  X(webkit_web_view_get_uri)                                       \
  X(webkit_web_view_go_back)                                       \
  X(webkit_web_view_go_forward)                                    \
  X(webkit_web_view_load_uri)                                      \
  X(webkit_web_view_new_with_context)                              \
  X(webkit_web_view_reload)                                        \
  X(webkit_web_view_stop_loading)                                  \
  X(webkit_website_data_manager_get_type)                          \
  X(jsc_value_is_undefined)                                        \
  X(jsc_value_to_json)

struct WebKitApi {
// decltype does not evaluate its operand, so naming the function here takes its exact pointer type
// without creating a link-time reference to the library.
#define KELVRA_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  KELVRA_WEBKIT_FUNCTIONS(KELVRA_WEBKIT_MEMBER)
#undef KELVRA_WEBKIT_MEMBER
};

// Loaded once per process and kept: the engine's types stay registered with
// GLib for the rest of the process, so it could never be unloaded anyway.
Result<const WebKitApi*> load_webkit() {
  static std::once_flag once;
  static WebKitApi api;
  static std::string failure;
  // The first caller does the loading while others wait. The outcome is kept in either case: after
  // a failure, each later call returns the same error and the load is not tried again.
  std::call_once(once, [] {
    DynamicLibrary lib(kWebKitLibrary);
// The member name doubles as the symbol name: #name turns it into the string to look up.
#define KELVRA_WEBKIT_LOOKUP(name) lib.bind(api.name, #name);
    KELVRA_WEBKIT_FUNCTIONS(KELVRA_WEBKIT_LOOKUP)
#undef KELVRA_WEBKIT_LOOKUP
    failure = lib.error();
  });
  if (!failure.empty()) return fail(failure);
  return &api;
}

// Only called once load_webkit succeeded: every view and context comes after it.
const WebKitApi& wk() { return **load_webkit(); }

// The engine's getters may return null, for instance for a page without a title, and a std::string
// must not be built from null.
std::string text_or_empty(const char* s) { return s ? s : ""; }

// Refuses what must not load and keeps new windows in the same view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are a different type from navigation and new-window ones, so they are
  // handled before the cast below. TRUE tells the engine that the decision was made here; FALSE
  // leaves it to the default handling. The plain casts stand in for the header's cast macros,
  // which would call type functions that are not in the table.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
    if (!wk().webkit_response_policy_decision_is_mime_type_supported(response)) {
      wk().webkit_policy_decision_ignore(decision);  // a download
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = reinterpret_cast<WebKitNavigationPolicyDecision*>(decision);
  WebKitNavigationAction* action = wk().webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = wk().webkit_navigation_action_get_request(action);
  // A request without an address gives "", which navigation_allowed refuses.
  const std::string uri = text_or_empty(wk().webkit_uri_request_get_uri(request));
  if (!navigation_allowed(uri)) {
    wk().webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // TRUE after the denial marks the request as handled, so no default handler gets to answer it.
  wk().webkit_permission_request_deny(request);
  return TRUE;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { wk().webkit_download_cancel(download); }

// One browser tab's view. It holds its own reference to the widget from construction until close,
// and a null view_ means closed: calls then do nothing or return empty values, except that a
// script still gets an error. overlay_ is the view's id in the window's overlay layer, with 0 for
// none. The static signal handlers receive the object as user data, so they must be disconnected
// before it goes away.
class WebKitView final : public WebView {
 public:
  WebKitView(win::Hwnd window, WebKitWebView* view, WebViewHandlers handlers)
      : window_(window), view_(view), handlers_(std::move(handlers)) {
    // A new widget has a floating reference. Sinking it makes this object an owner, matched by the
    // unref in close.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(&WebKitView::on_uri), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&WebKitView::on_title), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitView::on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(&WebKitView::on_create), this);
    // These two handlers get no object pointer. The disconnect by data in close therefore does not
    // match them, and they touch nothing that dies with this object.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&on_permission), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebKitView::on_terminated), this);
    // Borrowed from the view, with no reference taken, so it is usable only while view_ is held.
    history_ = wk().webkit_web_view_get_back_forward_list(view_);
    g_signal_connect(history_, "changed", G_CALLBACK(&WebKitView::on_history), this);
    WebKitSettings* settings = wk().webkit_web_view_get_settings(view_);
    wk().webkit_settings_set_enable_developer_extras(settings, FALSE);
    wk().webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // On failure overlay_ stays 0. The constructor cannot return an error, so create_view asks
    // attached() and drops the view.
    auto id = win::add_overlay_view(window_, view_);
    if (id) overlay_ = *id;
  }
  ~WebKitView() override { close(); }

  bool attached() const { return overlay_ != 0; }

  void navigate(const std::string& url) override {
    // The address is not checked here: the load raises decide-policy, where on_decide_policy
    // refuses what navigation_allowed does not accept.
    if (view_) wk().webkit_web_view_load_uri(view_, url.c_str());
  }
  void execute_script(const std::string& script, ScriptDone done) override {
    if (!view_) {
      post_result(std::move(done), fail("网页视图已关闭"));
      return;
    }
    // The engine's C callback carries a single pointer, so the callback moves to the heap;
    // on_script_done takes ownership and frees it. The length is passed explicitly, so the script
    // does not end at an embedded zero byte.
    auto* call = new ScriptDone(std::move(done));
    wk().webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &WebKitView::on_script_done, call);
  }
  std::string source() const override { return view_ ? text_or_empty(wk().webkit_web_view_get_uri(view_)) : ""; }
  std::string title() const override { return view_ ? text_or_empty(wk().webkit_web_view_get_title(view_)) : ""; }
  bool can_go_back() const override { return view_ && wk().webkit_web_view_can_go_back(view_); }
  bool can_go_forward() const override { return view_ && wk().webkit_web_view_can_go_forward(view_); }
  void go_back() override {
    if (view_) wk().webkit_web_view_go_back(view_);
  }
  void go_forward() override {
    if (view_) wk().webkit_web_view_go_forward(view_);
  }
  void reload() override {
    if (view_) wk().webkit_web_view_reload(view_);
  }
  void set_bounds(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override {
    if (overlay_) win::set_overlay_view_bounds(window_, overlay_, {l, t, r, b});
  }
  void set_visible(bool visible) override {
    if (overlay_) win::set_overlay_view_visible(window_, overlay_, visible);
  }
  void close() override {
    // Makes a second close, such as the destructor's after an explicit one, do nothing.
    if (!view_) return;
    // Disconnecting comes first, so that stopping the load below reports nothing to the handlers.
    // history_ has to be disconnected before the unref, since the view owns it and may be
    // destroyed there.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(history_, this);
    wk().webkit_web_view_stop_loading(view_);
    // The view leaves the window while this object's reference still keeps it alive; the unref
    // comes after.
    if (overlay_) win::remove_overlay_view(window_, overlay_);
    overlay_ = 0;
    g_object_unref(view_);
    view_ = nullptr;
  }

 private:
  // Answers the script's caller from the loop, never from inside the call.
  static void post_result(ScriptDone done, Result<std::string> r) {
    // The idle source carries one pointer, so the callback and its result travel together in this
    // heap object. The lambda takes it back into a unique_ptr, and G_SOURCE_REMOVE makes it run
    // just once, so it is freed exactly once.
    struct Pending {
      ScriptDone done;
      Result<std::string> result;
    };
    auto* p = new Pending{std::move(done), std::move(r)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          pending->done(std::move(pending->result));
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  }
  static void on_script_done(GObject* source, GAsyncResult* res, gpointer data) {
    // Frees the callback on every path out. The view comes from source and not from a WebKitView,
    // so an answer that arrives after close, or after the object is gone, is still delivered.
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value = wk().webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(source), res, &error);
    // A null value means the script failed or threw. The message is copied before the error that
    // owns it is freed.
    if (!value) {
      std::string message = error ? error->message : "脚本执行失败";
      if (error) g_error_free(error);
      (*done)(fail(message));
      return;
    }
    std::string json = "null";
    // JSON has no undefined, so it keeps the preset "null", as does a value for which the engine
    // returns no text. An indent of 0 asks for compact JSON; a string "a" arrives with its quotes.
    if (!wk().jsc_value_is_undefined(value)) {
      char* text = wk().jsc_value_to_json(value, 0);
      if (text) {
        json = text;
        g_free(text);
      }
    }
    g_object_unref(value);
    (*done)(std::move(json));
  }
  static void on_uri(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    // Reads the address again through source(), since a notify signal says only that the property
    // changed.
    if (v->handlers_.source_changed) v->handlers_.source_changed(v->source());
  }
  static void on_title(GObject*, GParamSpec*, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    if (v->handlers_.title_changed) v->handlers_.title_changed(v->title());
  }
  static void on_history(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    if (v->handlers_.history_changed) v->handlers_.history_changed();
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    // FINISHED also follows a failed load.
    if (event == WEBKIT_LOAD_FINISHED && v->handlers_.navigation_completed) v->handlers_.navigation_completed();
  }
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    const std::string uri = text_or_empty(wk().webkit_uri_request_get_uri(wk().webkit_navigation_action_get_request(action)));
    // A link that wants a new window is loaded in the view that asked, provided its address is
    // allowed. Returning null below then tells the engine that there is no new view.
    if (!uri.empty() && navigation_allowed(uri)) wk().webkit_web_view_load_uri(view, uri.c_str());
    return nullptr;  // no pop-up window
  }
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    if (v->handlers_.process_terminated) v->handlers_.process_terminated();
  }

  win::Hwnd window_;
  WebKitWebView* view_;
  WebKitBackForwardList* history_ = nullptr;
  WebViewHandlers handlers_;
  std::uint64_t overlay_ = 0;
};

// Owns the one web context that its views are created from. create_environment has to succeed
// before create_view can; until then create_view answers with an error. Results of both go through
// later, so a caller is never answered from inside its own call.
class WebKitBackend final : public WebViewBackend {
 public:
  explicit WebKitBackend(std::filesystem::path cache_dir) : cache_dir_(std::move(cache_dir)) {}
  ~WebKitBackend() override {
    if (context_) {
      // on_download was connected with this object as its data so that it can be found and
      // disconnected here, even if the context outlives the backend through other references.
      g_signal_handlers_disconnect_by_data(context_, this);
      g_object_unref(context_);
    }
  }

  Result<void> load_engine() override {
    if (auto loaded = load_webkit(); !loaded) return std::unexpected(loaded.error());
    return {};
  }

  void create_environment(std::function<void(Result<void>)> done) override {
    Result<void> result{};
    if (auto loaded = load_webkit(); !loaded) {
      // The failure is still delivered through done below, like any other result. With a context
      // already made, neither branch runs and the call reports success again.
      result = fail(loaded.error().message);
    } else if (!context_) {
      // Cookies and storage stay in memory; whatever the engine still writes
      // lands in our own private folder, not the user's engine folders.
      auto* data = static_cast<WebKitWebsiteDataManager*>(g_object_new(
          wk().webkit_website_data_manager_get_type(), "is-ephemeral", TRUE, "base-cache-directory", cache_dir_.c_str(),
          "base-data-directory", cache_dir_.c_str(), nullptr));
      context_ = data ? wk().webkit_web_context_new_with_website_data_manager(data) : nullptr;
      // Drops the reference from g_object_new; the context keeps its own.
      if (data) g_object_unref(data);
      if (context_) {
        g_signal_connect(context_, "download-started", G_CALLBACK(&on_download), this);
        wk().webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      } else {
        result = fail("webkit_web_context_new_with_website_data_manager 失败");
      }
    }
    later([done = std::move(done), result]() mutable { done(std::move(result)); });
  }

  void create_view(std::uint64_t main_window, WebViewHandlers handlers, ViewDone done) override {
    if (!context_) {
      later([done = std::move(done)]() mutable { done(fail("环境尚未创建")); });
      return;
    }
    auto* widget = reinterpret_cast<WebKitWebView*>(wk().webkit_web_view_new_with_context(context_));
    auto view = std::make_unique<WebKitView>(static_cast<win::Hwnd>(main_window), widget, std::move(handlers));
    // The view is destroyed on return, so its close releases the widget before the error is
    // delivered.
    if (!view->attached()) {
      later([done = std::move(done)]() mutable { done(fail("主窗口不可用")); });
      return;
    }
    // std::function needs a copyable callable, and a unique_ptr cannot be copied, so the view is
    // wrapped in a shared_ptr and moved out when the callback runs.
    auto shared = std::make_shared<std::unique_ptr<WebView>>(std::move(view));
    later([done = std::move(done), shared]() mutable { done(std::move(*shared)); });
  }

 private:
  // Runs f once from the main loop. The heap copy is owned by the idle source until the lambda
  // takes it into a unique_ptr. Default priority queues it with ordinary events instead of waiting
  // for an idle loop.
  static void later(std::function<void()> f) {
    auto* p = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
          (*fn)();
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  }

  std::filesystem::path cache_dir_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace

std::unique_ptr<WebViewBackend> make_webkit_backend(std::filesystem::path cache_dir) {
  return std::make_unique<WebKitBackend>(std::move(cache_dir));
}

}  // namespace kelvra::platform::os
