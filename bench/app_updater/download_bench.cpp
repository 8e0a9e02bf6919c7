// A 64 MiB package fetched from the local HTTPS fake, streamed to disk and
// hashed on the way, against hashing the same bytes held in memory: the
// ratio is what the network path, the disk and the pieces add.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "app/updater/sha256.h"
#include "app/updater/update_check.h"
#include "support/bench_support.h"
#include "support/summary_reporter.h"
#include "fake_provider.h"

namespace {

using namespace kelvra;

// 64 << 20 is 67,108,864 bytes. The same constant sizes the package, the declared response length,
// the send loop and the reported byte rate, so these have to change together.
constexpr std::size_t kPackageBytes = 64u << 20;

// The bytes are made on the first call and kept for the whole run. The fixed seed gives the same
// package in each run, and both benchmarks hash this one string.
const std::string& package() {
  static const std::string bytes = [] {
    std::string b(kPackageBytes, '\0');
    bench::Rng rng{0x5eed};
    for (char& c : b) c = static_cast<char>(rng.next());
    return b;
  }();
  return bytes;
}

void BM_HashInMemory(benchmark::State& state) {
  const std::string& bytes = package();  // made once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_DownloadAndHash(benchmark::State& state) {
  test::FakeProvider server;
  // Computing the digest here also builds the package, so neither cost falls inside the timed
  // loop.
  const std::string digest = sha256_hex(package());
  server.route("/downloads/latest.json",
               test::reply_with(test::http_response(
                   200, "application/json",
                   R"({"version":"v2099.1.1","downloadUrl":"https://updates.test/pkg.deb","sha256":")" + digest +
                       R"("})")));
  // The body goes out in 1 MiB slices, 64 in all, viewed in place rather than copied. A write that
  // returns false ends the handler early.
  server.route("/pkg.deb", [](const test::CapturedRequest&, test::Responder& r) {
    r.write(test::http_head(200, "application/octet-stream", kPackageBytes));
    for (std::size_t off = 0; off < kPackageBytes; off += 1u << 20)
      if (!r.write(std::string_view(package()).substr(off, 1u << 20))) return;
  });
  bench::ScratchDir dir("updater");
  UpdateCheckJob job;
  job.config.manifest_url = "https://updates.test/downloads/latest.json";
  job.config.release_url = "https://updates.test/release";
  job.config.downloads_dir = dir.path() / "downloads";
  job.config.test.extra_ca_file = server.ca_file();
  // The resolver answers without a DNS query, and connect_to then sends the connection to the fake
  // server's port on the loopback interface.
  job.config.test.resolver = [](const std::string&, std::uint16_t)
      -> std::expected<std::vector<IpAddress>, std::string> { return std::vector<IpAddress>{IpAddress::v4(93, 184, 216, 34)}; };
  job.config.test.connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(server.port())};
  for (auto _ : state) {
    const auto result = run_update_check(job);
    // get_if gives null for any other outcome, and an available update may still have no installer
    // path. Either way the run stops with an error instead of reporting a time for a partial job.
    const auto* found = std::get_if<UpdateCheckResult::Available>(&result.outcome);
    if (!found || !found->installer_path) {
      state.SkipWithError("the download failed");
      break;
    }
    // Deleting the package is untimed, and it makes the next iteration start without the file this
    // one left.
    state.PauseTiming();
    std::filesystem::remove(*found->installer_path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_HashInMemory)->Unit(benchmark::kMillisecond);
// Wall time is used because much of a download is spent waiting, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_DownloadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kelvra::bench::run_with_summary(argc, argv, [](const kelvra::bench::SummaryReporter& r) {
    std::printf("\ndownload and hash of 64 MiB / hashing in memory: %.2f\n",
                r.ratio("BM_DownloadAndHash", "BM_HashInMemory"));
  });
}
