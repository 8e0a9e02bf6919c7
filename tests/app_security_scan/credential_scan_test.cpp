#include "app/security_scan/credential_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "support/test_support.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(CredentialRules, EachRuleAndItsExclusions) {
  struct Case { std::string line; std::optional<std::string> label, value; };
  const std::string aws = "AKIA" + std::string("ABCDEFGHIJKLMNOP");
  const Case cases[] = {
      {"const pwd = \"Tr0ub4dor&3xyz\";", "疑似硬编码密钥/口令", "Tr0***yz"},
      {"password = \"changeme123456\"", {}, {}},
      {"password = ${DB_PASSWORD_FROM_ENV}", {}, {}},
      {"password = short7", {}, {}},
      {R"(  "password": "a-very-long-secret-value")", {}, {}},
      {"apiKey = process.env.OPENAI_API_KEY", {}, {}},
      {"greeting = 'a really long value without a key word'", {}, {}},
      {"-----BEGIN RSA PRIVATE KEY----- secret = 'abcdefghijkl'", "私钥块（PRIVATE KEY）", "-----BEGIN PRIVATE KEY-----"},
      {"id=" + aws + "XYZ", "AWS Access Key", "AKI***OP"},
      {"AKIA123 then " + aws, {}, {}},  // only the first occurrence counts
      {"token: sk-abcdefghij0123456789", "API Token", "sk-***89"},
      {"x = ghp_short; y = github_pat_0123456789abcdef", "API Token", "git***ef"},
  };
  for (const Case& c : cases) {
    const auto hit = scan_line(c.line);
    ASSERT_EQ(hit.has_value(), c.label.has_value()) << c.line;
    if (!hit) continue;
    EXPECT_EQ(hit->label, *c.label) << c.line;
    EXPECT_EQ(hit->value, *c.value) << c.line;
  }
}

TEST(CredentialRules, Masking) {
  EXPECT_EQ(mask_secret_value("abcdefghijklmnopqrst"), "abc***st");
  EXPECT_EQ(mask_secret_value("abcdefg"), "a***g");
  EXPECT_EQ(mask_secret_value("abcd"), "****");
  EXPECT_EQ(mask_secret_value(""), "*");
  EXPECT_EQ(mask_secret_value("密码密码密码密码密码密码"), "密码密***密码") << "characters, not bytes";
}

constexpr std::string_view kSecretLine = "password = \"s3cr3t-value-9\"\n";

TEST(CredentialWalk, ChoosesFilesAndNeverFollowsLinks) {
  TempDir ws, outside;
  for (const char* d : {"Target", "target", "node_modules"}) fs::create_directory(ws / d);
  write_file(ws / ".env", kSecretLine);
  write_file(ws / "Makefile", kSecretLine);
  write_file(ws / "photo.PNG", kSecretLine);
  write_file(ws / "lib.WOFF2", kSecretLine);
  write_file(ws / "Target" / "in.txt", kSecretLine);
  write_file(ws / "target" / "out.txt", kSecretLine);
  write_file(ws / "node_modules" / "m.js", kSecretLine);
  write_file(outside / "leak.txt", kSecretLine);
  fs::create_directory_symlink(outside.path(), ws / "link");
  fs::create_symlink(outside / "leak.txt", ws / "leak.txt");
  std::string exact(kScanMaxFileBytes, 'a');
  exact.replace(0, kSecretLine.size(), kSecretLine);
  write_file(ws / "exact.txt", exact);
  write_file(ws / "over.txt", exact + "a");
  std::string nul1023(2000, 'a'), nul1024(2000, 'a');
  nul1023.replace(0, kSecretLine.size(), kSecretLine);
  nul1024.replace(0, kSecretLine.size(), kSecretLine);
  nul1023[1023] = '\0';
  nul1024[1024] = '\0';
  write_file(ws / "nul1023.txt", nul1023);
  write_file(ws / "nul1024.txt", nul1024);

  const CredentialScan scan = scan_workspace_credentials(ws.path());
  std::vector<std::string> paths;
  for (const SecurityHit& h : scan.hits) {
    paths.push_back(h.path);
    EXPECT_EQ(h.line, 1u);
  }
  std::ranges::sort(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{".env", "Makefile", "Target/in.txt", "exact.txt", "nul1024.txt"}));
  EXPECT_EQ(scan.scanned_files, 5u);
  EXPECT_FALSE(scan.capped);
}

TEST(CredentialWalk, CapsAtTwoHundredAndListsFifty) {
  TempDir ws;
  std::string many;
  for (int i = 0; i < 300; ++i) many += fmt::format("secret_{} = \"value-{:08}\"\r\n", i, i);
  write_file(ws / "many.txt", many);
  const CredentialScan scan = scan_workspace_credentials(ws.path());
  EXPECT_TRUE(scan.capped);
  ASSERT_EQ(scan.hits.size(), 200u);
  EXPECT_EQ(scan.hits[199].line, 200u);
  const std::string text = credential_scan_text(scan);
  EXPECT_TRUE(text.starts_with("扫描 1 个文本文件，发现 200 处疑似凭据\n- `many.txt`:1 疑似硬编码密钥/口令：`val***00`\n"))
      << text;
  EXPECT_TRUE(text.ends_with("（其余 150 处已省略，建议优先处理前 50 条）\n（命中达上限 200，扫描提前结束）")) << text;
  EXPECT_EQ(std::ranges::count(text, '\n'), 1 + 50 + 1);

  TempDir clean;
  write_file(clean / "a.txt", "nothing here\n");
  EXPECT_EQ(credential_scan_text(scan_workspace_credentials(clean.path())), "扫描 1 个文本文件，发现 0 处疑似凭据");
}

}  // namespace
}  // namespace kelvra
