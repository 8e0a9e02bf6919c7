/*
 * Runs the connection test and the model list fetch on detached threads and brings their results
 * back to the page by polling. Starting a job sets its running flag and clears its slot; the
 * worker gets that slot, and a later poll takes the outcome under the slot's mutex. Saving goes
 * through the test: a save stays pending until a test succeeds for the configuration the form then
 * holds, and only then does poll_settings_jobs store the form. A failed test drops the pending
 * save.
 */
#include "app/settings_pages/connection_test.h"

#include <exception>
#include <thread>

#include "app/editor/ai_panel_window.h"
#include "app/editor_state.h"
#include "app/power.h"
#include "app/window_timers.h"
#include "base/log.h"
#include "base/panic.h"
#include "ai_panel/text_cut.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {
constexpr const char* kTarget = "kelvra_win32::render::settings_ai";

// Runs a worker; a worker that throws leaves its slot poisoned so the page
// stops waiting for it.
template <class T, class Worker>
std::function<void()> guarded(Worker worker, AiSettings config, std::shared_ptr<OutcomeSlot<T>> slot,
                              ClientTestSettings http) {
  // The closure owns its configuration and shares the slot, so a detached job does not depend on
  // the page staying alive. Both settings are moved out on the call, so it can run only once.
  return [worker, config = std::move(config), slot = std::move(slot), http = std::move(http)]() mutable {
    try {
      worker(std::move(config), slot, std::move(http));
    } catch (const std::exception& e) {
      KLOG_WARN(kTarget, "后台任务异常结束", {{"error", e.what()}});
      std::lock_guard lock(slot->mutex);
      slot->poisoned = true;
    } catch (...) {
      std::lock_guard lock(slot->mutex);
      slot->poisoned = true;
    }
  };
}

// Drops a result left over from an earlier job, which the next poll would otherwise take for the
// new job's.
template <class T>
void empty_slot(OutcomeSlot<T>& slot) {
  std::lock_guard lock(slot.mutex);
  slot.outcome.reset();
}

// The slot's outcome; an error text for a poisoned slot.
template <class T>
std::optional<std::expected<T, std::string>> take_outcome(OutcomeSlot<T>& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.poisoned) {
    // A fresh slot for the next job: this one is never written again.
    return std::unexpected(std::string(kJobNotFinishedTest));
  }
  auto out = std::move(slot.outcome);
  // A moved-from optional still holds a value, so without the reset the next poll would take an
  // emptied outcome as a result.
  slot.outcome.reset();
  return out;
}

template <class T>
bool poisoned(OutcomeSlot<T>& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.poisoned;
}

bool blank(std::string_view key) { return trim_white_space(key).empty(); }

}  // namespace

// False means the thread could not be started and the job will not run, so the caller must undo
// its running flag.
bool start_detached_job(std::function<void()> job) {
  try {
    spawn_thread("kelvra-settings-job", std::move(job)).detach();
    return true;
  } catch (const std::system_error& e) {
    KLOG_WARN(kTarget, "后台线程无法启动", {{"error", e.what()}});
    return false;
  }
}

void start_connection_test(SettingsPages& p, AiSettings config) {
  // A second start during a test is ignored; a save clicked meanwhile has already set save_pending
  // and is served by the running test's outcome.
  if (p.test_running) return;
  if (blank(config.api_key)) {
    p.form.status_text = "✗ 请先填写 API 密钥";
    return;
  }
  p.test_running = true;
  p.form.status_text = "正在测试连接…";
  // The poisoned flag is not cleared by emptying the slot, so a poisoned one is replaced.
  if (poisoned(*p.test_slot)) p.test_slot = std::make_shared<ConnectionTestSlot>();
  empty_slot(*p.test_slot);
  // Kept before the configuration is moved into the job, for the comparison when a save waits on
  // this test.
  p.tested_config = config;
  auto body = guarded<std::string>(test_connection_worker, std::move(config), p.test_slot, p.http);
  if (!p.start_job(std::move(body))) {
    p.test_running = false;
    p.save_pending = false;
    p.form.status_text = "✗ 连接失败：" + std::string(kJobNotFinishedTest);
  }
}

void test_connection_clicked(SettingsPages& p) { start_connection_test(p, build_ai_config_from_form(p.form)); }

void save_ai_form_clicked(SettingsPages& p) {
  AiSettings config = build_ai_config_from_form(p.form);
  if (blank(config.api_key)) {
    p.form.status_text = "✗ 请先填写 API 密钥";
    return;
  }
  // Set only after the key check, so a refused click leaves no save waiting for some later test.
  p.save_pending = true;
  start_connection_test(p, std::move(config));
}

