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

// Two allocations the runtime library never frees, neither of them ours:
// one made while it creates its environment (kept for the whole process
// anyway), and one-time initialisation on its own worker threads.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:process_environment\n"
         "leak:__pthread_once_slow\n";
}
