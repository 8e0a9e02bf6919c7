// Sanitizer settings of the embedding test programs: those every test
// program starts with (tests/support/sanitizer_defaults.cpp), plus what the
// runtime library needs.

// The runtime library has no frame pointers and deep stacks: without full,
// long unwinding the allocation stacks stop inside it, and its leaks could
// not be told apart from ours.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:"
         "fast_unwind_on_malloc=0:malloc_context_size=64";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// Allocations the runtime library never frees, none of them ours: one made
// while it creates its environment (kept for the whole process anyway), and
// small ones made under a once-guard on the runtime's own threads.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:process_environment\n"
         "leak:__pthread_once_slow\n";
}
