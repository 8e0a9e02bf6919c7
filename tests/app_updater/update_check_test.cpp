// The update check against a local update server: the version rule, the
// policy, the download with its digest, cap and failures, the release
// fallback, and one check at a time.
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/updater/sha256.h"
#include "app/updater/version.h"
#include "settings/settings.h"
#include "updater_fixture.h"

namespace kelvra::test {
namespace {

using Available = UpdateCheckResult::Available;
using Failed = UpdateCheckResult::Failed;

// The built-in version is passed in, so the cases do not depend on the build. Equality is not
// newer, and separators may be dots or dashes. "2026.11.24.+2" wins because its fourth number, 2,
// is above 1. The twenty-digit number does not fit in 64 bits and must not count as newer.
TEST(UpdateVersion, ComparedNumberByNumberAgainstTheBuiltInVersion) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"v2026.11.24-2", true},  {"2026.11.25", true},   {"vv2027", true},          {"v2026.11.24-1", false},
      {"v2026.11.24-1-rc", false}, {"2026.11.24", false}, {"V2099", false},         {"", false},
      {"2026.11.24.+2", true},  {"2026.11.24-99999999999999999999", false},
  };
  for (const auto& [offered, newer] : cases) EXPECT_EQ(is_newer_version(offered, "v2026.11.24-1"), newer) << offered;
  // Pieces that are not numbers become 0 instead of being dropped, so positions stay aligned: the
  // empty piece after the last dot of "1.2." gives the third 0. A capital V is not stripped as a
  // small v is, so "V2027" turns into 0, and "V2099" above loses to 2026 for the same reason.
  EXPECT_EQ(parse_version_numbers("1.2."), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(parse_version_numbers("V2027.1.1"), (std::vector<std::uint64_t>{0, 1, 1}));
}

TEST(UpdatePolicy, DecidesWhetherTheStartUpCheckRunsAndDownloads) {
  // The time is a constant handed to the planner, so the day limits can be tested exactly without
  // a real clock.
  constexpr std::uint64_t kNow = 1'800'000'000, kDay = 86400;
  struct Case {
    UpdatePolicy policy;
    std::uint32_t suppress_days;
    std::uint64_t last_check;
    bool manual, run, download;
  };
  // Running and downloading are decided separately: download is false just for notify_only, and
  // the disabled rows still say true although an automatic check does not run. The waiting time
  // ends on its last day: with 7 days, a check 6 days ago blocks the next one and a check exactly
  // 7 days ago does not. A last check of 0 means there is nothing to wait for.
  const std::vector<Case> cases{
      {UpdatePolicy::auto_install, 0, kNow - 10, false, true, true},
      {UpdatePolicy::notify_only, 0, 0, false, true, false},
      {UpdatePolicy::notify_only, 0, 0, true, true, false},
      {UpdatePolicy::disabled, 0, 0, false, false, true},
      {UpdatePolicy::disabled, 0, 0, true, true, true},
      {UpdatePolicy::auto_install, 7, kNow - 6 * kDay, false, false, true},
      {UpdatePolicy::auto_install, 7, kNow - 7 * kDay, false, true, true},
      {UpdatePolicy::auto_install, 7, 0, false, true, true},              // never checked
      {UpdatePolicy::auto_install, 1, kNow + 5 * kDay, false, false, true},  // ahead of the clock
      {UpdatePolicy::auto_install, 30, kNow - kDay, true, true, true},     // a manual check always runs
  };
  for (const auto& c : cases) {
    UpdateSettings s;
    s.policy = c.policy;
    s.suppress_days = c.suppress_days;
    s.last_check_ts = c.last_check;
    const auto plan = plan_update_check(s, c.manual, kNow);
    EXPECT_EQ(plan.run, c.run) << int(c.policy) << " " << c.suppress_days << " " << c.manual;
    EXPECT_EQ(plan.download, c.download) << int(c.policy) << " " << c.manual;
  }
}

