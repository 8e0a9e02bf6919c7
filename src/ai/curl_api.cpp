#include "ai/curl_api.h"

#include <mutex>

#include "platform/os/dynamic_library.h"

namespace kelvra::curl {

namespace {

struct Api {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  detail::SetOpt easy_setopt = nullptr;
  detail::GetInfo easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  detail::MultiSetOpt multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
};

struct Loaded {
  Api api;
  bool ok = false;
  std::string error;
};

const Loaded& library() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    platform::os::DynamicLibrary lib("libcurl.so.4");
    Api& a = loaded.api;
    lib.bind(a.global_init, "curl_global_init");
    lib.bind(a.easy_init, "curl_easy_init");
    lib.bind(a.easy_cleanup, "curl_easy_cleanup");
    lib.bind(a.easy_setopt, "curl_easy_setopt");
    lib.bind(a.easy_getinfo, "curl_easy_getinfo");
    lib.bind(a.easy_pause, "curl_easy_pause");
    lib.bind(a.easy_strerror, "curl_easy_strerror");
    lib.bind(a.version_info, "curl_version_info");
    lib.bind(a.slist_append, "curl_slist_append");
    lib.bind(a.slist_free_all, "curl_slist_free_all");
    lib.bind(a.free, "curl_free");
    lib.bind(a.multi_init, "curl_multi_init");
    lib.bind(a.multi_cleanup, "curl_multi_cleanup");
    lib.bind(a.multi_setopt, "curl_multi_setopt");
    lib.bind(a.multi_add_handle, "curl_multi_add_handle");
    lib.bind(a.multi_remove_handle, "curl_multi_remove_handle");
    lib.bind(a.multi_perform, "curl_multi_perform");
    lib.bind(a.multi_poll, "curl_multi_poll");
    lib.bind(a.multi_info_read, "curl_multi_info_read");
    lib.bind(a.url, "curl_url");
    lib.bind(a.url_cleanup, "curl_url_cleanup");
    lib.bind(a.url_set, "curl_url_set");
    lib.bind(a.url_get, "curl_url_get");
    lib.bind(a.url_strerror, "curl_url_strerror");
    if (!lib.ok()) {
      loaded.error = "无法使用网络库：" + lib.error();
      return;
    }
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      loaded.error = std::string("网络库初始化失败：") + a.easy_strerror(rc);
      return;
    }
    loaded.ok = true;
  });
  return loaded;
}

const Api* api() {
  const Loaded& l = library();
  return l.ok ? &l.api : nullptr;
}

}  // namespace

bool loaded() { return api() != nullptr; }
const std::string& load_error() { return library().error; }

CURL* easy_init() { return api() ? api()->easy_init() : nullptr; }
void easy_cleanup(CURL* e) {
  if (e && api()) api()->easy_cleanup(e);
}
CURLcode easy_pause(CURL* e, int bitmask) { return api() ? api()->easy_pause(e, bitmask) : CURLE_FAILED_INIT; }
const char* easy_strerror(CURLcode code) { return api() ? api()->easy_strerror(code) : load_error().c_str(); }
curl_version_info_data* version_info() { return api() ? api()->version_info(CURLVERSION_NOW) : nullptr; }
curl_slist* slist_append(curl_slist* list, const char* text) { return api() ? api()->slist_append(list, text) : list; }
void slist_free_all(curl_slist* list) {
  if (list && api()) api()->slist_free_all(list);
}
void free(void* p) {
  if (p && api()) api()->free(p);
}

CURLM* multi_init() { return api() ? api()->multi_init() : nullptr; }
CURLMcode multi_cleanup(CURLM* m) { return m && api() ? api()->multi_cleanup(m) : CURLM_OK; }
CURLMcode multi_add_handle(CURLM* m, CURL* e) { return api() ? api()->multi_add_handle(m, e) : CURLM_INTERNAL_ERROR; }
CURLMcode multi_remove_handle(CURLM* m, CURL* e) {
  return api() ? api()->multi_remove_handle(m, e) : CURLM_INTERNAL_ERROR;
}
CURLMcode multi_perform(CURLM* m, int* running) {
  return api() ? api()->multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}
CURLMcode multi_poll(CURLM* m, curl_waitfd* fds, unsigned nfds, int timeout_ms, int* numfds) {
  return api() ? api()->multi_poll(m, fds, nfds, timeout_ms, numfds) : CURLM_INTERNAL_ERROR;
}
CURLMsg* multi_info_read(CURLM* m, int* left) { return api() ? api()->multi_info_read(m, left) : nullptr; }

CURLU* url() { return api() ? api()->url() : nullptr; }
void url_cleanup(CURLU* u) {
  if (u && api()) api()->url_cleanup(u);
}
CURLUcode url_set(CURLU* u, CURLUPart part, const char* text, unsigned flags) {
  return api() ? api()->url_set(u, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}
CURLUcode url_get(CURLU* u, CURLUPart part, char** out, unsigned flags) {
  return api() ? api()->url_get(u, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}
const char* url_strerror(CURLUcode code) { return api() ? api()->url_strerror(code) : load_error().c_str(); }

namespace detail {
SetOpt easy_setopt() { return api() ? api()->easy_setopt : nullptr; }
GetInfo easy_getinfo() { return api() ? api()->easy_getinfo : nullptr; }
MultiSetOpt multi_setopt() { return api() ? api()->multi_setopt : nullptr; }
}  // namespace detail

}  // namespace kelvra::curl
