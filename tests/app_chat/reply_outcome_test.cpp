// What the tick does with replies that ended: which are run, which are
// salvaged, in which order. The worker's part is played by writing the slots.
#include <filesystem>
#include <fstream>

#include "ai_panel/reply_poll.h"
#include "app/editor/ai_panel_window.h"
#include "app/window/tick_pump.h"
#include "app/editor/files.h"
#include "base/hash.h"
#include "chat_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// A new request in flight (as a send starts one) whose worker wrote `f` into the slot.
template <class F>
void reply_arrives(bool& busy, std::optional<std::size_t>& reply_index, ReplySlot& slot, F&& f) {
  busy = true;
  reply_index.reset();
  auto l = slot.lock();
  l->first_data = true;
  f(*l);
}

void finished(ReplyState& r, std::string text) {
  r.content = std::move(text);
  r.done = true;
}

class ReplyOutcomeTest : public ChatWindowTest {
 protected:
  // The active conversation asks something and its reply ends with `f`.
  template <class F>
  void active_reply(F&& f, ConversationMode mode = ConversationMode::Agent) {
    s->ai.mode = mode;
    s->ai.messages->push_back(make_message(MessageRole::User, "q"));
    reply_arrives(s->ai.busy, s->ai.reply_index, *s->ai.reply, f);
  }
  template <class F>
  void background_reply(std::size_t i, F&& f, ConversationMode mode = ConversationMode::Agent) {
    ConversationTab& t = s->ai.tabs[i];
    t.mode = mode;
    t.messages->push_back(make_message(MessageRole::User, "q"));
    reply_arrives(t.busy, t.reply_index, *t.reply, f);
  }
};

TEST_F(ReplyOutcomeTest, OnlyFinishedAgentRepliesRunAndTheActiveFirst) {
  struct Case {
    const char* name;
    ConversationMode mode;
    bool truncated;
    bool plan;
    bool background;
    bool runs;
  } cases[] = {
      {"agent, finished", ConversationMode::Agent, false, false, false, true},
      {"ask, finished", ConversationMode::Ask, false, false, false, false},
      {"agent, truncated", ConversationMode::Agent, true, false, false, false},
      {"agent, truncated while a plan runs", ConversationMode::Agent, true, true, false, true},
      {"background, truncated while the active plan runs", ConversationMode::Agent, true, true, true, false},
      {"background ask, finished", ConversationMode::Ask, false, false, true, false},
      {"background agent, finished", ConversationMode::Agent, false, false, true, true},
  };
  open_second_conversation();  // tab 0 in the background, tab 1 active
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before[] = {runs(0), runs(1)};
    if (c.plan) s->ai.plan = PlanState{"goal", {}, {}, 0};
    auto end = [&](ReplyState& r) {
      finished(r, std::string(kRunBlock));
      if (c.truncated) r.truncation = "length";
    };
    if (c.background)
      background_reply(0, end, c.mode);
    else
      active_reply(end, c.mode);
    tick();
    // A reply run without a folder shows the notice; one run for a plan ends the plan.
    const std::size_t ran = c.background ? 0 : 1;
    const bool plan_ended = c.plan && !s->ai.plan;
    EXPECT_EQ(runs(ran), before[ran] + (c.runs && !c.plan ? 1 : 0));
    EXPECT_EQ(runs(1 - ran), before[1 - ran]);
    EXPECT_EQ(plan_ended, c.runs && c.plan);
    if (plan_ended) EXPECT_TRUE(last().content.starts_with("[任务完成] **goal**"));
    // The active truncation points at the continue button, a background one at sending "继续".
    if (c.truncated && !c.plan && !c.background) {
      EXPECT_EQ(last().content, "[警告] 输出已被截断（原因：length）。点击下方按钮继续生成。");
      EXPECT_TRUE(s->ai.truncated);
    }
    s->ai.plan.reset();
  }

  // Both write one file of a folder: the background reply, run last, wins.
  TempDir folder;
  s->workspace.root = folder.path();
  const auto writes = [](std::string text) {
    return [text](ReplyState& r) {
      finished(r, "<<<<<<< KELVRA_FILE order.txt\n======= KELVRA_SEP\n" + text + "\n>>>>>>> KELVRA_END_FILE\n");
    };
  };
  background_reply(0, writes("b"));
  active_reply(writes("a"));
  tick();
  EXPECT_EQ(read_file(folder.path() / "order.txt"), "b");
}

