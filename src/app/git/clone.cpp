/*
 * Takes a repository address from the clone dialog through a folder choice to a git process on a
 * detached thread, and brings the outcome back to the window. confirm_clone_dialog hands over to
 * start_git_clone, whose thread runs clone_worker; that posts a CloneResult of the kind
 * on_clone_finished takes. The dialog and clone_busy live in EditorState, which the thread does
 * not touch. The address is checked just before git runs, and git's error text is masked before it
 * is shown.
 */
#include "app/git/clone.h"

#include <fmt/format.h>

#include <memory>
#include <thread>

#include "app/editor/pickers.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/git/git_run.h"
#include "app/window/app_messages.h"
#include "base/panic.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

// Bytes are read unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would be
// negative and count as control characters.
bool has_space_or_control(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

// The host part: after "scheme://" and any userinfo, or after "user@" of
// the scp-like form, up to the first '/', ':' or end.
std::string_view host_of(std::string_view address) {
  std::string_view rest = address;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  } else if (auto at = rest.find('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  return rest.substr(0, rest.find_first_of("/:"));
}

}  // namespace

std::string mask_url_userinfo(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) break;
    out.append(text.substr(i, scheme + 3 - i));
    std::size_t j = scheme + 3;
    std::size_t end = j;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' && text[end] != '\'' &&
           text[end] != '"')
      ++end;
    const std::string_view authority = text.substr(j, end - j);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      out += "***";
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::optional<std::string> clone_address_refusal(std::string_view address) {
  static constexpr std::string_view kPrefixes[] = {"https://", "http://", "git@", "ssh://", "git://"};
  bool allowed = false;
  for (std::string_view p : kPrefixes) allowed = allowed || address.starts_with(p);
  if (!allowed) {
    const std::size_t scheme = address.find("://");
    const std::string shown = mask_url_userinfo(scheme == std::string_view::npos ? address : address.substr(0, scheme));
    return fmt::format("不支持的 clone 协议: {}. 仅允许 https, ssh, git 协议。", shown);
  }
  // Git reads options out of an address that starts like one, and white
  // space or control characters never belong in an address.
  if (has_space_or_control(address) || host_of(address).starts_with("-"))
    return fmt::format("不支持的 clone 地址: {}", mask_url_userinfo(utf8_lossy(address)));
  return std::nullopt;
}

CloneResult run_clone(const std::string& address, const fs::path& target) {
  CloneResult result{target, std::nullopt};
  if (auto refusal = clone_address_refusal(address)) {
    result.error = std::move(refusal);
    return result;
  }
  // The "--" ends git's options, so neither the address nor the target can be read as one.
  auto options = git_spawn_options({"clone", "--", address, target.native()},
                                   target.has_parent_path() ? std::optional(target.parent_path()) : std::nullopt);
  // Git applies this list to the transport it ends up using, so an address rewritten by the user's
  // git configuration cannot lead to another one, such as ext or file.
  options.env_set.emplace_back("GIT_ALLOW_PROTOCOL", "http:https:ssh:git");
  auto out = platform::os::run_process(std::move(options));
  if (!out) result.error = fmt::format("执行 git 命令失败: {}", out.error().message);
  else if (!out->status.success()) result.error = mask_url_userinfo(utf8_lossy(out->err));
  return result;
}

// The message carries a raw pointer, so ownership leaves `record` only once the post has
// succeeded, and the receiver must then free it. When the post fails, the unique_ptr frees the
// result here.
void clone_worker(std::string address, fs::path target, win::Hwnd window) {
  auto record = std::make_unique<CloneResult>(run_clone(address, target));
  if (win::post_message(window, WM_APP_GIT_CLONE_DONE, reinterpret_cast<win::WPARAM>(record.get()), 0))
    (void)record.release();
}

// The rectangles are dropped so that positions from an earlier drawing do not count before the
// next one records them. The address is left as it was.
void open_clone_dialog(EditorState& s) {
  CloneDialog& d = s.workspace.clone;
  d.open = true;
  d.error.reset();
  d.clone_rect.reset();
  d.cancel_rect.reset();
  push_repaint_request(s.repaint_requests, RepaintRequest{RepaintKind::FullRepaint});
}

void confirm_clone_dialog(EditorState& s) {
  CloneDialog& d = s.workspace.clone;
  if (trim_white_space(d.url).empty()) {
    d.error = "请输入仓库 URL";
    return;
  }
  if (s.workspace.clone_busy) return;
  auto target = pick_folder_dialog(s.window, "选择克隆目标文件夹");
  // Cancelling the picker changes nothing, so the dialog stays as it is.
  if (!target) return;
  start_git_clone(s, std::string(trim_white_space(d.url)), std::move(*target));
}

// Asks git for its version first, waiting up to 10 seconds on the calling thread, so that a
// missing git is reported with the download page before any clone starts. Once set here,
// clone_busy holds off a second confirm until on_clone_finished clears it.
void start_git_clone(EditorState& s, std::string address, fs::path target) {
  auto probe = run_git({"--version"}, std::nullopt, std::chrono::seconds(10));
  if (!probe || probe->timed_out || !probe->status.success()) {
    s.workspace.clone_busy = false;
    s.workspace.clone.open = true;
    s.workspace.clone.error = fmt::format("系统未安装 git，请安装 Git 后重试。\n下载页: {}", kGitDownloadPage);
    s.status_text = fmt::format("未检测到 git，请安装 Git: {}", kGitDownloadPage);
    return;
  }
  s.workspace.clone_busy = true;
  s.workspace.clone.open = false;
  // Has to come before the thread is started, which moves `address` away.
  s.status_text = fmt::format("正在克隆 {}...", mask_url_userinfo(address));
  // The detached thread may outlive the window's state, so it gets its own strings and the window
  // handle, not a reference to `s`.
  spawn_thread("kelvra-git-clone", [address = std::move(address), target = std::move(target), window = s.window] {
    clone_worker(address, target, window);
  }).detach();
}

// After a success the folder is opened only if the trust question yields a path; declining leaves
// the cloned files on disk. After a failure the dialog comes back with the error.
void on_clone_finished(EditorState& s, CloneResult& result) {
  s.workspace.clone_busy = false;
  if (!result.error) {
    s.status_text = fmt::format("克隆成功: {}", utf8_lossy(result.target.native()));
    if (auto trusted = confirm_workspace_trust(s.window, result.target)) open_folder(s, std::move(*trusted));
    else s.status_text = "已取消打开不受信任的工作区";
    return;
  }
  s.workspace.clone.open = true;
  s.workspace.clone.error = std::move(result.error);
  s.status_text = "克隆失败";
}

}  // namespace kelvra
