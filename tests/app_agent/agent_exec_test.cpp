// Finished agent replies carried out in a main window end to end: the local
// fake provider answers from a script, a real bash runs the commands, the
// Yes/No box answers as told.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "ai_panel/reply_poll.h"
#include "app/editor/agent_exec.h"
#include "app/editor/agent_host.h"
#include "app/editor/agent_plan.h"
#include "app/editor/files.h"
#include "app/editor/tabs.h"
#include "app/editor/tree_ops.h"
#include "app/editor/tree_view.h"
#include "app/editor/undo.h"
#include "app/input_sim/input_sim_window.h"
#include "app_chat/chat_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// One provider reply. The fixture's route hands these out in order, one per request; `cut`
// defaults to false so that most entries can be written as a bare string in braces.
struct Scripted {
  std::string text;
  bool cut = false;  // ends with the output limit's finish reason
};

// With a snippet the block replaces the matching text of an existing file, without one the content
// is the whole file. The snippet gets its own line before the separator: file_block("w.txt",
// "B\nC", "b  ") puts "b  " between the header and KELVRA_SEP. The line break before the end
// marker belongs to the block, so "alpha" is written to disk without a trailing newline.
std::string file_block(std::string_view path, std::string_view content, std::string_view snippet = {}) {
  return fmt::format("<<<<<<< KELVRA_FILE {}\n{}{}======= KELVRA_SEP\n{}\n>>>>>>> KELVRA_END_FILE\n", path, snippet,
                     snippet.empty() ? "" : "\n", content);
}

// Every entry below a folder with file contents.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked directories by default, so what lies behind a link
  // to the outside stays out of the map.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // The link test has to come first, because is_regular_file() follows links and a link to a
    // file would otherwise be listed with its target's content. Folders appear as "/", so a stray
    // empty folder also breaks a comparison.
    out[rel] = e.is_symlink() ? "->" : e.is_regular_file() ? read_file(e.path()) : "/";
  }
  return out;
}

// Fixture for a whole round: send() starts a request, the route answers from `script`, and
// run_until() ticks the window until the executor's effects show in messages, files or `asked`.
// The route's handler and the test body share `served`, which is therefore touched only under
// `mutex`.
class AgentExecTest : public ChatWindowTest {
 protected:
  AgentExecTest() {
    reset_chat_window_hooks();  // the real executor
    // The question is recorded before it is answered, so a declined one counts in `asked` too.
    // Answers are used up from the front; once they run out the box says Yes.
    dialog_hooks().yes_no = [this](win::Hwnd, const std::string& caption, const std::string& text) {
      asked.emplace_back(caption, text);
      const bool yes = answers.empty() ? true : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return yes;
    };
    // Requests the agent makes itself take the settings in effect.
    s->settings.ai_models = {profile};
    s->settings.active_model_id = profile.id;
    // Links in the temporary path are resolved here, so paths the tests build from `root` have the
    // same spelling as resolved ones.
    root = fs::canonical(ws.path());
    s->workspace.root = root;
    refresh_file_tree(*s);
    server.route(kChatTarget, [this](const CapturedRequest&, Responder& out) {
      // A request beyond the script gets this plain text, which holds no marker and so starts no
      // further work.
      Scripted next{"好的"};
      {
        std::lock_guard lock(mutex);
        if (served < script.size()) next = script[served];
        // Counted past the end of the script as well, so a wait for an exact count also notices a
        // request too many.
        ++served;
      }
      std::string body = http_head(200, "text/event-stream", std::nullopt) + sse_data(delta_json(next.text));
      // The finish reason travels in an event of its own, after the text and before [DONE].
      if (next.cut) body += sse_data(R"({"choices":[{"index":0,"delta":{},"finish_reason":"length"}]})");
      out.write(body + "data: [DONE]\n\n");
    });
  }
  ~AgentExecTest() override {
    // The route reads this fixture's members, and a stopped reply's request
    // may still be on its way: no handler may run once they are gone.
    server.stop();
    reset_dialog_hooks();
  }

