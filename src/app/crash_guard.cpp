#include "app/crash_guard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/own_file.h"
#include "base/signal_stack.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelvra_win32::crash_guard";

std::once_flag g_recorded_once;
fs::path g_recorded_dir;
// The crash folder, opened once and checked to be ours with mode 0700; -1
// when it could not be trusted (nothing is then read or written there). The
// signal handler reaches its files by name relative to it.
std::atomic<int> g_dir_fd{-1};

// Sentinels and crash records are a few lines; anything longer is cut.
constexpr std::size_t kRecordReadLimit = 64 * 1024;

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// A record's text: none when the entry is no regular file of ours (a link or
// a FIFO in its place is not read), empty when it cannot be read or is not UTF-8.
std::optional<std::string> read_record(int dir, const std::string& name) {
  auto text = read_own_file(dir, name, kRecordReadLimit);
  if (!text) {
    if (text.error().code == EPERM || text.error().code == ELOOP) return std::nullopt;
    return std::string{};
  }
  return utf8_valid(*text) ? std::move(*text) : std::string{};
}

std::string one_line(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out;
  for (char c : s) {
    if (c == '\n') out += ", ";
    else out.push_back(c);
  }
  return out;
}

// When the process with this pid started, in Unix seconds (none when gone).
std::optional<std::int64_t> process_start_unix(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = all.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  // Fields after the name start at 3 (state); starttime is field 22.
  for (int i = 3; i < 22 && rest >> field; ++i) {}
  unsigned long long ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  std::ifstream st("/proc/stat");
  std::string key;
  long long btime = -1;
  while (st >> key) {
    if (key == "btime") {
      st >> btime;
      break;
    }
  }
  if (btime < 0) return std::nullopt;
  return btime + static_cast<std::int64_t>(ticks / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

struct Sentinel {
  long pid = 0;
  std::int64_t start_unix = -1;
};

Sentinel parse_sentinel(const std::string& text) {
  Sentinel s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("pid=")) s.pid = std::atol(line.c_str() + 4);
    if (line.starts_with("start_unix=")) s.start_unix = std::atoll(line.c_str() + 11);
  }
  return s;
}

// A sentinel still belongs to a live run when its process exists and started
// when the sentinel says (a reused pid is another process). Both times come
// from /proc; the slack covers a boot time that moved with the wall clock.
bool sentinel_is_live(const Sentinel& s) {
  if (s.pid <= 0 || s.pid == static_cast<long>(getpid())) return false;
  auto started = process_start_unix(s.pid);
  if (!started) return false;
  return s.start_unix < 0 || std::llabs(*started - s.start_unix) <= 5;
}

void report_newest_crash_record(int dir, const fs::path& shown) {
  auto names = folder_names(dir);
  if (!names) return;
  std::optional<std::string> best;
  std::int64_t best_time = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with("crash_") || !name.ends_with(".txt")) continue;
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t ticks = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (!best || ticks >= best_time) {
      best = name;
      best_time = ticks;
    }
  }
  if (!best) return;
  const auto text = read_record(dir, *best);
  if (!text) return;
  KLOG_WARN(kTarget, "最近一次原生崩溃记录",
            {{"crash_marker", (shown / *best).string()}, {"detail", one_line(*text)}});
}

// ---- signal handler: async-signal-safe calls only ----------------------------

std::size_t put_str(char* out, std::size_t at, const char* s) {
  while (*s) out[at++] = *s++;
  return at;
}

std::size_t put_dec(char* out, std::size_t at, unsigned long long v) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out[at++] = tmp[--n];
  return at;
}

std::size_t put_hex(char* out, std::size_t at, unsigned long long v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out[at++] = hex[(v >> (i * 4)) & 15];
  return at;
}

