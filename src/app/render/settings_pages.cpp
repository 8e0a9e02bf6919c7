/*
 * Draws two settings pages: the model profiles, as a list or as the edit form, and the memory
 * store, as a list of scopes or as the entries of one opened scope. Each draw works out positions
 * from the top down and records hit rectangles at the same coordinates in the shared
 * SettingsPages, whose hover and pending fields in turn choose colours and confirmation labels.
 * Regions are appended here and not cleared, so the lists have to be emptied between draws. The
 * memory page also reloads its data on request and updates its scroll limit.
 */
#include "app/render/settings_pages.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <fmt/format.h>

#include "app/editor_state.h"
#include "app/render/ai_model_form.h"
#include "app/render/settings_window.h"
#include "app/settings_pages/memory_page.h"
#include "app/settings_pages/models_page.h"
#include "base/text.h"

namespace kelvra {

using namespace settings_colors;

// ---------------------------------------------------------------- models

namespace {

// Paints one 76-high profile card. The controls are placed back from the right edge R, while the
// text grows from the left, so a wider card only lengthens the text column.
void draw_card(SettingsPainter& p, SettingsPages& pages, const EditableModelProfile& e, float L, float M, float t) {
  const float R = L + M;
  const bool bound = pages.form.editing_profile_id == e.id;
  const bool hovered = pages.hovered_card == e.id;
  p.round(L, t, R, t + 76, 6, hovered ? kTint : kWhite);
  if (bound) {
    p.round_outline(L, t, R, t + 76, 6, kAccent, 2);
    p.round(L + 1, t + 10, L + 4, t + 66, 1.5f, kAccentPressed);
  } else {
    p.round_outline(L, t, R, t + 76, 6, kDivider, 1);
  }
  // The text stops 16 short of the edit button at R - 316. On a card 700 wide that is L + 368;
  // narrow cards keep a column of at least 110.
  const float name_end = std::max(R - 332, L + 130);
  p.text(model_card_name(e), 13, 400, 0, 2, L + 20, t + 12, name_end, t + 36, bound ? kAccent : kMainText);
  if (bound) p.text("● 当前使用", 12, 400, 1, 2, L + 20, t + 12, name_end, t + 36, kAccent);
  const std::string second = e.model.empty() ? fmt::format("{} · （未设置模型）", provider_label(e.provider))
                                             : fmt::format("{} · {}", provider_label(e.provider), e.model);
  p.text(second, 12, 400, 0, 0, L + 20, t + 42, name_end, t + 62, kMuted);

  p.round(R - 62, t + 26, R - 16, t + 50, 12, e.enabled ? kAccent : kSoftBorder);
  // The knob's centre sits 12 in from either end of the 46-wide track, which leaves a margin of 4
  // around its radius of 8.
  p.circle(e.enabled ? R - 16 - 12 : R - 62 + 12, t + 38, 8, kWhite);
  p.text(e.enabled ? "已启用" : "已停用", 12, 400, 0, 0, R - 114, t + 28, R - 70, t + 48,
         e.enabled ? kAccentText : kSecondary);

  const auto button = [&](std::string_view label, ModelCardButton kind, float bx) {
    // Both the kind and the card id must match: the kinds repeat on each card, so the kind alone
    // would light up the same button on all of them.
    const bool hot = pages.hovered_button == kind && pages.hovered_button_card == e.id;
    gfx::ColorF fill = kWhite, border = kSoftBorder, ink = kSecondary;
    if (kind == ModelCardButton::Edit) {
      fill = hot ? kTint : kWhite;
      border = hot ? kAccent : kSoftBorder;
      ink = hot ? kAccentText : kSecondary;
    } else if (kind == ModelCardButton::Evaluate) {
      fill = hot ? kTint : kWhite;
      border = hot ? kAccentText : kSoftBorder;
      ink = kAccentText;
    } else {
      fill = hot ? kRedSoft : kWhite;
      border = hot ? kRed : kRedSoft;
      ink = kRed;
    }
    p.round(bx, t + 24, bx + 56, t + 52, 4, fill);
    p.round_outline(bx, t + 24, bx + 56, t + 52, 4, border, 1);
    p.text(label, 13, 400, 2, 2, bx, t + 24, bx + 56, t + 52, ink);
  };
  button("编辑", ModelCardButton::Edit, R - 316);
  button("评测", ModelCardButton::Evaluate, R - 250);
  button("删除", ModelCardButton::Delete, R - 184);

  // These rectangles repeat the drawn coordinates by hand, so moving a button above means moving
  // its region too. They carry only the button kind; the profile id is recorded in the CardRegion,
  // which covers the whole card and therefore lies under the buttons as well.
  auto& regions = pages.card_button_regions;
  regions.push_back(HitRect{static_cast<std::uint64_t>(ModelCardButton::Toggle), R - 62, t + 26, 46, 24});
  regions.push_back(HitRect{static_cast<std::uint64_t>(ModelCardButton::Delete), R - 184, t + 24, 56, 28});
  regions.push_back(HitRect{static_cast<std::uint64_t>(ModelCardButton::Edit), R - 316, t + 24, 56, 28});
  regions.push_back(HitRect{static_cast<std::uint64_t>(ModelCardButton::Evaluate), R - 250, t + 24, 56, 28});
  pages.card_regions.push_back(CardRegion{e.id, {L, t, M, 76}});
}

}  // namespace

void draw_models_page(EditorState& s, gfx::RenderTarget& target, float L, float M, float K, float page_height,
                      const gfx::Brush& text_brush) {
  SettingsPages& pages = s.settings_pages;
  SettingsPainter p{s, target};
  // The form replaces the list entirely. Returning here means no card or add-button regions are
  // recorded while it is open, so nothing hidden can be pressed.
  if (pages.editing_model) {
    p.round(L, K, L + 132, K + 28, 4, kChipRest);
    p.round_outline(L, K, L + 132, K + 28, 4, kSoftBorder, 1);
    p.text("← 返回模型列表", 13, 400, 2, 2, L, K, L + 132, K + 28, kMainText);
    pages.button_regions.push_back(HitRect{kBackToModelsButton, L, K, 132, 28});
    draw_ai_model_form(s, target, L, K + 38, M, std::max(page_height - 134, 60.0f), text_brush);
    return;
  }
  p.text("已添加的模型（点击卡片切换当前使用的模型，可编辑 / 删除）；点击下方「添加模型」新增配置。", 12, 400, 0, 0, L, K,
         L + M, K + 20, kMuted);
  float y = K + 24;
  const auto& list = pages.form.model_profiles;
  // At most ten profiles are drawn, and the rest get no hit regions either. Each takes 84, the 76
  // of the card plus a gap of 8, and the add button follows the last one.
  const std::size_t shown = std::min<std::size_t>(list.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    draw_card(p, pages, list[i], L, M, y);
    y += 84;
  }
  if (list.empty()) {
    p.text("还没有模型。点击下方「＋ 添加模型」创建一个模型配置。", 12, 400, 0, 2, L, y + 8, L + M, y + 32, kMuted);
    y += 40;
  }
  const bool hot = pages.hovered_button == ModelCardButton::Add;
  p.round(L, y + 4, L + 132, y + 38, 4, hot ? kAccentPressed : kAccent);
  p.text("＋ 添加模型", 13, 400, 2, 2, L, y + 4, L + 132, y + 38, kWhite);
  pages.card_button_regions.push_back(HitRect{static_cast<std::uint64_t>(ModelCardButton::Add), L, y + 4, 132, 34});
}

// ---------------------------------------------------------------- memory

std::string memory_update_date(std::uint64_t secs) {
  // Zero means that no update time is known, not the start of 1970.
  if (secs == 0) return "暂无";
  // Years -9999..9999 only; beyond that the calendar is not meaningful here.
  constexpr std::uint64_t kMaxSeconds = 253402300799ull;  // 9999-12-31T23:59:59Z
  if (secs > kMaxSeconds) return "未知";
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "未知";
  // tm_mon counts from 0, hence the + 1. The fifth of March at 9:07 local time reads "3月5日 09:07";
  // the year is left out.
  return fmt::format("{}月{}日 {:02}:{:02}", local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

namespace {

using Kind = MemoryPageAction::Kind;

void globe(SettingsPainter& p, float cx, float cy, float r, float stroke, bool meridian_ellipse) {
  p.circle_outline(cx, cy, r, r, kAccentText, stroke);
  p.line(cx - r, cy, cx + r, cy, kAccentText);
  if (meridian_ellipse) p.circle_outline(cx, cy, 3.15f, r, kAccentText);
  else p.line(cx, cy - r, cx, cy + r, kAccentText);
}

// The tab overlaps the top of the body slightly (12.8 against 12 in the small size), so the two
// shapes join without a seam.
void folder(SettingsPainter& p, float ox, float oy, bool big) {
  if (big) {
    p.fill(ox + 9, oy + 11, ox + 15.3f, oy + 14.08f, kAccentText);
    p.round(ox + 9, oy + 13.2f, ox + 23, oy + 22, 1.5f, kAccentText);
  } else {
    p.fill(ox + 9, oy + 10, ox + 14.4f, oy + 12.8f, kAccentText);
    p.round(ox + 9, oy + 12, ox + 21, oy + 20, 1.5f, kAccentText);
  }
}

// The icon is 12 wide, so callers offset it by 8 and 6 to centre it roughly in a 28 by 28 button.
void bin(SettingsPainter& p, float ox, float oy) {
  p.line(ox, oy + 3, ox + 12, oy + 3, kRed, 1.1f);
  p.line(ox + 4, oy + 3, ox + 4, oy + 1, kRed);
  p.line(ox + 8, oy + 3, ox + 8, oy + 1, kRed);
  p.round_outline(ox + 1.5f, oy + 4.5f, ox + 10.5f, oy + 14, 1.5f, kRed);
  p.line(ox + 4.5f, oy + 7, ox + 4.5f, oy + 11.5f, kRed);
  p.line(ox + 7.5f, oy + 7, ox + 7.5f, oy + 11.5f, kRed);
}

void document_icon(SettingsPainter& p, float ox, float oy) {
  p.round_outline(ox, oy, ox + 11, oy + 14, 1.5f, kAccent);
  p.line(ox + 3, oy + 5, ox + 8, oy + 5, kAccent);
  p.line(ox + 3, oy + 8, ox + 8, oy + 8, kAccent);
}

// Hashes the name's bytes with a multiplier of 31, so a name keeps its colour from draw to draw
// without storing it. The unsigned sum wraps harmlessly on long names. "ab" gives 97 * 31 + 98 =
// 3105, and 3105 % 6 = 3 picks the fourth tile.
gfx::ColorF tile_colour(std::string_view name) {
  static constexpr gfx::ColorF kTiles[] = {{0.90f, 0.95f, 0.98f, 1}, {0.96f, 0.93f, 0.99f, 1},
                                           {0.99f, 0.95f, 0.90f, 1}, {0.93f, 0.98f, 0.93f, 1},
                                           {0.99f, 0.93f, 0.93f, 1}, {0.90f, 0.97f, 0.99f, 1}};
  std::uint32_t h = 0;
  for (unsigned char b : name) h = h * 31 + b;
  return kTiles[h % 6];
}

// Holds references only, so it must not outlive the draw that builds it. Both views take a y0 that
// already includes the scroll offset and return the bottom of their content in the same
// coordinates; the caller subtracts the two to get the content height, so a new block must be
// counted in the returned value.
struct MemoryPainter {
  SettingsPainter& p;
  SettingsPages& pages;
  float L, M;
  // The band the page's clip shows; rows wholly outside it are neither drawn
  // nor pressable (a scope can hold thousands of entries).
  float visible_top = -std::numeric_limits<float>::infinity();
  float visible_bottom = std::numeric_limits<float>::infinity();

  void add(MemoryPageAction a, LayoutRect r) { pages.memory_regions.push_back(MemoryRegion{std::move(a), r}); }
  // Compares whole actions, so a caller has to build the same value that it passes to add.
  bool hovered(const MemoryPageAction& a) const { return pages.hovered_memory_action == a; }

  void section(std::string_view title, float y) { p.text(title, 13, 600, 0, 2, L + 2, y, L + M, y + 20, kMainText); }

  void switch_row(float t, std::string_view title, std::string_view description, bool global, bool on, Kind kind) {
    p.round(L + 16, t + 15, L + 46, t + 45, 8, kTint);
    if (global) globe(p, L + 31, t + 30, 7, 1.3f, true);
    else folder(p, L + 16, t + 15, false);
    p.text(title, 13, 600, 0, 0, L + 58, t + 12, L + M - 90, t + 30, kMainText);
    p.text(description, 11, 400, 0, 0, L + 58, t + 30, L + M - 16, t + 54, kMuted);
    p.round(L + M - 54, t + 20, L + M - 16, t + 40, 10, on ? kAccent : kSoftBorder);
    p.circle(on ? L + M - 26 : L + M - 44, t + 30, 7, kWhite);
    // The whole row is pressable, not just the switch. The action has no scope, because the kind
    // alone says which setting is meant.
    add(MemoryPageAction{kind, std::nullopt, {}}, {L + 8, t, M - 16, 60});
  }

  // Draws one scope as a card with two actions, opening it and clearing it. Clearing takes a
  // confirmation, shown when pending_clear equals this row's own clear action, so other rows keep
  // their bin icon.
  void scope_row(float t, const MemoryScopeRow& row) {
    const float R = L + M;
    const MemoryPageAction open{Kind::Open, row.scope, {}};
    const MemoryPageAction clear{Kind::Clear, row.scope, {}};
    draw_settings_card(p, L, t, R, t + 64);
    if (hovered(open)) p.round_outline(L, t, R, t + 64, 10, {0.600f, 0.830f, 0.720f, 1}, 1.2f);
    const std::string name = memory_scope_display_name(row.scope);
    // A scope without a key is drawn as the global one, with the globe; a scope with a key gets a
    // folder on a tile coloured by its name.
    if (!row.scope.key) {
      p.round(L + 16, t + 16, L + 48, t + 48, 8, kTint);
      globe(p, L + 32, t + 32, 7.5f, 1.2f, false);
    } else {
      p.round(L + 16, t + 16, L + 48, t + 48, 8, tile_colour(name));
      folder(p, L + 16, t + 16, true);
    }
    p.text(row.open_workspace ? name + "（当前）" : name, 13, 600, 0, 0, L + 60, t + 14, R - 120, t + 32, kMainText);
    const std::string second = row.count == 0 ? std::string("暂无记忆")
                                               : fmt::format("{} 条记忆 · 更新于 {}", row.count, memory_update_date(row.latest));
    p.text(second, 11, 400, 0, 0, L + 60, t + 34, R - 120, t + 50, kMuted);
    const bool pending = pages.pending_clear == clear;
    // The confirmation button reaches left to R - 90 and would cover the document icon at R - 78,
    // so the icon is dropped while it shows.
    if (!pending) {
      if (hovered(open)) p.round(R - 78, t + 18, R - 50, t + 46, 6, kTint);
      document_icon(p, R - 78 + 8, t + 18 + 6);
    }
    const float left = pending ? R - 90 : R - 44;
    if (pending || hovered(clear)) p.round(left, t + 18, R - 16, t + 46, 6, kRedSoft);
    if (pending) p.text("确认清空", 10.5f, 400, 2, 2, left, t + 18, R - 16, t + 46, kRed);
    else bin(p, left + 8, t + 18 + 6);
    // The clear region lies inside the open region and is added after it. Hit testing has to
    // prefer the later one, or a press on the bin would open the scope.
    add(open, {L, t, M, 64});
    add(clear, {left, t + 18, R - 16 - left, 28});
  }

  float scope_list(float y0, const MemoryScopeRows& rows, const MemorySettings& m) {
    section("记忆行为", y0);
    draw_settings_card(p, L, y0 + 24, L + M, y0 + 144);
    p.fill(L + 16, y0 + 84, L + M - 16, y0 + 85, kDivider);
    switch_row(y0 + 24, "全局记忆",
               "开启后，KelvraStudio 会在所有项目中读取和更新通用经验；关闭后不再使用或沉淀全局记忆。", true,
               m.global_enabled, Kind::ToggleGlobal);
    switch_row(y0 + 84, "项目记忆", "开启后，按工作区读写项目专属经验；关闭后不会读取或更新任何项目的记忆。", false,
               m.project_enabled, Kind::ToggleProject);
    section("全局记忆", y0 + 170);
    scope_row(y0 + 194, rows.global);
    const float title = y0 + 194 + 64 + 26;
    section("项目记忆", title);
    float t = title + 24;
    if (rows.workspaces.empty()) {
      draw_settings_card(p, L, t, L + M, t + 52);
      p.text("暂无项目记忆。打开工作区并对话后，沉淀的经验会按工作区出现在这里。", 11, 400, 0, 2, L + 16, t, L + M - 16,
             t + 52, kMuted);
      return t + 52;
    }
    for (const auto& row : rows.workspaces) {
      scope_row(t, row);
      t += 74;
    }
    // Takes off the gap of 10 after the last 64-high row. The first row starts at y0 + 308, so two
    // workspaces end at y0 + 446.
    return t - 10;
  }

  float entry_view(float y0, const MemoryScope& scope, const std::vector<PlaybookBullet>& entries) {
    p.text("← 返回记忆列表", 10.5f, 400, 0, 2, L + 2, y0, L + 160, y0 + 20, kAccentText);
    add(MemoryPageAction{Kind::Back, std::nullopt, {}}, {L, y0 - 4, 150, 26});
    const float T = y0 + 30;
    const std::string name = memory_scope_display_name(scope);
    // Keeps pointers into entries instead of copies, so that vector must not change until the view
    // is drawn.
    std::vector<const PlaybookBullet*> mine;
    for (const auto& e : entries)
      if (entry_in_scope(e, scope)) mine.push_back(&e);
    p.text(name, 15, 600, 0, 0, L + 2, T, L + M - 180, T + 26, kMainText);
    // Estimates the name's width as 15 per character, its font size, which suits full-width
    // characters; narrower letters just leave a wider gap. Four characters put the count at L +
    // 74.
    const float count_x = L + 2 + 15 * static_cast<float>(utf8_char_count(name)) + 12;
    p.text(fmt::format("共 {} 条", mine.size()), 12, 400, 0, 0, count_x, T + 4, L + M - 120, T + 24, kMuted);
    const MemoryPageAction clear{Kind::ClearScope, scope, {}};
    const bool pending = pages.pending_clear == clear;
    // The button widens to the left with its right edge fixed, so a second press at the same spot
    // still lands on it.
    const float w = pending ? 86 : 64;
    p.round(L + M - w, T + 2, L + M, T + 26, 6, kRedSoft);
    if (pending || hovered(clear)) p.round_outline(L + M - w, T + 2, L + M, T + 26, 6, kRed, 1);
    p.text(pending ? "确认清空全部？" : "清空", 11, 400, 2, 2, L + M - w, T + 2, L + M, T + 26, kRed);
    add(clear, {L + M - w, T + 2, w, 24});

    const float top = T + 38;
    if (mine.empty()) {
      draw_settings_card(p, L, top, L + M, top + 52);
      p.text("这份记忆库还没有内容。完成对话并归档后，可复用的经验会自动沉淀到这里。", 11, 400, 0, 2, L + 16, top,
             L + M - 16, top + 52, kMuted);
      return top + 52;
    }
    // One card backs all the rows, including those skipped below, so its height comes from the
    // entry count.
    draw_settings_card(p, L, top, L + M, top + 58 * static_cast<float>(mine.size()));
    float e = top;
    // The position advances in the loop header, so a skipped row still takes up its 58. The
    // returned bottom, and with it the scroll range, thus does not depend on which rows are
    // visible.
    for (std::size_t i = 0; i < mine.size(); ++i, e += 58) {
      if (e + 58 < visible_top || e > visible_bottom) continue;
      const PlaybookBullet& b = *mine[i];
      if (i) p.fill(L + 16, e, L + M - 16, e + 1, kDivider);
      const std::string label = playbook_section_label(b.section);
      // The chip is 14 wide plus 11 per character, so a label of four characters gives 58.
      const float chip_r = L + 30 + 11 * static_cast<float>(utf8_char_count(label));
      p.round(L + 16, e + 12, chip_r, e + 30, 9, kTint);
      p.text(label, 10, 400, 2, 2, L + 16, e + 12, chip_r, e + 30, kAccentText);
      // Keeps long content out of the delete button's column and off the counts line. It must be
      // popped before that line is drawn, since the line starts at e + 40, below the clip's bottom
      // at e + 38.
      p.target.push_axis_aligned_clip({chip_r + 10, e + 7, L + M - 96, e + 38}, gfx::AntialiasMode::Aliased);
      p.text(b.content, 12, 400, 0, 0, chip_r + 10, e + 7, L + M - 96, e + 38, kMainText);
      p.target.pop_axis_aligned_clip();
      p.text(fmt::format("有效 {} · 无效 {}", b.helpful_count, b.harmful_count), 10.5f, 400, 0, 0, chip_r + 10, e + 40,
             L + M - 96, e + 54, kMuted);
      const MemoryPageAction del{Kind::Delete, std::nullopt, b.id};
      // The confirmation is tied to the entry's id and not to its row, so it stays with the entry
      // if the list shifts.
      const bool armed = pages.pending_delete == b.id;
      const float dw = armed ? 72 : 28;
      const float dl = L + M - 16 - dw;
      if (armed || hovered(del)) p.round(dl, e + 15, L + M - 16, e + 43, 6, kRedSoft);
      if (armed) p.text("确认删除", 10.5f, 400, 2, 2, dl, e + 15, L + M - 16, e + 43, kRed);
      else bin(p, dl + 8, e + 15 + 6);
      add(del, {dl, e + 15, dw, 28});
    }
    return e;
  }
};

}  // namespace

void draw_memory_page(EditorState& s, gfx::RenderTarget& target, float L, float M, float K, float H) {
  SettingsPages& pages = s.settings_pages;
  // Must come before the views, which read the entries and scope rows during this same draw.
  if (pages.memory_reload) refresh_memory_store_list(s);
  SettingsPainter p{s, target};
  target.push_axis_aligned_clip({L - 10, K - 4, L + M + 10, K + H}, gfx::AntialiasMode::Aliased);
  const float y0 = K - pages.form_scroll;
  // The last two values repeat the top and bottom of the clip above; change them together, or rows
  // near the edges would go missing or be drawn for nothing.
  MemoryPainter mp{p, pages, L, M, K - 4, K + H};
  const float end = pages.opened_scope ? mp.entry_view(y0, *pages.opened_scope, pages.memory_entries)
                                       : mp.scope_list(y0, build_memory_scope_rows(s), s.settings.memory);
  target.pop_axis_aligned_clip();
  const float content = end - y0;
  // The content height is known only once the view is drawn, so the limit is set afterwards and a
  // corrected offset shows from the next draw.
  pages.form_max_scroll = std::max(content - H, 0.0f);
  if (pages.form_scroll > pages.form_max_scroll) pages.form_scroll = pages.form_max_scroll;
  if (content > 0 && pages.form_max_scroll > 0) {
    // The thumb's share of the track is the visible share of the content, but at least a tenth and
    // at least 30 high. With H 600 and content 2400 it is 150 high, and a scroll of 900 out of
    // 1800 puts it at K + 225.
    const float fraction = std::clamp(H / content, 0.1f, 1.0f);
    const float h = std::max(H * fraction, 30.0f);
    const float top = K + (H - h) * std::clamp(pages.form_scroll / pages.form_max_scroll, 0.0f, 1.0f);
    p.round(L + M + 4, top, L + M + 10, top + h, 3, kSoftBorder);
  }
}

}  // namespace kelvra
