/*
 * Decides, for each key press a window's pre-filter sees, whether it goes on as usual or is posted
 * to the window as a terminal message. Installing ties a filter to per-window flags, which the
 * focus and composing setters update and the filter reads. Presses announced by input simulation
 * are let through first, counted by one counter shared by all windows. hook_key_terminal_bytes is
 * the other half: it turns a posted message back into the terminal's bytes.
 */
#include "app/keyboard_hook.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/log.h"
#include "platform/win/key_filter.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

constexpr const char* kTarget = "kelvra_win32::keyboard_hook";

struct HookFlags {
  std::atomic<bool> terminal_focused{false};
  std::atomic<bool> composing{false};
};

// Guards the map only. The flags themselves are atomics, so the filter reads them without taking
// this lock.
std::mutex g_mutex;
std::unordered_map<std::uint64_t, std::shared_ptr<HookFlags>> g_flags;
std::atomic<std::uint32_t> g_injected{0};

std::shared_ptr<HookFlags> flags_of(win::Hwnd hwnd, bool create) {
  std::lock_guard l(g_mutex);
  auto it = g_flags.find(win::hwnd_value(hwnd));
  if (it != g_flags.end()) return it->second;
  if (!create) return nullptr;
  return g_flags[win::hwnd_value(hwnd)] = std::make_shared<HookFlags>();
}

// Takes one announced press if there is one. A failed exchange reloads the count, so concurrent
// callers cannot spend the same press twice or go below zero. On success `pending` keeps the old
// value: with 1 announced, the counter drops to 0 and the result is true.
bool take_injected_press() {
  std::uint32_t pending = g_injected.load();
  while (pending > 0 && !g_injected.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending > 0;
}

bool route(win::Hwnd hwnd, win::UINT msg, win::WPARAM wparam) {
  // The key is taken whether or not the post succeeds.
  win::post_message(hwnd, msg, wparam, 0);
  return true;
}

bool filter(const HookFlags& flags, win::Hwnd hwnd, const win::KeyPress& press) {
  // Checked before focus and composition, so an injected press uses up its announcement even when
  // the terminal is not focused. Otherwise the leftover count would let a later real key past.
  if (take_injected_press()) {
    KLOG_TRACE(kTarget, "键盘钩子: 程序注入的按键，放行", {{"vk", press.vk}});
    return false;
  }
  const bool terminal = flags.terminal_focused.load();
  const bool composing = flags.composing.load() || press.composing;
  if (composing || !terminal) {
    KLOG_TRACE(kTarget, "键盘钩子: 终端未聚焦或 IME 合成中，放行",
               {{"vk", press.vk}, {"terminal_focused", terminal}, {"ime_composing", composing}});
    return false;
  }
  switch (press.vk) {
    case win::VK_BACK:
      KLOG_DEBUG(kTarget, "键盘钩子: 拦截 Backspace，路由到终端");
      return route(hwnd, WM_APP_TERMINAL_BACKSPACE, 0);
    case win::VK_DELETE:
      KLOG_DEBUG(kTarget, "键盘钩子: 拦截 Delete，路由到终端");
      return route(hwnd, WM_APP_TERMINAL_DELETE, 0);
    case win::VK_UP:
    case win::VK_DOWN:
    case win::VK_LEFT:
    case win::VK_RIGHT: {
      // These numbers index kArrows in hook_key_terminal_bytes, so both orders must change
      // together.
      const win::WPARAM dir = press.vk == win::VK_UP ? 0 : press.vk == win::VK_DOWN ? 1 : press.vk == win::VK_LEFT ? 2 : 3;
      KLOG_DEBUG(kTarget, "键盘钩子: 拦截方向键，路由到终端", {{"dir", dir}});
      return route(hwnd, WM_APP_TERMINAL_ARROW, dir);
    }
    default:
      return false;
  }
}

}  // namespace

void install_keyboard_hook(win::Hwnd hwnd) {
  std::shared_ptr<HookFlags> flags = flags_of(hwnd, true);
  // The filter shares ownership of the flags, so they stay valid for it even after the map entry
  // is erased.
  win::set_key_filter(hwnd, [flags](win::Hwnd h, const win::KeyPress& press) { return filter(*flags, h, press); });
  KLOG_INFO(kTarget, "键盘钩子安装成功（窗口按键预过滤）", {{"hwnd", win::hwnd_value(hwnd)}});
}

void uninstall_keyboard_hook(win::Hwnd hwnd) {
  win::set_key_filter(hwnd, nullptr);
  std::lock_guard l(g_mutex);
  g_flags.erase(win::hwnd_value(hwnd));
}

void set_hook_terminal_focus(win::Hwnd hwnd, bool terminal_has_keyboard) {
  // Does not create an entry: for a window without an installed hook the call changes nothing.
  if (auto f = flags_of(hwnd, false)) f->terminal_focused = terminal_has_keyboard;
}

void set_hook_composing(win::Hwnd hwnd, bool composing) {
  if (auto f = flags_of(hwnd, false)) f->composing = composing;
}

void note_injected_key_presses(std::uint32_t count) { g_injected.fetch_add(count); }
void clear_injected_key_presses() { g_injected = 0; }
std::uint32_t pending_injected_key_presses() { return g_injected.load(); }

std::optional<std::string_view> hook_key_terminal_bytes(win::UINT msg, win::WPARAM wparam) {
  switch (msg) {
    case WM_APP_TERMINAL_BACKSPACE: return std::string_view("\x7F");
    case WM_APP_TERMINAL_DELETE: return std::string_view("\x1B[3~");
    case WM_APP_TERMINAL_ARROW: {
      // Left comes before right here, so D precedes C, matching directions 2 and 3.
      static constexpr std::string_view kArrows[] = {"\x1B[A", "\x1B[B", "\x1B[D", "\x1B[C"};
      if (wparam > 3) return std::nullopt;
      return kArrows[wparam];
    }
    default: return std::nullopt;
  }
}

}  // namespace kelvra
