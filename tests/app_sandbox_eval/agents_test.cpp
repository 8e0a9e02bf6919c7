// The agents: FILE blocks applied inside the workspace only, the search
// turn, replies that end tasks, and the summary.
#include <algorithm>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/sandbox_eval/agents.h"
#include "eval_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// Builds one block: path line, optional snippet, separator, content and end line. An empty snippet
// adds no blank line, because a line there would count as snippet text.
std::string file_block(const std::string& path, const std::string& content, const std::string& snippet = "") {
  return "<<<<<<< KELVRA_FILE " + path + "\n" + snippet + (snippet.empty() ? "" : "\n") + "======= KELVRA_SEP\n" +
         content + "\n>>>>>>> KELVRA_END_FILE\n";
}

// A file that cannot be opened reads as an empty string, so the tests compare with text that is
// not empty or check existence separately.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AgentsTest : public EvalFixture {
 protected:
  // The workspace is one level below the temporary folder, so a path that escapes with "../" lands
  // where the test can look for it and where it is removed afterwards. One task is added so that
  // index 0 is valid.
  AgentsTest() {
    eval.workspace_dir = outside.path() / "workspace";
    fs::create_directories(*eval.workspace_dir);
    eval.tasks.push_back(EvalTask{.text = "t"});
  }
  fs::path ws(const std::string& rel) const { return *eval.workspace_dir / rel; }
  TempDir outside;
};

TEST_F(AgentsTest, PathsLeavingTheWorkspaceAreRefusedWithTheirReasons) {
  // The path out/x.md has no ".." in it and looks harmless as text. It is refused only if links
  // are resolved before the check.
  fs::create_symlink(outside.path(), ws("out"));
  struct Case {
    std::string path, reason;
  } cases[] = {
      {"../x.md", "路径包含越界成分"},         {"C:\\x.md", "绝对路径被禁止"},
      {"/x.md", "绝对路径被禁止"},             {"\\x.md", "绝对路径被禁止"},
      {"a:b.md", "绝对路径被禁止"},            {"task01/../../x.md", "路径包含越界成分"},
      {"out/x.md", "路径包含越界成分"},  // a link that leads out
  };
  for (const auto& c : cases) {
    eval.log.clear();
    sandbox_write_file(eval, 0, file_block(c.path, "evil"));
    std::string shown = c.path;
    // The log shows paths with forward slashes, so C:\x.md is expected as C:/x.md. The rows also
    // show that a colon anywhere in the path counts as absolute.
    std::ranges::replace(shown, '\\', '/');
    ASSERT_EQ(eval.log.size(), 1u) << c.path;
    EXPECT_EQ(eval.log[0].text, "已拦截沙盒外文件操作 " + shown + "（" + c.reason + "）");
    EXPECT_EQ(eval.log[0].kind, EvalLogKind::Warning);
  }
  // Several of the rows would write this very file one level above the workspace if they were let
  // through, for example task01/../../x.md.
  EXPECT_FALSE(fs::exists(outside.path() / "x.md"));
  EXPECT_TRUE(eval.tasks[0].files.empty());
}

TEST_F(AgentsTest, WritesBelowTheWorkspaceRecordEachPathOnce) {
  // Five blocks in one reply, applied in order. The first two name the same file once the
  // backslash is turned round, so the second overwrites the first and the path is recorded once.
  // The refused last block does not undo the others.
  sandbox_write_file(eval, 0,
                     "思路。\n" + file_block("task01\\notes.md", "第一版") + file_block("task01/notes.md", "# 笔记\n内容") +
                         file_block("./task01/x.md", "x") + file_block("ok.md", "a") + file_block("../bad.md", "b"));
  EXPECT_EQ(read(ws("task01/notes.md")), "# 笔记\n内容");
  EXPECT_EQ(read(ws("task01/x.md")), "x");
  // The path is recorded as written, apart from the slashes: the leading "./" stays.
  EXPECT_EQ(eval.tasks[0].files, (std::vector<std::string>{"task01/notes.md", "./task01/x.md", "ok.md"}));
  EXPECT_TRUE(logged("写入文件: task01/notes.md"));
  EXPECT_TRUE(logged("已拦截沙盒外文件操作 ../bad.md（路径包含越界成分）"));
  struct stat st{};
  ASSERT_EQ(::stat(ws("task01").c_str(), &st), 0);
  // Folders made on the way to a file are open to the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AgentsTest, SnippetsReplaceEveryOccurrenceOrDeleteAndNeverAFolder) {
  { std::ofstream(ws("a.md")) << "x-1 x-2"; }
  // The last argument is the snippet to look for. Both x are replaced, not only the first one.
  sandbox_write_file(eval, 0, file_block("a.md", "y", "x"));
  EXPECT_EQ(read(ws("a.md")), "y-1 y-2");
  // The file does not exist, so the snippet has nothing to match and the content becomes the whole
  // file.
  sandbox_write_file(eval, 0, file_block("new.md", "whole", "missing"));
  EXPECT_EQ(read(ws("new.md")), "whole");
  // A snippet with empty content deletes the entire file, even though y-1 is only part of its
  // text.
  sandbox_write_file(eval, 0, file_block("a.md", "", "y-1"));
  EXPECT_FALSE(fs::exists(ws("a.md")));
  EXPECT_TRUE(logged("删除文件: a.md"));
  fs::create_directories(ws("dir/inner"));
  // The same delete request aimed at a folder must leave the folder and what is inside it.
  sandbox_write_file(eval, 0, file_block("dir", "", "x"));
  EXPECT_TRUE(fs::exists(ws("dir/inner")));
  eval.log.clear();
  sandbox_write_file(eval, 0, file_block("gone.md", "", "x"));
  // Deleting a file that is not there is no error: it is logged just like a real deletion.
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"删除文件: gone.md"}));
}

