/*
 * Starts the process log and, from then on, routes panics through it. init_logging checks the
 * private log folder, hands its descriptor to log::init, and installs the panic hook only once the
 * log is ready. When it returns an error, report_logging_failure writes that error out without
 * using the log.
 */
#include "app/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/log.h"
#include "base/own_file.h"
#include "base/panic.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

fs::path log_dir() { return platform::os::product_temp_dir() / "logs"; }

Result<void> init_logging() {
  fs::path dir = log_dir();
  log::Config config;
  // Another user's folder, or one others may enter, is never written: a link
  // planted there would take our lines into their file.
  const auto folder = platform::os::open_private_temp_dir("logs");
  if (folder) {
    config.dir = dir;
    config.dir_fd = *folder;
  } else {
    std::fprintf(stderr, "日志目录不可用: %s，日志只写到标准错误\n", folder.error().message.c_str());
    dir.clear();
  }
  // A value that is not valid UTF-8 is passed over, so the filter stays at the Config default.
  if (const char* f = std::getenv(kLogFilterVariable); f && utf8_valid(f)) config.filter = f;
  auto ready = log::init(config);
  // Closed before the result is checked, so the early return on failure does not leak the
  // descriptor.
  if (folder) ::close(*folder);
  if (!ready) return ready;

  // Every panic, on any thread, becomes an ERROR line before the standard report.
  auto previous = std::make_shared<PanicHook>(take_panic_hook());
  // The previous hook is owned by the new one and runs last, after the ERROR line and the flush,
  // because it may end the process.
  set_panic_hook([previous](const PanicInfo& info) {
    const std::string payload = info.payload.empty() ? "未知 panic payload" : std::string(info.payload);
    const std::string location = std::string(log::source_path(info.location.file_name())) + ":" +
                                 std::to_string(info.location.line()) + ":" +
                                 std::to_string(info.location.column());
    KLOG_ERROR("kelvra_win32::logging", "应用程序发生 panic",
               {{"panic.payload", payload}, {"panic.location", location}});
    std::fflush(stdout);
    (*previous)(info);
  });
  // Uncaught exceptions end the same way, through the hook.
  install_terminate_handler();

  KLOG_INFO("kelvra_win32::logging", "日志系统初始化完成",
            {{"log_dir", dir.empty() ? std::string("（标准错误）") : dir.string()}});
  return {};
}

void report_logging_failure(const Error& error) {
  std::fprintf(stderr, "警告: 日志初始化失败: %s\n", error.message.c_str());
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  const auto dir = platform::os::open_product_temp_dir();
  if (!dir) return;
  // The epoch seconds name the file; two failures within one second share a name, and O_TRUNC
  // leaves only the later text.
  const auto fd = open_own_file(*dir, "kelvra_init_logging_error_" + std::to_string(secs) + ".txt",
                                O_WRONLY | O_CREAT | O_TRUNC);
  ::close(*dir);
  if (!fd) return;
  [[maybe_unused]] const ssize_t n = ::write(*fd, error.message.data(), error.message.size());
  ::close(*fd);
}

}  // namespace kelvra
