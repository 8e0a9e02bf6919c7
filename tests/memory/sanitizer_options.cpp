// What the embedding test programs need on top of the shared sanitizer
// settings (tests/support/sanitizer_defaults.cpp).

// The runtime library has no frame pointers and deep stacks: without full,
// long unwinding the allocation stacks stop inside it, and its leaks could
// not be told apart from ours.
extern "C" const char* kelvra_extra_asan_options() {
  return ":fast_unwind_on_malloc=0:malloc_context_size=64";
}

// Allocations the runtime library never frees, none of them ours: one made
// while it creates its environment (kept for the whole process anyway), and
// small ones made under a once-guard on the runtime's own threads.
extern "C" const char* kelvra_extra_lsan_suppressions() {
  return "leak:process_environment\n"
         "leak:__pthread_once_slow\n";
}