  // Ticks with the window's clock moving 50 ms each time (the terminal's
  // start and the watch run on it) until `done` holds, at most 30 s real time.
  // The clock is held while the provider is awaited.
  bool run_until(const std::function<bool()>& done) {
    // The limit is measured in real time, not on the window's clock, since the shell and the
    // provider need real time to answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (!awaiting_provider()) clock.advance(milliseconds(50));
      tick();
      // Checked after the tick, so at least one tick runs even when the condition holds from the
      // start.
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  std::size_t served_count() {
    std::lock_guard lock(mutex);
    return served;
  }

  // The messages of the active conversation that hold `needle`.
  std::vector<std::string> messages_with(std::string_view needle) const {
    // Copies, so a result stays valid when later ticks add messages. A reply running in another
    // conversation is not searched.
    std::vector<std::string> out;
    for (const ChatMessage& m : *s->ai.messages)
      if (m.content.find(needle) != std::string::npos) out.push_back(m.content);
    return out;
  }

  // Looks at the active conversation only. Alone it does not tell which reply has ended, so the
  // waits pair it with served_count(); a background reply is awaited through its own tab's `busy`.
  bool idle() const { return !s->ai.busy; }

  // The active document's text replaced without saving.
  void insert_document_text_for_test() {
    // Works on the buffer directly, past the editing commands, so `modified` has to be set by
    // hand.
    DocumentState& d = s->document;
    piece_table_delete(d.buffer, 0, piece_table_text_length(d.buffer));
    piece_table_insert(d.buffer, 0, "unsaved\n");
    d.modified = true;
  }

  TempDir ws;
  fs::path root;
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<bool> answers;  // empty: Yes
  std::mutex mutex;
  // Filled before send(): the tests assign it without taking the lock that the route holds while
  // reading it.
  std::vector<Scripted> script;
  std::size_t served = 0;
};

TEST_F(AgentExecTest, FilesEditAndCommandAfterYes) {
  write_file(root / "c.txt", "line1\nline2\n");
  fs::create_directory(root / "sub");
  write_file(root / "sub" / "b.txt", "old\n");
  // One reply with all three kinds of work: two whole files, one replacement at a located snippet,
  // and a shell command.
  script = {{file_block("a.txt", "alpha") + file_block("sub/b.txt", "beta") +
             "<<<<<<< KELVRA_LOCATE snippet line1 @ c.txt\n<<<<<<< KELVRA_EDIT replace\nLINE1\n"
             ">>>>>>> KELVRA_END_EDIT\n<<<<<<< KELVRA_RUN\nprintf ok > ran.txt\n>>>>>>> KELVRA_END_RUN\n"}};
  send("两个文件和一个命令");
  ASSERT_TRUE(run_until([&] { return !messages_with("## 任务总结").empty(); }));

  ASSERT_EQ(asked.size(), 1u) << "two files: one question";
  EXPECT_EQ(asked[0].first, "批量编辑确认");
  // ran.txt is absent here: the summary already names the command while its output file does not
  // exist yet. That is why the file is awaited separately below.
  EXPECT_EQ(listing(root), (std::map<std::string, std::string>{
                               {"a.txt", "alpha"}, {"c.txt", "LINE1\nline2\n"}, {"sub", "/"}, {"sub/b.txt", "beta"}}));
  // sub/b.txt existed before, but a block without a snippet is listed as 新建文件 all the same. The
  // located edit goes under its own heading, and the count of 3 is a.txt, sub/b.txt and c.txt; the
  // command is not part of it.
  EXPECT_EQ(messages_with("## 任务总结").back(),
            "## 任务总结\n\n"
            "**执行的功能**\n- ✓ `a.txt` — 新建文件\n- ✓ `sub/b.txt` — 新建文件\n\n"
            "**修复的 Bug**\n- ✓ `c.txt` — 精准定位修复（函数/行号/关键词定位的增量修改）\n\n"
            "**代码修改**\n- 共变更 3 个文件\n- ▶ 已执行 `printf ok > ran.txt`\n\n"
            "**审计信息**\n- 所有写操作均限制在当前工作区内（沙箱路径校验）\n"
            "- 修改前的历史快照已保存，展开文件卡片可查看红绿差异\n\n"
            "**失败项**\n- （全部成功）");

  // The command runs in the real shell; the watch brings its file into the tree.
  ASSERT_TRUE(run_until([&] { return find_node_by_path(*s, root / "ran.txt").has_value(); }));
  EXPECT_EQ(read_file(root / "ran.txt"), "ok");
  // Its result goes back to the model, which answers once more.
  ASSERT_TRUE(run_until([&] { return served_count() == 2 && idle(); }));
  EXPECT_FALSE(messages_with("✓ `printf ok > ran.txt` 执行完成").empty());

  // One undo in the written tab brings back the text before the agent.
  const auto tab = find_document_tab(*s, root / "sub" / "b.txt");
  // The test never opened this file, so the tab comes from the agent's write.
  ASSERT_TRUE(tab);
  activate_tab(*s, *tab);
  // Tab and disk hold the same text after the write, so there is nothing to save until the undo.
  EXPECT_FALSE(s->document.modified);
  undo_edit(*s);
  EXPECT_EQ(piece_table_text(s->document.buffer), "old\n");
}

TEST_F(AgentExecTest, PathsLeavingTheWorkspaceChangeNothing) {
  TempDir outside;
  // A link inside the workspace whose target is outside: link/x.md looks harmless as text and is
  // caught only once the link is resolved.
  fs::create_directory_symlink(outside.path(), root / "link");
  write_file(outside / "keep.md", "k");
  const auto inside_before = listing(root);
  const auto outside_before = listing(outside.path());
  // Three ways out (parent folder, absolute path, link) next to one permitted path. good.md must
  // not appear either: one refused path drops the whole batch, so no half-applied reply is left
  // behind.
  script = {{file_block("good.md", "g") + file_block("../x.md", "x") + file_block((outside / "abs.md").string(), "a") +
             file_block("link/x.md", "l")}};
  send("写文件");
  ASSERT_TRUE(run_until([&] { return !messages_with("## 任务总结").empty(); }));
  EXPECT_EQ(listing(root), inside_before);
  EXPECT_EQ(listing(outside.path()), outside_before);
  EXPECT_TRUE(asked.empty()) << "refused before the question";
  const std::string summary = messages_with("## 任务总结").back();
  EXPECT_NE(summary.find("**失败项**\n- ✕ 文件写入失败: 禁止访问工作区之外的路径"), std::string::npos) << summary;
  EXPECT_NE(summary.find("**执行的功能**\n- （无）"), std::string::npos) << summary;
}

TEST_F(AgentExecTest, PlanStopsAtItsFirstFailedTask) {
  // The plan's reply names the tasks; each task then gets a request of its own, answered by the
  // next script entry.
  script = {{"<<<<<<< KELVRA_PLAN\nGOAL 三个文件\nFILE one.txt 第一\nFILE two.txt 第二\nFILE three.txt 第三\n"
             ">>>>>>> KELVRA_END_PLAN\n"},
            {file_block("one.txt", "1")},
            {"这次没有文件块"}};
  send("做个计划");
  // "No plan" is also true before the plan arrives, so the count is needed as well: the plan,
  // one.txt and two.txt make 3 requests. A fourth one, for three.txt, would mean that the plan
  // went on after the failure.
  ASSERT_TRUE(run_until([&] { return !s->ai.plan && served_count() == 3 && idle(); }));
  EXPECT_EQ(listing(root), (std::map<std::string, std::string>{{"one.txt", "1"}}));
  EXPECT_EQ(messages_with("执行计划（三个文件）：").size(), 1u);
  EXPECT_EQ(messages_with("[警告] 任务 `two.txt` 未完成：AI 输出中未找到有效的文件标记块").size(), 1u);
  // The totals cover the tasks that were tried, 1 done and 1 failed; three.txt was not started and
  // is named only as the 1 left over in the last line.
  EXPECT_EQ(last().content,
            "[任务完成] **三个文件**\n\n⚠ 任务部分完成：1 个成功，1 个失败\n\n"
            "**成功创建的文件（1 个）：**\n  1. one.txt\n\n"
            "**未成功写入的文件（1 个）：**\n  1. two.txt\n\n[建议] 可重新发送需求，系统将重试失败的文件\n\n"
            "---\n[信息] 任务执行完毕，如有问题请随时告知\n\n"
            "（任务 `two.txt` 失败，计划已停止；其余 1 个任务未执行）");
  EXPECT_EQ(s->status_text, "部分任务未完成");
}

TEST_F(AgentExecTest, PlanContinuesACutOffFileAndChecksWhatTheBatchWrote) {
  // The second task replaces a snippet of a CRLF file that matches only
  // after trimming: the written text is re-indented and joined with CR LF,
  // so it no longer holds the block's content as written, and still passes.
  write_file(root / "w.txt", "a\r\n    b\r\nc\r\n");
  // Two tasks but four requests: the plan, long.txt cut off without an end marker, its
  // continuation, and w.txt. The continuation is a complete block for the same path.
  script = {{"<<<<<<< KELVRA_PLAN\nFILE long.txt 长文件\nFILE w.txt 改一行\n>>>>>>> KELVRA_END_PLAN\n"},
            {"<<<<<<< KELVRA_FILE long.txt\n======= KELVRA_SEP\npart one", true},
            {file_block("long.txt", "part two")},
            {file_block("w.txt", "B\nC", "b  ")}};
  send("计划");
  ASSERT_TRUE(run_until([&] { return !s->ai.plan && served_count() == 4 && idle(); }));
  // The two parts are joined with a line break between them, and the markers of the second block
  // do not end up in the file.
  EXPECT_EQ(read_file(root / "long.txt"), "part one\npart two");
  // The snippet "b  " finds the line "    b" by its trimmed text. Both lines of "B\nC" take over
  // its four spaces and the file's CR LF, so one line becomes two and the neighbours stay as they
  // were.
  EXPECT_EQ(read_file(root / "w.txt"), "a\r\n    B\r\n    C\r\nc\r\n");
  // rfind with position 0 is a starts-with test; the list of files after this heading is left
  // open.
  EXPECT_EQ(last().content.rfind("[任务完成] **任务执行完成**\n\n✓ 成功完成全部 2 个任务", 0), 0u) << last().content;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Index 2 is the third request, the one sent after the cut-off reply.
  EXPECT_NE(requests[2].body.find("part one"), std::string::npos) << "the continuation shows what arrived";
}

TEST_F(AgentExecTest, StoppingTheReplyEndsThePlan) {
  script = {{"<<<<<<< KELVRA_PLAN\nFILE one.txt\nFILE two.txt\n>>>>>>> KELVRA_END_PLAN\n"}};
  send("计划");
  // A plan together with `busy` means that the first task's request is under way, so the stop hits
  // a running task and not the gap before it.
  ASSERT_TRUE(run_until([&] { return s->ai.plan.has_value() && s->ai.busy; }));
  // Two separate steps: this ends the running reply, and stop_plan() then drops the remaining
  // tasks and leaves the notice as the last message.
  stop_reply(s->ai);
  stop_plan(*s);
  EXPECT_FALSE(s->ai.plan);
  EXPECT_EQ(last().content, "已停止，剩余任务未执行。");
  // Further ticks, so that anything still on its way would be handled before the file is looked
  // for.
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_FALSE(fs::exists(root / "one.txt"));
}

TEST_F(AgentExecTest, APlanRequestThatTimesOutFailsItsTaskAndTheNextReplyIsAnOrdinaryOne) {
  // The file task's request gets no data at all; the request after it is the user's own.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Takes the place of the fixture's route for this target, so `script` is not used here. The flag
  // is captured as a shared pointer because the handler may outlast the test's local variables.
  server.route(kChatTarget, [this, release](const CapturedRequest&, Responder& out) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      // n is the number of requests before this one: 0 is the plan, 1 the file task, 2 and up the
      // user's next message.
      n = served++;
    }
    const std::string head = http_head(200, "text/event-stream", std::nullopt);
    if (n == 0) {
      out.write(head + sse_data(delta_json("<<<<<<< KELVRA_PLAN\nFILE one.txt\nFILE two.txt\n>>>>>>> KELVRA_END_PLAN\n")) +
                "data: [DONE]\n\n");
    } else if (n == 1) {
      // The headers arrive but no event follows, so the connection stands while the first data is
      // still missing.
      out.write(head);
      // Bounded to 6000 pauses of 5 ms, about 30 s, so the handler ends by itself if the test
      // fails before setting the flag.
      for (int i = 0; i < 6000 && !*release; ++i) out.pause(milliseconds(5));
    } else {
      out.write(head + sse_data(delta_json("普通的回答")) + "data: [DONE]\n\n");
    }
  });
  send("计划");
  // A count of 2 shows that the handler has taken the task's request, so the time-out below meets
  // that request and not the plan's.
  ASSERT_TRUE(run_until([&] { return s->ai.plan && s->ai.busy && served_count() == 2; }));
  // The window's clock passes the 30-s first-data limit; its tick finds the time-out.
  timers.advance(std::chrono::seconds(31));
  // Lets the waiting handler return, so the server can be stopped without sitting out the loop.
  release->store(true);
  EXPECT_FALSE(s->ai.plan);
  EXPECT_FALSE(s->ai.busy);
  EXPECT_EQ(messages_with("[超时] AI 响应超时").size(), 1u);
  EXPECT_EQ(messages_with("（任务 `one.txt` 失败，计划已停止；其余 1 个任务未执行）").size(), 1u);

  send("再来一次");
  ASSERT_TRUE(run_until([&] { return idle() && served_count() == 3; }));
  EXPECT_EQ(last().content, "普通的回答");
  // With the plan gone, an answer without a file block is a normal reply; a plan left over would
  // have reported it as a failed task.
  EXPECT_TRUE(messages_with("未找到有效的文件标记块").empty());
  EXPECT_FALSE(fs::exists(root / "one.txt"));
}

