#pragma once
// One editor per user: a lock file marks the running instance, and a Unix
// socket beside it takes the requests of later starts (the copied-data
// hand-over). Both live in a private runtime folder.
//
// Wire format of one request, both integers little-endian:
//   u32 kind (0 launch request, 1 input script, 2 automation message)
//   u32 length (at most 1 MiB)
//   length bytes of UTF-8 text
// The answers: first one byte 2 once the listener has the whole frame (it
// goes to a window next), then one byte 1 taken, or 0 refused followed by
// u32 length and that many bytes of UTF-8 text, the reason. After a 1 the
// connection stays open until the sender closes it or the window that took
// the request is gone, so a sender that waits for that window only has to
// watch the connection.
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
// How long the listener gives a connection to send its whole frame.
inline constexpr std::chrono::milliseconds kHandoverFrameDeadline{5000};
inline constexpr std::chrono::milliseconds kHandoverPollInterval{100};
// How long a sender waits for the listener to take its frame (connection,
// sending, the answer 2), and then for the window's answer, which may wait
// for a prompt of the window to be answered.
inline constexpr std::chrono::milliseconds kHandoverReceiveDeadline{5000};
inline constexpr std::chrono::milliseconds kHandoverApplyDeadline{120000};
// Connections still sending their frame; beyond this the oldest is dropped.
inline constexpr std::size_t kMaxPendingHandovers = 128;
inline constexpr std::size_t kMaxHandoverReason = 4096;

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

// What the bytes received so far make of a frame: not complete yet, a frame
// (text cut at the first NUL), or the reason it is refused (an unknown
// kind, a length over the limit, text that is not UTF-8).
struct FrameProgress {
  std::optional<HandoverFrame> frame;
  std::optional<std::string> refused;
};
FrameProgress parse_handover_frame(std::string_view bytes);

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> socket_peer_uid(int fd);

// ---- the sending side ----

enum class HandoverStatus : std::uint8_t {
  NoListener,  // nothing takes requests here: start a full instance
  Accepted,    // answered 1
  Refused,     // answered 0; the warning holds the listener's reason
  Broken,      // the connection ended before the answer
  TimedOut,    // the listener or its window did not answer in time
};

struct HandoverResult {
  HandoverStatus status = HandoverStatus::NoListener;
  std::string warning;  // why, for standard error; empty when there is nothing to say
};

struct HandoverSendOptions {
  bool wait = false;
  std::chrono::milliseconds receive_deadline = kHandoverReceiveDeadline;
  std::chrono::milliseconds apply_deadline = kHandoverApplyDeadline;
};

// Sends one request to the socket of `dir` and waits for the answers, each
// within its deadline. With `wait`, an accepted request then holds the
// caller until the listener closes the connection, looking every 100 ms.
HandoverResult send_handover_request(const std::filesystem::path& dir, HandoverKind kind, std::string_view text,
                                     const HandoverSendOptions& options);
inline HandoverResult send_handover_request(const std::filesystem::path& dir, HandoverKind kind,
                                            std::string_view text, bool wait) {
  return send_handover_request(dir, kind, text, HandoverSendOptions{.wait = wait});
}

// ---- the listening side ----

// What became of a request: the answer, and while the request's window lives
// `alive` says so (the connection is kept open until it turns false).
struct HandoverDelivery {
  bool accepted = false;
  std::function<bool()> alive;  // empty: nothing to watch
  std::string reason;           // why it was refused, for the sender
};

// Runs on the listener thread; `stop` is requested when the server stops, and
// a handler that waits must then give up.
using HandoverHandler = std::function<HandoverDelivery(HandoverFrame frame, std::stop_token stop)>;

struct HandoverServerOptions {
  std::chrono::milliseconds frame_deadline = kHandoverFrameDeadline;
  uid_t expected_uid = static_cast<uid_t>(-1);  // -1: this process's effective user
};

// The listener: binds the socket of `dir` (a stale socket file is removed
// first). One thread reads the frames of every connection side by side, so a
// peer that sends nothing holds up nobody and is answered 0 once its frame
// time is up; a second thread hands the complete requests to the handler one
// after another. Connections of another user are closed with a warning; bad
// frames are answered 0 with the reason.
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
