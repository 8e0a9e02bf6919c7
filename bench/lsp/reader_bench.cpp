// The message reader: one 64 MiB message, streams of small notifications, and
// a header trickling in byte by byte. Each is set against a baseline in the
// same run (parsing the same JSON alone, or reading the bytes without
// framing), so the ratios show what framing adds and that nothing rescans.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "lsp/transport.h"
#include "platform/os/process.h"

namespace kelvra::lsp {
namespace {

// Serves one buffer in reads of at most `block` bytes.
class BufferSource final : public ByteSource {
 public:
  // Keeps a reference, not a copy, so the string must outlive the source; the benchmarks build it
  // before their loops for that reason.
  BufferSource(const std::string& data, std::size_t block) : data_(data), block_(block) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    // The smallest of the three limits wins: with 10 bytes left, a block of 4 and room for 100,
    // reads give 4, 4, 2 and then 0. That 0 is the end of the stream.
    const std::size_t n = std::min({size, block_, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& data_;
  std::size_t block_;
  std::size_t pos_ = 0;
};

std::string frame(const std::string& body) {
  // Content-Length counts the body's bytes alone; the empty line ends the header.
  return "Content-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + body;
}

const std::string& big_body() {
  // Built once, on the first call, and shared from then on.
  static const std::string body = [] {
    const std::size_t size = 64ull * 1024 * 1024;
    std::string b = R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"text":")";
    // The 3 leaves room for the closing quote and two braces, so the body is exactly 67,108,864
    // bytes.
    b += std::string(size - b.size() - 3, 'x');
    b += "\"}}";
    return b;
  }();
  return body;
}

void BM_Big_Reader(benchmark::State& state) {
  const std::string data = frame(big_body());
  std::size_t capacity = 0;
  for (auto _ : state) {
    MessageReader reader(std::make_unique<BufferSource>(data, kReadBlock));
    auto m = reader.read_message();
    if (!m) state.SkipWithError(m.error().message.c_str());
    // The largest buffer over all iterations, reported below relative to the body: a peak of 96
    // MiB would show as 1.5.
    capacity = std::max(capacity, reader.peak_capacity());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["buffer_per_body"] = static_cast<double>(capacity) / static_cast<double>(big_body().size());
}
// A fixed count keeps the library from picking its own number of repeats for so large a message.
BENCHMARK(BM_Big_Reader)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Big_ParseOnlyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Json::parse(big_body());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_body().size()));
}
BENCHMARK(BM_Big_ParseOnlyBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// Messages follow each other with no separator, so only Content-Length tells where one ends, and
// it changes as the number gains digits.
std::string small_stream(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"indexing file )" +
                 std::to_string(i) + R"( of many, nothing to worry about"}})");
  return out;
}

void BM_Small_Reader(benchmark::State& state) {
  const int count = 5000;
  const std::string data = small_stream(count);
  for (auto _ : state) {
    // One reader serves the whole stream, since a read may bring in bytes of later messages that a
    // new reader would lose.
    MessageReader reader(std::make_unique<BufferSource>(data, kReadBlock));
    for (int i = 0; i < count; ++i) {
      auto m = reader.read_message();
      if (!m) state.SkipWithError(m.error().message.c_str());
      benchmark::DoNotOptimize(m);
    }
  }
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Small_Reader)->Unit(benchmark::kMillisecond);

// Parses the same bodies as small_stream, without frames and built ahead of the timed loop. Change
// the text in both places or the ratio loses its meaning.
void BM_Small_ParseOnlyBaseline(benchmark::State& state) {
  const int count = 5000;
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i)
    bodies.push_back(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"indexing file )" +
                     std::to_string(i) + R"( of many, nothing to worry about"}})");
  for (auto _ : state)
    for (const auto& b : bodies) {
      auto v = Json::parse(b);
      benchmark::DoNotOptimize(v);
    }
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Small_ParseOnlyBaseline)->Unit(benchmark::kMillisecond);

// Through a real pipe, written by another thread, as from a server.
void BM_Small_ReaderOverPipe(benchmark::State& state) {
  const int count = 5000;
  const std::string data = small_stream(count);
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    // Written from a second thread because the stream is far larger than a Linux pipe's default 64
    // KiB: a write ahead of the reading would block for good. Closing the write end marks the end
    // of the stream.
    std::thread writer([&] {
      (void)platform::os::write_all(fds[1], data);
      ::close(fds[1]);
    });
    MessageReader reader(std::make_unique<FdByteSource>(fds[0], std::stop_token{}));
    for (int i = 0; i < count; ++i) {
      auto m = reader.read_message();
      if (!m) state.SkipWithError(m.error().message.c_str());
    }
    // The thread uses fds by reference, so it has to finish before this iteration's array goes
    // away.
    writer.join();
  }
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Small_ReaderOverPipe)->Unit(benchmark::kMillisecond);

// A header of almost 8 KiB arriving one byte per read: the search resumes
// where it stopped, so this stays linear in the header's length.
void BM_Trickle_Header(benchmark::State& state) {
  const std::string body = R"({"jsonrpc":"2.0","method":"m"})";
  // The padding line comes first and has no empty line after it, so it belongs to the same header
  // as Content-Length. At 7936 the header is 7945 + 79 = 8024 bytes, just under 8192.
  const std::string data = "X-Pad: " + std::string(static_cast<std::size_t>(state.range(0)), 'p') + "\r\n" + frame(body);
  for (auto _ : state) {
    MessageReader reader(std::make_unique<BufferSource>(data, 1));
    auto m = reader.read_message();
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
}
// Runs 1024, 2048, 4096 and 7936 and fits the times to a straight line. From first to last the
// padding grows 7.75 times; rescanning from the start at each byte would cost about 60 times as
// much.
BENCHMARK(BM_Trickle_Header)->RangeMultiplier(2)->Range(1024, 7936)->Complexity(benchmark::oN);

}  // namespace
}  // namespace kelvra::lsp

BENCHMARK_MAIN();
