// Chips for the agent's actions, edit previews with their line diffs, and
// question cards with clickable options.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "ai_panel/line_diff.h"
#include "ai_panel/panel_hits.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_frame.h"
#include "base/text.h"
#include "core/lexer/language.h"
#include "render/icons.h"

namespace kelvra {

namespace {

// Paints the cards of a chat message down the list: chips for simple actions, previews for file
// edits, cards for questions. A drawing function takes the frame's running Y as its top, works out
// its height, paints if that span is in sight, then moves Y on, so a card scrolled away still
// holds its place. Edit previews and question cards also leave press regions in the panel, keyed
// by message and position. An unfolded preview takes its line diff from the panel's cache, which
// is filled from the recorded file changes when one matches.
constexpr gfx::ColorF kModeColors[3] = {
    {0.4f, 0.8f, 0.52f, 1.0f}, {0.4f, 0.7f, 1.0f, 1.0f}, {0.92f, 0.52f, 0.52f, 1.0f}};
constexpr const char* kModeLabels[3] = {"新建", "修改", "删除"};

// White space alone counts as empty; this decides whether an edit can be unfolded and which of its
// two texts is shown.
bool blank(std::string_view s) { return trim_white_space(s).empty(); }

// Uses the same splitter as the unfolded raw text below, so the height reserved and the rows drawn
// agree on what a line is.
std::size_t line_count(std::string_view text) { return split_diff_lines(text).size(); }

// The icon of a file by its name's extension.
IconId file_icon(std::string_view name) {
  switch (language_from_path(name)) {
    // One language value covers two icons, so the name decides: "a.c" and "a.h" get the C icon,
    // while another name reported as C, such as one ending in capital ".H", gets the C++ one.
    case LanguageId::C: return name.ends_with(".c") || name.ends_with(".h") ? IconId::C : IconId::Cpp;
    case LanguageId::Rust: return IconId::Rust;
    case LanguageId::Python: return IconId::Python;
    case LanguageId::JavaScript: return IconId::JavaScript;
    case LanguageId::TypeScript: return IconId::TypeScript;
    case LanguageId::Go: return IconId::Go;
    case LanguageId::Java: return IconId::Java;
    case LanguageId::Json: return IconId::Json;
    case LanguageId::Markdown: return IconId::Markdown;
    case LanguageId::Toml: return IconId::Toml;
    case LanguageId::Html: return IconId::Html;
    case LanguageId::Css: return IconId::Css;
    case LanguageId::Image: return IconId::Image;
    default: return IconId::File;
  }
}

}  // namespace

// Picks the four parts draw_chip lays out from left to right: the braces hold detail, icon, label
// and colour in that order. The detail is mostly the block's own text; interrupted files add what
// became of them on disk.
ChipStyle chip_style(const DisplayBlock& b) {
  switch (b.kind) {
    case BlockKind::Run: return {b.text, "▶", "运行命令", {0.7f, 0.62f, 1.0f, 1.0f}};
    case BlockKind::Read: return {b.text, "◎", "读取文件", {0.55f, 0.78f, 0.85f, 1.0f}};
    case BlockKind::List: return {b.text, "◇", "列出目录", {0.6f, 0.72f, 0.88f, 1.0f}};
    case BlockKind::Symbol: return {b.text, "✦", "查找符号", {0.98f, 0.75f, 0.43f, 1.0f}};
    case BlockKind::Open: return {b.text, "◍", "打开网页", {0.45f, 0.72f, 0.95f, 1.0f}};
    case BlockKind::ReadPage: return {b.text, "◉", "读取网页", {0.4f, 0.82f, 0.78f, 1.0f}};
    case BlockKind::PartialFileStale:
      return {fmt::format("{} 未写入磁盘", b.text), "!", "生成中断", {0.9f, 0.6f, 0.2f, 1.0f}};
    case BlockKind::PartialFileSalvaged:
      return {fmt::format("{} 已写入磁盘（生成中断时的部分内容）", b.text), "!", "生成中断", {0.9f, 0.6f, 0.2f, 1.0f}};
    case BlockKind::PartialFileLive: return {b.text, "…", "正在生成", {0.4f, 0.7f, 1.0f, 1.0f}};
    case BlockKind::Ask: return {"", "?", "提问", {0.62f, 0.55f, 0.85f, 1.0f}};
    case BlockKind::File: {
      // Modes past the end of the three-entry tables fall back to the last one, so a mode of 5 is
      // shown as a deletion instead of reading out of bounds.
      const std::size_t m = std::min<std::size_t>(b.mode, 2);
      static constexpr const char* icons[3] = {"+", "~", "-"};
      return {b.text, icons[m], kModeLabels[m], kModeColors[m]};
    }
    case BlockKind::Text: break;
  }
  // Reached by text blocks, which have no chip of their own, and by a kind outside the list; the
  // strings stay empty.
  return {"", "", "", {0.5f, 0.5f, 0.5f, 1.0f}};
}

std::string path_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Searches from the newest record back, so a file changed twice yields its latest change. Paths
// must match exactly. The pointer refers into the vector and lasts only until that vector is
// changed.
const FileChangeRecord* find_applied_edit(const std::vector<FileChangeRecord>& changes, std::string_view path) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (it->path == path) return &*it;
  return nullptr;
}

