// System libraries that keep process-lifetime allocations (font caches, GLib
// type system, X connections). The suites that load them link this file so
// the leak check stays quiet about them even when started without the
// suppression file.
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
         "leak:libibus\n";
}
