/*
 * Pairs commands sent to a terminal's shell with the output they produced, by means of a numbered
 * marker echoed after each. queue_verification builds the shell line and appends a record;
 * collect_finished_verifications is called again and again with the terminal's lines and takes
 * records off the front. Both move the queue's cursor, so a record's output starts where the one
 * before it ended. The last two functions word a finished record for the chat and for the model.
 */
#include "app/agent_tools/verify.h"

#include <algorithm>
#include <fmt/format.h>
#include <initializer_list>
#include <optional>

#include "base/text.h"
#include "symbol/probe_support.h"

namespace kelvra {

std::string queue_verification(VerificationQueue& queue, std::string command, std::string conversation,
                               SteadyTime now, std::uint64_t buffer_end, std::string lead) {
  // With nothing waiting, earlier output of the terminal belongs to no verification.
  if (queue.pending.empty()) queue.cursor = std::max(queue.cursor, buffer_end);
  // Raised before use, so the first marker of a new queue is "__KELVRA_DONE_1__".
  ++queue.counter;
  std::string marker = fmt::format("{}{}__", kVerifyMarkerStem, queue.counter);
  std::string line = fmt::format("{} ; echo \"{}\"", command, marker);
  queue.pending.push_back(
      {std::move(command), std::move(marker), now, std::move(conversation), line, std::move(lead), {}});
  return line;
}

namespace {

// The lines [from, to) without the shell's echo of the sent lines: every
// line holding the marker stem, and every line an echo spans when the
// terminal wrapped it (the wrapped pieces joined give the sent line back).
std::string output_between(const std::deque<std::string>& lines, std::uint64_t dropped, std::uint64_t from,
                           std::uint64_t to, std::initializer_list<std::string_view> sent_lines) {
  // Joined without separators, because a wrapped echo has none. For the lines "ab" and "cd" the
  // starts are 0 and 2, and a sent "bc" found at 1 marks both as echo.
  std::string joined;
  std::vector<std::size_t> starts;
  for (std::uint64_t i = from; i < to; ++i) {
    starts.push_back(joined.size());
    joined += lines[i - dropped];
  }
  std::vector<bool> echo(starts.size(), false);
  for (std::string_view sent : sent_lines) {
    // An empty text is skipped: it would match everywhere and the search would never advance.
    for (std::size_t at = sent.empty() ? std::string::npos : joined.find(sent); at != std::string::npos;
         at = joined.find(sent, at + sent.size())) {
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : joined.size();
        if (starts[k] < at + sent.size() && end > at) echo[k] = true;
      }
    }
  }
  std::string out;
  bool first = true;
  for (std::uint64_t i = from; i < to; ++i) {
    const std::string& l = lines[i - dropped];
    if (echo[i - from] || l.find(kVerifyMarkerStem) != std::string::npos) continue;
    // A flag and not out.empty(), so that a blank first line keeps its line break: "" and "a" give
    // "\na".
    if (!first) out += '\n';
    first = false;
    out += l;
  }
  return out;
}

}  // namespace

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
      // The whole trimmed line must equal the marker; the echoed command merely contains it.
      if (trim_white_space(lines[i - lines_dropped]) == first.marker) {
        found = i;
        break;
      }
    }
    // A marker that is found wins even after the limit has passed.
    if (!found && now - first.started <= limit) break;  // later records wait behind it
    FinishedVerification f{std::move(first.command), first.conversation, {}, false, first.round};
    if (found) {
      f.output = output_between(lines, lines_dropped, from, *found, {first.line, first.lead});
      // The loop goes on with the next record from here, so one call can finish several.
      queue.cursor = *found + 1;
    } else {
      f.output = kVerifyTimeoutText;
      f.timed_out = true;
      // Giving up skips all lines seen so far; the next record searches only what comes later.
      queue.cursor = end;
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
