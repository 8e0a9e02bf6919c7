#pragma once
// A client wired to the local fake provider: "provider.test" resolves (for
// the guard) to a public address, and the connection is redirected to the
// fake on 127.0.0.1, whose CA the client trusts besides the system roots.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/client.h"
#include "ai/reply_slot.h"
#include "ai/stream.h"
#include "fake_provider.h"

namespace kelvra::test {

inline constexpr const char* kKey = "sk-test-0123456789abcdef";
inline constexpr const char* kChatTarget = "/v1/chat/completions";

class ProviderFixture : public ::testing::Test {
 protected:
  FakeProvider server;

  ClientTestSettings test_settings(std::string host = "provider.test") const {
    ClientTestSettings t;
    t.extra_ca_file = server.ca_file();
    t.resolver = [host](const std::string& name, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
      if (name == host) return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
      return std::unexpected(std::string("Name or service not known"));
    };
    t.connect_to = {host + ":443:127.0.0.1:" + std::to_string(server.port())};
    return t;
  }

  static AiSettings settings(std::string provider = "custom",
                             std::optional<std::string> base = "https://provider.test/v1") {
    AiSettings s;
    s.provider = std::move(provider);
    s.api_key = kKey;
    s.base_url = std::move(base);
    s.model = "m1";
    return s;
  }

  AiClient client(const AiSettings& s = settings()) const { return build_ai_client(s, test_settings()); }

  static std::vector<StreamEvent> drain(Receiver<StreamEvent>& rx) {
    std::vector<StreamEvent> out;
    while (auto e = rx.recv_for(std::chrono::seconds(20))) out.push_back(std::move(*e));
    EXPECT_TRUE(rx.closed()) << "the stream did not end";
    return out;
  }
};

// Waits until the slot reports the reply done (or 20 s pass).
inline ReplyState wait_done(ReplySlot& slot) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    {
      auto s = slot.lock();
      if (s->done) return *s;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "reply never finished";
  return *slot.lock();
}

}  // namespace kelvra::test
