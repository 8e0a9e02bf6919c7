#pragma once
// libcurl, loaded with the first request or address check rather than with
// the program: it and the libraries it needs (TLS, Kerberos, LDAP, SSH, IDN)
// stay out of a process that never goes on the network. The functions have
// libcurl's names without the prefix and do what libcurl's do; while the
// library cannot be loaded, the ones that make a handle make none.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

namespace kelvra::curl {

// Loads the library and runs its process-wide set-up, once; false when it
// cannot be loaded (load_error() says why).
bool loaded();
const std::string& load_error();

CURL* easy_init();
void easy_cleanup(CURL* e);
CURLcode easy_pause(CURL* e, int bitmask);
const char* easy_strerror(CURLcode code);
curl_version_info_data* version_info();
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);
void free(void* p);

CURLM* multi_init();
CURLMcode multi_cleanup(CURLM* m);
CURLMcode multi_add_handle(CURLM* m, CURL* e);
CURLMcode multi_remove_handle(CURLM* m, CURL* e);
CURLMcode multi_perform(CURLM* m, int* running);
CURLMcode multi_poll(CURLM* m, curl_waitfd* fds, unsigned nfds, int timeout_ms, int* numfds);
CURLMsg* multi_info_read(CURLM* m, int* left);

CURLU* url();
void url_cleanup(CURLU* u);
CURLUcode url_set(CURLU* u, CURLUPart part, const char* text, unsigned flags);
CURLUcode url_get(CURLU* u, CURLUPart part, char** out, unsigned flags);
const char* url_strerror(CURLUcode code);

namespace detail {
using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
using MultiSetOpt = CURLMcode (*)(CURLM*, CURLMoption, ...);
using GetInfo = CURLcode (*)(CURL*, CURLINFO, ...);
SetOpt easy_setopt();
GetInfo easy_getinfo();
MultiSetOpt multi_setopt();
}  // namespace detail

// One option, passed as libcurl reads it (a long, a curl_off_t, a pointer).
template <class T>
CURLcode easy_setopt(CURL* e, CURLoption option, T value) {
  const detail::SetOpt f = detail::easy_setopt();
  return f ? f(e, option, value) : CURLE_FAILED_INIT;
}
template <class T>
CURLcode easy_getinfo(CURL* e, CURLINFO info, T* out) {
  const detail::GetInfo f = detail::easy_getinfo();
  return f ? f(e, info, out) : CURLE_FAILED_INIT;
}
template <class T>
CURLMcode multi_setopt(CURLM* m, CURLMoption option, T value) {
  const detail::MultiSetOpt f = detail::multi_setopt();
  return f ? f(m, option, value) : CURLM_INTERNAL_ERROR;
}

}  // namespace kelvra::curl
