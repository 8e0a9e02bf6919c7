/*
 * Decides whether this process becomes the editor or passes its launch request to one already
 * running. Paths are made absolute first, then the runtime folder and the instance lock are tried
 * in turn; a failure of either costs only the hand-over, and the editor still starts. When another
 * process has the lock the request is sent, and the answer picks between exit code 0, exit code 1
 * and a start here.
 */
#include "main/entry.h"

#include <filesystem>
#include <system_error>

#include "platform/os/single_instance.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace os = platform::os;

void make_paths_absolute(LaunchArgs& request) {
  for (std::string& p : request.paths) {
    if (p.empty() || fs::path(p).is_absolute()) continue;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    // On an error the path stays as typed and the launch goes on.
    if (!ec) p = absolute.string();
  }
}

int entry_main(std::span<const std::string> args, const RunFunction& run, std::ostream& err) {
  LaunchArgs request = launch_args_from_command_line(args);
  make_paths_absolute(request);
  // A new window is a separate editor: the instance lock is not touched.
  if (request.new_window) return run(std::move(request));

  const auto dir = os::instance_runtime_dir();
  if (!dir) {
    err << "kelvra: 警告: 运行时目录不可用，本次不进行单实例交接: " << dir.error().message << '\n';
    return run(std::move(request));
  }
  const auto lock = os::acquire_instance_lock(*dir);
  if (!lock) {
    err << "kelvra: 警告: 无法打开单实例锁，本次不进行单实例交接: " << lock.error().message << '\n';
    return run(std::move(request));
  }
  if (*lock == os::InstanceLock::Taken) return run(std::move(request));

  // The request is not moved here, because the NoListener case still needs it whole for `run`.
  const auto sent = os::send_handover_request(*dir, os::HandoverKind::Launch, write_launch_args(request), request.wait);
  switch (sent.status) {
    case os::HandoverStatus::Accepted:
      return 0;
    case os::HandoverStatus::NoListener:
      // The running editor has no window yet (or none any more): start one of our own.
      if (!sent.warning.empty()) err << "kelvra: 警告: " << sent.warning << "；启动新的实例\n";
      return run(std::move(request));
    case os::HandoverStatus::Refused:
      err << "kelvra: 正在运行的编辑器未接受启动请求" << (sent.warning.empty() ? "" : ": " + sent.warning) << '\n';
      return 1;
    case os::HandoverStatus::Broken:
      err << "kelvra: 启动请求交接失败: " << sent.warning << '\n';
      return 1;
    case os::HandoverStatus::TimedOut:
      err << "kelvra: " << sent.warning << '\n';
      return 1;
  }
  return 1;
}

}  // namespace kelvra