void draw_chip(PanelFrame& f, const DisplayBlock& b) {
  const float Y = f.Y;
  if (f.visible(Y, Y + 30)) {
    const ChipStyle st = chip_style(b);
    f.round_fill({f.L, Y, f.R, Y + 30}, 5, PanelColors::white);
    f.fill({f.L, Y, f.L + 3, Y + 30}, st.color);
    f.text(st.icon, *f.f10, {f.L + 10, Y, f.L + 30, Y + 30}, st.color);
    f.text(st.label, *f.f10, {f.L + 30, Y, f.L + 96, Y + 30}, st.color);
    f.text(st.detail, *f.f10, {f.L + 100, Y, f.R - 8, Y + 30}, PanelColors::grey);
  }
  // Outside the visibility test on purpose: 30 for the chip and 4 for the gap count even when
  // nothing was painted, or the blocks below would shift while scrolling.
  f.Y += 34;
}

// Shows an edit as a 30-high header and, when unfolded, a body beneath it. The body holds the diff
// of the applied change if one is recorded, otherwise the block's raw text.
void draw_edit_preview(PanelFrame& f, const DisplayBlock& b, std::size_t m, std::size_t ordinal) {
  AiPanel& panel = f.panel;
  // The same pair looks up both the unfolded state and the cached diff, so an ordinal must keep
  // naming the same edit from frame to frame.
  const GroupKey key{m, ordinal};
  const bool body = !blank(b.snippet) || !blank(b.content);
  const bool expanded = body && panel.expanded.contains(key);
  const std::vector<std::string>* diff = nullptr;
  std::vector<DiffLine> rows;
  // The new content is preferred; an edit with none, such as a removal, shows its old snippet
  // instead.
  std::string_view raw = blank(b.content) ? std::string_view(b.snippet) : std::string_view(b.content);
  float HB = 0;
  if (expanded) {
    auto it = panel.diff_cache.find(key);
    if (it == panel.diff_cache.end())
      if (const FileChangeRecord* rec = find_applied_edit(panel.file_changes, b.text)) {
        // Stored as "{kind}{text}" lines so the panel's cache stays plain strings.
        std::vector<std::string> packed;
        // The kind becomes a leading digit: an added line "x = 1" is stored as "1x = 1". The row
        // loop below takes that first character off again, so both ends must keep the same digits.
        for (const DiffLine& d : line_diff(rec->before, rec->after))
          packed.push_back(static_cast<char>('0' + d.kind) + d.text);
        it = panel.diff_cache.emplace(key, std::move(packed)).first;
      }
    if (it != panel.diff_cache.end()) diff = &it->second;
    const std::size_t n = diff ? diff->size() : line_count(raw);
    // Rows are 16 high with 12 of padding, held between 24 and 240: 3 lines give 60, while 20
    // lines would need 332 and get 240.
    HB = std::clamp(static_cast<float>(n) * 16 + 12, 24.0f, 240.0f);
  }
  const float Y = f.Y, HC = 30 + HB;
  const std::size_t mode = std::min<std::size_t>(b.mode, 2);
  const gfx::ColorF mc = kModeColors[mode];
  if (f.visible(Y, Y + HC)) {
    f.round_fill({f.L, Y, f.R, Y + HC}, 5, PanelColors::white);
    f.fill({f.L, Y, f.L + 3, Y + HC}, mc);
    if (const gfx::Brush* g = f.brush(PanelColors::grey))
      draw_glyph_icon(f.s.frame.icons, f.s.render.brushes, f.t, file_icon(path_file_name(b.text)), f.L + 10, Y + 7,
                      16, 16, *g);
    f.text(b.text, *f.f10, {f.L + 32, Y, f.R - 178, Y + 30}, PanelColors::dark, true);
    std::size_t a = 0, d = 0;
    // The counts come from the block's own two texts, not from the cached diff, so a folded header
    // has them too. With no snippet, the content's lines all count as added.
    if (!blank(b.snippet)) {
      std::tie(a, d) = diff_change_counts(line_diff(b.snippet, b.content));
    } else {
      a = line_count(b.content);
    }
    if (a + d > 0) {
      const gfx::RectF r{f.R - 178, Y, f.R - 100, Y + 30};
      if (mode == 0) f.text(fmt::format("+{}", a), *f.f10r, r, {0.4f, 0.8f, 0.52f, 1.0f});
      if (mode == 1) f.text(fmt::format("+{} -{}", a, d), *f.f10r, r, {0.6f, 0.68f, 0.78f, 1.0f});
      if (mode == 2) f.text(fmt::format("-{}", d), *f.f10r, r, {0.92f, 0.52f, 0.52f, 1.0f});
    }
    const float lw = f.f10_width(kModeLabels[mode]).value_or(22);
    // The badge ends 30 short of the right edge, which leaves room for the fold arrow; its width
    // follows the measured label, or 22 if measuring failed.
    const float BW = lw + 12, BX = f.R - 30 - BW;
    f.round_fill({BX, Y + 6, BX + BW, Y + 24}, 3, {mc.r, mc.g, mc.b, 0.16f});
    f.text(kModeLabels[mode], *f.f10, {BX + (BW - lw) / 2, Y + 6, BX + BW, Y + 24}, mc);
    if (body) f.text(expanded ? "v" : ">", *f.f10, {f.R - 22, Y, f.R - 6, Y + 30}, PanelColors::grey);
    if (expanded) {
      // Turns the height back into whole rows: 240 gives 228 / 16, so 14. The smallest body, 24
      // high, would give 0 and is raised to 1.
      const std::size_t k = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((HB - 12) / 16)));
      if (diff) {
        float row = Y + 36;
        for (std::size_t i = 0; i < diff->size() && i < k; ++i, row += 16) {
          const std::string& line = (*diff)[i];
          // An empty cache entry has no digit to read, so it is taken as an unchanged line.
          const char kind = line.empty() ? '0' : line[0];
          const std::string_view text = line.empty() ? std::string_view() : std::string_view(line).substr(1);
          gfx::ColorF fg{0.36f, 0.44f, 0.4f, 1.0f};
          const char* prefix = " ";
          if (kind == '1') {
            f.fill({f.L + 6, row, f.R - 6, row + 15}, {0.3f, 0.65f, 0.35f, 0.22f});
            fg = {0.62f, 0.86f, 0.62f, 1.0f};
            prefix = "+";
          } else if (kind == '2') {
            f.fill({f.L + 6, row, f.R - 6, row + 15}, {0.85f, 0.35f, 0.35f, 0.25f});
            fg = {0.9f, 0.62f, 0.62f, 1.0f};
            prefix = "-";
          }
          f.text(fmt::format("{} {}", prefix, text), *f.f10, {f.L + 10, row, f.R - 8, row + 16}, fg, true);
        }
        if (diff->size() > k)
          f.text(fmt::format("…（共 {} 行差异）", diff->size()), *f.f10, {f.L + 10, row, f.R - 8, row + 16},
                 PanelColors::grey, true);
      } else {
        const auto lines = split_diff_lines(raw);
        std::string shown;
        if (lines.size() > k) {
          // The notice takes the last row, so one line fewer is copied: with 14 rows and 20 lines,
          // 13 lines are shown. The newline is left off the last of them because the notice brings
          // its own.
          for (std::size_t i = 0; i + 1 < k; ++i) shown.append(lines[i]).append(i + 2 < k ? "\n" : "");
          shown = fmt::format("{}\n…（共 {} 行）", shown, lines.size());
        } else {
          shown = std::string(raw);
        }
        f.text(shown, *f.f10, {f.L + 10, Y + 36, f.R - 8, Y + 30 + HB - 4}, PanelColors::grey, true);
      }
    }
  }
  if (body) {
    // Just the header takes the press, not the unfolded body. Both regions carry the same id and
    // are recorded even when the card is out of sight.
    panel.preview_toggle_hits.push_back({pack_hit(m, ordinal), f.L, Y, f.CW, 30});
    panel.hover_regions.push_back({pack_hit(m, ordinal), f.L, Y, f.CW, 30});
  }
  f.Y += HC + 4;
}

