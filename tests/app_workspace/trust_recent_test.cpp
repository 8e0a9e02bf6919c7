// Trusted folders and recent projects in the per-user config folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/editor/trust.h"
#include "app/recent_projects.h"
#include "base/text.h"
#include "platform/os/user_dirs.h"
#include "workspace_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;

fs::path config_file(const char* name) { return platform::os::product_config_dir() / name; }

TEST_F(WorkspaceTest, TrustYesIsWrittenNoIsNot) {
  fs::create_directories(tmp / "x" / "Proj");
  fs::create_directories(tmp / "x" / "proj");
  answer_yes = false;
  EXPECT_FALSE(confirm_workspace_trust(window, tmp / "x" / "Proj"));
  EXPECT_FALSE(fs::exists(config_file("trusted_folders.txt")));
  ASSERT_EQ(questions.size(), 1u);
  // The question shows the path as given.
  EXPECT_NE(questions[0].find((tmp / "x" / "Proj").string()), std::string::npos);

  answer_yes = true;
  ASSERT_TRUE(confirm_workspace_trust(window, tmp / "x" / "Proj"));
  EXPECT_EQ(read_file(config_file("trusted_folders.txt")), fs::canonical(tmp / "x" / "Proj").string() + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(platform::os::product_config_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Asked no more for the same folder, however it is spelled; a folder that
  // differs only in case is another folder.
  questions.clear();
  EXPECT_TRUE(confirm_workspace_trust(window, tmp / "x" / "." / "Proj"));
  EXPECT_TRUE(questions.empty());
  answer_yes = false;
  EXPECT_FALSE(confirm_workspace_trust(window, tmp / "x" / "proj"));
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_TRUE(path_in_trusted_folder(tmp / "x" / "Proj" / "src" / "a.cpp"));
  EXPECT_FALSE(path_in_trusted_folder(tmp / "x" / "proj" / "a.cpp"));
  EXPECT_FALSE(path_in_trusted_folder(tmp / "x" / "Project"));
}

TEST_F(WorkspaceTest, TrustFileIsReadLeniently) {
  fs::create_directories(platform::os::product_config_dir());
  write_file(config_file("trusted_folders.txt"), "  /a/b  \r\n\n/c\r\n");
  EXPECT_EQ(read_trusted_folders(), (std::set<std::string>{"/a/b", "/c"}));
  write_file(config_file("trusted_folders.txt"), "/a/b\n\xff\n");
  EXPECT_TRUE(read_trusted_folders().empty());

  // A damaged file is set aside before Yes rewrites it.
  fs::create_directories(tmp / "p");
  ASSERT_TRUE(confirm_workspace_trust(window, tmp / "p"));
  EXPECT_EQ(read_file(config_file("trusted_folders.txt.corrupt")), "/a/b\n\xff\n");
  EXPECT_EQ(read_trusted_folders(), (std::set<std::string>{fs::canonical(tmp / "p").string()}));
}

// File names are bytes: trusting one folder trusts no other folder whose
// name reads alike as text, and the file still holds UTF-8 lines.
TEST_F(WorkspaceTest, TrustKeepsTheFolderNamesBytes) {
  const fs::path base = fs::canonical(tmp.path());
  for (const char* name : {"proj\xe9", "proj\xff", "proj\xef\xbf\xbd", "proj"}) fs::create_directories(base / name);
  ASSERT_TRUE(confirm_workspace_trust(window, base / "proj\xe9"));
  EXPECT_EQ(read_file(config_file("trusted_folders.txt")), base.string() + "/proj\\udce9\n");
  EXPECT_EQ(read_trusted_folders(), (std::set<std::string>{(base / "proj\xe9").string()}));
  questions.clear();
  answer_yes = false;
  for (const char* name : {"proj\xff", "proj\xef\xbf\xbd", "proj"}) {
    EXPECT_FALSE(confirm_workspace_trust(window, base / name)) << name;
    EXPECT_FALSE(path_in_trusted_folder(base / name / "a.c")) << name;
  }
  EXPECT_EQ(questions.size(), 3u);
  EXPECT_TRUE(path_in_trusted_folder(base / "proj\xe9" / "a.c"));

  // What a line cannot hold as it stands: a line break, white space that
  // reading trims, a control, and a backslash that would read as an escape.
  answer_yes = true;
  const std::vector<std::string> names = {"p\n", "p ", "p\x1b", "p\\udce9", "p\\u005c", "\xe6\x95\xb0\xe6\x8d\xae"};
  std::set<std::string> keys = {(base / "proj\xe9").string()};
  for (const std::string& name : names) {
    fs::create_directories(base / name);
    ASSERT_TRUE(confirm_workspace_trust(window, base / name));
    keys.insert((base / name).string());
  }
  EXPECT_EQ(read_trusted_folders(), keys);
  const std::string file = read_file(config_file("trusted_folders.txt"));
  EXPECT_TRUE(utf8_valid(file));
  EXPECT_NE(file.find(base.string() + "/p\\u000a\n"), std::string::npos) << file;
  EXPECT_NE(file.find(base.string() + "/p\\u0020\n"), std::string::npos) << file;
  EXPECT_NE(file.find(base.string() + "/p\\u005cudce9\n"), std::string::npos) << file;
  EXPECT_NE(file.find(base.string() + "/\xe6\x95\xb0\xe6\x8d\xae\n"), std::string::npos) << file;
  fs::create_directories(base / "p");
  EXPECT_EQ(read_trusted_folders().count((base / "p").string()), 0u);
}

TEST_F(WorkspaceTest, ConfigFolderThatCannotBeMadeTrustsNothing) {
  // The config root is a file: no fallback to the current folder.
  write_file(dirs.config(), "not a folder");
  fs::create_directories(tmp / "p");
  EXPECT_TRUE(confirm_workspace_trust(window, tmp / "p"));  // trusted for this process only
  EXPECT_FALSE(fs::exists(fs::current_path() / "Kelvra"));
  EXPECT_TRUE(read_trusted_folders().empty());
}

TEST(RecentProjectsFormat, ExactTwoEntryLayoutAndRoundTrip) {
  RecentProjects list;
  list.entries.push_back({"a\"b", "C:\\work\\a\"b", WallTime{} + std::chrono::seconds(1700000000)});
  list.entries.push_back({"x", "/x\ty\nz", WallTime{} + std::chrono::milliseconds(5500)});
  const std::string text = format_recent_projects(list);
  EXPECT_EQ(text,
            "[\n"
            "  {\n"
            "    \"name\": \"a\\\"b\",\n"
            "    \"path\": \"C:\\\\work\\\\a\\\"b\",\n"
            "    \"last_opened\": 1700000000\n"
            "},\n"
            "  {\n"
            "    \"name\": \"x\",\n"
            "    \"path\": \"/x\\ty\\nz\",\n"
            "    \"last_opened\": 5\n"
            "}\n"
            "]");
  const auto back = parse_recent_projects(text, WallTime{});
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "a\"b");
  EXPECT_EQ(back[0].path, "C:\\work\\a\"b");
  EXPECT_EQ(back[1].path, "/x\ty\nz");
  EXPECT_EQ(back[1].last_opened, WallTime{} + std::chrono::seconds(5));
  RecentProjects empty;
  EXPECT_EQ(format_recent_projects(empty), "[\n]");
}

TEST(RecentProjectsFormat, LinesTheReaderSkipsOrFills) {
  const WallTime now = WallTime{} + std::chrono::seconds(42);
  // Missing time: now. Missing path: no entry. Unreadable and huge times are ignored.
  const auto got = parse_recent_projects(
      "[\n{\n\"name\": \"a\",\n\"path\": \"/a\"\n},\n{\n\"name\": \"b\"\n},\n"
      "{\n\"name\": \"c\",\n\"path\": \"/c\",\n\"last_opened\": 99999999999999999999\n}\n"
      "{\n\"name\": \"d\",\n\"path\": \"/d\",\n\"last_opened\": +12,,\n}\n]",
      now);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].last_opened, now);
  EXPECT_EQ(got[1].path, "/c");
  EXPECT_EQ(got[1].last_opened, now);
  EXPECT_EQ(got[2].last_opened, WallTime{} + std::chrono::seconds(12));
  EXPECT_TRUE(parse_recent_projects("[{\"name\": \"a\", \"path\": \"/a\"}]", now).empty());
}

