#include "platform/os/memory_policy.h"

#include <malloc.h>

namespace kelvra::platform::os {

namespace {
// Blocks from this size on are mapped on their own and unmapped when freed.
constexpr int kLargeBlock = 1 << 20;
}  // namespace

// Setting the size fixes it: the library no longer moves it on its own.
void return_large_blocks_when_freed() { mallopt(M_MMAP_THRESHOLD, kLargeBlock); }

}  // namespace kelvra::platform::os