TEST_F(AgentsTest, ACutOffBlockIsWrittenUnlessItHadSnippetLines) {
  // The end line is missing, as when a reply breaks off. Without a snippet the text so far is kept
  // as the file.
  sandbox_write_file(eval, 0, "<<<<<<< KELVRA_FILE cut.md\n======= KELVRA_SEP\n半截内容");
  EXPECT_EQ(read(ws("cut.md")), "半截内容");
  // With snippet lines the same cut means that the replacement may be incomplete, so nothing is
  // applied and no file is made.
  sandbox_write_file(eval, 0, "<<<<<<< KELVRA_FILE cut2.md\nold\n======= KELVRA_SEP\nnew");
  EXPECT_FALSE(fs::exists(ws("cut2.md")));
}

TEST_F(AgentsTest, AnUnwritableTargetIsLoggedAndOtherBlocksStillApply) {
  fs::create_directories(ws("ro"));
  // Without write permission on the folder no file can be created in it, though the path itself is
  // allowed. This reaches the write error and not the refusal.
  fs::permissions(ws("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  sandbox_write_file(eval, 0, file_block("ro/x.md", "x") + file_block("fine.md", "ok"));
  ASSERT_FALSE(eval.log.empty());
  // Only the start is compared, because the rest is the reason for the failed write.
  EXPECT_TRUE(eval.log[0].text.starts_with("写入失败 ro/x.md: "));
  EXPECT_EQ(eval.log[0].kind, EvalLogKind::Error);
  EXPECT_EQ(read(ws("fine.md")), "ok");
}

TEST(SearchMarker, TheFirstMarkerWithAQueryCounts) {
  // Spaces before the marker and around the query are dropped, and so is the carriage return of a
  // Windows line end.
  EXPECT_EQ(parse_search_marker("text\n  <<<<<<< KELVRA_SEARCH   rust async  \r\nmore"), "rust async");
  // The first marker has no query and the second has no space after the word, so both are passed
  // over and the third one counts.
  EXPECT_EQ(parse_search_marker("<<<<<<< KELVRA_SEARCH\n<<<<<<< KELVRA_SEARCHx\n<<<<<<< KELVRA_SEARCH q"), "q");
  EXPECT_EQ(parse_search_marker("<<<<<<< KELVRA_SEARCH   "), std::nullopt);
}

TEST(AgentSummary, PlainTextJoinedAndCut) {
  // The block is cut out, each remaining line is trimmed and the lines are joined with one space.
  EXPECT_EQ(agent_reply_summary("先写笔记。\n" + file_block("a.md", "x") + "  完成。 "), "先写笔记。 完成。");
  EXPECT_EQ(agent_reply_summary(file_block("a.md", "x")), "");
  const std::string long_text(400, 'z');
  // A reply of 400 characters keeps its first 300, and the ellipsis is added on top of those.
  EXPECT_EQ(agent_reply_summary(long_text), std::string(300, 'z') + "…");
}

using AgentFlow = AgentsTest;

TEST_F(AgentFlow, SearchTurnKeepsTheTaskAndASecondSearchEndsIt) {
  // The constructor has already added a task. It is removed so that the task indexes match the
  // list given below.
  eval.tasks.clear();
  run_with_tasks({"查资料"});
  poll_sandbox_eval(eval, settings);
  EvalAgent& a = eval.agents[0];
  ASSERT_EQ(a.current_task, 0u);
  ASSERT_EQ(started.size(), 2u);  // planner, agent
  reply(*a.slot, "要搜索\n<<<<<<< KELVRA_SEARCH rust\n" + file_block("early.md", "x"));
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.tasks[0].status, EvalTaskStatus::Searching);
  EXPECT_EQ(eval.tasks[0].searches, (std::vector<std::string>{"rust"}));
  EXPECT_TRUE(logged("智能体 #1 联网搜索: rust"));
  EXPECT_EQ(started.size(), 3u);  // the search thread
  // Entry 0 holds the instructions, entry 1 the task and entry 2 this reply. The reply is kept so
  // that the next request still contains the search that was asked for.
  ASSERT_EQ(a.conversation.size(), 3u);
  EXPECT_EQ(a.conversation[2].role, "assistant");
  EXPECT_FALSE(fs::exists(ws("early.md")));  // a search turn writes nothing

  // The false marks a reply that has not finished. Its first text is enough to move the task from
  // Searching back to Working.
  reply(*a.slot, "继续", false);
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.tasks[0].status, EvalTaskStatus::Working);
  // A task gets one search. This second marker starts none and is not recorded, so the reply
  // counts as final: its file is written, the task is done and, as it was the only one, scoring
  // begins.
  reply(*a.slot, "\n<<<<<<< KELVRA_SEARCH again\n" + file_block("final.md", "y"));
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.tasks[0].status, EvalTaskStatus::Done);
  EXPECT_EQ(eval.tasks[0].searches.size(), 1u);
  EXPECT_EQ(read(ws("final.md")), "y");
  EXPECT_EQ(eval.phase, EvalPhase::Scoring);
}