TEST(UpdateDigest, StreamedPiecesGiveTheDigestOfTheWhole) {
  // Hashing no bytes at all has a defined digest; this is the standard SHA-256 value for empty
  // input, in lower case.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 h;
  h.update("ab");
  h.update("c");
  // The standard digest of "abc", so splitting the input into "ab" and "c" must carry the
  // unfinished block over from one update to the next.
  EXPECT_EQ(h.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UpdaterFixture, AVerifiedPackageIsRenamedIntoThePrivateDownloadsFolder) {
  const std::string package(100'000, 'k');
  std::string digest = sha256_hex(package);
  // The manifest gets the digest in capitals while sha256_hex writes small letters, so the
  // comparison has to ignore case. The cast to unsigned char is needed because toupper is
  // undefined for negative char values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The version is one name component whatever it holds.
  manifest(R"({"version":"v2026.12.01-1/..\\x","downloadUrl":"https://updates.test/get/pkg.deb?x=1","sha256":")" +
           digest + R"(","setup_url":"https://updates.test/other"})");
  // The package address answers with a redirect to another HTTPS host, and the download has to
  // follow it.
  redirect("/get/pkg.deb", "https://downloads.test/files/pkg.deb");
  serve("/files/pkg.deb", 200, package);

  const auto result = run_update_check(job);
  const auto* found = std::get_if<Available>(&result.outcome);
  ASSERT_TRUE(found) << (std::holds_alternative<Failed>(result.outcome) ? std::get<Failed>(result.outcome).message : "");
  // The version is reported exactly as the manifest gave it; the replacement of characters applies
  // to the file name alone.
  EXPECT_EQ(found->version, "v2026.12.01-1/..\\x");
  ASSERT_TRUE(found->installer_path);
  // The slash and the backslash each become an underscore while the dots stay, so "/..\x" ends up
  // as "_.._x" and cannot lead out of the downloads folder.
  EXPECT_EQ(*found->installer_path, job.config.downloads_dir / "kelvra-setup-v2026.12.01-1_.._x.deb");
  EXPECT_EQ(read_file(*found->installer_path), package);
  // One entry under the final name also shows that no temporary file remains after the rename.
  EXPECT_EQ(downloads(), std::vector<std::string>{"kelvra-setup-v2026.12.01-1_.._x.deb"});
  struct stat st {};
  ASSERT_EQ(::stat(job.config.downloads_dir.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; what is left must give access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), "kelvra-updater") << r.target;
  // setup_url is not consulted when downloadUrl is present.
  EXPECT_EQ(requests_for("/other"), 0);
}

TEST_F(UpdaterFixture, EveryDownloadFailureIsReportedAndLeavesNoFile) {
  const std::string package = "package bytes";
  const std::string good = sha256_hex(package);
  serve("/files/pkg", 200, package);
  // The head promises 100 bytes and 50 follow, so the transfer ends early and must not pass as a
  // complete package.
  server.route("/files/short", reply_with(http_head(200, "application/octet-stream", 100) + std::string(50, 'x')));
  // One byte above the cap of 1000 that its case sets. That case carries the right digest, so the
  // size is the sole cause of failure.
  serve("/files/big", 200, std::string(1001, 'b'));
  redirect("/files/downgrade", "http://downloads.test/files/pkg");
  struct Case {
    // Just the start of the message is compared, since some messages end in details from the
    // network layer or in a computed digest.
    std::string url, sha256, message_start;
    std::uint64_t cap = kMaxPackageBytes;
  };
  // The second case adds a space to a correct digest: the text is compared as given, without
  // trimming. The last two differ in where plain HTTP appears, first in the manifest's address and
  // then in the target of a redirect, so the rule must be applied again at each hop.
  const std::vector<Case> cases{
      {"https://updates.test/files/pkg", std::string(64, '0'),
       "安装包校验和不匹配（期望 " + std::string(64, '0') + "，实际 " + good + "）"},
      {"https://updates.test/files/pkg", good + " ", "安装包校验和不匹配（期望 " + good + " ，实际"},
      {"https://updates.test/files/short", good, "下载安装包失败: "},
      {"https://updates.test/files/big", sha256_hex(std::string(1001, 'b')), "安装包超过 300 MiB 上限", 1000},
      {"https://updates.test/files/missing", good, "下载安装包失败: https://updates.test/files/missing: status code 404"},
      {"http://updates.test/files/pkg", good, "下载安装包失败: 只允许 HTTPS 地址: http://updates.test/files/pkg"},
      {"https://updates.test/files/downgrade", good, "下载安装包失败: 只允许 HTTPS 地址: http://downloads.test/files/pkg"},
  };
  for (const auto& c : cases) {
    manifest(R"({"version":"v2027.1.1","downloadUrl":")" + c.url + R"(","sha256":")" + c.sha256 + R"("})");
    job.config.max_package_bytes = c.cap;
    const auto result = run_update_check(job);
    const auto* failed = std::get_if<Failed>(&result.outcome);
    ASSERT_TRUE(failed) << c.url;
    EXPECT_TRUE(failed->message.starts_with(c.message_start)) << failed->message;
    // The cases share one folder, so anything left by a cut-off or rejected download shows up here
    // at once.
    EXPECT_EQ(downloads(), std::vector<std::string>{}) << c.url;
  }
  // A body of exactly the cap is whole.
  job.config.max_package_bytes = 1000;
  serve("/files/exact", 200, std::string(1000, 'b'));
  manifest(R"({"version":"v2027.1.1","downloadUrl":"https://updates.test/files/exact","sha256":")" +
           sha256_hex(std::string(1000, 'b')) + R"("})");
  EXPECT_TRUE(std::holds_alternative<Available>(run_update_check(job).outcome));
}

