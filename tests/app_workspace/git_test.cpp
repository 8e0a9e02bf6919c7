// Git status and clone, against temporary repositories and a stub git.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/git/clone.h"
#include "app/editor/tree_view.h"
#include "app/git/git_status.h"
#include "app/render/chrome.h"
#include "platform/gfx/recording_target.h"
#include "render/icons.h"
#include "platform/os/process.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

// A folder holding an executable "git" shell script, put first... alone on PATH.
class StubGit {
 public:
  explicit StubGit(const std::string& body) : path_("PATH", dir_.path().string()) {
    write_file(dir_ / "git", "#!/bin/sh\n" + body);
    fs::permissions(dir_ / "git", fs::perms(0755));
  }
  fs::path log() const { return dir_ / "log"; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

TEST(GitStatusTest, CodesAndPorcelain) {
  GitStatus st;
  apply_porcelain(st,
                  "R  old name -> new name\r\n?? build dir/\n M work.txt\nMM both.txt\nUU conflict.txt\n"
                  "AU added.txt\nA  new.txt\nD  gone.txt\n D wt-gone.txt\nx\n");
  EXPECT_EQ(st.files.at("new name"), GitFileState::Renamed);
  EXPECT_EQ(st.files.at("build dir/"), GitFileState::Untracked);
  EXPECT_EQ(st.files.at("work.txt"), GitFileState::Changed);
  EXPECT_EQ(st.files.at("both.txt"), GitFileState::Modified);
  EXPECT_EQ(st.files.at("conflict.txt"), GitFileState::Conflict);
  EXPECT_EQ(st.files.at("added.txt"), GitFileState::Conflict);
  EXPECT_EQ(st.files.at("new.txt"), GitFileState::Added);
  EXPECT_EQ(st.files.at("gone.txt"), GitFileState::Deleted);
  EXPECT_EQ(st.files.at("wt-gone.txt"), GitFileState::Deleted);
  EXPECT_EQ(st.untracked, (std::vector<std::string>{"build dir/"}));
  EXPECT_EQ(st.staged, (std::vector<std::string>{"new name", "both.txt", "conflict.txt", "added.txt", "new.txt",
                                                 "gone.txt"}));
  EXPECT_EQ(st.unstaged, (std::vector<std::string>{"work.txt", "both.txt", "conflict.txt", "added.txt",
                                                   "wt-gone.txt"}));
  EXPECT_EQ(branch_from_head("ref: refs/heads/feature/x\n"), "feature/x");
  EXPECT_EQ(branch_from_head("0123456789abcdef0123456789abcdef01234567\n"), "0123456");
}

TEST(GitStatusTest, RealRepositoryBranchAndChanges) {
  if (!platform::os::find_program("git")) GTEST_SKIP() << "git is not installed";
  TempDir repo;
  ScopedEnv name("GIT_CONFIG_GLOBAL", "/dev/null");
  ASSERT_TRUE(platform::os::run_process({.argv = {"git", "init", "-q", "-b", "feature/one", repo.path().string()}}));
  write_file(repo / "new.txt", "x");
  GitStatus st;
  refresh_git_status(st, repo.path());
  EXPECT_TRUE(st.is_repository);
  EXPECT_EQ(st.branch, "feature/one");
  EXPECT_EQ(st.untracked, (std::vector<std::string>{"new.txt"}));
  EXPECT_TRUE(st.has_changes);

  write_file(repo / ".git" / "HEAD", "89abcdef0123456789abcdef0123456789abcdef\n");
  refresh_git_status(st, repo.path());
  EXPECT_EQ(st.branch, "89abcde");

  // A linked work tree: .git is a file; no HEAD under it, git still asked.
  TempDir linked;
  write_file(linked / ".git", "gitdir: /nowhere\n");
  refresh_git_status(st, linked.path());
  EXPECT_TRUE(st.is_repository);
  EXPECT_FALSE(st.branch);
  EXPECT_TRUE(st.files.empty());

  TempDir plain;
  refresh_git_status(st, plain.path());
  EXPECT_FALSE(st.is_repository);
}

TEST_F(WorkspaceTest, StatusBarBranchFollowsACheckoutAtTheNextTreeRefresh) {
  if (!platform::os::find_program("git")) GTEST_SKIP() << "git is not installed";
  ScopedEnv config("GIT_CONFIG_GLOBAL", "/dev/null");
  const fs::path repo = tmp / "repo";
  ASSERT_TRUE(platform::os::run_process({.argv = {"git", "init", "-q", "-b", "main", repo.string()}}));
  auto factory = platform::gfx::create_text_factory();
  ASSERT_TRUE(factory);
  state.render = new_render_context(*factory);
  const auto branch_shown = [&] {
    platform::gfx::RecordingRenderTarget t;
    t.begin_draw();
    draw_status_bar(state, t);
    t.end_draw();
    return state.chrome.status.drawn.at(5);
  };
  open(repo);
  EXPECT_EQ(branch_shown().text, "main");
  ASSERT_TRUE(platform::os::run_process({.argv = {"git", "-C", repo.string(), "checkout", "-q", "-b", "feature/x"}}));
  refresh_file_tree(state);
  const StatusItem item = branch_shown();
  EXPECT_EQ(item.text, "feature/x");
  EXPECT_EQ(item.icon, static_cast<std::uint8_t>(IconId::GitBranch));
  EXPECT_GE(item.width, 40);
}

TEST(GitStatusTest, StubGitRunsInTheRootAndIsCutOff) {
  TempDir repo;
  fs::create_directories(repo / ".git");
  write_file(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  {
    StubGit git("echo \"$PWD|$*|$GIT_TERMINAL_PROMPT|$GIT_OPTIONAL_LOCKS\" > \"" + (repo / "argv").string() +
                "\"\nprintf ' M a.txt\\n'\n");
    GitStatus st;
    refresh_git_status(st, repo.path());
    EXPECT_EQ(read_file(repo / "argv"), repo.path().string() + "|status --porcelain -u|0|0\n");
    EXPECT_EQ(st.unstaged, (std::vector<std::string>{"a.txt"}));
  }
  {
    StubGit git("printf ' M a.txt\\n'\nexec /bin/sleep 30\n");
    GitStatus st;
    refresh_git_status(st, repo.path(), std::chrono::milliseconds(200));
    EXPECT_TRUE(st.is_repository);
    EXPECT_EQ(st.branch, "main");
    EXPECT_TRUE(st.files.empty());
  }
}

TEST(CloneTest, AddressRefusalsAndMasking) {
  struct Case {
    const char* address;
    const char* refusal;  // "" = accepted
  };
  for (const Case c : {
           Case{"https://example.com/r.git", ""},
           Case{"git@example.com:r.git", ""},
           Case{"HTTPS://example.com/r.git", "不支持的 clone 协议: HTTPS. 仅允许 https, ssh, git 协议。"},
           Case{"file:///etc", "不支持的 clone 协议: file. 仅允许 https, ssh, git 协议。"},
           Case{"ext::sh -c touch% /tmp/x", "不支持的 clone 协议: ext::sh -c touch% /tmp/x. 仅允许 https, ssh, git 协议。"},
           Case{"git@-oProxyCommand=x:r", "不支持的 clone 地址: git@-oProxyCommand=x:r"},
           Case{"ssh://-oProxyCommand=x/r", "不支持的 clone 地址: ssh://-oProxyCommand=x/r"},
           Case{"https://example.com/r .git", "不支持的 clone 地址: https://example.com/r .git"},
           Case{"https://example.com/r\n.git", "不支持的 clone 地址: https://example.com/r\n.git"},
       }) {
    const auto refusal = clone_address_refusal(c.address);
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.address;
  }
  EXPECT_EQ(mask_url_userinfo("fatal: unable to access 'https://user:tok@host/r.git/': 403"),
            "fatal: unable to access 'https://***@host/r.git/': 403");
  EXPECT_EQ(mask_url_userinfo("https://host/a@b"), "https://host/a@b");
}

TEST_F(WorkspaceTest, CloneRunsStubGitWithItsEnvironmentAndMasksErrors) {
  const fs::path target = tmp / "parent" / "clone";
  fs::create_directories(tmp / "parent");
  StubGit git("echo \"$PWD|$*|$GIT_ALLOW_PROTOCOL\" >> \"" + (tmp / "argv").string() +
              "\"\n[ \"$1\" = --version ] && exit 0\necho \"fatal: could not read from https://me:secret@host/r\" >&2\n"
              "exit 128\n");
  const CloneResult r = run_clone("https://me:secret@host/r", target);
  EXPECT_EQ(read_file(tmp / "argv"), (tmp / "parent").string() + "|clone -- https://me:secret@host/r " +
                                         target.string() + "|http:https:ssh:git\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "fatal: could not read from https://***@host/r\n");

  state.workspace.clone.open = true;
  start_git_clone(state, "https://me:secret@host/r", target);
  EXPECT_EQ(state.status_text, "正在克隆 https://***@host/r...");
  EXPECT_TRUE(state.workspace.clone_busy);
  ASSERT_TRUE(pump_until([&] { return !state.workspace.clone_busy; }));
  EXPECT_EQ(state.status_text, "克隆失败");
  EXPECT_TRUE(state.workspace.clone.open);
  EXPECT_EQ(state.workspace.clone.error, "fatal: could not read from https://***@host/r\n");
}

TEST_F(WorkspaceTest, CloneWithoutGitSaysWhereToGetIt) {
  ScopedEnv path("PATH", tmp.path().string());
  start_git_clone(state, "https://host/r", tmp / "t");
  EXPECT_FALSE(state.workspace.clone_busy);
  EXPECT_EQ(state.status_text, "未检测到 git，请安装 Git: https://git-scm.com/download/linux");
  EXPECT_EQ(state.workspace.clone.error, "系统未安装 git，请安装 Git 后重试。\n下载页: https://git-scm.com/download/linux");
}

TEST_F(WorkspaceTest, SuccessfulCloneOpensAfterTrust) {
  fs::create_directories(tmp / "c");
  CloneResult ok{tmp / "c", std::nullopt};
  answer_yes = false;
  on_clone_finished(state, ok);
  EXPECT_EQ(state.status_text, "已取消打开不受信任的工作区");
  EXPECT_FALSE(state.workspace.root);
  answer_yes = true;
  on_clone_finished(state, ok);
  EXPECT_EQ(state.workspace.root, tmp / "c");
  // The listing's batches are the window's to free: they land before it goes.
  EXPECT_TRUE(pump_until([&] { return !state.workspace.root_listing; }));
}

}  // namespace
}  // namespace kelvra::test
