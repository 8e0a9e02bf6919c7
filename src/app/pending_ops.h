#pragma once
// Operations one part of the window calls in a part that is still being
// built. Each stand-in answers as the idle feature would and says once, at
// debug level, what it skipped; the owner removes the stand-in when its own
// definition lands.
#include <filesystem>

namespace kelvra {

struct EditorState;

}  // namespace kelvra
