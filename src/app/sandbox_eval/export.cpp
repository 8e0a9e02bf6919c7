/*
 * Saves a finished run as a Markdown report, a JSON summary and one zip of the run folder. The two
 * text files are written into the folder first, so the walk that lists the folder finds them and
 * packs them with the agents' output. The zip is put together in two buffers, one for headers with
 * file data and one for the central directory, which are joined at the end and written in one go.
 * Errors come back as text, and the first one ends the export.
 */
#include "app/sandbox_eval/export.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

#include "app/sandbox_eval/agents.h"
#include "app/sandbox_eval/run.h"
#include "base/json.h"
#include "base/text.h"
#include "db/memory_db.h"
#include "platform/os/atomic_file.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReportName = "评测报告.md";
constexpr const char* kResultsName = "results.json";
// Byte lengths of the three zip records without their names. They must equal the sum of the put16
// and put32 calls in zip_sandbox_dir, since the size estimate and the limit check count with them.
constexpr std::size_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;

// Zip numbers are little-endian, so the low byte goes first; bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034B50 is stored as the bytes 50 4B 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The same place, for telling whether the archive lies inside the run folder.
fs::path normal_absolute(const fs::path& p) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and accepts a missing rest, as the archive
  // may not be there yet. If that fails, the path is only tidied as text.
  fs::path a = fs::weakly_canonical(p, ec);
  if (ec) a = fs::absolute(p, ec).lexically_normal();
  return a;
}

constexpr const char* kZipLimitText = "文件数量或大小超出 zip 格式上限";

}  // namespace

// Packs the fields into two 16-bit numbers, with seconds halved to fit five bits. 2024-05-06
// 13:30:45 gives time 13*2048 + 30*32 + 22 = 27606 and date 44*512 + 5*32 + 6 = 22694.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The format counts years from 1980, so an earlier year is raised to 1980 to keep the difference
  // from going negative; month and day stay as they are.
  const int year = std::max(tm.tm_year + 1900, 1980);
  const auto time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  const auto date = static_cast<std::uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  return {time, date};
}

// Builds the text from the run's state alone and touches no file. Missing values get a wording of
// their own, while empty lists and summaries lose their whole line.
std::string write_sandbox_eval_report(const SandboxEval& eval) {
  std::string r = "# 智能体沙盒评测报告\n\n";
  r += fmt::format("- 评测主题：{}\n", trim_white_space(eval.topic));
  r += fmt::format("- 任务模式：{}\n", eval.timed ? "定时模式" : "不定时模式");
  if (eval.timed) r += fmt::format("- 时间限制：{} 分钟\n", eval.time_limit_minutes);
  r += fmt::format("- 并发智能体数量：{}\n", eval.agents.size());
  r += fmt::format("- 任务数量（智能体自主规划）：{}\n", eval.tasks.size());
  // Fractions of a second are cut and minutes do not roll over into hours: 125999 ms prints as 2
  // and 05.
  r += fmt::format("- 总耗时：{} 分 {:02} 秒\n", eval.total_elapsed_ms / 60000, (eval.total_elapsed_ms / 1000) % 60);
  if (auto avg = average_task_score(eval.tasks))
    r += fmt::format("- **平均得分：{:.1f} / 10**\n", *avg);
  else
    r += "- 平均得分：未打分\n";
  r += "\n## 任务明细\n\n";
  for (std::size_t i = 0; i < eval.tasks.size(); ++i) {
    const EvalTask& t = eval.tasks[i];
    // Tasks are numbered from 1 here and in the JSON "index", so the two outputs can be matched.
    r += fmt::format("### 任务 {}：{}\n\n", i + 1, t.text);
    r += fmt::format("- 状态：{}\n", eval_task_status_label(t.status));
    if (t.agent) r += fmt::format("- 执行智能体：#{}\n", *t.agent);
    r += t.scored ? fmt::format("- 得分：{}\n", t.score) : std::string("- 得分：未打分\n");
    r += fmt::format("- 耗时：{:.1f} 秒\n", static_cast<double>(t.elapsed_ms) / 1000.0);
    if (!t.files.empty()) {
      r += "- 产出文件：\n";
      for (const std::string& f : t.files) r += fmt::format("  - `workspace/{}`\n", f);
    }
    if (!t.searches.empty()) {
      r += "- 联网搜索：\n";
      for (const std::string& q : t.searches) r += fmt::format("  - {}\n", q);
    }
    if (!t.summary.empty()) r += fmt::format("- 智能体总结：{}\n", t.summary);
    r += "\n";
  }
  r += "## 执行日志\n\n";
  for (const EvalLogEntry& e : eval.log) r += fmt::format("- [{}] {}\n", e.time, e.text);
  return r;
}

