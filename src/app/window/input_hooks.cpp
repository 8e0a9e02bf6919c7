/*
 * Holds one process-wide table, built on first use; a reset assigns in place, so earlier
 * references stay valid.
 */
#include "app/window/input_hooks.h"

namespace kelvra {

namespace {
InputHooks default_hooks() {
  InputHooks h;
  return h;
}
}  // namespace

InputHooks& input_hooks() {
  static InputHooks hooks = default_hooks();
  return hooks;
}

void reset_input_hooks() { input_hooks() = default_hooks(); }

}  // namespace kelvra
