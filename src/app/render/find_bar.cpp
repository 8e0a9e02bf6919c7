/*
 * Places and draws the find bar, with a second row under the first in replace mode. The drawing
 * takes its rectangle from the same function the mouse code can ask, then sets every row, box and
 * label relative to that rectangle's corner. The find state is only read here; brushes and text
 * formats come from the caches in the editor state.
 */
#include "app/render/find_bar.h"

#include <algorithm>
#include <string>

#include "app/editor_state.h"
#include "render/brush_cache.h"

namespace kelvra {

namespace gfx = platform::gfx;

namespace {
constexpr gfx::ColorF kBackground{0.18f, 0.18f, 0.18f, 0.95f};
constexpr gfx::ColorF kAccent{0.0f, 0.47f, 0.83f, 1.0f};
constexpr gfx::ColorF kLabel{0.9f, 0.9f, 0.9f, 1.0f};
constexpr gfx::ColorF kPlaceholder{0.5f, 0.5f, 0.5f, 1.0f};
constexpr gfx::ColorF kInputFill{0.12f, 0.12f, 0.12f, 1.0f};
constexpr gfx::ColorF kCount{0.2f, 0.8f, 0.3f, 1.0f};
constexpr float kMaxWidth = 600, kRightGap = 10, kHeight = 40, kReplaceHeight = 72;
}  // namespace

LayoutRect find_bar_rect(float x, float y, float width, bool replace_row) {
  // An 800 wide area gives a 600 wide bar starting at x + 190; a 500 wide one gives 490 starting
  // at x. Below 10 the width stops at 0 instead of going negative.
  const float w = std::clamp(width - kRightGap, 0.0f, kMaxWidth);
  return {x + width - w - kRightGap, y, w, replace_row ? kReplaceHeight : kHeight};
}

std::optional<std::string> find_match_count_text(const EditorState& s) {
  const FindState& f = s.find;
  if (f.query.empty()) return std::nullopt;
  if (f.matches.empty()) return std::string("0/0");
  // The stored index counts from 0 and may lie past a list that has shrunk, so it is held to the
  // last match: 2 of 12 reads "3/12", 20 of 12 reads "12/12". The list is not empty here, so size
  // - 1 cannot wrap.
  return std::to_string(std::min<std::uint64_t>(f.current, f.matches.size() - 1) + 1) + "/" +
         std::to_string(f.matches.size());
}

void draw_find_bar(EditorState& s, gfx::RenderTarget& target, LayoutRect band) {
  const FindState& f = s.find;
  const LayoutRect bar = find_bar_rect(band.x, band.y, band.width, f.replace_row_shown);
  const float L = bar.x, y = bar.y, W = bar.width, R = L + W;
  BrushCache& brushes = s.render.brushes;
  const auto fill = [&](gfx::ColorF colour, gfx::RectF r) {
    if (auto b = get_brush(brushes, target, colour)) target.fill_rectangle(r, **b);
  };
  auto small = get_text_format(s.render.formats, 12, 400, 0, 0);
  auto input = get_text_format(s.render.formats, 13, 400, 0, 2);
  const auto text = [&](const Result<std::shared_ptr<gfx::TextFormat>>& format, std::string_view t, gfx::ColorF colour,
                        gfx::RectF r) {
    // Both the result and the pointer inside it are tested, because the draw call dereferences the
    // two in one go.
    if (!format || !*format) return;
    if (auto b = get_brush(brushes, target, colour)) target.draw_text(t, **format, r, **b, gfx::DrawTextOptions::Clip);
  };
  fill(kBackground, {L, y, R, y + bar.height});
  fill(kAccent, {L, y, R, y + 1});
  // One row: label, input box (accent lines when focused), its text or placeholder.
  const auto row = [&](float top, std::string_view label, const std::string& value, std::string_view placeholder,
                       bool focused) {
    text(small, label, kLabel, {L + 10, top, L + 50, top + 24});
    // The box stops 70 short of the bar's right edge, which leaves the match count its own strip
    // from 68 short.
    fill(kInputFill, {L + 50, top, L + W - 70, top + 24});
    if (focused) {
      fill(kAccent, {L + 50, top, L + W - 70, top + 1});
      fill(kAccent, {L + 50, top + 23, L + W - 70, top + 24});
    }
    const gfx::RectF box{L + 54, top + 2, L + W - 74, top + 22};
    if (value.empty())
      text(input, placeholder, kPlaceholder, box);
    else
      text(input, value, kLabel, box);
  };
  row(y + 8, "查找:", f.query, "输入查找内容...", f.focused_field == 1);
  if (const auto count = find_match_count_text(s)) text(small, *count, kCount, {L + W - 68, y + 8, L + W - 10, y + 32});
  // Rows are 24 high and 32 apart, so 8 stays free below the last one: 8 + 24 + 8 = 40, or 40 + 24
  // + 8 = 72.
  if (f.replace_row_shown) row(y + 40, "替换:", f.replacement, "输入替换内容...", f.focused_field == 2);
}

}  // namespace kelvra