// Keys stand in alphabetical order within each object, so a new key belongs at its sorted place. A
// value that does not exist is written as null, not left out, which keeps the set of keys the same
// for every run.
std::string sandbox_eval_results_json(const SandboxEval& eval) {
  json::Writer w(true);
  w.begin_object();
  w.key("agent_count").uint(eval.agents.size());
  w.key("average_score");
  if (auto avg = average_task_score(eval.tasks))
    w.f64(static_cast<double>(*avg));
  else
    w.null();
  w.key("duration_min");
  if (eval.timed)
    w.uint(eval.time_limit_minutes);
  else
    w.null();
  w.key("log").begin_array();
  for (const EvalLogEntry& e : eval.log) w.begin_object().key("text").string(e.text).key("time").string(e.time).end_object();
  w.end_array();
  w.key("mode").string(eval.timed ? "timed" : "untimed");
  w.key("task_count").uint(eval.tasks.size());
  w.key("tasks").begin_array();
  for (std::size_t i = 0; i < eval.tasks.size(); ++i) {
    const EvalTask& t = eval.tasks[i];
    w.begin_object();
    w.key("agent");
    if (t.agent) w.uint(*t.agent);
    else w.null();
    w.key("elapsed_ms").uint(t.elapsed_ms);
    w.key("files").begin_array();
    for (const std::string& f : t.files) w.string(f);
    w.end_array();
    w.key("index").uint(i + 1);
    w.key("score");
    if (t.scored) w.uint(t.score);
    else w.null();
    w.key("searches").begin_array();
    for (const std::string& q : t.searches) w.string(q);
    w.end_array();
    w.key("status").string(eval_task_status_label(t.status));
    w.key("summary").string(t.summary);
    w.key("title").string(t.text);
    w.end_object();
  }
  w.end_array();
  w.key("topic").string(trim_white_space(eval.topic));
  w.key("total_elapsed_ms").uint(eval.total_elapsed_ms);
  w.end_object();
  return w.take();
}