// Returns 4 when nothing finished, 3 for a failure, 2 when a pending save was dropped, 1 for a
// success that saves nothing yet, and 0 when the caller must store the form.
std::uint8_t poll_connection_test(SettingsPages& p) {
  if (!p.test_running) return 4;
  auto outcome = take_outcome(*p.test_slot);
  if (!outcome) return 4;
  // Cleared before anything else because the retest below would be refused while it is set.
  p.test_running = false;
  if (!*outcome) {
    p.form.status_text = "✗ 连接失败：" + outcome->error();
    if (poisoned(*p.test_slot)) p.test_slot = std::make_shared<ConnectionTestSlot>();
    const bool dropped = p.save_pending;
    p.save_pending = false;
    return dropped ? 2 : 3;
  }
  p.form.status_text = "✓ 连接成功：" + std::string(trim_white_space(first_chars(**outcome, 60)));
  if (!p.save_pending) return 1;
  // A save stores only what was tested: the form changed meanwhile, so the
  // present form is tested and the save waits for that test.
  AiSettings present = build_ai_config_from_form(p.form);
  // If the model was edited while the test ran, the success belongs to the old one; the save stays
  // pending and the new test's outcome decides it.
  if (p.tested_config != present) {
    start_connection_test(p, std::move(present));
    if (p.test_running) return 1;
    // The new test was refused (a blank key): the save it would serve is off.
    p.save_pending = false;
    return 2;
  }
  p.save_pending = false;
  return 0;
}

void fetch_model_list(SettingsPages& p) {
  const SettingsPageState& f = p.form;
  if (p.fetch_running || blank(f.api_key)) return;
  std::string key = f.provider + "|" + f.base_url + "|" + f.api_key;
  // A combination already asked for is not fetched again, even if that fetch failed; changing the
  // provider, URL or key makes a new one.
  if (key == p.fetched_for) return;
  p.fetch_running = true;
  p.fetched_for = std::move(key);
  // Another provider's list must not be offered for this one.
  p.fetched_models.clear();
  p.fetch_status = "正在获取模型列表…";
  if (poisoned(*p.model_list_slot)) p.model_list_slot = std::make_shared<ModelListSlot>();
  empty_slot(*p.model_list_slot);
  auto body = guarded<std::vector<std::string>>(fetch_model_list_worker, build_ai_config_from_form(f),
                                                p.model_list_slot, p.http);
  if (!p.start_job(std::move(body))) {
    p.fetch_running = false;
    p.fetch_status = "获取模型失败：" + std::string(kJobNotFinishedTest);
  }
}

// True when a fetch ended, with or without models. If the form changed meanwhile the list is still
// stored, but model_choices withholds it because fetched_for no longer matches.
bool poll_model_list_fetch(SettingsPages& p) {
  if (!p.fetch_running) return false;
  auto outcome = take_outcome(*p.model_list_slot);
  if (!outcome) return false;
  p.fetch_running = false;
  if (!*outcome) {
    p.fetch_status = "获取模型失败：" + outcome->error();
    if (poisoned(*p.model_list_slot)) p.model_list_slot = std::make_shared<ModelListSlot>();
  } else if ((*outcome)->empty()) {
    p.fetch_status = "该服务商未返回模型";
  } else {
    p.fetched_models = std::move(**outcome);
    p.fetch_status.clear();
  }
  return true;
}

bool poll_settings_jobs(EditorState& s) {
  SettingsPages& p = s.settings_pages;
  bool repaint = false;
  switch (poll_connection_test(p)) {
    case 0:
      save_ai_settings(p.form, s.settings, s.status_text);
      register_window_secrets(s);
      p.editing_model = false;
      repaint = true;
      break;
    case 4: break;
    default: repaint = true;
  }
  // The fetch is polled first, so a repaint due to the test cannot short-circuit it.
  return poll_model_list_fetch(p) || repaint;
}

bool settings_jobs_running(const EditorState& s) {
  return s.settings_pages.test_running || s.settings_pages.fetch_running;
}

void watch_connection_test(EditorState& s) {
  if (!s.settings_pages.test_running) return;
  // An idle window keeps its slow pump, which wake_tick arms; a shown one
  // repaints the busy form between ticks.
  if (!s.power.frozen) platform::win::set_timer(s.window, TIMER_ACTIVITY, 80);
  wake_tick(s);
}

}  // namespace kelvra
