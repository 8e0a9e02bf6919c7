/*
 * Paints the status bar along the bottom of the window. Each frame copies the stored items, fills
 * in current texts, fits their widths and then places them; the order matters, because widths
 * depend on the texts and positions on the widths. The fitted copy is kept in `bar.drawn`, while
 * the stored items stay unchanged. Items are known by their index in the list, so the text
 * updates, the hover test and the separators all rely on one fixed order.
 */
#include "app/render/status_bar.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"
#include "app/window/layout_geometry.h"
#include "base/text.h"
#include "render/gradient.h"

namespace kelvra {

namespace {

constexpr gfx::ColorF kTop{0.87f, 0.958f, 0.92f, 1};
constexpr float kTextSize = 12;
constexpr std::uint32_t kWeight = 400;
constexpr float kMinWidth = 40, kMaxWidth = 200, kPadding = 16, kIconRoom = 20;
constexpr std::uint8_t kBranchIcon = static_cast<std::uint8_t>(IconId::GitBranch);

// The items with the texts of this frame: message, caret, language, branch.
std::vector<StatusItem> shown_items(const EditorState& state) {
  std::vector<StatusItem> items = state.chrome.status.items;
  // Messages may carry names with line breaks or other control characters:
  // shown as escapes, the message stays on its one line.
  if (!items.empty() && items[0].width > 0) items[0].text = without_controls(state.status_text);
  // A width of 0 marks an item as hidden, so its text is left alone. When there are no counts, the
  // stored text stays.
  if (items.size() > 1 && items[1].width > 0)
    if (const auto counts = active_problem_counts(state))  // the list the status line counts
      items[1].text = std::to_string(counts->errors) + " 错误 " + std::to_string(counts->warnings) + " 警告";
  if (items.size() > 2 && items[2].width > 0) items[2].text = status_caret_text(state.document);
  if (items.size() > 4) items[4].text = status_language_name(state.document.language, state.markdown_preview);
  if (items.size() > 5) {
    // The branch is read every frame: a checkout shows as soon as the git
    // state is refreshed, whoever refreshed it.
    StatusItem& branch = items[5];
    const std::optional<std::string>& name = state.workspace.git.branch;
    branch.text = name.value_or(std::string());
    // The value only has to be positive, because `fit_items` skips items without width. An empty
    // branch name hides the item and its icon together.
    branch.width = branch.text.empty() ? 0.0f : kMaxWidth;  // measured below
    branch.icon = branch.text.empty() ? std::uint8_t{255} : kBranchIcon;
  }
  return items;
}

// Measured widths: icon room + text + 16 within 40..200; a longer text is cut
// with "…". An empty text takes no room unless it has an icon.
void fit_items(ChromePainter& p, std::vector<StatusItem>& items) {
  for (StatusItem& item : items) {
    // Written as a negation so that a width that is not a number is skipped as well.
    if (!(item.width > 0)) continue;
    const float icon = item.icon != 255 ? kIconRoom : 0;
    if (item.text.empty()) {
      item.width = icon > 0 ? kMinWidth : 0;
      continue;
    }
    // With an icon and text 50 wide this gives 20 + 50 + 16 = 86. Without an icon, text 10 wide
    // gives 26, which the clamp below raises to 40.
    float w = icon + p.measure(item.text, kTextSize, kWeight).value_or(0) + kPadding;
    if (w > kMaxWidth) {
      // With an icon, 200 - 20 - 16 = 164 remain for the text. The shortened text is measured
      // again, since cutting at a character usually leaves it narrower than the room.
      const float room = kMaxWidth - icon - kPadding;
      if (p.context.formats.factory)
        item.text = fit_text_ellipsis(*p.context.formats.factory, item.text, kTextSize, kWeight, room);
      w = icon + p.measure(item.text, kTextSize, kWeight).value_or(room) + kPadding;
    }
    item.width = std::clamp(w, kMinWidth, kMaxWidth);
  }
}

}  // namespace

std::string_view status_language_name(LanguageId language, bool markdown_preview) {
  // The names are indexed by the numeric value of `LanguageId`, so their order must follow the
  // enum. A language added without a name would show an empty string.
  static constexpr std::array<std::string_view, kLanguageCount> kNames = {
      "C", "Rust", "Python", "JavaScript", "TypeScript", "Go", "Java",
      "JSON", "Markdown", "TOML", "HTML", "CSS", "Plain Text", "Image"};
  const auto id = static_cast<std::size_t>(language);
  if (language == LanguageId::Markdown && markdown_preview) return "Markdown 预览";
  return id < kNames.size() ? kNames[id] : "Rust";
}

std::string status_caret_text(const DocumentState& document) {
  const TextPosition caret = document.caret;
  std::uint64_t column = caret.column;
  if (auto line = piece_table_line_text(document.buffer, caret.line)) {
    const std::string_view text = *line;
    // The caret column counts bytes, while the bar shows characters. After "é " the byte column is
    // 3 but only two characters precede the caret, so it reads Col 3. The clamp covers a caret
    // beyond the end of the line.
    column = utf8_char_count(text.substr(0, std::min<std::size_t>(caret.column, text.size())));
  }
  return fmt::format("Ln {}, Col {}", caret.line + 1, column + 1);
}

void draw_status_bar(EditorState& state, gfx::RenderTarget& target) {
  ChromePainter p{state.render, chrome_icons(state), target};
  const WindowLayout& l = state.layout;
  const float h = layout_status(l), w = l.width, y = l.height - h;

  fill_linear_gradient(target, {0, y, w, y + h}, y, y + h, kTop, kChromeDeep);
  p.fill({0, y, w, y + 1}, kChromeLine);

  StatusBar& bar = state.chrome.status;
  bar.drawn = shown_items(state);
  fit_items(p, bar.drawn);
  build_svg_icon(p.icons);

  for (const PlacedStatusItem& placed : layout_status_items(bar.drawn, w)) {
    const StatusItem& item = bar.drawn[placed.index];
    const float left = placed.x, right = left + placed.width;
    // `hovered` is compared with the item's index in the list, not with its place on screen. Items
    // that are not clickable never light up.
    if (item.clickable == 1 && bar.hovered == placed.index)
      p.fill_rounded({left + 2, y + 3, right - 2, y + h - 3}, 4, kChromeHover);
    float text_left = left;
    if (item.icon != 255) {
      p.icon(static_cast<IconId>(item.icon), left, y + (h - 14) / 2, 14, kChromeRest);
      // The text moves past the 14-wide icon and a gap of 4, which fits within the 20 that
      // `fit_items` sets aside.
      text_left += 18;
    }
    p.text(item.text, kTextSize, kWeight, TextAlign::Leading, {text_left, y, right, y + h}, kChromeRest);
    // The separator stands just left of the item, outside its own rectangle, so the hover fill
    // does not cover it.
    if (placed.index == 1 || placed.index == 2) p.fill({left - 5, y + 4, left - 4, y + h - 4}, kChromeLine);
  }
}

}  // namespace kelvra
