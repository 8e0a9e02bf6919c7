/*
 * Helpers behind a window's smaller states: default project folder, document title, input-method
 * placement, workspace search and diagnostic order. The input-method setters compute a whole area
 * but pass on only its top left corner. Coordinate sums saturate instead of wrapping, so points
 * near the integer limits stay ordered.
 */
#include "app/window/sub_states.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "app/editor/document.h"
#include "app/window/units.h"
#include "platform/os/user_dirs.h"
#include "platform/win/ime.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

NewProjectDialog init_new_project_dialog() {
  NewProjectDialog d;
  d.location = default_projects_folder();
  return d;
}

fs::path default_projects_folder() {
  const fs::path data = platform::os::data_root();
  if (!data.empty()) return data / platform::os::kProductFolder / "Projects";
  // The error_code overload reports an unreadable current folder without throwing.
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || cwd.empty()) cwd = ".";
  return cwd / "KelvraProjects";
}

std::string document_display_name(const DocumentState& document) {
  // A path ending in a separator has no file name and counts as untitled.
  if (!document.path || !document.path->has_filename()) return "未命名";
  return document.path->filename().string();
}

ImeState new_ime_state(win::Hwnd window) { return ImeState{window, 1.0f}; }

std::int32_t scaled_offset(float value) {
  // Floats above 2147483520 round to 2^31: they saturate too.
  if (value > 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  return saturating_i32(value);
}

win::Rect ime_composition_area(const ImeState& ime, std::int32_t x, std::int32_t y) {
  const float s = ime.scale;
  // At scale 1.5 the point (100, 200) gives offsets 600 and 90, so the area is (100, 200, 700,
  // 290).
  return {x, y, add_saturating(x, scaled_offset(400 * s)), add_saturating(y, scaled_offset(60 * s))};
}

win::Rect ime_candidate_area(const ImeState& ime, std::int32_t x, std::int32_t y) {
  const float s = ime.scale;
  // The height is added to this shifted top, not to y: at scale 1.5 and y 200 the area runs from
  // 206 to 506.
  const std::int32_t top = add_saturating(y, scaled_offset(4 * s));
  return {x, top, add_saturating(x, scaled_offset(220 * s)), add_saturating(top, scaled_offset(200 * s))};
}

void set_ime_composition_window(const ImeState& ime, std::int32_t x, std::int32_t y) {
  const win::Rect area = ime_composition_area(ime, x, y);
  win::ime_set_composition_window(ime.window, {area.left, area.top});
}

void set_ime_candidate_window(const ImeState& ime, std::int32_t x, std::int32_t y) {
  // The candidate list opens below the caret line, at the area's top.
  const win::Rect area = ime_candidate_area(ime, x, y);
  win::ime_set_candidate_window(ime.window, {area.left, area.top});
}

std::optional<std::string> get_ime_composition(win::Hwnd window, win::LPARAM kind) {
  std::optional<std::string> s = win::ime_get_composition_string(window, kind);
  if (!s) return std::nullopt;
  while (!s->empty() && s->back() == '\0') s->pop_back();
  // Checked again after trimming, since a string of NULs alone is empty too.
  if (s->empty()) return std::nullopt;
  return s;
}

void run_workspace_search(SearchPanel& panel, const std::optional<fs::path>& root) {
  // An empty query also clears the old matches, so none stay listed under the prompt.
  if (panel.query.empty()) {
    panel.results.clear();
    panel.message = "请输入搜索内容";
    return;
  }
  if (!root) {
    panel.message = "未打开工作区";
    return;
  }
  panel.searching = true;
  SearchOptions options = default_search_excludes();
  options.query = panel.query;
  options.is_regular_expression = panel.use_regex;
  options.case_sensitive = panel.case_sensitive;
  // Runs on the calling thread and returns when the search is complete.
  panel.results = search_workspace(*root, options);
  panel.selected = 0;
  panel.message = fmt::format("找到 {} 个结果", panel.results.size());
  panel.searching = false;
}

std::uint8_t diagnostic_order_key(std::optional<std::int32_t> severity) {
  // Missing, 0 and 9 all give 5, one past the hint's 4.
  if (!severity || *severity < 1 || *severity > 4) return 5;
  return static_cast<std::uint8_t>(*severity);
}

}  // namespace kelvra
