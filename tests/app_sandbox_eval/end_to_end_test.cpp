// A whole run against the local fake provider and search page on one
// server, with real request threads and a clock that stands still: plan,
// two agents, a search, a refused path and command, scores and export.
#include <algorithm>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../ai/ai_fixture.h"
#include "app/sandbox_eval/agents.h"
#include "app/sandbox_eval/export.h"
#include "app/sandbox_eval/run.h"
#include "base/panic.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string file_block(const std::string& path, const std::string& content) {
  return "<<<<<<< KELVRA_FILE " + path + "\n======= KELVRA_SEP\n" + content + "\n>>>>>>> KELVRA_END_FILE\n";
}

// An event stream of one reply, cut in two so it arrives in pieces.
std::string sse_reply(const std::string& text) {
  const std::size_t half = text.size() / 2;
  std::size_t cut = half;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  std::string out;
  out += sse_data(delta_json(text.substr(0, cut)));
  out += sse_data(delta_json(text.substr(cut)));
  return out + "data: [DONE]\n\n";
}

bool contains(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// The scripted provider: the reply is chosen by what the request asks.
void scripted_provider(const CapturedRequest& req, Responder& r) {
  const std::string& b = req.body;
  std::string text;
  if (contains(b, "任务规划器"))
    text = "<<<<<<< KELVRA_PLAN\nTASK 资料整理——写学习笔记\nTASK 示例代码——写一个例子\nTASK 练习题——出三道题\n>>>>>>> "
           "KELVRA_END_PLAN";
  else if (contains(b, "联网搜索结果"))
    text = "根据搜索结果整理。\n" + file_block("task01/notes.md", "# 笔记\n异步要点");
  else if (contains(b, "第 1/3 个"))
    text = "先查资料。\n<<<<<<< KELVRA_SEARCH a b&c";
  else if (contains(b, "第 2/3 个"))
    text = "写例子。\n" + file_block("task02\\a.md", "fn main() {}") +
           "<<<<<<< KELVRA_RUN\ncargo run\n>>>>>>> KELVRA_END_RUN\n" + file_block("../escape.md", "x");
  else
    text = file_block("task03/q.md", "1. 题目");
  r.write(http_head(200, "text/event-stream", std::nullopt));
  r.write(sse_reply(text));
}

class EvalEndToEnd : public ProviderFixture {
 protected:
  EvalEndToEnd() : clock(WallTime{} + std::chrono::hours(24 * 365 * 55)) {
    eval.services.clock = &clock;
    eval.services.client = test_settings();
    eval.services.search_base = "https://provider.test";
    app.ai = settings();
    eval.topic = "Rust 异步";
  }
  ~EvalEndToEnd() override {
    reset_sandbox_eval(eval);
    EXPECT_TRUE(wait_for_spawned_threads(std::chrono::seconds(20)));
  }

  static bool slot_done(const ReplySlotHandle& slot) { return slot->lock()->done; }
  // Waits until every request in flight has ended, then ticks once, so each
  // tick sees the agents' replies in list order.
  void settle_and_poll() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto all_done = [&] {
      if (eval.phase == EvalPhase::Planning) return slot_done(eval.planner_slot);
      return std::ranges::all_of(eval.agents, [](const EvalAgent& a) { return !a.in_flight || slot_done(a.slot); });
    };
    while (!all_done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_done()) << "a request never ended";
    poll_sandbox_eval(eval, app);
  }

  UserDirsSandbox dirs;
  ManualClock clock;
  SandboxEval eval;
  AppSettings app;
};

