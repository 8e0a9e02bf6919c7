#pragma once
// A local fake update server that the program's own update checks reach
// through the test build's network hook and its update address, for as long
// as it lives.
#include <string>

#include "ai/program_test_settings.h"
#include "fake_provider.h"
#include "support/test_support.h"

namespace kelvra::test {

// What the manifest says when the running version is the newest.
inline constexpr const char* kUpToDateManifest =
    R"({"version":"v2026.11.24-1","downloadUrl":"https://downloads.test/files/pkg","sha256":"00"})";

struct LocalUpdateServer {
  FakeProvider server;
  ScopedEnv ca{kTestCaFileVariable, server.ca_file().string()};
  ScopedEnv to{kTestConnectToVariable, "updates.test:443:127.0.0.1:" + std::to_string(server.port())};
  ScopedEnv base{"KELVRA_TEST_UPDATE_SERVER", "https://updates.test"};
};

}  // namespace kelvra::test
