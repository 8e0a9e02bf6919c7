/*
 * Builds a main window in a fixed sequence: placement from the settings, the bare window, the
 * state with its renderer, font and language services, then scale, size and a first frame rendered
 * before the window is shown. The state is attached to the window after that frame, through the
 * window's user data. The first window's options are kept, so a later new-window message repeats
 * them as an additional window. Icon frames and loader threads are shared by the windows of the
 * process.
 */
#include "app/window/main_window.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/editor_state.h"
#include "app/power.h"
#include "app/window/dispatch.h"
#include "app/window/dpi.h"
#include "app/keyboard_hook.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "app/render/draw_helpers.h"
#include "app/render/end_of_frame.h"
#include "app/window/state_construction.h"
#include "app/window/units.h"
#include "app/window/handler_support.h"
#include "app/window_timers.h"
#include "base/log.h"
#include "base/panic.h"
#include "memory/embedding.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {
constexpr const char* kWindow = "kelvra_win32::window";
constexpr const char* kEditor = "kelvra_win32::editor";

// A time that lies ahead of now gives 0; cast to unsigned, the negative difference would become a
// huge number.
std::uint64_t ms_since(SteadyTime t) {
  const auto d = steady_now() - t;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Counts from `since`, so steps given the same start report running totals rather than their own
// cost.
void timing(const char* target, const char* step, SteadyTime since) {
  KLOG_INFO(target, step, {{"ms", ms_since(since)}});
}

// Edges are exclusive: a rectangle starting at x = 1920 does not touch one that ends at 1920.
bool touches(const win::Rect& a, const win::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::vector<platform::gfx::Image>& icon_frames() {
  static std::vector<platform::gfx::Image> frames;
  return frames;
}

// How the first window was made: later windows are made the same way.
MainWindowOptions& first_window_options() {
  static MainWindowOptions options;
  return options;
}

// Guards g_loaders, which the after-paint callback fills and take_loader_threads empties.
std::mutex g_loaders_mutex;
std::vector<std::thread> g_loaders;
}  // namespace

Placement compute_placement(const UiSettings& ui, std::uint32_t system_dpi, std::span<const win::Rect> monitors) {
  // At 144 DPI the factor is 1.5, so the default size becomes 1920 × 1200.
  const double s0 = static_cast<double>(system_dpi) / 96.0;
  Placement p;
  p.width = saturating_i32(1280 * s0);
  p.height = saturating_i32(800 * s0);
  p.maximized = ui.window_maximized;
  // The maximized flag is already set in p, so a maximized window keeps it while its saved
  // rectangle is passed over.
  if (ui.window_maximized || !ui.window_x || !ui.window_y || !ui.window_width || !ui.window_height) return p;
  if (*ui.window_width < 200 || *ui.window_height < 150) return p;
  // The saturating sums keep a far-right position plus a large width from wrapping to a negative
  // edge, which would spoil the overlap test.
  const win::Rect saved{*ui.window_x, *ui.window_y, add_saturating(*ui.window_x, *ui.window_width),
                        add_saturating(*ui.window_y, *ui.window_height)};
  bool on_screen = false;
  // One touching monitor is enough. An empty monitor list leaves this false, and the default place
  // is used.
  for (const win::Rect& m : monitors) on_screen = on_screen || touches(saved, m);
  if (!on_screen) return p;
  p.x = saved.left;
  p.y = saved.top;
  // The saved sizes are compared unsigned and capped at the largest int32, so the cast cannot turn
  // them negative.
  p.width = static_cast<std::int32_t>(std::min<std::uint32_t>(*ui.window_width, 2147483647u));
  p.height = static_cast<std::int32_t>(std::min<std::uint32_t>(*ui.window_height, 2147483647u));
  return p;
}

// An empty list replaces the stored frames but leaves the icons of open windows as they are.
void set_app_icon_frames(std::vector<platform::gfx::Image> frames) {
  icon_frames() = std::move(frames);
  if (icon_frames().empty()) return;
  for (const win::Hwnd h : main_window_list()) win::set_window_icon_list(h, icon_frames());
}

// Leaves the shared list empty, so a second call does not return the same threads. The caller must
// join what it gets: destroying a joinable std::thread ends the process.
std::vector<std::thread> take_loader_threads() {
  std::lock_guard l(g_loaders_mutex);
  return std::exchange(g_loaders, {});
}

MainWindowOptions real_window_options(bool additional) {
  MainWindowOptions o;
  o.additional = additional;
  o.create_window = [](const win::WindowConfig& c) { return win::create_window(c); };
  o.monitors = [] { return win::list_monitors(); };
  return o;
}

win::Hwnd create_main_window(const MainWindowOptions& options) {
  const SteadyTime created = steady_now();
  if (!options.additional) first_window_options() = options;
  // The placement copy: an additional window takes the defaults.
  const AppSettings placement_settings = options.additional ? default_app_settings() : load_settings();
  timing(kWindow, "启动耗时：AppSettings::load", created);
  const std::vector<win::Rect> monitors = options.monitors ? options.monitors() : std::vector<win::Rect>{};
  const Placement place = compute_placement(placement_settings.ui, win::get_system_dpi(), monitors);

  win::WindowConfig config;
  config.title = "Kelvra";
  config.x = place.x;
  config.y = place.y;
  config.width = place.width;
  config.height = place.height;
  config.frameless = true;
  config.accept_files = true;
  config.proc = handle_window_message;
  auto made = options.create_window(config);
  if (!made) panic("CreateWindowExW 失败: " + made.error().message);
  const win::Hwnd hwnd = *made;
  timing(kWindow, "启动耗时：CreateWindowExW", created);

  // ---- the state ----
  const SteadyTime built = steady_now();
  auto render = new_render_context();
  if (!render) panic(render.error().message);
  // Uses the factory inside the render context, so it has to run after that context is made and
  // before it is moved into the parts.
  auto font = new_editor_font_metrics(render->formats.factory);
  if (!font) panic("无法创建编辑器字体: " + font.error().message);
  AppSettings settings = load_settings();
  timing(kEditor, "启动耗时：D2D/DWrite/主题/设置", built);
  // Needs the finished window, because the bridge posts its events to this handle.
  LspWindowState language = start_language_services(hwnd);
  timing(kEditor, "启动耗时：异步运行时 + LSP 客户端", built);

  StateParts parts;
  parts.window = hwnd;
  parts.render = std::move(*render);
  parts.editor_font = std::move(*font);
  parts.settings = std::move(settings);
  parts.language = std::move(language);
  parts.primary = !options.additional;
  std::unique_ptr<EditorState> state = build_editor_state(std::move(parts));

  if (!options.additional && state->settings.ui.last_workspace) {
    const fs::path folder = *state->settings.ui.last_workspace;
    std::error_code ec;
    // The error_code overload does not throw. A folder that is gone or cannot be queried is
    // skipped without asking about trust; a refused one leaves only the status text, and the
    // window is still made.
    if (fs::status(folder, ec).type() != fs::file_type::not_found && !ec) {
      if (later_hooks().confirm_workspace_trust(hwnd, folder))
        later_hooks().open_folder(*state, folder);
      else
        state->status_text = "已取消打开不受信任的工作区";
    }
  }
  timing(kEditor, "启动耗时：恢复上次工作区 open_folder", built);

  const AutoSaveSettings& autosave = state->settings.auto_save;
  // A period of 0 means no autosave timer, even with autosave enabled.
  if (autosave.enabled && autosave.periodic_save_ms != 0)
    win::set_timer(hwnd, TIMER_AUTOSAVE, autosave.periodic_save_ms);
  win::set_timer(hwnd, TIMER_HOT_DATA_FLUSH, 5000);
  timing(kEditor, "启动耗时：AI 历史索引", built);
  timing(kWindow, "启动耗时：EditorState::new 总计", built);

  StateRef ref = make_state_cell(std::move(state));
  StateCell* cell = ref.get();
  cell->drop_deferred = drop_deferred_message;
  install_posted_releases();
  EditorState& s = *cell->state;

  // Scale and size from the window itself.
  const float scale = static_cast<float>(win::get_dpi_for_window(hwnd)) / 96.0f;
  s.display.dpi_scale = scale;
  rescale_window_layout(s.layout, scale);
  // Font and IME get a floor of 0.5 while the layout takes the raw scale: 144 DPI gives 1.5 to all
  // of them, but at 24 DPI the layout gets 0.25 and the font 0.5.
  set_font_scale(s.editor_font, std::max(scale, 0.5f));
  s.ime.scale = std::max(scale, 0.5f);
  // When the client area is empty or cannot be read, the sizes from construction stay and no
  // repaint is requested.
  if (auto client = win::get_client_rect(hwnd); client && client->width() > 0 && client->height() > 0) {
    const ClientSizeDips size = set_window_layout_size(s.layout, s.dirty_rects, static_cast<std::uint32_t>(client->width()),
                                                       static_cast<std::uint32_t>(client->height()), scale);
    s.display.client_width_dips = size.width;
    s.display.client_height_dips = size.height;
    push_repaint_request(s.repaint_requests, {RepaintKind::Full});
  }

  // Render target and first frame.
  SteadyTime step = steady_now();
  // Device resources are loaded only once a render target exists; the frame below is called for
  // either way.
  if (init_render_target(s)) load_device_resources(s);
  timing(kWindow, "启动耗时：init_render_target", step);
  step = steady_now();
  later_hooks().render_frame(s);
  timing(kWindow, "启动耗时：首帧 render", step);

  // Wiring.
  set_current_state(ref);
  install_keyboard_hook(hwnd);
  win::set_timer(hwnd, TIMER_IDLE_CHECK, 30000);
  keep_tick_for_work(s);
  log_memory_telemetry("startup");
  // From here the window's user data carries the state cell, which release() gives up without
  // destroying, so `s` can still be used.
  win::set_window_user_data(hwnd, reinterpret_cast<std::intptr_t>(ref.release()));
  live_window_count().fetch_add(1);
  main_window_list().push_back(hwnd);
  // Covers frames set before this window existed; set_app_icon_frames reaches the windows already
  // in the list.
  if (!icon_frames().empty()) win::set_window_icon_list(hwnd, icon_frames());
  win::show_window(hwnd, place.maximized && !options.additional ? win::SW_SHOWMAXIMIZED : win::SW_SHOW);
  // The embedding model (a runtime library and a model of its own) is not
  // needed for the first frame: it loads once the window is on screen.
  win::after_first_paint(hwnd, [] {
    std::lock_guard l(g_loaders_mutex);
    g_loaders.push_back(spawn_embedding_loader_thread());
  });
  return hwnd;
}

win::LRESULT on_new_window(const WindowMessage&) {
  // A copy, so marking it as additional leaves the stored options of the first window unchanged.
  MainWindowOptions options = first_window_options();
  // The stored options have no create_window until a first window has been made through
  // create_main_window.
  if (!options.create_window) options = real_window_options(true);
  options.additional = true;
  create_main_window(options);
  return 0;
}

}  // namespace kelvra