TEST_F(AgentExecTest, EmptyReplyAfterARealOneRunsNothingAgain) {
  script = {{file_block("once.txt", "1")}, {""}};
  send("写");
  ASSERT_TRUE(run_until([&] { return fs::exists(root / "once.txt") && idle(); }));
  // The file is removed so that a second run of the old block would show. After an empty reply the
  // earlier one is still in the conversation, and its markers must not be carried out again.
  fs::remove(root / "once.txt");
  const std::size_t summaries = messages_with("## 任务总结").size();
  send("再来");
  ASSERT_TRUE(run_until([&] { return served_count() == 2 && idle(); }));
  EXPECT_FALSE(fs::exists(root / "once.txt"));
  EXPECT_EQ(messages_with("## 任务总结").size(), summaries);
}

TEST_F(AgentExecTest, ProbeOnlyReplyPostsNoSummary) {
  script = {{"<<<<<<< KELVRA_LIST\n"}, {"好的"}};
  send("看看");
  // The listing goes back to the model as the next round; no summary is posted.
  ASSERT_TRUE(run_until([&] { return served_count() == 2 && idle(); }))
      << served_count() << " served, busy " << s->ai.busy << ", last: " << last().content;
  EXPECT_TRUE(messages_with("## 任务总结").empty());
}

