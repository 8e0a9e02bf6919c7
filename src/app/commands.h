#pragma once
// The editor's numbered commands and the dispatcher that runs them for the
// menu bar and the command palette. Commands that need a modal dialog or a
// new window post a message to their own window instead of running here.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

// 1..35; a menu separator carries 0.
enum class CommandId : std::uint8_t {
  NewProject = 1, NewWindow, OpenFile, OpenFolder, CloseWorkspace, Save, SaveAs, Exit,
  Undo, Redo, Cut, Copy, Paste, Find, Replace, SelectAll,
  ToggleSidebar, ToggleActivityBar, ToggleStatusBar, ZoomIn, ZoomOut, GoToFile, GoToLine, Run, Debug,
  SandboxEval, ToggleTerminal, WorkspaceSearch, AiFixDiagnostics, DesktopScreenshot, WindowScreenshot,
  SecretScan, CheckUpdate, About, MarkdownPreview, CloneRepository,
};

inline constexpr std::uint8_t kCommandCount = 36;

// Only 1..36 make a command.
std::optional<CommandId> command_from_byte(std::uint8_t value);

inline constexpr std::string_view kProgramVersion = "v2026.11.24-1";

void dispatch_menu_command(EditorState& state, CommandId id, platform::win::Hwnd window);

// Zoom of the editor font or the shown image, one step in or out (the
// Ctrl+= and Ctrl+- shortcuts and commands 20 and 21).
void zoom_view(EditorState& state, bool in);
// The image zoom one step (direction ±1) from `zoom`, within 0.1 .. 10.0.
float step_image_zoom(float zoom, int direction);
// The editor font at `size` (clamped), with the status line saying so.
void set_editor_font_size(EditorState& state, float size);

// The find bar shown or hidden; the replace row shown or hidden (showing
// the bar with it).
void toggle_find(EditorState& state);
void toggle_replace(EditorState& state);

}  // namespace kelvra
