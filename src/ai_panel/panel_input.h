#pragma once
// The panel's single-line fields (the AI input, history search, rename) and
// its small support operations: the agent's file-change records, the
// suggestion list, hit tests of the regions the drawing records, attached images.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_panel/ai_panel.h"

namespace kelvra {

void insert_input_text(AiPanel& panel, std::string_view text);
void input_backspace(AiPanel& panel);
void rename_box_backspace(AiPanel& panel);
// Also returns the history list to its first page.
void search_box_backspace(AiPanel& panel);
void search_cursor_left(AiPanel& panel);
void search_cursor_right(AiPanel& panel);
void toggle_suggestion_group(AiPanel& panel, GroupKey key);

inline constexpr std::size_t kMaxFileChanges = 32;
inline constexpr std::size_t kMaxFileChangeChars = 200000;

void record_file_change(AiPanel& panel, std::string path, std::string_view before, std::string_view after);
std::optional<SuggestionEntry> current_suggestion_text(const AiPanel& panel);
std::optional<SuggestionEntry> step_suggestion(AiPanel& panel, bool backwards);
std::optional<std::uint64_t> hit_test_regions(const std::vector<HitRect>& rects, float x, float y);
void clear_panel_hit_regions(AiPanel& panel);
void remove_attached_image(AiPanel& panel, std::size_t index);

// A message went out: its text starts fading from the input.
void start_send_animation(AiPanel& panel, std::string text, std::uint64_t now_ms);
// The input box is locked while it shows the outgoing text fading (phase 1
// of the send animation): a press then puts no caret into a box that does
// not show what would be typed.
bool input_locked(const AiPanel& panel);
// One tick: phase 1 fades over 300 ms, then phase 2 waits; the end of the
// reply clears it. True while it runs.
bool step_send_animation(AiPanel& panel, std::uint64_t now_ms);

}  // namespace kelvra
