// The export: the report's lines, results.json, and the zip byte layout.
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/sandbox_eval/export.h"
#include "app/sandbox_eval/run.h"
#include "db/memory_db.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

SandboxEval scored_run(const fs::path& run) {
  SandboxEval e;
  e.topic = " 主题 ";
  e.run_dir = run;
  e.workspace_dir = run / "workspace";
  e.total_elapsed_ms = 125'000;
  e.agents.resize(2);
  EvalTask a{.text = "写笔记", .status = EvalTaskStatus::Done, .agent = 1, .elapsed_ms = 1234};
  a.files = {"task01/notes.md"};
  a.searches = {"rust"};
  a.summary = "完成";
  a.scored = true;
  a.score = 7;
  EvalTask b{.text = "画图", .status = EvalTaskStatus::Failed, .agent = 2, .elapsed_ms = 500};
  b.scored = true;
  b.score = 8;
  EvalTask c{.text = "没人做"};
  e.tasks = {a, b, c};
  e.log = {{"00:00", "开始", EvalLogKind::Info}, {"02:05", "结束 \"引号\"", EvalLogKind::Info}};
  return e;
}

TEST(EvalReport, LinesOfAScoredUntimedRun) {
  const SandboxEval e = scored_run("/r");
  EXPECT_EQ(write_sandbox_eval_report(e),
            "# 智能体沙盒评测报告\n\n- 评测主题：主题\n- 任务模式：不定时模式\n- 并发智能体数量：2\n"
            "- 任务数量（智能体自主规划）：3\n- 总耗时：2 分 05 秒\n- **平均得分：7.5 / 10**\n\n## 任务明细\n\n"
            "### 任务 1：写笔记\n\n- 状态：已完成\n- 执行智能体：#1\n- 得分：7\n- 耗时：1.2 秒\n- 产出文件：\n"
            "  - `workspace/task01/notes.md`\n- 联网搜索：\n  - rust\n- 智能体总结：完成\n\n"
            "### 任务 2：画图\n\n- 状态：失败\n- 执行智能体：#2\n- 得分：8\n- 耗时：0.5 秒\n\n"
            "### 任务 3：没人做\n\n- 状态：等待中\n- 得分：未打分\n- 耗时：0.0 秒\n\n"
            "## 执行日志\n\n- [00:00] 开始\n- [02:05] 结束 \"引号\"\n");
  SandboxEval timed = e;
  timed.timed = true;
  timed.time_limit_minutes = 15;
  for (auto& t : timed.tasks) t.scored = false;
  const std::string r = write_sandbox_eval_report(timed);
  EXPECT_NE(r.find("- 任务模式：定时模式\n- 时间限制：15 分钟\n"), std::string::npos);
  EXPECT_NE(r.find("- 平均得分：未打分\n"), std::string::npos);
}

TEST(EvalResultsJson, MembersInKeyOrderAndTheSinglePrecisionAverage) {
  SandboxEval e = scored_run("/r");
  e.tasks[2].scored = true;
  e.tasks[2].score = 7;  // 22 / 3
  e.timed = true;
  e.time_limit_minutes = 15;
  const std::string j = sandbox_eval_results_json(e);
  EXPECT_TRUE(j.starts_with("{\n  \"agent_count\": 2,\n  \"average_score\": 7.333333492279053,\n  \"duration_min\": 15,\n"))
      << j;
  EXPECT_NE(j.find("  \"log\": [\n    {\n      \"text\": \"开始\",\n      \"time\": \"00:00\"\n    },"), std::string::npos);
  EXPECT_NE(j.find("\"text\": \"结束 \\\"引号\\\"\""), std::string::npos);
  EXPECT_NE(j.find("      \"agent\": null,\n      \"elapsed_ms\": 0,\n      \"files\": [],\n      \"index\": 3,"),
            std::string::npos);
  EXPECT_TRUE(j.ends_with("  \"topic\": \"主题\",\n  \"total_elapsed_ms\": 125000\n}"));
  SandboxEval none;
  EXPECT_NE(sandbox_eval_results_json(none).find("\"average_score\": null,\n  \"duration_min\": null,"),
            std::string::npos);
}

class ZipTest : public ::testing::Test {
 protected:
  fs::path run() const { return dir.path() / "run"; }
  TempDir dir;
};

