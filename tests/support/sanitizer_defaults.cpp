// Sanitizer settings every test program starts with, whatever its
// environment (ctest, a shell, a debugger). Linked into each test program.
// A program that needs more defines kelvra_extra_asan_options() and/or
// kelvra_extra_lsan_suppressions(); both are appended to the shared ones,
// and kelvra_extra_lsan_options() for the leak checker's own settings.
#include <cstddef>

extern "C" __attribute__((weak)) const char* kelvra_extra_asan_options();
extern "C" __attribute__((weak)) const char* kelvra_extra_lsan_suppressions();
extern "C" __attribute__((weak)) const char* kelvra_extra_lsan_options();

namespace {
// Called while the sanitizer runtime starts, before its interceptors work:
// no allocation and no string functions, only static storage.
// The shadow memory does not exist yet either: no instrumentation here.
__attribute__((no_sanitize("address", "undefined"))) const char* join(char* buf, std::size_t size,
                                                                   const char* shared,
                                                                   const char* extra) {
  if (!extra || !*extra) return shared;
  std::size_t n = 0;
  for (const char* p = shared; *p && n + 1 < size; ++p) buf[n++] = *p;
  for (const char* p = extra; *p && n + 1 < size; ++p) buf[n++] = *p;
  buf[n] = '\0';
  return buf;
}
}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options() {
  static char buf[1024];
  return join(buf, sizeof buf, "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0",
              kelvra_extra_asan_options ? kelvra_extra_asan_options() : nullptr);
}

extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __lsan_default_options() {
  return kelvra_extra_lsan_options ? kelvra_extra_lsan_options() : "";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// System libraries that keep process-lifetime allocations (font caches, the
// GLib type system, X connections, WebKit). OpenSSL's per-thread state of a
// detached request thread that is still winding down when the program exits
// shows up as a leak of libcrypto.
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __lsan_default_suppressions() {
  static char buf[4096];
  return join(buf, sizeof buf,
              "leak:libfontconfig\n"
              "leak:libglib-2.0\n"
              "leak:libgobject-2.0\n"
              "leak:libgio-2.0\n"
              "leak:libgtk-3\n"
              "leak:libgdk-3\n"
              "leak:libgdk_pixbuf\n"
              "leak:libpango\n"
              "leak:libharfbuzz\n"
              "leak:libcairo\n"
              "leak:libX11\n"
              "leak:libdbus\n"
              "leak:libatk\n"
              "leak:libibus\n"
              "leak:libwebkit2gtk\n"
              "leak:libjavascriptcoregtk\n"
              "leak:libp11-kit\n"
              "leak:libgnutls\n"
              "leak:libcrypto\n",
              kelvra_extra_lsan_suppressions ? kelvra_extra_lsan_suppressions() : nullptr);
}