TEST_F(WorkspaceTest, LoadKeepsEightCutsAtOpenAndSetsAsideUnreadable) {
  fs::create_directories(platform::os::product_config_dir());
  RecentProjects eight;
  eight.folder = platform::os::product_config_dir();
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(tmp / ("p" + std::to_string(i)));
    eight.entries.push_back({"p", (tmp / ("p" + std::to_string(i))).string(), clock().wall_now()});
  }
  eight.entries.push_back({"gone", (tmp / "gone").string(), clock().wall_now()});
  ASSERT_TRUE(write_recent_projects(eight));
  RecentProjects loaded = load_recent_projects();
  EXPECT_EQ(loaded.entries.size(), 8u);  // the missing folder dropped, the rest kept as loaded
  EXPECT_EQ(read_file(config_file("recent_projects.json")).find("gone"), std::string::npos);
  remember_recent_project(loaded, tmp / "p3", clock().wall_now());
  ASSERT_EQ(loaded.entries.size(), 5u);
  EXPECT_EQ(loaded.entries.front().path, (tmp / "p3").string());

  // A file with text but no entry is kept aside, then rewritten empty.
  write_file(config_file("recent_projects.json"), "[{\"name\": \"a\", \"path\": \"/a\"}]");
  EXPECT_TRUE(load_recent_projects().entries.empty());
  EXPECT_EQ(read_file(config_file("recent_projects.json.corrupt")), "[{\"name\": \"a\", \"path\": \"/a\"}]");
  EXPECT_EQ(read_file(config_file("recent_projects.json")), "[\n]");
}

}  // namespace
}  // namespace kelvra::test
