#pragma once
// Small sub-states of a window that the drawing side reads: the new-project
// dialog, the input-method placement, the search panel; and their helpers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/window_layout.h"
#include "core/workspace/search.h"
#include "platform/win/messages.h"

namespace kelvra {

struct DocumentState;

struct NewProjectDialog {
  std::optional<std::uint64_t> hovered_button;
  std::string name;
  std::filesystem::path location;
  std::optional<std::string> error;  // the last validation message, cleared by typing
  std::optional<LayoutRect> name_rect, confirm_rect, cancel_rect;  // recorded by the drawing
  bool open = false;
  bool caret_shown = true;
};

NewProjectDialog init_new_project_dialog();
// $XDG_DATA_HOME/Kelvra/Projects; without a data folder, the current folder
// (or ".") plus "KelvraProjects". Not created here.
std::filesystem::path default_projects_folder();

// "未命名" for a document without a file name.
std::string document_display_name(const DocumentState& document);

struct ImeState {
  platform::win::Hwnd window = platform::win::Hwnd::None;
  float scale = 1.0f;  // max(DPI scale, 0.5)
};

ImeState new_ime_state(platform::win::Hwnd window);
// The areas the design gives the composition and candidate windows at the
// screen point (x, y), as (left, top, right, bottom).
platform::win::Rect ime_composition_area(const ImeState& ime, std::int32_t x, std::int32_t y);
platform::win::Rect ime_candidate_area(const ImeState& ime, std::int32_t x, std::int32_t y);
// Place the input method's windows. The window layer takes one caret point
// for both popups, so each passes its own point.
void set_ime_composition_window(const ImeState& ime, std::int32_t x, std::int32_t y);
void set_ime_candidate_window(const ImeState& ime, std::int32_t x, std::int32_t y);
// The composition (GCS_COMPSTR) or result (GCS_RESULTSTR) string; none when
// empty or unreadable.
std::optional<std::string> get_ime_composition(platform::win::Hwnd window, platform::win::LPARAM kind);

// Scale offsets of the input-method areas: truncated toward zero, NaN 0,
// saturating at the signed 32-bit limits.
std::int32_t scaled_offset(float value);

struct SearchPanel {
  std::string query;
  std::vector<SearchMatch> results;
  std::string message;
  std::uint64_t selected = 0;
  bool shown = false;
  bool use_regex = false;
  bool case_sensitive = false;
  bool searching = false;
};

void run_workspace_search(SearchPanel& panel, const std::optional<std::filesystem::path>& root);

// Errors first: the severity byte (1 error .. 4 hint); an unknown severity
// sorts last.
std::uint8_t diagnostic_order_key(std::optional<std::int32_t> severity);

}  // namespace kelvra
