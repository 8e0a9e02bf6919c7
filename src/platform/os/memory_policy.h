#pragma once
// How the process hands memory back to the system.

namespace kelvra::platform::os {

// Large blocks (a document's whole text, a message to a language server) go
// back to the system as soon as they are freed. Left to itself the C library
// raises the size above which it does that each time such a block is freed,
// and every later block below the new size then stays with the process for
// good: a few edits of a large file with its language server attached left
// the window holding a hundred megabytes it no longer used. Call once, early.
void return_large_blocks_when_freed();

}  // namespace kelvra::platform::os
