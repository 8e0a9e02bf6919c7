#pragma once
// The one model a program under test talks to: at "provider.test", which the
// test builds' network hook (KELVRA_TEST_CONNECT_TO) sends to a local fake.
#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace kelvra::test {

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

// The hook's value that sends "provider.test" to a fake on this port.
inline std::string local_model_connect_to(std::uint16_t port) {
  return "provider.test:443:127.0.0.1:" + std::to_string(port);
}

}  // namespace kelvra::test
