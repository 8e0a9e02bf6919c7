#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {}  // namespace kelvra