TEST_F(ReplyOutcomeTest, AnEmptyReplyFailsWithItsMessageAndIsNeverRun) {
  active_reply([](ReplyState& r) { finished(r, std::string(kRunBlock)); });
  tick();
  ASSERT_EQ(runs(s->ai.active), 1u);
  active_reply([](ReplyState& r) { r.done = true; });
  tick();
  EXPECT_EQ(last().content, "[错误] 模型返回了空回复，未执行任何操作");
  EXPECT_EQ(runs(s->ai.active), 1u);  // the earlier reply is not run again
  EXPECT_FALSE(s->ai.busy);
}

TEST_F(ReplyOutcomeTest, AnIdlePumpChangesNothingAndRecordsNoDamage) {
  s->ai.messages->push_back(make_message(MessageRole::User, "   "));  // a blank question names nothing
  clear_dirty_rects(s->dirty_rects);
  s->dirty_rects.full_repaint = false;
  EXPECT_FALSE(tick_pump(*s));
  EXPECT_FALSE(check_reply_timeout(*s));
  EXPECT_TRUE(s->dirty_rects.rects.empty());
  EXPECT_FALSE(s->dirty_rects.full_repaint);
  EXPECT_EQ(s->ai.tabs[s->ai.active].title, "新对话");
}

// ---- salvage ----

// A folder open in the window; the user confirms the batch of writes and
// answers the overwrite question with `answer_yes`.
class SalvageTest : public ReplyOutcomeTest {
 protected:
  fs::path root;
  std::vector<std::string> asked;
  bool answer_yes = false;
  DialogHooks saved_dialogs = dialog_hooks();

  SalvageTest() {
    root = dirs.root() / "ws";
    fs::create_directories(root);
    s->workspace.root = root;
    dialog_hooks().yes_no = [this](win::Hwnd, const std::string& caption, const std::string& text) {
      if (caption != "抢救文件块") return true;
      asked.push_back(text);
      return answer_yes;
    };
  }
  ~SalvageTest() override { dialog_hooks() = saved_dialogs; }

  bool exists(const char* name) const { return fs::exists(root / name); }
  std::string text(const char* name) const { return read_file(root / name); }

  static void failed_with(ReplyState& r, std::string text) {
    r.content = std::move(text);
    r.error = "[网络错误] 连接中断";
  }
};

constexpr const char* kTwoBlocks =
    "先写 a：\n<<<<<<< KELVRA_FILE a.txt\n======= KELVRA_SEP\nalpha\n>>>>>>> KELVRA_END_FILE\n"
    "<<<<<<< KELVRA_FILE src/b.txt\n======= KELVRA_SEP\nbeta 的前半";

TEST_F(SalvageTest, CompleteAndPartialBlocksAreWrittenAndReported) {
  active_reply([](ReplyState& r) { failed_with(r, kTwoBlocks); });
  tick();
  EXPECT_EQ(text("a.txt"), "alpha");
  EXPECT_EQ(text("src/b.txt"), "beta 的前半");
  EXPECT_TRUE(asked.empty());  // b.txt did not exist yet
  EXPECT_EQ(last().content,
            "[警告] 生成中断，已抢救接收到的文件块：\n✓ 已写入 `a.txt`\n✓ 已写入 `src/b.txt`\n"
            "[警告] `src/b.txt` 为生成中断时的部分内容，可能不完整，请检查后再使用。");
  // The error message stays before the batch's confirmation and the salvage report.
  const std::size_t n = s->ai.messages->size();
  EXPECT_TRUE((*s->ai.messages)[n - 2].content.starts_with("[批量编辑确认]"));
  EXPECT_EQ((*s->ai.messages)[n - 3].content, "[网络错误] 连接中断");
  EXPECT_TRUE(s->dirty_rects.full_repaint);
}

TEST_F(SalvageTest, APartialBlockReplacesAnExistingFileOnlyAfterYes) {
  fs::create_directories(root / "src");
  std::ofstream(root / "src/b.txt") << "the whole old file\n";
  active_reply([](ReplyState& r) { failed_with(r, kTwoBlocks); });
  tick();
  ASSERT_EQ(asked, std::vector<std::string>{"生成中断时 `" + (root / "src/b.txt").string() +
                                            "` 只收到了部分内容。\n是否用这部分内容替换现有文件？选择“否”将保留原文件。"});
  EXPECT_EQ(text("a.txt"), "alpha");  // only the complete block
  EXPECT_EQ(text("src/b.txt"), "the whole old file\n");
  EXPECT_EQ(last().content,
            "[警告] 生成中断，已抢救接收到的文件块：\n✓ 已写入 `a.txt`\n"
            "[警告] `src/b.txt` 只收到了部分内容，已保留原文件，未写入。");

  answer_yes = true;
  active_reply([](ReplyState& r) { failed_with(r, kTwoBlocks); });
  tick();
  EXPECT_EQ(text("src/b.txt"), "beta 的前半");
}

