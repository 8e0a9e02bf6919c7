// Per-tick cost of a streaming reply for a conversation of 40 messages
// against one of 2: the ratio should stay near 1, as a tick touches only the
// reply. Building a request copies the recent window (at most 40 messages),
// so its ratio shows that bound, not a growth with the whole conversation.
#include <benchmark/benchmark.h>

#include "ai_panel/reply_poll.h"
#include "ai_panel/request_history.h"

namespace {

using namespace kelvra;

AiPanel streaming_panel(int messages) {
  AiPanel panel;
  for (int i = 0; i < messages - 1; ++i)
    panel.messages->push_back(make_message(i % 2 ? MessageRole::Assistant : MessageRole::User,
                                           std::string(400, static_cast<char>('a' + i % 26))));
  panel.messages->push_back(make_message(MessageRole::Assistant, ""));
  panel.busy = true;
  panel.tabs.push_back(ConversationTab{});
  return panel;
}

// One tick: a 64-byte chunk arrives and is polled into the reply.
void BM_TickWhileStreaming(benchmark::State& state) {
  AiPanel panel = streaming_panel(static_cast<int>(state.range(0)));
  const std::string chunk(64, 'x');
  for (auto _ : state) {
    {
      auto s = panel.reply->lock();
      s->content += chunk;
    }
    benchmark::DoNotOptimize(poll_all_replies(panel));
    sync_active_conversation(panel);
    if (panel.messages->back().content.size() > (1u << 20)) panel.messages->back().content.clear();
  }
}
BENCHMARK(BM_TickWhileStreaming)->Arg(2)->Arg(40);

void BM_BuildRequestMessages(benchmark::State& state) {
  AiPanel panel = streaming_panel(static_cast<int>(state.range(0)));
  panel.messages->back().content = "latest";
  for (auto _ : state) benchmark::DoNotOptimize(build_request_messages(panel, 24000));
}
BENCHMARK(BM_BuildRequestMessages)->Arg(2)->Arg(40);

}  // namespace

BENCHMARK_MAIN();
