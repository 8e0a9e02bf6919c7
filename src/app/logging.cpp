#include "app/logging.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/clock.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

fs::path log_dir() { return platform::os::product_temp_dir() / "logs"; }

Result<void> init_logging() {
  const fs::path dir = log_dir();
  if (auto r = platform::os::ensure_private_dir(dir); !r) {
    std::fprintf(stderr, "无法创建日志目录 %s: %s，日志可能无法写入\n", dir.c_str(),
                 r.error().message.c_str());
  }
  log::Config config;
  config.dir = dir;
  if (const char* f = std::getenv(kLogFilterVariable); f && utf8_valid(f)) config.filter = f;
  if (auto r = log::init(config); !r) return r;

  // Every panic, on any thread, becomes an ERROR line before the standard report.
  auto previous = std::make_shared<PanicHook>(take_panic_hook());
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

  KLOG_INFO("kelvra_win32::logging", "日志系统初始化完成", {{"log_dir", dir.string()}});
  return {};
}

void report_logging_failure(const Error& error) {
  std::fprintf(stderr, "警告: 日志初始化失败: %s\n", error.message.c_str());
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  const fs::path dir = platform::os::product_temp_dir();
  if (!platform::os::ensure_private_dir(dir)) return;
  std::ofstream f(dir / ("kelvra_init_logging_error_" + std::to_string(secs) + ".txt"),
                  std::ios::binary | std::ios::trunc);
  f << error.message;
}

}  // namespace kelvra
