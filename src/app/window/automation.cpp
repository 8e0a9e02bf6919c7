/*
 * Carries out scripted requests that arrive as window messages and take their input from files in
 * a private folder. handle_automation_message picks a handler; those that need input read it
 * through read_automation_file, which checks the folder and then the file before it returns any
 * bytes. A click goes back to the window as posted mouse messages, while chat messages and model
 * configurations go through the replaceable functions of automation_services(). Outcomes are
 * reported in the status text, and a click's also in click_result.txt.
 */
#include "app/window/automation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "app/editor_state.h"
#include "app/settings_pages/ai_form.h"
#include "app/settings_pages/connection_test.h"
#include "app/settings_pages/models_page.h"
#include "app/window/chat_input.h"
#include "app/window_timers.h"
#include "base/json.h"
#include "app/service_slots.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/gfx/image.h"
#include "platform/os/atomic_file.h"
#include "platform/os/user_dirs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

constexpr const char* kTarget = "kelvra_win32::window::automation";

AutomationServices default_automation_services() {
  AutomationServices s;
  s.submit_ai_message = [](EditorState& state, std::string_view message) -> Result<void> {
    if (auto sent = send_scripted_ai_message(state, message); !sent) return fail(sent.error());
    return {};
  };
  s.save_model_config = [](EditorState& state, const ModelConfigInput& input) -> Result<void> {
    SettingsPages& pages = state.settings_pages;
    // The form's profile list is what the save writes back: it starts from
    // the stored profiles, so a configuration adds one and drops none.
    refill_settings_form(state);
    // The order matters: stored profiles are loaded first, then the form gets its defaults, and
    // the caller's fields go on top. Resetting later would wipe those fields.
    reset_ai_form_defaults(pages);
    pages.form.display_name.clear();
    pages.editing_model = true;
    pages.active = SettingsTab::Models;
    SettingsPageState& form = pages.form;
    // An empty field leaves the form's default in place. The model is assigned without such a
    // test, since scripted_model_config has already replaced an empty one.
    if (!input.api_key.empty()) form.api_key = input.api_key;
    if (!input.provider.empty()) form.provider = input.provider;
    if (!input.base_url.empty()) form.base_url = input.base_url;
    if (!input.display_name.empty()) form.display_name = input.display_name;
    form.model = input.model;
    save_ai_form_clicked(pages);
    // Refused before any test (no key): the form says why.
    if (!pages.save_pending) return fail(form.status_text);
    // Success here means only that the save is pending on its connection test, not that the
    // profile has been stored.
    watch_connection_test(state);
    return {};
  };
  return s;
}

// Owns one descriptor and closes it on scope exit. Copying is deleted because two owners would
// close the same number twice; a failed open stays at -1 and is not closed.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
};

// The automation folder opened as a directory of ours that others cannot enter.
Result<void> check_private_folder(const Fd& dir) {
  // The reason is taken from the errno that open_folder's failed open left behind, so callers run
  // this check directly after opening.
  if (dir.fd < 0) return fail(automation_dir().string() + ": " + errno_text(errno), errno);
  struct stat st{};
  if (::fstat(dir.fd, &st) != 0) return fail(errno_text(errno), errno);
  // The mask 077 picks out the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail(automation_dir().string() + ": 不是本用户的私有目录（0700）", EPERM);
  return {};
}

