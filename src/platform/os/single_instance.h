#pragma once
// One editor per user: a lock file marks the running instance, and a Unix
// socket beside it takes the requests of later starts (the copied-data
// hand-over). Both live in a private runtime folder.
//
// Wire format of one request, both integers little-endian:
//   u32 kind (0 launch request, 1 input script, 2 automation message)
//   u32 length (at most 1 MiB)
//   length bytes of UTF-8 text
// The answer is one byte: 1 taken, 0 refused. The connection then stays open
// until the sender closes it or the window that took the request is gone, so
// a sender that waits for that window only has to watch the connection.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::os {

inline constexpr const char* kInstanceLockName = "KelvraEditorSingleInstanceMutex_0_1_0.lock";
inline constexpr const char* kInstanceSocketName = "KelvraEditor.sock";
inline constexpr std::uint32_t kMaxHandoverText = 1024 * 1024;
inline constexpr std::chrono::milliseconds kHandoverFrameDeadline{5000};
inline constexpr std::chrono::milliseconds kHandoverPollInterval{100};

enum class HandoverKind : std::uint32_t { Launch = 0, Script = 1, Automation = 2 };

// $XDG_RUNTIME_DIR/Kelvra when that folder is ours with mode 0700, else
// $XDG_CACHE_HOME/Kelvra/run (created private). An error when neither is
// usable; the caller then runs without the hand-over.
Result<std::filesystem::path> instance_runtime_dir();

// The instance lock: a non-blocking exclusive flock on the lock file of
// `dir`, kept for the life of the process once taken (the descriptor is
// close-on-exec, so children never inherit it).
enum class InstanceLock : std::uint8_t { Taken, Busy };
Result<InstanceLock> acquire_instance_lock(const std::filesystem::path& dir);
// The folder whose lock this process holds; none when it holds none.
std::optional<std::filesystem::path> held_instance_lock_dir();
// Lets the lock go (tests stand in for several processes).
void release_instance_lock();

// The socket path of a runtime folder; an error when it does not fit
// sun_path.
Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& dir);

// ---- frames ----

struct HandoverFrame {
  HandoverKind kind = HandoverKind::Launch;
  std::string text;  // UTF-8, cut at the first NUL
};

// The bytes of one frame (text at most kMaxHandoverText bytes).
std::string encode_handover_frame(HandoverKind kind, std::string_view text);

// Reads one frame from `fd` before `deadline`: an unknown kind, a length over
// the limit, a frame not complete in time or text that is not UTF-8 is an
// error (the reason, for the log).
Result<HandoverFrame> read_handover_frame(int fd, std::chrono::steady_clock::time_point deadline);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> socket_peer_uid(int fd);

// ---- the sending side ----

enum class HandoverStatus : std::uint8_t {
  NoListener,  // nothing takes requests here: start a full instance
  Accepted,    // answered 1
  Refused,     // answered 0
  Broken,      // the connection ended before the answer
};

struct HandoverResult {
  HandoverStatus status = HandoverStatus::NoListener;
  std::string warning;  // why, for standard error; empty when there is nothing to say
};

// Sends one request to the socket of `dir` and waits for the answer without a
// time-out. With `wait`, an accepted request then holds the caller until the
// listener closes the connection, looking every 100 ms.
HandoverResult send_handover_request(const std::filesystem::path& dir, HandoverKind kind, std::string_view text,
                                     bool wait);

// ---- the listening side ----

// What became of a request: the answer, and while the request's window lives
// `alive` says so (the connection is kept open until it turns false).
struct HandoverDelivery {
  bool accepted = false;
  std::function<bool()> alive;  // empty: nothing to watch
};

// Runs on the listener thread; `stop` is requested when the server stops, and
// a handler that waits must then give up.
using HandoverHandler = std::function<HandoverDelivery(HandoverFrame frame, std::stop_token stop)>;

struct HandoverServerOptions {
  std::chrono::milliseconds frame_deadline = kHandoverFrameDeadline;
  uid_t expected_uid = static_cast<uid_t>(-1);  // -1: this process's effective user
};

// The listener: binds the socket of `dir` (a stale socket file is removed
// first) and serves one connection at a time on its own thread. Connections
// of another user are closed with a warning; bad frames are answered 0.
class HandoverServer {
 public:
  HandoverServer();
  ~HandoverServer();
  HandoverServer(const HandoverServer&) = delete;
  HandoverServer& operator=(const HandoverServer&) = delete;

  Result<void> start(const std::filesystem::path& dir, HandoverHandler handler, HandoverServerOptions options = {});
  // Ends the thread, closes every connection and removes the socket file
  // (when it is still the one this server bound).
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::platform::os
