#pragma once
// An update server on the local HTTPS fake: "updates.test" serves the
// manifest and the release query, "downloads.test" the packages it redirects
// to. Both names resolve (for the address guard) to a public address and
// connect to the fake on 127.0.0.1, whose CA the checks trust.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/updater/update_check.h"
#include "fake_provider.h"
#include "support/test_support.h"

namespace kelvra::test {

inline constexpr const char* kManifestPath = "/downloads/latest.json";
inline constexpr const char* kReleasePath = "/repos/kelvra/kelvra-studio/releases/latest";

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdaterFixture() {
    job.manual = true;
    job.config.manifest_url = std::string("https://updates.test") + kManifestPath;
    job.config.release_url = std::string("https://updates.test") + kReleasePath;
    job.config.downloads_dir = cache.path() / "Kelvra" / "downloads";
    ClientTestSettings& t = job.config.test;
    t.extra_ca_file = server.ca_file();
    t.resolver = [](const std::string& name, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
      if (name == "updates.test" || name == "downloads.test")
        return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
      return std::unexpected(std::string("Name or service not known"));
    };
    const std::string port = std::to_string(server.port());
    t.connect_to = {"updates.test:443:127.0.0.1:" + port, "downloads.test:443:127.0.0.1:" + port};
  }

  void serve(const std::string& target, int status, const std::string& body) {
    server.route(target, reply_with(http_response(status, "application/octet-stream", body)));
  }
  void redirect(const std::string& from, const std::string& to) {
    server.route(from, reply_with("HTTP/1.1 302 Found\r\nLocation: " + to +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  }
  void manifest(const std::string& json) { serve(kManifestPath, 200, json); }

  // Everything the downloads folder holds (temporary files included).
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(job.config.downloads_dir, ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  int requests_for(const std::string& target) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.target == target;
    return n;
  }

  FakeProvider server;
  TempDir cache;
  UpdateCheckJob job;
};

}  // namespace kelvra::test
