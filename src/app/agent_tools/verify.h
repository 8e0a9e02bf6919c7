#pragma once
// The bookkeeping of VERIFY: the command goes to the terminal's shell with an
// echo of a unique end marker behind it, and the output between the cursor
// and that marker's own line is the answer. Records finish in queue order,
// with the time-out text strictly after the limit. The terminal, the chat
// and the agent round are the caller's.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent_tools/agent_round.h"
#include "base/clock.h"

namespace kelvra {

inline constexpr std::chrono::seconds kVerifyTimeLimit{120};
inline constexpr std::string_view kVerifyMarkerStem = "__KELVRA_DONE_";
inline constexpr std::string_view kVerifyTimeoutText = "（等待命令输出超时，命令可能仍在执行或已卡住）";

struct PendingVerification {
  std::string command;  // as the model wrote it
  std::string marker;   // "__KELVRA_DONE_<n>__"
  SteadyTime started{};
  std::string conversation;  // id
  std::string line;  // as sent to the shell, whose echo of it is no output
  // A line sent just ahead of it (the change into the workspace folder): its
  // echo can land after the cursor when the shell's prompt is late, and is no
  // output either. Empty when none.
  std::string lead;
  RoundSlot round;  // its place among its reply's results
};

// A timed-out command's job: SIGTERM went to its group at `term_sent`,
// SIGKILL follows after the grace.
struct StoppingJob {
  int group = 0;
  SteadyTime term_sent{};
};

inline constexpr std::chrono::seconds kVerifyKillGrace{2};

struct VerificationQueue {
  std::uint64_t counter = 0;  // one per window, raised by every VERIFY
  // Absolute line number (lines trimmed off the front still count) of the
  // first terminal line not yet examined, so a scrollback trim cannot move it.
  std::uint64_t cursor = 0;
  std::deque<PendingVerification> pending;
  std::chrono::milliseconds time_limit = kVerifyTimeLimit;  // tests shorten it
  std::vector<StoppingJob> stopping;  // oldest first
};

// Registers a verification and answers the shell line to queue:
// `COMMAND ; echo "__KELVRA_DONE_n__"`. `buffer_end` is the absolute number
// one past the terminal's last line: output before it is not this command's.
// `lead` is a line queued just before it, whose echo is left out as well.
std::string queue_verification(VerificationQueue& queue, std::string command, std::string conversation,
                               SteadyTime now, std::uint64_t buffer_end, std::string lead = {});

struct FinishedVerification {
  std::string command;
  std::string conversation;  // id
  std::string output;  // the lines between cursor and marker, joined with "\n"; or the time-out text
  bool timed_out = false;
  RoundSlot round;
};

// One tick: looks at the first pending record only. `lines` are the
// terminal's lines now, `lines_dropped` how many were trimmed off their front
// so far. A record strictly older than `limit` without its marker times out.
std::vector<FinishedVerification> collect_finished_verifications(VerificationQueue& queue,
                                                                 const std::deque<std::string>& lines,
                                                                 std::uint64_t lines_dropped, SteadyTime now,
                                                                 std::chrono::milliseconds limit = kVerifyTimeLimit);

// The chat card (output cut to 2000 characters) and the tool result for the
// model (cut to 4000); "（无输出）" for an empty output.
std::string verification_card(const FinishedVerification& done);
std::string verification_tool_result(const FinishedVerification& done);

}  // namespace kelvra
