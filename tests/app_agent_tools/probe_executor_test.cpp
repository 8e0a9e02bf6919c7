// The probe executor over a temporary workspace: the immediate probes with
// their exact texts and limits, and each probe's place in its reply's round,
// also for an answer that arrives later (a page read, a verification).
#include "app/agent_tools/probe_executor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "ai_panel/chat_send.h"
#include "app/agent_tools/verify_window.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor_state.h"
#include "app/window/later_hooks.h"
#include "fake_provider.h"
#include "provider_redirect.h"
#include "support/test_support.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

class ProbeExecutorTest : public ::testing::Test {
 protected:
  ProbeExecutorTest() {
    reset_browser_probe_hooks();
    s = std::make_unique<EditorState>();
    s->ai = new_ai_panel();
    use_local_model(s->settings);  // a continuation goes to the local fake
    root = dirs.root() / "ws";
    fs::create_directories(root);
    s->workspace.root = root;
  }
  ~ProbeExecutorTest() override {
    s.reset();
    reset_browser_probe_hooks();
  }
  const std::string& active_id() const { return s->ai.tabs[s->ai.active].id; }
  ProbeOutcome run(std::vector<ProbeRequest> probes) { return execute_probe_markers(*s, probes, active_id()); }
  std::string block_of(ProbeRequest probe) { return run({std::move(probe)}).result_text; }
  // The requests the fake has had once `n` arrived (at most 20 s).
  std::size_t requests_after(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.requests().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.requests().size();
  }

  UserDirsSandbox dirs;  // the hot log and screenshots stay here
  fs::path root;
  std::unique_ptr<EditorState> s;
  FakeProvider server;
  ProviderRedirect redirect{server};
};

TEST_F(ProbeExecutorTest, ReadAndListAnswerInOrderWithOneBlankLineBetween) {
  fs::create_directories(root / "src");
  write_file(root / "src" / "main.rs", "fn main() {}\n");
  const ProbeOutcome out = run({{ProbeKind::Read, "src/main.rs"}, {ProbeKind::List, ""}});
  EXPECT_EQ(out.status_lines, (std::vector<std::string>{"◎ 已读取 `src/main.rs`（1 行）", "◇ 已列出目录 `.`"}));
  EXPECT_EQ(out.result_text, "[文件内容] src/main.rs\n```\nfn main() {}\n\n```\n\n[目录列表] .\nsrc/");
  EXPECT_FALSE(out.deferred);

  // The same file twice: both run, nothing merged; a failure keeps the loop going.
  const ProbeOutcome twice =
      run({{ProbeKind::Read, "src/main.rs"}, {ProbeKind::Read, "../x"}, {ProbeKind::Read, "src/main.rs"}});
  ASSERT_EQ(twice.status_lines.size(), 3u);
  EXPECT_TRUE(twice.status_lines[1].starts_with("✕ 读取 `../x` 失败：")) << twice.status_lines[1];
  EXPECT_NE(twice.result_text.find("[文件读取失败] ../x："), std::string::npos);
  EXPECT_EQ(twice.result_text.find("[文件内容] src/main.rs"), 0u);
  EXPECT_NE(twice.result_text.rfind("[文件内容] src/main.rs"), 0u);
}

