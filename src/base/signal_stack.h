#pragma once
// An alternate signal stack for the calling thread. Signal stacks are per
// thread, and a fault handler needs one to run at all once the thread has
// overflowed its own stack.
#include <cstddef>

namespace kelvra {

inline constexpr std::size_t kAltSignalStackBytes = 64 * 1024;

class AltSignalStack {
 public:
  // Installs a fresh stack for the calling thread. When memory or the call
  // fails the thread keeps what it had.
  AltSignalStack();
  // On the same thread: gives the thread back what it had, then frees the memory.
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

  bool installed() const { return mapping_ != nullptr; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  void* previous_sp_ = nullptr;
  std::size_t previous_size_ = 0;
  int previous_flags_ = 0;
};

}  // namespace kelvra