TEST_F(EvalEndToEnd, TopicToScoresAndExport) {
  server.route(kChatTarget, scripted_provider);
  server.route("/html/",
               reply_with(http_response(
                   200, "text/html",
                   "<a class=\"result__a\" href=\"https://r.test/?uddg=https%3A%2F%2Fdoc.test%2F\">异步 <b>指南</b></a>"
                   "<a class=\"result__snippet\">入门 &amp; 进阶</a>")));
  ASSERT_EQ(start_sandbox_eval(eval, app), std::nullopt);
  settle_and_poll();
  ASSERT_EQ(eval.phase, EvalPhase::Running) << (eval.error_text ? *eval.error_text : "");
  ASSERT_EQ(eval.tasks.size(), 3u);
  for (int tick = 0; tick < 6 && eval.phase == EvalPhase::Running; ++tick) settle_and_poll();
  ASSERT_EQ(eval.phase, EvalPhase::Scoring);

  const fs::path ws = *eval.workspace_dir;
  EXPECT_EQ(read(ws / "task01/notes.md"), "# 笔记\n异步要点");
  EXPECT_EQ(read(ws / "task02/a.md"), "fn main() {}");
  EXPECT_EQ(read(ws / "task03/q.md"), "1. 题目");
  EXPECT_FALSE(fs::exists(ws.parent_path() / "escape.md"));
  EXPECT_EQ(eval.tasks[0].searches, (std::vector<std::string>{"a b&c"}));
  EXPECT_EQ(eval.tasks[2].agent, 2u);  // agent 1 was still searching
  std::vector<std::string> log;
  for (const auto& e : eval.log) log.push_back(e.text);
  EXPECT_NE(std::ranges::find(log, "已拦截沙盒外文件操作 ../escape.md（路径包含越界成分）"), log.end());
  EXPECT_NE(std::ranges::find(log, "已拦截智能体 #2 的沙盒外命令: cargo run"), log.end());
  // The search block reached the continuation, and only there.
  int searched = 0;
  for (const auto& r : server.requests())
    if (contains(r.body, "1. 异步 指南\\n   入门 & 进阶\\n   来源: https://doc.test/")) ++searched;
  EXPECT_EQ(searched, 1);
  EXPECT_EQ(std::ranges::count_if(server.requests(), [](const auto& r) { return r.target == "/html/?q=a%20b%26c"; }), 1);

  for (std::size_t i = 0; i < 3; ++i) {
    eval.tasks[i].scored = i < 2;
    eval.tasks[i].score = static_cast<std::uint8_t>(7 + i);
  }
  EXPECT_EQ(average_task_score(eval.tasks), 7.5f);
  const fs::path archive = dirs.root() / "out.zip";
  auto done = export_sandbox_eval(eval, archive);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已导出 5 个文件到 " + archive.string());

  std::string json = read(*eval.run_dir / "results.json");
  const std::string where = ws.string();
  for (std::size_t p; (p = json.find(where)) != std::string::npos;) json.replace(p, where.size(), "{workspace}");
  EXPECT_EQ(json, read(fs::path(KELVRA_EVAL_FIXTURES) / "results_golden.json"));
  const std::string report = read(*eval.run_dir / "评测报告.md");
  EXPECT_NE(report.find("- **平均得分：7.5 / 10**\n"), std::string::npos);
  EXPECT_NE(report.find("- 产出文件：\n  - `workspace/task02/a.md`\n"), std::string::npos);

  EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' >/dev/null").c_str()), 0);
  const fs::path listing = dirs.root() / "names.txt";
  // The names as a reader that honours the UTF-8 flag sees them (unzip
  // recodes names of archives made on MS-DOS).
  ASSERT_EQ(std::system(("python3 -c \"import sys, zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))\" '" +
                         archive.string() + "' > '" + listing.string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(read(listing), "results.json\nworkspace/task01/notes.md\nworkspace/task02/a.md\nworkspace/task03/q.md\n评测报告.md\n");
  struct stat st{};
  ASSERT_EQ(::stat(ws.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(EvalEndToEnd, AStopWhileTheServerStallsBeforeTheFirstByteEndsTheThread) {
  std::atomic<bool> reached{false};
  server.route(kChatTarget, [&](const CapturedRequest&, Responder& r) {
    reached = true;
    r.pause(std::chrono::seconds(60));
  });
  ASSERT_EQ(start_sandbox_eval(eval, app), std::nullopt);
  while (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_sandbox_eval(eval);
  EXPECT_EQ(eval.phase, EvalPhase::Idle);
  // Far less than the stall: the transfer notices the flag while it waits.
  EXPECT_TRUE(wait_for_spawned_threads(std::chrono::seconds(10)));
}

TEST_F(EvalEndToEnd, AStartDuringAStreamingRunEndsTheOldStream) {
  std::atomic<int> calls{0};
  server.route(kChatTarget, [&](const CapturedRequest& req, Responder& r) {
    if (calls++ == 0) {
      r.write(http_head(200, "text/event-stream", std::nullopt));
      for (int i = 0; i < 600 && r.write(sse_data(delta_json("x"))); ++i) r.pause(std::chrono::milliseconds(100));
      return;
    }
    scripted_provider(req, r);
  });
  ASSERT_EQ(start_sandbox_eval(eval, app), std::nullopt);
  const ReplySlotHandle old_slot = eval.planner_slot;
  while (old_slot->lock()->content.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(start_sandbox_eval(eval, app), std::nullopt);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!slot_done(old_slot) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(slot_done(old_slot));
  settle_and_poll();
  EXPECT_EQ(eval.phase, EvalPhase::Running);
}

}  // namespace
}  // namespace kelvra::test