TEST_F(ProbeExecutorTest, ListingOrderLimitsAndFailures) {
  fs::create_directories(root / "big");
  for (int i = 0; i < 301; ++i) write_file(root / "big" / ("f" + std::to_string(1000 + i)), "");
  const std::string big = block_of({ProbeKind::List, "big"});
  EXPECT_TRUE(big.starts_with("[目录列表] big\nf1000\n"));
  EXPECT_TRUE(big.ends_with("\nf1299\n…（共 301 项，已省略其余）")) << big.substr(big.size() - 60);

  fs::create_directories(root / "mixed" / "zeta");
  fs::create_directories(root / "empty");
  fs::create_symlink(root / "mixed" / "zeta", root / "mixed" / "alink");
  write_file(root / "mixed" / "alpha", "");
  write_file(root / "mixed" / "Beta", "");
  EXPECT_EQ(block_of({ProbeKind::List, "mixed"}), "[目录列表] mixed\nzeta/\nBeta\nalink\nalpha")
      << "folders first, names as bytes, a folder link as a plain name";
  EXPECT_EQ(block_of({ProbeKind::List, "empty"}), "[目录列表] empty\n（空目录）");

  const ProbeOutcome file = run({{ProbeKind::List, "mixed/alpha"}});
  EXPECT_EQ(file.status_lines[0], "✕ 列出 `mixed/alpha` 失败：这不是目录，请改用读取文件工具");
  EXPECT_EQ(file.result_text, "[目录列出失败] mixed/alpha：这不是目录，请改用读取文件工具");
  fs::create_directories(dirs.root() / "outside");
  EXPECT_EQ(block_of({ProbeKind::List, "../outside"}), "[目录列出失败] ../outside：禁止访问工作区之外的路径");
}

TEST_F(ProbeExecutorTest, SearchIsLiteralCaseBlindAndCapped) {
  // The search keeps at most 50 hits of one file: 40 in each of two.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "hit needle\n";
  write_file(root / "many1.txt", many);
  write_file(root / "many2.txt", many);
  write_file(root / "cfg.txt", "  load config here  \naxxb\n");

  const ProbeOutcome found = run({{ProbeKind::Search, "Config"}});
  EXPECT_EQ(found.status_lines[0], "◈ 已搜索 `Config`（1 个结果）");
  EXPECT_EQ(found.result_text, "[搜索结果] Config\ncfg.txt:1: load config here");

  const ProbeOutcome none = run({{ProbeKind::Search, "a.*b"}});
  EXPECT_EQ(none.status_lines[0], "◈ 已搜索 `a.*b`（0 个结果）") << "no regular expression";
  EXPECT_EQ(none.result_text, "[搜索结果] a.*b\n未找到包含 \"a.*b\" 的代码");

  const ProbeOutcome capped = run({{ProbeKind::Search, "needle"}});
  EXPECT_EQ(capped.status_lines[0], "◈ 已搜索 `needle`（80 个结果）");
  const std::string& body = capped.result_text;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 51);
  EXPECT_TRUE(body.ends_with(":10: hit needle\n…（共 80 个结果，已省略其余）")) << body.substr(body.size() - 80);

  s->workspace.root.reset();
  EXPECT_EQ(block_of({ProbeKind::Search, "x"}), "[搜索失败] x：未打开工作区");
}

TEST_F(ProbeExecutorTest, SymbolListsCandidatesThenTheirSourceWithinTheBudget) {
  std::string big = "fn handle_request_big() {\n";
  for (int i = 0; i < 400; ++i) big += "    let value_number_" + std::to_string(i) + " = 1;\n";
  big += "}\n";
  write_file(root / "a.rs", "fn handle_request_small() {\n    1\n}\n");
  write_file(root / "b.rs", big);
  const std::string out = block_of({ProbeKind::Symbol, "request"});
  EXPECT_TRUE(out.starts_with("[符号定义] request\n找到 2 处定义（精确→前缀→子串排序）：\n"
                              "[function] handle_request_small @ a.rs:1  |  fn handle_request_small() {\n"
                              "[function] handle_request_big @ b.rs:1  |  fn handle_request_big() {\n"))
      << out.substr(0, 300);
  EXPECT_NE(out.find("--- handle_request_small 完整定义（a.rs:1）---\n```\nfn handle_request_small() {\n    1\n}\n```"),
            std::string::npos);
  EXPECT_NE(out.find("--- handle_request_big 完整定义（b.rs:1）---"), std::string::npos);
  EXPECT_TRUE(out.ends_with("…（输出过长已截断）\n```")) << "the second definition is cut to what the budget left";

  EXPECT_TRUE(block_of({ProbeKind::Symbol, "nothing_like_it"}).starts_with(
      "[符号定义] nothing_like_it\n未找到符号 \"nothing_like_it\" 的定义（索引共 2 个符号"));
}