TEST_F(UpdaterFixture, WithoutADigestOnlyTheVersionIsReported) {
  // The manifest is missing: the release query names the version, and
  // nothing is downloaded since no digest vouches for a package.
  serve(kReleasePath, 200,
        R"({"tag_name":"v2026.12.01-1","assets":[{"name":"KelvraStudio-Setup.exe","browser_download_url":"https://downloads.test/files/pkg"}]})");
  // No manifest route has been set, so this run gets past the manifest and takes the version from
  // tag_name.
  auto result = run_update_check(job);
  const auto* found = std::get_if<Available>(&result.outcome);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "v2026.12.01-1");
  EXPECT_FALSE(found->installer_path);
  EXPECT_EQ(requests_for(kManifestPath), 1);

  // A manifest without sha256 (or a notify-only policy) reports the same way.
  manifest(R"({"version":"v2026.12.02","downloadUrl":"https://downloads.test/files/pkg","sha256":null})");
  result = run_update_check(job);
  ASSERT_TRUE(std::holds_alternative<Available>(result.outcome));
  EXPECT_FALSE(std::get<Available>(result.outcome).installer_path);
  manifest(R"({"version":"v2026.12.02","downloadUrl":"https://downloads.test/files/pkg","sha256":"00"})");
  // This manifest does have a sha256, so the job's own flag is what holds the download back.
  job.download = false;
  result = run_update_check(job);
  EXPECT_FALSE(std::get<Available>(result.outcome).installer_path);
  // The count covers all three runs of the test.
  EXPECT_EQ(requests_for("/files/pkg"), 0);
  EXPECT_EQ(downloads(), std::vector<std::string>{});
}

TEST_F(UpdaterFixture, ManifestAndReleaseFailuresAreCombined) {
  struct Case {
    std::string manifest_body, release_body;
    int release_status;
    std::string message;
  };
  const std::string release_url = std::string("https://updates.test") + kReleasePath;
  // A downloadUrl that is a number counts as missing, and setup_url does not replace it. In the
  // last case both bodies are broken JSON; its expected text stops inside the manifest half
  // because parser details follow.
  const std::vector<Case> cases{
      {"{}", "", 404, "镜像: 清单缺少 version 字段；GitHub: 查询最新版本失败: " + release_url + ": status code 404"},
      {R"({"version":"v3","downloadUrl":7,"setup_url":"https://x.test/a"})", "[]", 200,
       "镜像: 清单缺少 downloadUrl 字段；GitHub: Release 响应缺少 tag_name"},
      {"not json", "{", 200, "镜像: 解析清单失败: Failed to read JSON: "},
  };
  for (const auto& c : cases) {
    manifest(c.manifest_body);
    serve(kReleasePath, c.release_status, c.release_body);
    const auto result = run_update_check(job);
    ASSERT_TRUE(std::holds_alternative<Failed>(result.outcome)) << c.manifest_body;
    const std::string& message = std::get<Failed>(result.outcome).message;
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
  // The routes of the last case are still in place, so running again lets the release half of the
  // same message be checked.
  EXPECT_NE(std::get<Failed>(run_update_check(job).outcome).message.find("；GitHub: 解析版本信息失败: Failed to read JSON: "),
            std::string::npos);

  // Equal versions are up to date and fetch nothing more.
  manifest(R"({"version":"v2026.11.24-1","downloadUrl":"https://downloads.test/files/pkg","sha256":"00"})");
  EXPECT_TRUE(std::holds_alternative<UpdateCheckResult::UpToDate>(run_update_check(job).outcome));
  EXPECT_EQ(requests_for("/files/pkg"), 0);

  // A manifest address that is not HTTPS is never asked.
  job.config.manifest_url = "http://updates.test/downloads/latest.json";
  // std::get throws if the outcome is not Failed, which also fails the test.
  const std::string message = std::get<Failed>(run_update_check(job).outcome).message;
  EXPECT_TRUE(message.starts_with("镜像: 请求清单失败: 只允许 HTTPS 地址: http://")) << message;
}

TEST_F(UpdaterFixture, OneCheckAtATimeDownloadsOnce) {
  const std::string package(50'000, 'p');
  manifest(R"({"version":"v2027.1.1","downloadUrl":"https://downloads.test/files/slow","sha256":")" +
           sha256_hex(package) + R"("})");
  // The package arrives slowly, so the second start finds the first running.
  server.route("/files/slow", [package](const CapturedRequest&, Responder& r) {
    r.write(http_head(200, "application/octet-stream", package.size()));
    r.pause(std::chrono::milliseconds(300));
    r.write(package);
  });
  std::atomic<int> delivered{0};
  std::atomic<int> available{0};
  auto deliver = [&](std::unique_ptr<UpdateCheckResult> result) {
    // Counted before delivered, so once the loop below sees two deliveries the number of available
    // results is final.
    available += std::holds_alternative<Available>(result->outcome);
    ++delivered;
  };
  EXPECT_EQ(start_update_check(job, deliver), CheckStart::Started);
  // The second (manual) start joins the first and hears its result.
  EXPECT_EQ(start_update_check(job, deliver), CheckStart::AlreadyRunning);
  EXPECT_TRUE(update_check_in_flight());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The time limit turns a lost delivery into a failed assertion instead of a test that hangs.
  while (delivered < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(delivered, 2);
  EXPECT_EQ(available, 2);
  // Two callers were answered from a single download.
  EXPECT_EQ(requests_for("/files/slow"), 1);
  // Finished: the next check may start.
  EXPECT_FALSE(update_check_in_flight());
}

}  // namespace
}  // namespace kelvra::test
