// A 100 MB streamed reply: parsed from memory and received over HTTPS from
// the local fake provider, each against the bare cost of moving the same
// bytes (a newline scan in memory, an unparsed body read over HTTPS). The
// counters show the process's resident memory while the reply streams:
// "rss_growth_MB" is how far it rose above its level at the first event.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "ai/stream.h"
#include "fake_provider.h"

namespace {

using namespace kelvra;

// Times four ways of taking in the same generated reply. One block of events, built once and
// cached, is repeated by GeneratedBody for the in-memory runs and by serve_reply for the HTTPS
// ones, so block_count fixes the length of both. The parsing benchmarks pass their event channel
// to consume, which drains it on the benchmark thread and samples memory; the two baselines only
// read the body through an 8 KB buffer.
constexpr std::size_t kReplyBytes = 100u * 1000 * 1000;

// A block of typical chunks: mostly answer text, some reasoning, Chinese and escapes.
std::string event_block() {
  // Event 0 is Chinese reasoning, event 1 escaped answer text, event 3 Chinese answer text and
  // event 7 escaped reasoning. The doubled backslashes leave JSON escapes in the body, so there
  // are quotes and newlines to decode.
  std::string block;
  for (int i = 0; i < 400; ++i) {
    std::string text = i % 3 == 0 ? "推理中的一段文字，" + std::to_string(i) : "token " + std::to_string(i) + " of the \\\"answer\\\"\\n";
    std::string delta = i % 7 == 0 ? R"("reasoning_content":")" + text + "\"" : R"("content":")" + text + "\"";
    block += R"(data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1700000000,"model":"m1","choices":[{"index":0,"delta":{)" +
             delta + R"(},"finish_reason":null}]})" + "\n\n";
  }
  return block;
}

const std::string& block() {
  static const std::string b = event_block();
  return b;
}

// Rounds down, so the reply holds whole blocks only and falls short of kReplyBytes by less than
// one block, before the 14 bytes of the end marker.
std::size_t block_count() { return kReplyBytes / block().size(); }

std::size_t reply_size() { return block_count() * block().size() + std::strlen("data: [DONE]\n\n"); }

// The reply generated on the fly, so the body itself takes no memory.
class GeneratedBody : public BodyReader {
 public:
  // A call never crosses the end of a block, so it can return fewer than n bytes before the reply
  // is over; callers go on until 0. After the last block comes the end marker, and off_ then stays
  // at the marker's size, which makes later reads return 0.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    static const std::string done = "data: [DONE]\n\n";
    const std::string& b = blocks_left_ ? block() : done;
    if (!blocks_left_ && off_ == done.size()) return 0;
    std::size_t k = std::min(n, b.size() - off_);
    std::memcpy(buf, b.data() + off_, k);
    off_ += k;
    if (off_ == b.size() && blocks_left_) {
      --blocks_left_;
      off_ = 0;
    }
    return k;
  }

 private:
  std::size_t blocks_left_ = block_count();
  std::size_t off_ = 0;
};

double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Drains the events, sampling resident memory; returns the text received.
std::size_t consume(Receiver<StreamEvent>& rx, double& rss_start, double& rss_peak) {
  std::size_t text = 0, n = 0;
  // -1 marks that no event has come yet. Each call starts the measurement over, so after several
  // iterations report shows the figures of the last one.
  rss_start = -1;
  while (auto e = rx.recv()) {
    if (rss_start < 0) rss_start = rss_peak = rss_mb();
    text += e->text.size();
    if (++n % 20000 == 0) rss_peak = std::max(rss_peak, rss_mb());
  }
  rss_peak = std::max(rss_peak, rss_mb());
  return text;
}

void report(benchmark::State& state, double start, double peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_size()));
  state.counters["rss_growth_MB"] = peak - start;
  state.counters["rss_peak_MB"] = peak;
}

void BM_ParseInMemory(benchmark::State& state) {
  double start = 0, peak = 0;
  for (auto _ : state) {
    auto [tx, rx] = make_channel<StreamEvent>();
    std::thread reader([tx = std::move(tx)]() mutable {
      GeneratedBody body;
      sse_reader(body, tx);
      // Gives up the sender as soon as the parse is over: consume keeps receiving until recv comes
      // back empty, and join is reached only after that.
      tx = Sender<StreamEvent>();
    });
    benchmark::DoNotOptimize(consume(rx, start, peak));
    reader.join();
  }
  report(state, start, peak);
}

void BM_BaselineScanInMemory(benchmark::State& state) {
  for (auto _ : state) {
    GeneratedBody body;
    char buf[8192];
    std::size_t lines = 0;
    // The inner loop searches what is left of the n bytes: for "ab\nc\n" it finds offsets 2 and 4,
    // then p equals buf + 5, the length is 0 and memchr returns null.
    while (auto n = body.read(buf, sizeof buf).value_or(0))
      for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_size()));
}

test::Handler serve_reply() {
  return [](const test::CapturedRequest&, test::Responder& out) {
    out.write(test::http_head(200, "text/event-stream", std::nullopt));
    std::string batch;
    for (int i = 0; i < 16; ++i) batch += block();
    // Whole batches go first, then the rest one by one: 50 blocks make three batches and two
    // single writes. left drops only after a write that returned true, and a false one ends its
    // loop.
    std::size_t left = block_count();
    while (left >= 16 && out.write(batch)) left -= 16;
    while (left > 0 && out.write(block())) --left;
    out.write("data: [DONE]\n\n");
  };
}

struct Remote {
  test::FakeProvider server;
  ClientTestSettings settings;
  AiSettings ai;
  Remote() {
    server.route("/v1/chat/completions", serve_reply());
    settings.extra_ca_file = server.ca_file();
    settings.resolver = [](const std::string&, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
      return std::vector<IpAddress>{*IpAddress::parse("93.184.216.34")};
    };
    settings.connect_to = {"provider.test:443:127.0.0.1:" + std::to_string(server.port())};
    ai.provider = "custom";
    ai.api_key = "sk-bench-0123456789";
    ai.base_url = "https://provider.test/v1";
    ai.model = "m1";
  }
};

void BM_StreamOverHttps(benchmark::State& state) {
  Remote remote;
  std::vector<RequestMessage> messages{{"user", "write a long answer", {}}};
  double start = 0, peak = 0;
  for (auto _ : state) {
    AiClient client = build_ai_client(remote.ai, remote.settings);
    auto rx = stream_chat_request(client, messages);
    if (!rx) {
      state.SkipWithError(display_ai_error(rx.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(consume(*rx, start, peak));
  }
  report(state, start, peak);
}

void BM_BaselineBodyOverHttps(benchmark::State& state) {
  Remote remote;
  for (auto _ : state) {
    HttpAgent agent(remote.settings);
    HttpRequest req;
    req.post = true;
    req.url = std::move(*parse_provider_url("https://provider.test/v1/chat/completions"));
    req.pinned = {*IpAddress::parse("93.184.216.34")};
    req.body = "{}";
    auto response = agent.send(std::move(req));
    if (!response) {
      state.SkipWithError(display_ai_error(response.error()).c_str());
      return;
    }
    char buf[8192];
    std::size_t total = 0;
    while (auto n = (*response)->read(buf, sizeof buf).value_or(0)) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_size()));
}

BENCHMARK(BM_BaselineScanInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time, since the CPU time of the benchmark thread leaves out the parsing on the reader
// thread. The scan above does all its work on its own thread and keeps the default.
BENCHMARK(BM_ParseInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BaselineBodyOverHttps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamOverHttps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
