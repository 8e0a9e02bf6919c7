#pragma once
// Connects the keyboard and mouse handlers to the operations of the tabs,
// files, workspace tree and terminal. The program installs it at start;
// tests install their own recording slots instead.

namespace kelvra {

void install_window_input_hooks();

}  // namespace kelvra
