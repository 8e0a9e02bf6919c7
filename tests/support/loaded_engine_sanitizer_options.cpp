// For test programs that load the browser engine at run time (dlopen).
// The leak checker of this toolchain crashes at exit while it walks the
// thread-local blocks of a library loaded after threads started (a stale
// entry in a thread's block table). These programs leave thread-local
// storage out of the scan, and the dynamic loader's own tables, which then
// look unreferenced, are not leaks.
extern "C" const char* kelvra_extra_lsan_options() { return "use_tls=0"; }

extern "C" const char* kelvra_extra_lsan_suppressions() {
  return "leak:add_to_global_resize\n"
         "leak:_dl_resize_dtv\n";
}
