#pragma once
// Sends the program's requests for "provider.test" to a local fake through
// the test build's network hook, for as long as it lives: the program's own
// request workers reach the fake, with nothing of theirs replaced.
#include <string>

#include "ai/program_test_settings.h"
#include "settings/settings.h"
#include "fake_provider.h"
#include "local_model.h"
#include "support/test_support.h"

namespace kelvra::test {

class ProviderRedirect {
 public:
  explicit ProviderRedirect(const FakeProvider& server)
      : ca_(kTestCaFileVariable, server.ca_file().string()),
        to_(kTestConnectToVariable, local_model_connect_to(server.port())) {}

 private:
  ScopedEnv ca_, to_;
};

}  // namespace kelvra::test