// Recurses with the same `root`, so names from deep folders still start at the top. `out` is only
// appended to and may hold part of the names after an error; an unreadable subfolder fails the
// whole walk. The order is whatever the system returns.
std::expected<void, std::string> list_files_recursive(const fs::path& root, const fs::path& folder,
                                                      std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    std::error_code sec;
    const fs::file_status st = it->symlink_status(sec);
    // An entry whose type cannot be read is left out and does not end the walk.
    if (sec) continue;
    // Links are never followed: one could lead anywhere on the disk.
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (auto r = list_files_recursive(root, it->path(), out); !r) return r;
      continue;
    }
    // Only plain files: reading a pipe or a device could block or never end.
    if (!fs::is_regular_file(st)) continue;
    std::string rel = it->path().lexically_relative(root).generic_string();
    std::ranges::replace(rel, '\\', '/');
    out.push_back(std::move(rel));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check can see the error. Without this test a half-read folder would pass as complete.
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Reads and checks every file before anything is written, so a failed read or an exceeded limit
// leaves the target path untouched.
std::expected<std::size_t, std::string> zip_sandbox_dir(const fs::path& run_dir, const fs::path& archive,
                                                        const ZipLimits& limits) {
  std::vector<std::string> names;
  if (auto r = list_files_recursive(run_dir, run_dir, names); !r) return std::unexpected("枚举沙盒文件失败: " + r.error());
  const fs::path self = normal_absolute(archive);
  // Both sides go through the same normalisation, so an archive path spelled differently or
  // through a link still matches. This runs before the empty check: a folder holding nothing but
  // an earlier archive counts as empty.
  std::erase_if(names, [&](const std::string& n) { return normal_absolute(run_dir / n) == self; });
  if (names.empty()) return std::unexpected(std::string("沙盒目录为空，没有可导出的内容"));
  if (names.size() > limits.max_files) return std::unexpected(std::string(kZipLimitText));

  // One time for all entries: the moment of the export, not the files' own times.
  const auto [time, date] = dos_time_date(clock().wall_now());
  std::string out, central;
  // The archive is built in memory: sized once, it is not copied again each
  // time it outgrows its buffer (tens of megabytes for a large run).
  std::uint64_t expected = kEndRecord;
  for (const std::string& name : names) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(run_dir / name, ec);
    // Names count twice because each stands in the local header and in the central directory. A
    // 10-byte file called "a.txt" gives 22 + 30 + 46 + 2*5 + 10 = 118. A size that cannot be read
    // counts as 0, as this is only an estimate for the buffer.
    expected += kLocalHeader + kCentralHeader + 2 * name.size() + (ec ? 0 : size);
  }
  // No memory is reserved for an archive that the limit check below is going to refuse.
  if (expected <= limits.max_bytes) out.reserve(static_cast<std::size_t>(expected));
  for (const std::string& name : names) {
    auto data = read_file_no_follow(run_dir / name);
    if (!data) return std::unexpected(fmt::format("读取 {} 失败: {}", name, data.error()));
    // The size of the finished archive if this file were the last one, tested before anything of
    // it is appended.
    const std::uint64_t after = out.size() + kLocalHeader + name.size() + data->size() + central.size() +
                                kCentralHeader + name.size() + kEndRecord;
    if (after > limits.max_bytes || data->size() > 0xFFFFFFFFull) return std::unexpected(std::string(kZipLimitText));
    const std::uint32_t crc = db::crc32(*data);
    // Taken before the header is appended, since the central record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data->size());
    const auto name_len = static_cast<std::uint32_t>(name.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    // This flag marks the name as UTF-8, and the method 0 after it means stored; both must be the
    // same in the central record.
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    // Stored data is not compressed, so the packed and the original size are the same number.
    put32(out, size);
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);
    out += name;
    out += *data;

    // Repeats the local header's values in a buffer of its own, because the central directory has
    // to follow the data of all files.
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Must be read before `central` is appended: it is the place where the directory will start.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  const auto central_size = static_cast<std::uint32_t>(central.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The entry count is stored twice, for this disk and for the whole archive, which are equal in a
  // single-part zip. The fields have 16 bits, hence the default limit of 65535 files.
  put16(out, static_cast<std::uint32_t>(names.size()));
  put16(out, static_cast<std::uint32_t>(names.size()));
  put32(out, central_size);
  put32(out, central_offset);
  put16(out, 0);
  if (auto r = platform::os::write_file_atomically(archive, out); !r)
    return std::unexpected("写入 zip 失败: " + r.error().message);
  return names.size();
}

// The report and the JSON must be on disk before the folder is zipped, or the archive would lack
// them. They stay in the run folder when the zip step fails.
std::expected<std::string, std::string> export_sandbox_eval(const SandboxEval& eval, const fs::path& archive) {
  if (!eval.run_dir) return std::unexpected(std::string("没有可导出的评测结果"));
  const fs::path& run = *eval.run_dir;
  if (auto r = platform::os::write_file_atomically(run / kReportName, write_sandbox_eval_report(eval)); !r)
    return std::unexpected("写入评测报告失败: " + r.error().message);
  if (auto r = platform::os::write_file_atomically(run / kResultsName, sandbox_eval_results_json(eval)); !r)
    return std::unexpected("写入 results.json 失败: " + r.error().message);
  auto count = zip_sandbox_dir(run, archive);
  if (!count) return std::unexpected(count.error());
  return fmt::format("已导出 {} 个文件到 {}", *count, archive.string());
}

}  // namespace kelvra
