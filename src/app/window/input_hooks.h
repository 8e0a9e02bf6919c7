#pragma once
// Where the keyboard and mouse handlers call operations that other parts of
// the window own (tabs and commands, workspace and files, terminal, language
// servers, chat panel, history, browser, settings pages, evaluation). Each
// owner fills its slots when it joins; an empty slot reports "not handled"
// (false) and changes nothing.
#include <functional>

namespace kelvra {

struct EditorState;

struct InputHooks {
  // ---- keyboard ----

  // ---- mouse ----
};

// The process's table; window thread only.
InputHooks& input_hooks();
// Every slot back to its default (tests).
void reset_input_hooks();

}  // namespace kelvra