void draw_question_card(PanelFrame& f, const DisplayBlock& b, const ChatMessage& msg, std::size_t m, std::size_t q,
                        std::size_t ask_count, std::size_t lead) {
  const float Y = f.Y;
  // The answers may be fewer than the questions, so the index is tested first. An answered
  // question shrinks to a single line.
  if (q < msg.ask_answers.size() && msg.ask_answers[q]) {
    if (f.visible(Y, Y + 26)) {
      f.round_fill({f.L, Y, f.R, Y + 26}, 5, PanelColors::mint);
      f.text(fmt::format("✓ {} —— {}", b.text, *msg.ask_answers[q]), *f.f10, {f.L + 12, Y, f.R - 8, Y + 26},
             PanelColors::deep_green, true);
    }
    f.Y += 30;
    return;
  }
  // Of the open questions just the lead one gets a card; another leaves Y untouched and takes no
  // room.
  if (q != lead) return;
  const float QH = std::max(f.f10_height(b.text, std::max(f.CW - 20, 20.0f)).value_or(14), 14.0f);
  const float HH = ask_count >= 2 ? 18 : 0;
  const std::size_t n = b.options.size();
  // Buttons of 30 with gaps of 6 between them: three options take 102. The test for none is needed
  // because n - 1 would wrap around on an unsigned zero.
  const float OH = n ? static_cast<float>(n) * 30 + static_cast<float>(n - 1) * 6 : 0;
  // From the top: padding, heading, question, gap, options, gap, the custom answer row and
  // padding. With a heading, a 14-high question and three options that is 10 + 18 + 14 + 8 + 102 +
  // 8 + 26 + 10 = 196.
  const float HC = 10 + HH + QH + 8 + OH + 8 + 26 + 10;
  const bool busy = f.panel.busy;
  const bool show = f.visible(Y, Y + HC);
  if (show) {
    f.round_fill({f.L, Y, f.R, Y + HC}, 6, PanelColors::pale);
    f.fill({f.L, Y + 4, f.L + 3, Y + HC - 4}, PanelColors::violet);
    if (HH > 0)
      f.text(fmt::format("❓ 引导式提问 {} / {}", q + 1, ask_count), *f.f10, {f.L + 14, Y + 10, f.R - 10, Y + 28},
             PanelColors::violet, true);
    f.text(b.text, *f.f10, {f.L + 14, Y + 10 + HH, f.R - 10, Y + 10 + HH + QH}, PanelColors::dark);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float OY = Y + 10 + HH + QH + 8 + 36 * static_cast<float>(i);
    if (show) {
      f.round_fill({f.L + 10, OY, f.R - 10, OY + 30}, 5, PanelColors::pale);
      f.text(b.options[i], *f.f10, {f.L + 20, OY, f.R - 18, OY + 30}, PanelColors::grey);
    }
    // While the panel is busy the options are still painted but get no press region, so they can't
    // be chosen.
    if (!busy) f.panel.option_hits.push_back({pack_option_hit(m, q, i), f.L + 10, OY, f.CW - 20, 30});
  }
  const float CY = Y + 10 + HH + QH + 8 + OH + 8;
  if (show) {
    f.round_fill({f.L + 10, CY, f.R - 10, CY + 26}, 5, PanelColors::pale);
    // The row changes its wording once this very question, by message and index, is the one
    // waiting for a typed answer.
    const bool active = f.panel.custom_answer && *f.panel.custom_answer == std::pair{m, q};
    f.text(active ? "✎ 请在下方输入框输入自定义回答并发送" : "✎ 自定义回答…", *f.f10,
           {f.L + 20, CY, f.R - 18, CY + 26}, active ? PanelColors::deep_green : PanelColors::grey);
  }
  if (!busy) f.panel.custom_answer_hits.push_back({pack_hit(m, q), f.L + 10, CY, f.CW - 20, 26});
  f.Y += HC + 4;
}

}  // namespace kelvra
