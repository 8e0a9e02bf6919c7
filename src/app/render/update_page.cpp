/*
 * Stacks two settings sections and the check button from top to bottom. Each section's drawing
 * returns the y where it ended, and the next part starts 20 below that, so the button moves when a
 * section gains or loses rows.
 */
#include "app/render/update_page.h"

#include <chrono>

#include "app/editor_state.h"
#include "app/render/chrome.h"
#include "app/render/chrome_paint.h"
#include "app/settings_pages/update_page.h"
#include "app/window/update_result.h"
#include "base/clock.h"

namespace kelvra {

namespace {
constexpr gfx::ColorF kCheckingFill{0.780f, 0.855f, 0.820f, 1};
constexpr gfx::ColorF kAccentFill{0.070f, 0.450f, 0.330f, 1};
constexpr gfx::ColorF kButtonText{1, 1, 1, 1};
constexpr float kButtonWidth = 132, kButtonHeight = 30, kSectionGap = 20;
}  // namespace

LayoutRect draw_update_page(EditorState& state, gfx::RenderTarget& target, float x, float width, float top) {
  // The version rows take the time as whole seconds since the clock's epoch.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count());
  const UpdateSettings& settings = state.settings.update;
  float y = draw_settings_section(state, target, "版本信息", x, width, top,
                                  update_version_rows(settings, state.chrome.title.available_update, now));
  y = draw_settings_section(state, target, "更新策略", x, width, y + kSectionGap, update_policy_rows(settings));
  y += kSectionGap;

  ChromePainter p{state.render, chrome_icons(state), target};
  // A running check changes the button's label and fill but not its rectangle, which is returned
  // either way; a caller cannot tell from the result that a check is under way.
  const bool checking = update_check_running(state);
  const gfx::RectF button{x, y, x + kButtonWidth, y + kButtonHeight};
  p.fill_rounded(button, 4, checking ? kCheckingFill : kAccentFill);
  p.text(checking ? "正在检查..." : "立即检查更新", 12, 400, TextAlign::Centre, button, kButtonText);
  return {x, y, kButtonWidth, kButtonHeight};
}

}  // namespace kelvra