void write_fd(int fd, const char* buf, std::size_t len) {
  while (len) {
    ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
}

// A record file in the crash folder, created or emptied; -1 when there is no
// trusted folder or the name is taken by anything but a regular file of ours.
int open_record_file(const char* name) {
  const int dir = g_dir_fd.load();
  if (dir < 0) return -1;
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void crash_handler(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const unsigned long long t = ts.tv_sec > 0 ? static_cast<unsigned long long>(ts.tv_sec) : 0;
  const unsigned long long p = static_cast<unsigned long long>(getpid());
  const unsigned code = exception_code_for_signal(sig, info ? info->si_code : 0);
  const unsigned long long addr =
      (info && sig != SIGABRT) ? reinterpret_cast<unsigned long long>(info->si_addr) : 0;

  char name[64];
  std::size_t n = put_str(name, 0, "crash_");
  n = put_dec(name, n, t);
  n = put_str(name, n, "_");
  n = put_dec(name, n, p);
  const std::size_t stem = n;

  n = put_str(name, stem, ".txt");
  name[n] = '\0';
  int fd = open_record_file(name);
  if (fd >= 0) {
    char text[256];
    std::size_t k = 0;
    k = put_str(text, k, "unix_time=");
    k = put_dec(text, k, t);
    k = put_str(text, k, "\npid=");
    k = put_dec(text, k, p);
    k = put_str(text, k, "\nexception_code=0x");
    k = put_hex(text, k, code, 8);
    k = put_str(text, k, "\nexception_address=0x");
    k = put_hex(text, k, addr, 16);
    k = put_str(text, k, "\n");
    write_fd(fd, text, k);
    ::close(fd);
  }

  // In place of a minidump: the crashing thread's backtrace as text.
  n = put_str(name, stem, ".backtrace");
  name[n] = '\0';
  fd = open_record_file(name);
  if (fd >= 0) {
    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }

  // End the process the way the signal would have.
  errno = saved_errno;
  signal(sig, SIG_DFL);
  raise(sig);
}

// Reports (and removes) the sentinels of runs that are gone, the older
// single-file form too, then the newest crash record when there was one.
void report_left_over_sentinels(int dir, const fs::path& shown) {
  auto names = folder_names(dir);
  if (!names) return;
  std::vector<std::string> sentinels;
  for (const std::string& name : *names)
    if (name == "session.sentinel" || (name.starts_with("session.") && name.ends_with(".sentinel")))
      sentinels.push_back(name);
  std::sort(sentinels.begin(), sentinels.end());
  bool reported = false;
  for (const std::string& name : sentinels) {
    const auto text = read_record(dir, name);
    if (!text || sentinel_is_live(parse_sentinel(*text))) continue;
    KLOG_WARN(kTarget,
              "检测到上次会话未正常退出（哨兵残留）：进程可能 panic abort、原生崩溃或被强制终止",
              {{"previous_session", one_line(*text)}});
    reported = true;
    ::unlinkat(dir, name.c_str(), 0);
  }
  if (reported) report_newest_crash_record(dir, shown);
}

void write_own_sentinel(int dir) {
  const std::string name = sentinel_path({}, static_cast<long>(getpid())).string();
  // The process's own start time, as a sibling will read it from /proc:
  // the guard may be installed long after the process started.
  const std::int64_t started = process_start_unix(static_cast<long>(getpid())).value_or(unix_now());
  const std::string text = "pid=" + std::to_string(getpid()) + "\nstart_unix=" + std::to_string(started) + "\n";
  auto fd = open_own_file(dir, name, O_WRONLY | O_CREAT | O_TRUNC);
  Result<void> written = fd ? Result<void>{} : std::unexpected(fd.error());
  if (fd) {
    if (::write(*fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      written = fail(name + ": " + errno_text(errno), errno);
    ::close(*fd);
  }
  if (!written) KLOG_WARN(kTarget, "崩溃守卫: 写入会话哨兵失败: " + written.error().message);
}

}  // namespace

unsigned exception_code_for_signal(int sig, int si_code) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005;  // access violation
    case SIGBUS: return si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;  // misalignment / in-page error
    case SIGILL: return (si_code == ILL_PRVOPC || si_code == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        default: return 0xC0000090;
      }
    case SIGABRT: return 0xC0000409;  // fail-fast, what abort() raises there
    default: return 0;
  }
}

fs::path crash_dir() { return platform::os::product_temp_dir() / "crashes"; }

fs::path sentinel_path(const fs::path& dir, long pid) {
  return dir / ("session." + std::to_string(pid) + ".sentinel");
}

void install_crash_guard() {
  const auto opened = platform::os::open_private_temp_dir("crashes");
  std::call_once(g_recorded_once, [&] {
    g_recorded_dir = crash_dir();
    if (opened) g_dir_fd.store(*opened);
  });
  const int dir = g_dir_fd.load();
  if (opened && *opened != dir) ::close(*opened);
  if (!opened) {
    KLOG_WARN(kTarget, "崩溃守卫: 崩溃目录不可用，本次不读写会话哨兵和崩溃记录: " + opened.error().message);
  } else if (dir >= 0) {
    report_left_over_sentinels(dir, g_recorded_dir);
    write_own_sentinel(dir);
  }
  // backtrace() loads its unwinder on first use; do that now, not in the handler.
  void* warm[2];
  (void)backtrace(warm, 2);

  // Workers started with spawn_thread get their own; this is the main thread's,
  // kept for the life of the process.
  static const AltSignalStack* main_stack = new AltSignalStack;
  (void)main_stack;
  struct sigaction sa{};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);

  KLOG_INFO(kTarget, "崩溃守卫已安装 crash_dir=" + g_recorded_dir.string());
}

void clear_session_sentinel() {
  // Without a trusted folder no sentinel of ours was written.
  if (const int dir = g_dir_fd.load(); dir >= 0)
    ::unlinkat(dir, sentinel_path({}, static_cast<long>(getpid())).c_str(), 0);
  KLOG_INFO(kTarget, "会话正常退出，已清除哨兵");
}

}  // namespace kelvra
