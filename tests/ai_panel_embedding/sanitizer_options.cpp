// Sanitizer settings of the embedding test programs.
// Two allocations the runtime library never frees, neither of them ours:
// one made while it creates its environment (kept for the whole process
// anyway), and one-time initialisation on its own worker threads.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:process_environment\n"
         "leak:__pthread_once_slow\n";
}

// The runtime library has no frame pointers and deep stacks: without full,
// long unwinding the allocation stacks stop inside it, and its leaks could
// not be told apart from ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:malloc_context_size=64"; }
