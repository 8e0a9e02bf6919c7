#include "app/agent_tools/verify.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "base/text.h"
#include "symbol/probe_support.h"

namespace kelvra {

std::string queue_verification(VerificationQueue& queue, std::string command, std::uint64_t conversation,
                               SteadyTime now, std::uint64_t buffer_end) {
  // With nothing waiting, earlier output of the terminal belongs to no verification.
  if (queue.pending.empty()) queue.cursor = std::max(queue.cursor, buffer_end);
  ++queue.counter;
  std::string marker = fmt::format("{}{}__", kVerifyMarkerStem, queue.counter);
  std::string line = fmt::format("{} ; echo \"{}\"", command, marker);
  queue.pending.push_back({std::move(command), std::move(marker), now, conversation});
  return line;
}

std::vector<FinishedVerification> collect_finished_verifications(VerificationQueue& queue,
                                                                 const std::deque<std::string>& lines,
                                                                 std::uint64_t lines_dropped, SteadyTime now,
                                                                 std::chrono::milliseconds limit) {
  std::vector<FinishedVerification> done;
  const std::uint64_t end = lines_dropped + lines.size();
  while (!queue.pending.empty()) {
    PendingVerification& first = queue.pending.front();
    // Lines trimmed away before they were examined are lost to the output.
    const std::uint64_t from = std::max(queue.cursor, lines_dropped);
    std::optional<std::uint64_t> found;
    for (std::uint64_t i = from; i < end; ++i) {
      if (trim_white_space(lines[i - lines_dropped]) == first.marker) {
        found = i;
        break;
      }
    }
    FinishedVerification f{std::move(first.command), first.conversation, {}, false};
    if (found) {
      bool first_kept = true;
      for (std::uint64_t i = from; i < *found; ++i) {
        const std::string& l = lines[i - lines_dropped];
        if (l.find(kVerifyMarkerStem) != std::string::npos) continue;  // the shell's echo of the command line
        if (!first_kept) f.output += '\n';
        first_kept = false;
        f.output += l;
      }
      queue.cursor = *found + 1;
    } else if (now - first.started > limit) {
      f.output = kVerifyTimeoutText;
      f.timed_out = true;
      queue.cursor = end;
    } else {
      break;
    }
    queue.pending.pop_front();
    done.push_back(std::move(f));
  }
  return done;
}

namespace {

std::string shown_output(const std::string& output, std::size_t max_chars) {
  return output.empty() ? "（无输出）" : truncate_output(output, max_chars);
}

}  // namespace

std::string verification_card(const FinishedVerification& done) {
  return fmt::format("✓ `{}` 执行完成，输出：\n```\n{}\n```", done.command, shown_output(done.output, 2000));
}

std::string verification_tool_result(const FinishedVerification& done) {
  return fmt::format("[终端命令执行结果]\n命令: {}\n输出:\n{}", done.command, shown_output(done.output, 4000));
}

}  // namespace kelvra
