/*
 * Edits the panel's text fields at a byte caret that must sit on a UTF-8 character boundary, and
 * keeps the small lists around them. Each edit first repairs the caret with clamp_caret, so one
 * left past the end or inside a character is pulled back before use. The send animation runs on
 * ticks: start_send_animation sets phase 1, step_send_animation moves it on while panel.busy
 * holds, and input_locked reads the phase in between.
 */
#include "ai_panel/panel_input.h"

#include <algorithm>

#include "ai_panel/text_cut.h"

namespace kelvra {

namespace {

// A caret found inside a character is taken back to that character's start.
std::size_t clamp_caret(const std::string& text, std::size_t caret) {
  caret = std::min(caret, text.size());
  while (caret > 0 && caret < text.size() && is_utf8_continuation(text[caret])) --caret;
  return caret;
}

void backspace(std::string& text, std::size_t& caret) {
  caret = clamp_caret(text, caret);
  if (caret == 0) return;
  std::size_t start = caret - 1;
  // A UTF-8 character has at most three continuation bytes, which bounds the walk even in
  // malformed text. With "a中" and caret 4, start goes 3, 2, 1, so three bytes are erased and the
  // caret becomes 1.
  for (int i = 0; i < 3 && start > 0 && is_utf8_continuation(text[start]); ++i) --start;
  text.erase(start, caret - start);
  caret = start;
}

}  // namespace

void insert_input_text(AiPanel& panel, std::string_view text) {
  // Repaired before the insert, since std::string::insert throws for a position past the end, and
  // one inside a character would split it.
  panel.input_cursor = clamp_caret(panel.input, panel.input_cursor);
  panel.input.insert(panel.input_cursor, text);
  panel.input_cursor += text.size();
}

void input_backspace(AiPanel& panel) { backspace(panel.input, panel.input_cursor); }

void rename_box_backspace(AiPanel& panel) { backspace(panel.rename_text, panel.rename_cursor); }

void search_box_backspace(AiPanel& panel) {
  backspace(panel.history_search, panel.history_search_cursor);
  panel.history_page = 0;
}

void search_cursor_left(AiPanel& panel) {
  std::size_t& c = panel.history_search_cursor;
  c = clamp_caret(panel.history_search, c);
  if (c == 0) return;
  --c;
  while (c > 0 && is_utf8_continuation(panel.history_search[c])) --c;
}

void search_cursor_right(AiPanel& panel) {
  const std::string& s = panel.history_search;
  std::size_t& c = panel.history_search_cursor;
  c = clamp_caret(s, c);
  if (c >= s.size()) return;
  ++c;
  while (c < s.size() && is_utf8_continuation(s[c])) ++c;
}

void toggle_suggestion_group(AiPanel& panel, GroupKey key) {
  if (!panel.expanded.erase(key)) panel.expanded.insert(key);
}

void record_file_change(AiPanel& panel, std::string path, std::string_view before, std::string_view after) {
  // The old record for the path goes first, so the new one lands at the end as the latest. before
  // and after are only views and are copied after this, so they must not point into that old
  // record.
  std::erase_if(panel.file_changes, [&](const FileChangeRecord& r) { return r.path == path; });
  panel.file_changes.push_back(
      {std::move(path), first_chars(before, kMaxFileChangeChars), first_chars(after, kMaxFileChangeChars)});
  if (panel.file_changes.size() > kMaxFileChanges)
    panel.file_changes.erase(panel.file_changes.begin(),
                             panel.file_changes.end() - static_cast<std::ptrdiff_t>(kMaxFileChanges));
  panel.diff_cache.clear();
}

std::optional<SuggestionEntry> current_suggestion_text(const AiPanel& panel) {
  if (!panel.suggestion_selected || *panel.suggestion_selected >= panel.suggestions.size()) return std::nullopt;
  return panel.suggestions[*panel.suggestion_selected];
}

std::optional<SuggestionEntry> step_suggestion(AiPanel& panel, bool backwards) {
  const std::size_t n = panel.suggestions.size();
  if (n == 0) {
    panel.suggestion_selected.reset();
    return std::nullopt;
  }
  auto& sel = panel.suggestion_selected;
  // Without a usable selection, stepping starts at the first entry going forwards and at the last
  // going backwards. Otherwise it wraps: with n = 3, back from 0 gives (0 + 3 - 1) % 3 = 2.
  if (!sel || *sel >= n) sel = backwards ? n - 1 : 0;
  else sel = backwards ? (*sel + n - 1) % n : (*sel + 1) % n;
  return panel.suggestions[*sel];
}

std::optional<std::uint64_t> hit_test_regions(const std::vector<HitRect>& rects, float x, float y) {
  for (const auto& r : rects)
    if (hit_contains(r, x, y)) return r.id;
  return std::nullopt;
}

void clear_panel_hit_regions(AiPanel& panel) {
  for (auto* list : {&panel.reasoning_toggle_hits, &panel.preview_toggle_hits, &panel.file_link_hits,
                     &panel.hover_regions, &panel.option_hits, &panel.custom_answer_hits, &panel.attachment_hits,
                     &panel.code_save_hits, &panel.mode_chip_hits, &panel.context_chip_hits})
    list->clear();
  panel.file_link_paths.clear();
  panel.apply_code_button.reset();
  panel.stop_button.reset();
  for (auto* rect : {&panel.browse_folder_button, &panel.continue_button, &panel.retry_button, &panel.model_button,
                     &panel.status_pill, &panel.send_button, &panel.attach_button})
    rect->reset();
}

void remove_attached_image(AiPanel& panel, std::size_t index) {
  if (index >= panel.images.size()) return;
  panel.images.erase(panel.images.begin() + static_cast<std::ptrdiff_t>(index));
  panel.selecting = false;
}

void start_send_animation(AiPanel& panel, std::string text, std::uint64_t now_ms) {
  panel.send_animation = {true, 1, 0, std::move(text), now_ms};
}

bool input_locked(const AiPanel& panel) { return panel.send_animation.active && panel.send_animation.phase == 1; }

bool step_send_animation(AiPanel& panel, std::uint64_t now_ms) {
  SendAnimation& a = panel.send_animation;
  if (!a.active) return false;
  // The end of the reply ends the animation in either phase, so busy must already be set when the
  // first tick comes, or that tick clears it.
  if (!panel.busy) {
    a.active = false;
    a.phase = 0;
    a.fade = 0;
    a.text.clear();
    return false;
  }
  if (a.phase == 1) {
    // A clock reading earlier than the send counts as 0 instead of wrapping; 150 ms gives a fade
    // of 0.5.
    const std::uint64_t elapsed = now_ms > a.sent_ms ? now_ms - a.sent_ms : 0;
    a.fade = std::min(1.0f, static_cast<float>(elapsed) / 300.0f);
    if (a.fade >= 1.0f) {
      a.phase = 2;
      a.fade = 0;
    }
  } else {
    a.fade = 1;
  }
  return true;
}

}  // namespace kelvra
