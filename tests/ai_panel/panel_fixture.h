#pragma once
// A panel whose request workers are captured instead of started, so tests
// play the worker's part by writing into the slot themselves.
#include <gtest/gtest.h>

#include <vector>

#include "ai/chat_worker.h"
#include "ai_panel/ai_panel.h"
#include "base/clock.h"

namespace kelvra::test {

struct CapturedRequest_ {
  AiSettings settings;
  std::vector<RequestMessage> messages;
  ReplySlotHandle slot;
  CancelFlag cancel;
};

class PanelFixture : public ::testing::Test {
 protected:
  ManualClock clock{WallTime{std::chrono::seconds(1'700'000'000)}, SteadyTime{std::chrono::hours(1)}};
  std::vector<CapturedRequest_> requests;
  AiPanel panel;

  PanelFixture() {
    set_clock_for_tests(&clock);
    PanelServices s;
    // Stamps the slot as the real spawner does, but starts no thread.
    s.spawn_chat = [this](AiSettings settings, std::vector<RequestMessage> msgs, ReplySlotHandle slot,
                          CancelFlag cancel) {
      requests.push_back({settings, msgs, slot, cancel});
      return spawn_chat_worker(std::move(settings), std::move(msgs), std::move(slot), std::move(cancel), {},
                               [](std::string, std::function<void()>) { return true; });
    };
    panel = new_ai_panel(std::nullopt, std::move(s));
  }
  ~PanelFixture() override { set_clock_for_tests(nullptr); }

  static AiModelProfile profile(std::string provider = "custom") {
    AiModelProfile p;
    p.id = "p1";
    p.settings.provider = std::move(provider);
    p.settings.api_key = "sk-test-key-123456";
    p.settings.base_url = "https://provider.test/v1";
    p.settings.model = "m1";
    return p;
  }

  // Writes what a worker would, into the slot of the conversation's current request.
  template <class F>
  static void worker_writes(ReplySlot& slot, F&& f) {
    auto s = slot.lock();
    s->first_data = true;
    f(*s);
  }
};

}  // namespace kelvra::test
