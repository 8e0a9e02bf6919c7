#include "app/security_scan/dependency_audit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::FakeProvider;
using test::TempDir;
using test::write_file;

constexpr std::string_view kLock =
    "# generated\nversion = 3\n\n[[package]]\nname = \"alpha\"\nversion = \"1.0.0\"\n\n"
    "[[package]]\nname = \"be ta\"\r\nversion = \"0.2.1\"\r\ndependencies = [\n \"alpha\",\n]\n\n"
    "[[package]]\nname = \"noversion\"\n\n"
    "[[package]]\nname=\"nospace\"\nversion = \"1.0.0\"\n\n"
    "[[package]]\nname = \"gamma\"\nversion = \"3.0.0\"\n[metadata]\nname = \"ignored\"\nversion = \"9\"\n";

TEST(CargoLock, KeepsCompletePackagesInOrder) {
  EXPECT_EQ(parse_cargo_lock(kLock),
            (std::vector<LockedPackage>{{"alpha", "1.0.0"}, {"be ta", "0.2.1"}, {"gamma", "3.0.0"}}));
  EXPECT_EQ(osv_query_body({{"a\"b", "1"}}),
            R"({"queries":[{"package":{"ecosystem":"crates.io","name":"a\"b"},"version":"1"}]})");
}

class DependencyAudit : public ::testing::Test {
 protected:
  DependencyAudit() {
    write_file(ws / "Cargo.lock", kLock);
    fs::create_directory(bin.path());
    settings.path_value = bin.path().string();
    settings.database_url = "https://provider.test/v1/querybatch";
    settings.http = test::fake_host_settings(server, "provider.test", server.port());
  }
  // A stand-in audit program: answers its version check, then runs `body`.
  void install_audit_program(const std::string& body) {
    const fs::path p = bin.path() / settings.program;
    write_file(p, "#!/bin/sh\nif [ \"$2\" = --version ]; then echo 'audit 0.21'; exit 0; fi\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  void answer(int status, std::string body) {
    server.route("/v1/querybatch", test::reply_with(test::http_response(status, "application/json", body)));
  }
  std::string head() const { return "依赖审计：Cargo.lock 共 3 个包\n"; }

  TempDir ws, bin;
  FakeProvider server;
  AuditSettings settings;
};

TEST_F(DependencyAudit, WithoutTheProgramAsksTheDatabase) {
  answer(200, R"({"results":[{},{"vulns":[{"id":"RUSTSEC-1","summary":"overflow"},{"id":7}]},{"vulns":"x"}]})");
  EXPECT_EQ(run_dependency_audit(ws.path(), settings),
            head() + "OSV 查询结果：\n  ⚠ be ta ：RUSTSEC-1 overflow\n  ⚠ be ta ：? \n  共 2 条漏洞命中\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, osv_query_body(parse_cargo_lock(kLock)));

  answer(200, R"({"results":[]})");
  EXPECT_EQ(run_dependency_audit(ws.path(), settings), head() + "OSV 查询结果：\n  未发现已知漏洞\n");
  answer(503, "busy");
  const std::string down = run_dependency_audit(ws.path(), settings);
  EXPECT_TRUE(down.starts_with(head() + "本机无 cargo audit 且 OSV 查询失败（OSV 请求失败：")) << down;
  answer(200, "not json");
  EXPECT_NE(run_dependency_audit(ws.path(), settings).find("（OSV 响应解析失败："), std::string::npos);
}

TEST_F(DependencyAudit, EmptyOrMissingLockNeedsNoNetwork) {
  write_file(ws / "Cargo.lock", "");
  EXPECT_EQ(run_dependency_audit(ws.path(), settings), "依赖审计：Cargo.lock 共 0 个包\nOSV：无依赖需要查询");
  fs::remove(ws / "Cargo.lock");
  EXPECT_EQ(run_dependency_audit(ws.path(), settings), "依赖审计：未找到 Cargo.lock（仅支持 Cargo 工作区）");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DependencyAudit, TheProgramAnswersWhenInstalled) {
  install_audit_program("echo 'Fetching advisory database'; exit 0");
  EXPECT_EQ(run_dependency_audit(ws.path(), settings),
            head() + "cargo audit 已运行：\n  （退出码 exit code: 0，未见漏洞摘要）\n");
  install_audit_program("pwd > ran-in.txt; i=0; while [ $i -lt 25 ]; do echo \"  warning $i\" >&2; i=$((i+1)); done; exit 1");
  std::string want = head() + "cargo audit 已运行：\n";
  for (int i = 0; i < 10; ++i) want += "  warning " + std::to_string(i) + "\n";
  EXPECT_EQ(run_dependency_audit(ws.path(), settings), want);
  EXPECT_EQ(fs::path(test::read_file(ws / "ran-in.txt").substr(0, test::read_file(ws / "ran-in.txt").size() - 1)),
            fs::canonical(ws.path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DependencyAudit, HangingProgramIsKilledThenTheDatabaseAnswers) {
  install_audit_program("sleep 600 & wait");
  settings.audit_limit = std::chrono::milliseconds(500);
  answer(200, R"({"results":[]})");
  const std::string text = run_dependency_audit(ws.path(), settings);
  EXPECT_EQ(text, head() + "cargo audit 调用失败：运行超过 500 毫秒，已超时终止（转 OSV 查询）\n" +
                      "OSV 查询结果：\n  未发现已知漏洞\n");
}

}  // namespace
}  // namespace kelvra