TEST_F(AgentExecTest, NoWorkspaceGetsTheNoticeAndNothingRuns) {
  s->workspace.root.reset();
  // A write and a listing in one reply: both need a workspace, and a single notice answers them.
  // The count staying at 1 shows that no result was sent back to the model.
  script = {{file_block("a.txt", "x") + "<<<<<<< KELVRA_LIST src\n"}};
  send("写");
  ASSERT_TRUE(run_until([&] { return served_count() == 1 && idle(); }));
  EXPECT_EQ(last().content,
            "提示：尚未打开工作区文件夹，无法直接创建/修改文件。请先通过“文件 → 打开文件夹”打开一个项目再试。");
  EXPECT_FALSE(s->terminal.running);
  EXPECT_FALSE(fs::exists(root / "a.txt"));
}

TEST_F(AgentExecTest, BackgroundConversationIsExecutedInItsOwnConversation) {
  script = {{file_block("bg.txt", "b")}};
  send("后台");
  open_second_conversation();
  // The first conversation is now in the background, so its own tab's flag is awaited; idle()
  // would look at the second one.
  ASSERT_TRUE(run_until([&] { return fs::exists(root / "bg.txt") && !s->ai.tabs[0].busy; }));
  EXPECT_TRUE(messages_with("## 任务总结").empty()) << "the active conversation is left alone";
  const auto& first = *s->ai.tabs[0].messages;
  EXPECT_NE(first.back().content.find("`bg.txt` — 新建文件"), std::string::npos);
}

