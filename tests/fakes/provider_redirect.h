#pragma once
// Sends the program's requests for "provider.test" to a local fake through
// the test build's network hook, for as long as it lives: the program's own
// request workers reach the fake, with nothing of theirs replaced.
#include <string>

#include "ai/program_test_settings.h"
#include "settings/settings.h"
#include "fake_provider.h"
#include "support/test_support.h"

namespace kelvra::test {

class ProviderRedirect {
 public:
  explicit ProviderRedirect(const FakeProvider& server)
      : ca_(kTestCaFileVariable, server.ca_file().string()),
        to_(kTestConnectToVariable, "provider.test:443:127.0.0.1:" + std::to_string(server.port())) {}

 private:
  ScopedEnv ca_, to_;
};

// The one model a test window talks to: at "provider.test", which a
// ProviderRedirect sends to the fake.
inline AiModelProfile local_model_profile() {
  AiModelProfile p{.id = "p1", .display_name = "本地模型"};
  p.settings.provider = "custom";
  p.settings.api_key = "sk-test-0123456789abcdef";
  p.settings.base_url = "https://provider.test/v1";
  p.settings.model = "m1";
  return p;
}

// `settings` use that model only.
inline void use_local_model(AppSettings& settings) {
  settings.ai_models = {local_model_profile()};
  settings.active_model_id = "p1";
}

}  // namespace kelvra::test
