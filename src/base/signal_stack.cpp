#include "base/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kelvra {

AltSignalStack::AltSignalStack() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One inaccessible page below the stack: a handler that runs out of it
  // faults instead of writing over whatever lies beneath.
  const std::size_t size = kAltSignalStackBytes + page;
  void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return;
  ::mprotect(m, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(m) + page;
  ss.ss_size = kAltSignalStackBytes;
  stack_t old{};
  if (::sigaltstack(&ss, &old) != 0) {
    ::munmap(m, size);
    return;
  }
  mapping_ = m;
  mapping_size_ = size;
  previous_sp_ = old.ss_sp;
  previous_size_ = old.ss_size;
  previous_flags_ = old.ss_flags;
}

AltSignalStack::~AltSignalStack() {
  if (!mapping_) return;
  stack_t old{};
  if (previous_flags_ & SS_DISABLE) {
    old.ss_flags = SS_DISABLE;
  } else {
    old.ss_sp = previous_sp_;
    old.ss_size = previous_size_;
  }
  // Never free the stack a handler may still be running on.
  if (::sigaltstack(&old, nullptr) != 0) return;
  ::munmap(mapping_, mapping_size_);
}

}  // namespace kelvra