TEST_F(AgentExecTest, DeletedFileIsFlaggedInItsTabAndComesBackWithTreeUndo) {
  write_file(root / "gone.txt", "saved\n");
  ASSERT_TRUE(open_file_by_kind(*s, root / "gone.txt"));
  insert_document_text_for_test();
  // Called directly, without a reply from the provider, so the delete is tested apart from
  // parsing.
  const auto r = apply_window_batch_edit(*s, {FileBlock{"gone.txt", 0, "x", ""}});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(asked.size(), 1u) << "a delete is always asked";
  EXPECT_NE(asked[0].second.find("（1 个文件，含删除操作）"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
  EXPECT_TRUE(s->document.file_deleted);
  ASSERT_FALSE(s->workspace.delete_undo.empty());
  EXPECT_EQ(s->workspace.delete_undo.back().content, "unsaved\n") << "the open document's text is kept";
  undo_tree_delete(*s);
  // The undo writes the text the tab held at the time of the delete, not the "saved\n" that was on
  // disk.
  EXPECT_EQ(read_file(root / "gone.txt"), "unsaved\n");
}

// The INPUT blocks are answered without a display: the boxes are scripted
// and nothing is injected here.
// The run's devices are stand-ins: actions are recorded, never sent to the desktop.
class RecordingInjector final : public platform::os::InputInjector {
 public:
  // Reports the full number as sent, so a caller sees no partial injection.
  std::size_t send(std::span<const platform::os::SynthEvent> events) override { return events.size(); }
  void release_held() override {}
};
class IdleStopWatch final : public platform::win::InputStopWatch {
 public:
  void suspend_escape(bool) override {}
};

// Replaces the injector, the stop watch and the action runner for the duration of a test. These
// devices are shared by the process, so TearDown() has to put the real ones back.
class AgentInputTest : public AgentExecTest {
 protected:
  void SetUp() override {
    AgentExecTest::SetUp();
    InputSimDevices& dev = input_sim_devices();
    dev.open_injector = []() -> Result<std::unique_ptr<platform::os::InputInjector>> {
      return std::unique_ptr<platform::os::InputInjector>(std::make_unique<RecordingInjector>());
    };
    // The callback is dropped, so no stop request comes from this watch.
    dev.start_watch = [](std::function<void()>) -> Result<std::unique_ptr<platform::win::InputStopWatch>> {
      return std::unique_ptr<platform::win::InputStopWatch>(std::make_unique<IdleStopWatch>());
    };
    dev.run = [](const InputAction&, platform::win::Hwnd, platform::os::InputInjector&) -> Result<void> { return {}; };
  }
  void TearDown() override {
    reset_input_sim_devices();
    AgentExecTest::TearDown();
  }
  // The body holds one action per line; two calls joined together give two separate scripts.
  static std::string input_block(std::string_view body) {
    return fmt::format("<<<<<<< KELVRA_INPUT\n{}\n>>>>>>> KELVRA_END_INPUT\n", body);
  }
};

TEST_F(AgentInputTest, TurnedOffSaysSoOnceForAllScripts) {
  s->settings.agent.input_enabled = false;
  script = {{input_block("sleep 10") + input_block("sleep 20")}};
  send("输入");
  ASSERT_TRUE(run_until([&] { return served_count() == 1 && idle(); }));
  EXPECT_EQ(messages_with("（模拟输入能力已在设置中关闭，本脚本未执行）").size(), 1u);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(s->input_sim.queue.actions.empty());
}

TEST_F(AgentInputTest, EachScriptAsksOnItsOwn) {
  // The middle script does not parse and so asks nothing. The No therefore goes to the first
  // script and the Yes to the third.
  answers = {false, true};
  script = {{input_block("type 你好\nclick 10,20") + input_block("bad line") +
             input_block("key ctrl+s\nscroll win:5,6 -3")}};
  send("输入");
  ASSERT_TRUE(run_until([&] { return served_count() == 1 && idle(); }));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, "模拟输入确认");
  EXPECT_EQ(asked[0].second,
            "AI 请求模拟执行以下用户输入（共 2 个动作），确认后将在系统层面注入：\n\n"
            "1. 输入文本 \"你好\"（2 字符）\n2. 左键单击屏幕 (10, 20)\n");
  // The comparison starts at the blank line, past the introduction. The sign of the scroll amount
  // becomes a direction: -3 reads as 3 steps down.
  EXPECT_EQ(asked[1].second.substr(asked[1].second.find("\n\n")),
            "\n\n1. 按键 ctrl+s\n2. 在窗口内 (5, 6)滚动 3 格（向下）\n");
  EXPECT_EQ(messages_with("（用户取消了本次模拟输入）").size(), 1u);
  EXPECT_EQ(messages_with("（模拟输入脚本解析失败：第 1 行：").size(), 1u);
  EXPECT_EQ(messages_with("[模拟输入确认] AI 请求模拟以下用户输入").size(), 2u);
  EXPECT_EQ(s->input_sim.queue.actions.size(), 2u) << "only the second script was queued";
  EXPECT_EQ(s->status_text, "模拟输入执行中…（2 个动作）");
}

TEST_F(AgentInputTest, QueueingThreeWhileTwoWaitNamesThreeAndRunsFive) {
  auto sleeps = [](std::size_t n) { return std::vector<InputAction>(n, InputAction{InputAction::Sleep{0}}); };
  queue_input_actions(*s, sleeps(2));
  queue_input_actions(*s, sleeps(3));
  // The status names the size of the latest batch, 3, while the queue holds 2 + 3 = 5.
  EXPECT_EQ(s->status_text, "模拟输入执行中…（3 个动作）");
  EXPECT_EQ(s->input_sim.queue.actions.size(), 5u);
  queue_input_actions(*s, {});
  EXPECT_EQ(s->status_text, "模拟输入执行中…（3 个动作）") << "an empty list changes nothing";
  int ticks = 0;
  // The tick limit keeps a run that does not finish from looping for ever.
  while (s->status_text != "模拟输入执行完成" && ticks < 20) {
    clock.advance(milliseconds(30));
    input_sim_step(*s);
    ++ticks;
  }
  EXPECT_EQ(s->status_text, "模拟输入执行完成");
  EXPECT_TRUE(s->input_sim.queue.actions.empty());
  // One step completes at most one action, so five queued actions need at least five steps even
  // though each sleep is 0.
  EXPECT_GE(ticks, 5);
}

TEST(ShellCdLine, QuotesForAPosixShell) {
  // A single quote cannot be escaped inside single quotes, so the string is closed, \' added and
  // the string opened again. The -- keeps a path that begins with a dash from being read as an
  // option.
  EXPECT_EQ(shell_cd_line("/w/it's here"), "cd -- '/w/it'\\''s here'");
}

TEST(ExtractFileBlockContent, CompleteCutOffAndMissing) {
  const std::string text = "x\n<<<<<<< KELVRA_FILE b.txt\n======= KELVRA_SEP\nB\n>>>>>>> KELVRA_END_FILE\n"
                           "<<<<<<< KELVRA_FILE a.txt\nsnip\n======= KELVRA_SEP\nA1\nA2";
  // The line break before the end marker is not part of the content.
  EXPECT_EQ(extract_file_block_content("b.txt", text), "B");
  // Text before the separator is the snippet, so "snip" is left out.
  EXPECT_EQ(extract_file_block_content("a.txt", text), "A1\nA2") << "cut off: up to the end";
  EXPECT_EQ(extract_file_block_content("c.txt", text), std::nullopt);
  // Without a separator nothing tells snippet from content, so the result is no value rather than
  // an empty string.
  EXPECT_EQ(extract_file_block_content("a.txt", "<<<<<<< KELVRA_FILE a.txt\nno separator"), std::nullopt);
}

}  // namespace
}  // namespace kelvra::test