// O_NOFOLLOW makes the open fail when the folder's own name is a symbolic link.
// read_automation_file opens its file relative to this descriptor, so the folder that was checked
// is the one read from, even if the path is renamed meanwhile.
Fd open_folder() { return Fd(::open(automation_dir().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }

// A JSON text of the folder, after any byte-order marks.
std::string_view skip_byte_order_marks(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

void full_repaint(EditorState& s, win::Hwnd hwnd) {
  set_full_repaint(s.dirty_rects);
  win::invalidate_rect(hwnd);
}

std::string shortest(float v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Turns a layout coordinate into a pixel: 10.5 at scale 1.5 is 15.75 and becomes 16. The clamp
// keeps the result within the signed 16 bits that each half of a mouse message's lParam can hold.
std::int32_t click_pixel(float v, float scale) {
  const double scaled = std::round(static_cast<double>(v) * scale);  // half away from zero
  // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
  // is caught first.
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int32_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// An absent key and a value that is not a number both give nullopt, which lets the caller tell
// them from a genuine 0.
std::optional<float> number_member(const json::Value& root, std::string_view key) {
  const json::Value* v = root.find(key);
  if (!v) return std::nullopt;
  switch (v->type) {
    case json::Type::UInt: return static_cast<float>(v->uint_value);
    case json::Type::Int: return static_cast<float>(v->int_value);
    case json::Type::Float: return static_cast<float>(v->float_value);
    default: return std::nullopt;
  }
}

std::string string_member(const json::Value& root, std::string_view key) {
  const json::Value* v = root.find(key);
  return v && v->type == json::Type::String ? v->string_value : std::string();
}

void self_screenshot(EditorState& s, win::Hwnd hwnd) {
  const fs::path target = self_screenshot_path();
  // Run on the spot, so that each step can return its own error and the first failure becomes the
  // single message shown below. The folder is made ready before the capture, so a folder that
  // cannot be used ends the work early.
  auto written = [&]() -> Result<void> {
    if (auto r = platform::os::ensure_private_dir(target.parent_path()); !r) return r;
    auto image = win::capture_window(hwnd);
    if (!image) return std::unexpected(image.error());
    auto png = platform::gfx::encode_png(*image);
    if (!png) return std::unexpected(png.error());
    return platform::os::replace_through_temp(platform::os::atomic_temp_path(target), target, *png, {0600, true});
  }();
  s.status_text = written ? "本窗口截图已保存：" + target.string() : "本窗口截图失败：" + written.error().message;
  full_repaint(s, hwnd);
}

void scripted_click(EditorState& s, win::Hwnd hwnd) {
  auto text = read_automation_file("click_cmd.json");
  if (!text) {
    KLOG_WARN(kTarget, "click_cmd.json 不可用", {{"reason", text.error().message}});
    write_click_result(s, "程序化点击：未找到 click_cmd.json");
    return;
  }
  auto root = json::parse(skip_byte_order_marks(*text));
  if (!root) {
    write_click_result(s, "程序化点击：JSON 解析失败 " + root.error().message);
    return;
  }
  const json::Value* action = root->find("action");
  const auto x = number_member(*root, "x");
  const auto y = number_member(*root, "y");
  // A string "action" is refused even when valid coordinates accompany it. The optionals are
  // tested for presence, not value, so a click at (0, 0) is accepted.
  if ((action && action->type == json::Type::String) || !x || !y) {
    write_click_result(s, "程序化点击：无法解析坐标或命中区名");
    return;
  }
  const float scale = s.layout.scale;
  const std::int32_t px = click_pixel(*x, scale);
  const std::int32_t py = click_pixel(*y, scale);
  // Packs y into the high and x into the low 16 bits: x 16 and y 32 give 0x00200010. Without the
  // mask a negative x would spill its sign bits over y; -1 must contribute just 0xFFFF.
  const auto lp = static_cast<win::LPARAM>(static_cast<std::uint32_t>(py) << 16 | (static_cast<std::uint32_t>(px) & 0xFFFF));
  // The state is held for this handler, so the click runs through the mouse
  // handlers right after it, in this order, rather than inside it.
  win::post_message(hwnd, win::WM_LBUTTONDOWN, win::MK_LBUTTON, lp);
  win::post_message(hwnd, win::WM_LBUTTONUP, 0, lp);
  // Written when the messages have been queued, before the mouse handlers run, so it confirms the
  // request and not its effect. The numbers are those from the file, not the scaled pixels.
  write_click_result(s, "程序化点击：(" + shortest(*x) + ", " + shortest(*y) + ")");
  win::invalidate_rect(hwnd);
}

void scripted_message(EditorState& s, win::Hwnd hwnd) {
  auto text = read_automation_file("msg.txt", kAutomationMessageLimit);
  if (!text) {
    KLOG_WARN(kTarget, "msg.txt 不可用", {{"reason", text.error().message}});
    s.status_text = "程序化发消息：未找到 msg.txt";
    full_repaint(s, hwnd);
    return;
  }
  const std::string_view message = trim_white_space(skip_byte_order_marks(*text));
  // A file holding nothing but white space ends here without sending anything, and the status text
  // stays as it was.
  if (message.empty()) return;
  if (auto sent = automation_services().submit_ai_message(s, message); sent) {
    s.status_text = "AI 请求已发送（程序化）";
    // The activity timer starts only after a successful send; a refused message leaves its error
    // text instead.
    win::set_timer(hwnd, TIMER_ACTIVITY, 80);
  } else {
    s.status_text = sent.error().message;
  }
  full_repaint(s, hwnd);
}

void scripted_model_config(EditorState& s, win::Hwnd hwnd) {
  auto text = read_automation_file("model_config.json");
  // Stays empty after a failed read, a parse error or a root that is not an object, so all three
  // end in the same status message below.
  std::optional<json::Value> root;
  if (text) {
    if (auto parsed = json::parse(skip_byte_order_marks(*text)); parsed && parsed->type == json::Type::Object)
      root = std::move(*parsed);
  } else {
    KLOG_WARN(kTarget, "model_config.json 不可用", {{"reason", text.error().message}});
  }
  if (!root) {
    s.status_text = "配置模型：未找到或无法解析 model_config.json";
    full_repaint(s, hwnd);
    return;
  }
  // Positional initialisation: the order must match the fields of ModelConfigInput. All are
  // strings, so a swapped pair would still compile.
  ModelConfigInput input{string_member(*root, "api_key"), string_member(*root, "provider"),
                         string_member(*root, "base_url"), string_member(*root, "model"),
                         string_member(*root, "display_name")};
  if (input.model.empty()) input.model = "deepseek-chat";
  // A refused save keeps its own reason on screen instead of a progress text.
  if (auto saved = automation_services().save_model_config(s, input); saved)
    s.status_text = "正在验证并保存模型配置…";
  else
    s.status_text = saved.error().message;
  full_repaint(s, hwnd);
}

}  // namespace

AutomationServices& automation_services() { return service_slots<AutomationServices, default_automation_services>(); }
// Replaces the whole set at once, so every function swapped in earlier is dropped.
void reset_automation_services() { automation_services() = default_automation_services(); }

fs::path automation_dir() { return platform::os::product_temp_dir(); }
fs::path click_cmd_path() { return automation_dir() / "click_cmd.json"; }
fs::path self_screenshot_path() { return automation_dir() / "shots" / "selfshot.png"; }

Result<std::string> read_automation_file(std::string_view name, std::size_t limit) {
  const Fd dir = open_folder();
  if (auto r = check_private_folder(dir); !r) return std::unexpected(r.error());
  const std::string file(name);
  // O_NONBLOCK keeps the open from waiting for a writer if the name turns out to be a FIFO, which
  // the regular-file test below then refuses. O_NOCTTY keeps a terminal device from becoming the
  // controlling one.
  const Fd fd(::openat(dir.fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.fd < 0) return fail(file + ": " + errno_text(errno), errno);
  struct stat st{};
  // Asks the open descriptor and not the path, so the type, owner, mode and size belong to the
  // very file that is read.
  if (::fstat(fd.fd, &st) != 0) return fail(file + ": " + errno_text(errno), errno);
  if (!S_ISREG(st.st_mode)) return fail(file + ": 不是普通文件");
  if (st.st_uid != ::geteuid()) return fail(file + ": 不属于当前用户");
  // Any bit beyond owner read and write is refused, including execute, set-id and sticky: 0400 and
  // 0600 pass, 0644 leaves 044 and fails.
  if ((st.st_mode & 07777 & ~mode_t{0600}) != 0) return fail(file + ": 权限宽于 0600");
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(file + ": 超过 " + std::to_string(limit) + " 字节");
  std::string bytes;
  // The one extra byte tells a full file from an oversized one: with a limit of 65536, a file of
  // that size stops at 65536, while a longer one reaches 65537 and is refused.
  bytes.resize(limit + 1);
  std::size_t got = 0;
  // Reads past the size seen above, so a file growing meanwhile is still caught.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(file + ": " + errno_text(errno), errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) return fail(file + ": 超过 " + std::to_string(limit) + " 字节");
  bytes.resize(got);
  return bytes;
}

Result<void> write_automation_file(std::string_view name, std::string_view bytes) {
  const Fd dir = open_folder();
  // The folder is checked before any temporary file is made, so a refused folder is left
  // untouched.
  if (auto r = check_private_folder(dir); !r) return r;
  const fs::path target = automation_dir() / std::string(name);
  return platform::os::replace_through_temp(platform::os::atomic_temp_path(target), target, bytes, {0600, true});
}

void write_click_result(EditorState& s, std::string_view text) {
  // The status text is set before the file is written, so the user sees the outcome even if the
  // write fails. Only the status bar is requested for repainting.
  s.status_text = std::string(text);
  push_repaint_request(s.repaint_requests, {RepaintKind::StatusBar});
  win::invalidate_rect(s.window);
  if (auto r = write_automation_file("click_result.txt", text); !r)
    KLOG_WARN(kTarget, "写入 click_result.txt 失败", {{"error", r.error().message}});
}

// Both message parameters are ignored, as the inputs come from the files. A message outside the
// four does nothing and also returns 0.
win::LRESULT handle_automation_message(EditorState& s, win::Hwnd hwnd, win::UINT msg, win::WPARAM, win::LPARAM) {
  switch (msg) {
    case WM_APP_SELF_SCREENSHOT: self_screenshot(s, hwnd); break;
    case WM_APP_SCRIPTED_CLICK: scripted_click(s, hwnd); break;
    case WM_APP_SCRIPTED_MESSAGE: scripted_message(s, hwnd); break;
    case WM_APP_SCRIPTED_MODEL_CONFIG: scripted_model_config(s, hwnd); break;
    default: break;
  }
  return 0;
}

}  // namespace kelvra