TEST_F(AgentFlow, AnErrorKeepsTheStreamedFilesAndFailsOnlyThatTask) {
  eval.tasks.clear();
  run_with_tasks({"a", "b", "c"});
  poll_sandbox_eval(eval, settings);
  // One complete block and one that breaks off, followed by an error. Both files are kept while
  // the task itself is marked as failed.
  reply(*eval.agents[0].slot, file_block("a1.md", "done") + "<<<<<<< KELVRA_FILE a2.md\n======= KELVRA_SEP\npart", true,
        "HTTP error: reset");
  // The command is only logged as blocked and never run. It does not fail the task either.
  reply(*eval.agents[1].slot, "<<<<<<< KELVRA_RUN\nrm -rf /\n>>>>>>> KELVRA_END_RUN\n");
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.tasks[0].status, EvalTaskStatus::Failed);
  EXPECT_EQ(eval.tasks[0].summary, "执行出错: HTTP error: reset");
  EXPECT_EQ(read(ws("a1.md")), "done");
  EXPECT_EQ(read(ws("a2.md")), "part");
  EXPECT_TRUE(logged("智能体 #1 执行任务 1 出错: HTTP error: reset"));
  EXPECT_TRUE(logged("已拦截智能体 #2 的沙盒外命令: rm -rf /"));
  EXPECT_EQ(eval.tasks[1].status, EvalTaskStatus::Done);
  // The first idle agent takes the third task in the same tick.
  EXPECT_EQ(eval.tasks[2].agent, 1u);
  // Two of the three tasks have ended, but the third has just been handed out, so scoring must
  // wait.
  EXPECT_EQ(eval.phase, EvalPhase::Running);
}

TEST_F(AgentFlow, TimedTaskMessagesCarryTheTimeLeftAndTheReminder) {
  eval.tasks.clear();
  eval.timed = true;
  eval.time_limit_minutes = 10;
  eval.agent_preset = 1;
  run_with_tasks({"a", "b"});
  clock.advance(std::chrono::seconds(5));
  // Five seconds of the ten minutes are gone: 600 - 5 = 595 seconds, shown as 9 minutes 55
  // seconds.
  poll_sandbox_eval(eval, settings);
  EXPECT_EQ(eval.agents[0].conversation[1].content,
            "评测主题：学习 Rust\n当前任务（第 1/2 个）：a\n本轮评测为定时模式，剩余时间约 9 分 55 秒。\n"
            "请在沙盒内完成该任务并输出成果文件。");
  EXPECT_TRUE(eval.agents[0].conversation[0].content.find("产出文件请放入子目录 task01/ 下") != std::string::npos);
  // Now 305 seconds are used and 295 are left, just under five minutes. The reminder becomes due
  // and goes out with the message for the second task.
  clock.advance(std::chrono::seconds(300));
  reply(*eval.agents[0].slot, "ok");
  poll_sandbox_eval(eval, settings);
  EXPECT_TRUE(eval.reminder_sent);
  EXPECT_TRUE(eval.agents[0].conversation[1].content.find("⚠️ 时间提醒：你还有 5 分钟") != std::string::npos);
}

}  // namespace
}  // namespace kelvra::test