TEST_F(SalvageTest, TheCasesThatWriteNothing) {
  // A failure with a block whose partial twin is also complete: the complete one only.
  active_reply([](ReplyState& r) {
    failed_with(r, "<<<<<<< KELVRA_FILE a.txt\n======= KELVRA_SEP\nalpha\n>>>>>>> KELVRA_END_FILE\n"
                   "<<<<<<< KELVRA_FILE ./a.txt\n======= KELVRA_SEP\nalp");
  });
  tick();
  EXPECT_EQ(text("a.txt"), "alpha");
  EXPECT_EQ(last().content.find("部分内容"), std::string::npos);
  const auto clear = [&] {
    fs::remove(root / "a.txt");
    fs::remove_all(root / "src");
  };
  clear();

  // No markers, or an Ask-mode reply: nothing is salvaged, only the error shows.
  active_reply([](ReplyState& r) { failed_with(r, "只是一些文字"); });
  tick();
  active_reply([](ReplyState& r) { failed_with(r, kTwoBlocks); }, ConversationMode::Ask);
  tick();
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_EQ(last().content, "[网络错误] 连接中断");

  // Salvage reads the failed request's own reply, never an older one.
  active_reply([](ReplyState& r) { finished(r, kTwoBlocks); });
  tick();
  clear();  // what the finished reply wrote
  active_reply([](ReplyState& r) { r.error = "[网络错误] 连接中断"; });
  tick();
  EXPECT_FALSE(exists("a.txt"));

  // No workspace: the warning alone.
  s->workspace.root.reset();
  active_reply([](ReplyState& r) { failed_with(r, kTwoBlocks); });
  tick();
  EXPECT_FALSE(exists("a.txt"));
  EXPECT_EQ(last().content, "[警告] 生成中断：检测到未保存的文件块，但尚未打开工作区文件夹，无法写入。");
}

TEST_F(SalvageTest, ABackgroundFailureIsSalvagedIntoItsOwnConversation) {
  open_second_conversation();
  std::ofstream(root / "src") << "a file where the folder should be\n";  // the write fails
  const std::size_t active_before = s->ai.messages->size();
  background_reply(0, [](ReplyState& r) { failed_with(r, kTwoBlocks); });
  tick();
  EXPECT_EQ(s->ai.messages->size(), active_before);
  const std::string& report = s->ai.tabs[0].messages->back().content;
  EXPECT_TRUE(report.starts_with("[警告] 生成中断，已抢救接收到的文件块：\n✕ 文件操作失败: ")) << report;
  EXPECT_TRUE(report.ends_with("\n[警告] `src/b.txt` 为生成中断时的部分内容，可能不完整，请检查后再使用。")) << report;
}

// ---- the window's side of the panel ----

TEST_F(ReplyOutcomeTest, OpenConversationsWithAQuestionAreKeptPerWorkspace) {
  const fs::path root = "/home/u/项目";
  s->workspace.root = root;
  const std::string key = workspace_id(root.string());
  UiSettings ui;
  ui.ai_open_tabs[key] = {{"stale"}, 0};
  persist_ai_open_tabs(*s, ui);  // only the welcome message: the entry goes
  EXPECT_FALSE(ui.ai_open_tabs.contains(key));

  s->ai.messages->push_back(make_message(MessageRole::User, "q"));
  open_second_conversation();
  s->ai.messages->push_back(make_message(MessageRole::Tool, "results"));
  open_second_conversation();
  s->ai.messages->push_back(make_message(MessageRole::User, "q3"));
  persist_ai_open_tabs(*s, ui);
  EXPECT_EQ(ui.ai_open_tabs[key].conversation_ids, (std::vector<std::string>{s->ai.tabs[0].id, s->ai.tabs[2].id}));
  EXPECT_EQ(ui.ai_open_tabs[key].active, 1u);
}

}  // namespace
}  // namespace kelvra::test