TEST_F(ProbeExecutorTest, SecurityCheckReportsAndMemoryOffSaysSo) {
  write_file(root / "config.py", "aws = \"AKIAABCDEFGHIJKLMNOP\"\n");
  const ProbeOutcome out = run({{ProbeKind::SecCheck, "secrets"}, {ProbeKind::Recall, "how to build"}});
  EXPECT_TRUE(out.status_lines[0].starts_with("◈ 安全检查完成（secrets，")) << out.status_lines[0];
  EXPECT_TRUE(out.status_lines[0].ends_with("ms）"));
  EXPECT_EQ(s->status_text, "安全检查完成（secrets）");
  EXPECT_TRUE(out.result_text.starts_with("[安全检查]\n"));
  EXPECT_NE(out.result_text.find("config.py"), std::string::npos) << out.result_text;
  EXPECT_EQ(out.result_text.find("AKIAABCDEFGHIJKLMNOP"), std::string::npos) << "the key is masked";
  EXPECT_EQ(out.status_lines[1], "◈ 记忆库未启用");
  EXPECT_TRUE(out.result_text.ends_with("\n\n[长期记忆] 记忆库未启用，无法检索"));
}

TEST_F(ProbeExecutorTest, WithoutTheBrowserItsProbesFailWithTheirTexts) {
  s->browser.registry.force_unavailable = true;
  const ProbeOutcome out =
      run({{ProbeKind::Open, "example.com"}, {ProbeKind::ReadPage, ""}, {ProbeKind::BrowserAct, "click #a"}});
  // The browser's own refusals reach the answer: nothing waits, the page read and the interaction
  // fail and the missing engine is named to the model.
  EXPECT_FALSE(out.deferred);
  ASSERT_EQ(out.status_lines.size(), 3u);
  EXPECT_TRUE(out.status_lines[1].starts_with("✕ 读取网页失败："));
  EXPECT_TRUE(out.status_lines[2].starts_with("✕ 浏览器交互失败："));
  EXPECT_NE(out.result_text.find("当前系统缺少 WebKitGTK 运行库"), std::string::npos);
}

// A page read that answers later, as the browser registers it.
struct FakePages {
  struct Record {
    std::string conversation;
    RoundSlot round;
  };
  std::vector<Record> pending;
  void install() {
    auto& h = browser_probe_hooks();
    h.read_page = [this](EditorState&, std::string_view url, const std::string& conversation) {
      pending.push_back({conversation, {}});
      return ProbeStep{"◍ 正在读取网页 `" + std::string(url) + "`", std::nullopt, true};
    };
    h.pending_count = [this](const EditorState&) { return pending.size(); };
    h.set_round = [this](EditorState&, std::size_t i, RoundSlot slot) {
      if (i >= pending.size()) return false;
      pending[i].round = slot;
      return true;
    };
  }
};

TEST_F(ProbeExecutorTest, EachProbeTakesItsPlaceInTheRoundAndALaterAnswerKeepsIts) {
  FakePages pages;
  pages.install();
  write_file(root / "a.txt", "x\n");
  pages.pending.push_back({active_id(), {}});  // an older reply's page read of the same conversation
  const std::uint64_t round = open_agent_round(s->agent_rounds, active_id(), 3);
  const ProbeOutcome out = execute_probe_markers(
      *s, {{ProbeKind::ReadPage, "https://e.test"}, {ProbeKind::Read, "a.txt"}}, active_id(), {{round, 0}, {round, 2}});
  EXPECT_TRUE(out.deferred);
  EXPECT_EQ(out.status_lines.size(), 2u);
  ASSERT_EQ(pages.pending.size(), 2u);
  EXPECT_EQ(pages.pending[0].round, RoundSlot{}) << "never an older record";
  EXPECT_EQ(pages.pending[1].round, (RoundSlot{round, 0}));
  ASSERT_EQ(s->agent_rounds.open.size(), 1u);
  const auto& parts = s->agent_rounds.open[0].parts;
  EXPECT_FALSE(parts[0]) << "the page's answer is still awaited";
  EXPECT_FALSE(parts[1]);
  EXPECT_EQ(parts[2], "[文件内容] a.txt\n```\nx\n\n```");
  EXPECT_TRUE(take_finished_rounds(s->agent_rounds).empty());
}

