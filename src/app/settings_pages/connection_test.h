#pragma once
// The form's connection test (and the save that waits for it) and the
// provider's model list, each on a thread of its own that leaves its outcome
// in a slot the window's tick polls.
#include <cstdint>

#include "app/settings_pages/page_state.h"

namespace kelvra {

struct EditorState;

inline constexpr std::string_view kJobNotFinishedTest = "后台任务未能完成";

// "测试连接" and "保存".
void test_connection_clicked(SettingsPages& pages);
void save_ai_form_clicked(SettingsPages& pages);
// Starts a test of `config` unless one runs.
void start_connection_test(SettingsPages& pages, AiSettings config);

// 0 succeeded with a save pending, 1 succeeded, 2 failed and the save was
// dropped, 3 failed, 4 nothing new.
std::uint8_t poll_connection_test(SettingsPages& pages);

// Opening the model drop-down: fetches once per provider|base|key.
void fetch_model_list(SettingsPages& pages);
// True when the fetch state changed.
bool poll_model_list_fetch(SettingsPages& pages);

// The tick's part: both polls and the save a successful test allows; true
// when the window must repaint.
bool poll_settings_jobs(EditorState& state);
// A test or a fetch is running.
bool settings_jobs_running(const EditorState& state);
// After starting a test (by a press or a script): the window ticks until
// its result is polled, and repaints the busy form meanwhile.
void watch_connection_test(EditorState& state);

}  // namespace kelvra
