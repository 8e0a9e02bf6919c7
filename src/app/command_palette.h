#pragma once
// The command palette: its entries (every command with a label, a
// description and a shortcut text), the filter, and the selection the keys
// move and Enter runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/messages.h"

namespace kelvra {

struct EditorState;

struct PaletteCommand {
  std::string label;  // "文件: 保存"
  std::optional<std::string> description;
  std::optional<std::string> accelerator;
  std::uint8_t command = 0;  // CommandId byte
  std::uint8_t icon = 255;   // glyph icon; 255 none
  // Lower-cased label and description, made once for the filter.
  std::string label_folded;
  std::string description_folded;
};

inline constexpr std::uint64_t kPaletteRows = 15;

struct CommandPalette {
  std::string query;
  std::vector<PaletteCommand> commands;
  std::vector<std::uint64_t> filtered;
  std::uint64_t selected = 0;  // index into `filtered`
  std::uint64_t max_rows = kPaletteRows;
  std::uint64_t first_row = 0;  // the filtered row drawn at the top
  bool open = false;
};

CommandPalette build_palette_commands();
// Plain substring match of the lower-cased query against the lower-cased
// label, then the description. A leading ">" (the command prefix) is not
// part of the query.
void filter_command_palette(CommandPalette& palette);

// Opening with ">" (Ctrl+Shift+P) or with an empty query (Ctrl+P).
void open_command_palette(CommandPalette& palette, std::string_view initial_query);
void close_command_palette(CommandPalette& palette);
// Typing: the query grows or shrinks, the selection goes back to 0.
void palette_set_query(CommandPalette& palette, std::string query);
// Moves the selection by `delta` rows within the filtered list and keeps it
// among the rows drawn.
void palette_move_selection(CommandPalette& palette, std::int64_t delta);
// The first filtered row to draw so that the selection is among the drawn rows.
std::uint64_t palette_first_visible_row(const CommandPalette& palette);
// Closes the palette and runs the selected entry's command; false when
// nothing is selected.
bool run_selected_palette_entry(EditorState& state, platform::win::Hwnd window);

}  // namespace kelvra