TEST_F(ProbeExecutorTest, AVerificationAnswersInItsRoundAfterTheBlocksBeforeIt) {
  // A workspace whose name needs quoting for the shell.
  root = dirs.root() / "it's";
  fs::create_directories(root);
  s->workspace.root = root;
  write_file(root / "a.txt", "x\n");
  s->terminal.running = true;  // a shell that runs: the lines below are its output
  const std::uint64_t round = open_agent_round(s->agent_rounds, active_id(), 2);
  const ProbeOutcome out = execute_probe_markers(*s, {{ProbeKind::Read, "a.txt"}, {ProbeKind::Verify, "make test"}},
                                                 active_id(), {{round, 0}, {round, 1}});
  EXPECT_TRUE(out.deferred);
  EXPECT_EQ(out.status_lines[1], "◉ 验证 `make test`");
  EXPECT_TRUE(s->layout.bottom_panel_shown);
  const std::deque<std::string> queued{"cd -- '" + dirs.root().string() + "/it'\\''s'",
                                       "make test ; echo \"__KELVRA_DONE_1__\""};
  EXPECT_EQ(s->terminal.pending_commands, queued);

  auto& lines = s->terminal.screen.lines;
  lines.push_back("$ cd -- 'elsewhere'");
  lines.push_back("$ make test ; echo \"__KELVRA_DONE_1__\"");
  lines.push_back("ok 3 tests");
  lines.push_back("__KELVRA_DONE_1__");
  ASSERT_TRUE(pump_verifications(*s));
  const MessageList& messages = *s->ai.messages;
  ASSERT_GE(messages.size(), 2u);
  const std::string output = "$ cd -- 'elsewhere'\nok 3 tests";
  EXPECT_EQ(messages[messages.size() - 2].content, "✓ `make test` 执行完成，输出：\n```\n" + output + "\n```");
  EXPECT_EQ(messages.back().role, MessageRole::Tool);
  EXPECT_EQ(messages.back().content,
            "[文件内容] a.txt\n```\nx\n\n```\n\n[终端命令执行结果]\n命令: make test\n输出:\n" + output);
  EXPECT_TRUE(s->ai.busy) << "the round continued";
  EXPECT_EQ(requests_after(1), 1u);
  EXPECT_TRUE(s->verifications.pending.empty());
  EXPECT_TRUE(s->agent_rounds.open.empty());
}

TEST_F(ProbeExecutorTest, AFinishedRoundGoesBackOnlyForTheActiveConversation) {
  const auto finish = [&](const std::string& conversation) {
    fill_round_part(s->agent_rounds, {open_agent_round(s->agent_rounds, conversation, 1), 0}, "[文件内容] a");
    return deliver_agent_rounds(*s);
  };
  EXPECT_TRUE(finish("conv-other"));
  EXPECT_FALSE(s->ai.busy) << "not the active conversation: no request started";
  EXPECT_TRUE(finish(active_id()));
  EXPECT_EQ(s->ai.messages->back().role, MessageRole::Tool);
  EXPECT_EQ(s->ai.messages->back().content, "[文件内容] a");
  EXPECT_EQ(requests_after(1), 1u);
  EXPECT_NE(server.requests()[0].body.find("[文件内容] a"), std::string::npos);

  s->ai.round_count = s->ai.round_limit;
  s->ai.busy = false;
  EXPECT_TRUE(finish(active_id()));
  EXPECT_FALSE(s->ai.busy);
  EXPECT_EQ(s->ai.messages->back().content, "（已达最大自动执行轮次（30），如需继续请手动发消息）");
  EXPECT_TRUE(s->agent_rounds.open.empty());
}

}  // namespace
}  // namespace kelvra::test