TEST_F(ZipTest, StoredEntriesWithUtf8NamesAndMatchingDirectory) {
  fs::create_directories(run() / "workspace" / "task01");
  fs::create_directories(run() / "workspace" / "empty");
  { std::ofstream(run() / "评测报告.md") << "# r"; }
  { std::ofstream(run() / "workspace" / "task01" / "notes.md") << "hello"; }
  { std::ofstream(run() / "workspace" / "zero.md"); }
  fs::create_symlink("/etc/passwd", run() / "workspace" / "link.md");
  const fs::path archive = run() / "out.zip";  // chosen inside the run folder
  { std::ofstream(archive) << "an older archive"; }
  auto n = zip_sandbox_dir(run(), archive);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3u);
  const std::string z = read(archive);
  const std::size_t end = z.size() - 22;
  ASSERT_EQ(u32(z, end), 0x06054B50u);
  EXPECT_EQ(u16(z, end + 8), 3);
  EXPECT_EQ(u16(z, end + 10), 3);
  std::size_t cd = u32(z, end + 16);
  EXPECT_EQ(cd + u32(z, end + 12), end);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(u32(z, cd), 0x02014B50u);
    EXPECT_EQ(u16(z, cd + 8), 0x0800);
    const std::size_t name_len = u16(z, cd + 28);
    const std::string name = z.substr(cd + 46, name_len);
    names.push_back(name);
    const std::size_t local = u32(z, cd + 42);
    ASSERT_EQ(u32(z, local), 0x04034B50u);
    EXPECT_EQ(u16(z, local + 6), 0x0800);
    EXPECT_EQ(u16(z, local + 8), 0);  // stored
    EXPECT_EQ(u16(z, local + 10), u16(z, cd + 12));
    const std::string data = z.substr(local + 30 + name_len, u32(z, local + 18));
    EXPECT_EQ(u32(z, local + 14), db::crc32(data)) << name;
    if (name == "workspace/zero.md") EXPECT_EQ(u32(z, local + 14), 0u);
    if (name == "workspace/task01/notes.md") EXPECT_EQ(data, "hello");
    cd += 46 + name_len;
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"workspace/task01/notes.md", "workspace/zero.md", "评测报告.md"}));
  EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' >/dev/null").c_str()), 0);
}

TEST_F(ZipTest, LimitsEmptinessAndMissingRunAreRefused) {
  fs::create_directories(run() / "workspace");
  EXPECT_EQ(zip_sandbox_dir(run(), dir.path() / "a.zip").error(), "沙盒目录为空，没有可导出的内容");
  { std::ofstream(run() / "a") << "1"; }
  { std::ofstream(run() / "b") << "2"; }
  EXPECT_EQ(zip_sandbox_dir(run(), dir.path() / "a.zip", ZipLimits{.max_files = 1}).error(),
            "文件数量或大小超出 zip 格式上限");
  EXPECT_EQ(zip_sandbox_dir(run(), dir.path() / "a.zip", ZipLimits{.max_bytes = 100}).error(),
            "文件数量或大小超出 zip 格式上限");
  EXPECT_FALSE(fs::exists(dir.path() / "a.zip"));
  EXPECT_TRUE(zip_sandbox_dir(run(), dir.path() / "missing" / "a.zip").error().starts_with("写入 zip 失败: "));
  EXPECT_TRUE(zip_sandbox_dir(dir.path() / "nope", dir.path() / "a.zip").error().starts_with("枚举沙盒文件失败: "));
  SandboxEval none;
  EXPECT_EQ(export_sandbox_eval(none, dir.path() / "a.zip").error(), "没有可导出的评测结果");
}

TEST(DosTime, UtcFieldsAndTheYearFloor) {
  using namespace std::chrono;
  const auto t = sys_days{year{2024} / 3 / 9} + hours(13) + minutes(45) + seconds(31);
  const auto [time, date] = dos_time_date(time_point_cast<system_clock::duration>(t));
  EXPECT_EQ(time, 13 * 2048 + 45 * 32 + 15);
  EXPECT_EQ(date, 44 * 512 + 3 * 32 + 9);
  EXPECT_EQ(dos_time_date(WallTime{}).second, 0 * 512 + 1 * 32 + 1);
}

}  // namespace
}  // namespace kelvra::test
