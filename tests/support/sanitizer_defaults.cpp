// Sanitizer settings every test program starts with, whatever its
// environment (ctest, a shell, a debugger). Linked into each test program.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// System libraries that keep process-lifetime allocations (font caches, the
// GLib type system, X connections, WebKit). OpenSSL's per-thread state of a
// detached request thread that is still winding down when the program exits
// shows up as a leak of libcrypto.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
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
         "leak:libcrypto\n";
}
