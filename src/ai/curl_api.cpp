/*
 * Loads libcurl at run time and forwards calls to it through a table of function pointers. The
 * first wrapper that needs the table goes through api() to library(), which looks up the
 * functions, runs curl's global set-up and keeps the outcome for the rest of the process. If that
 * failed, wrappers that make handles return null and transfer calls such as multi_perform return
 * an error code, so callers check results as with plain libcurl.
 */
#include "ai/curl_api.h"

#include <mutex>

#include "platform/os/dynamic_library.h"

namespace kelvra::curl {

namespace {

// Every function used, by its name without the "curl_" prefix.
#define KELVRA_CURL_FUNCTIONS(X)                                                                          \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_pause) X(easy_strerror) \
  X(version_info) X(slist_append) X(slist_free_all) X(free) X(multi_init) X(multi_cleanup) X(multi_setopt)  \
  X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read) X(url)        \
  X(url_cleanup) X(url_set) X(url_get) X(url_strerror)

struct Api {
// decltype only reads the type from curl's header, so the program needs no link to libcurl:
// X(easy_init) becomes decltype(&::curl_easy_init) easy_init = nullptr.
#define KELVRA_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  KELVRA_CURL_FUNCTIONS(KELVRA_CURL_MEMBER)
#undef KELVRA_CURL_MEMBER
};

struct Loaded {
  Api api;
  bool ok = false;
  std::string error;
};

const Loaded& library() {
  static Loaded loaded;
  static std::once_flag once;
  // Threads whose first requests coincide wait here until one of them has finished loading; a
  // failed load is remembered and not tried again.
  std::call_once(once, [] {
    platform::os::DynamicLibrary lib("libcurl.so.4");
    Api& a = loaded.api;
#define KELVRA_CURL_LOOKUP(name) lib.bind(a.name, "curl_" #name);
    KELVRA_CURL_FUNCTIONS(KELVRA_CURL_LOOKUP)
#undef KELVRA_CURL_LOOKUP
    if (!lib.ok()) {
      loaded.error = "无法使用网络库：" + lib.error();
      return;
    }
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      loaded.error = std::string("网络库初始化失败：") + a.easy_strerror(rc);
      return;
    }
    // Set last, so that api() does not hand out a table whose lookups or set-up failed.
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
// The handle is tested before api(), so cleaning up a null handle does not load the library; the
// other release functions do the same.
void easy_cleanup(CURL* e) {
  if (e && api()) api()->easy_cleanup(e);
}
CURLcode easy_pause(CURL* e, int bitmask) { return api() ? api()->easy_pause(e, bitmask) : CURLE_FAILED_INIT; }
const char* easy_strerror(CURLcode code) { return api() ? api()->easy_strerror(code) : load_error().c_str(); }
curl_version_info_data* version_info() { return api() ? api()->version_info(CURLVERSION_NOW) : nullptr; }
// Gives the list back as it came when the library is missing, so list = slist_append(list, text)
// does not lose it.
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
// These three take variable arguments, which a wrapper cannot pass on, so the bare pointer is
// given out and the header's templates call it with one typed value.
SetOpt easy_setopt() { return api() ? api()->easy_setopt : nullptr; }
GetInfo easy_getinfo() { return api() ? api()->easy_getinfo : nullptr; }
MultiSetOpt multi_setopt() { return api() ? api()->multi_setopt : nullptr; }
}  // namespace detail

}  // namespace kelvra::curl
