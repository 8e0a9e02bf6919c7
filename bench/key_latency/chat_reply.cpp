#include "key_latency/chat_reply.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "fake_provider.h"
#include "local_model.h"

namespace kelvra::key_latency {

using namespace std::chrono_literals;

namespace {

// Where our 1280x800 window has its chat input and its editor's text.
constexpr int kChatInputX = 300, kChatInputY = 724;
constexpr x_probe::Rect kEditorText{1000, 58, 280, 726};

// Short lines, as a long answer of code or a list has them.
std::string reply_of(std::size_t bytes) {
  std::string reply;
  for (int i = 0; reply.size() < bytes; ++i) reply += "Line " + std::to_string(i) + " of a long answer.\n";
  reply.resize(bytes);
  return reply;
}

}  // namespace

std::string chat_reply_keys(const Program& program, const std::filesystem::path& file, std::size_t reply_bytes,
                            const IdleShapes& idle, const ChatReplyNames& names, Takes& out) {
  test::FakeProvider server;
  std::atomic<bool> streaming{false}, ended{false};
  const std::string reply = reply_of(reply_bytes);
  server.route("/v1/chat/completions", [&](const test::CapturedRequest&, test::Responder& w) {
    w.write(test::http_head(200, "text/event-stream", std::nullopt));
    streaming = true;
    // 4 KB pieces, as a fast provider sends them.
    for (std::size_t at = 0; at < reply.size() && !w.closed(); at += 4096) {
      w.write(test::sse_data(test::delta_json(reply.substr(at, 4096))));
      w.pause(5ms);
    }
    w.write("data: [DONE]\n\n");
    ended = true;
  });
  RunExtras extras;
  extras.env = {"KELVRA_TEST_CA_FILE=" + server.ca_file().string(),
                "KELVRA_TEST_CONNECT_TO=" + test::local_model_connect_to(server.port())};
  extras.settings = [](AppSettings& s) { test::use_local_model(s); };
  Running run(program, std::vector<std::filesystem::path>{file}, false, extras);
  if (!run.wait_ready(120s, idle)) return run.failure();
  if (!x_probe::click(kChatInputX, kChatInputY)) return "cannot click into the chat input";
  std::this_thread::sleep_for(100ms);
  if (!tap("g") || !tap("Return")) return "no key for the question";
  for (const auto until = Clock::now() + 20s; !streaming; std::this_thread::sleep_for(5ms))
    if (Clock::now() > until) return "the question never reached the fake provider";
  if (!x_probe::click(program.text_x, program.text_y)) return "cannot click into the text";
  if (!chord("Control_L", "End")) return "no End key";
  DamageLog log(idle);
  log.only_over(kEditorText);
  // First one key, and nothing more until the file on disk has it: the
  // time to its autosave while the reply streams.
  log.settle(40ms, 20s);
  std::error_code ec;
  const auto size_before = std::filesystem::file_size(file, ec);
  if (ec) return "cannot read the file's size";
  const auto first = x_probe::key("x", true);
  if (!first) return "no key for x";
  x_probe::key("x", false);
  const bool streamed_then = !ended;
  for (const auto until = *first + 30s;; std::this_thread::sleep_for(2ms)) {
    if (std::filesystem::file_size(file, ec) != size_before && !ec) break;
    if (Clock::now() > until) return "a key typed while the reply streamed was not saved within 30 s";
  }
  if (!streamed_then) return "the reply ended before the key for the autosave was typed";
  out[names.saved].push_back(std::chrono::duration<double, std::milli>(Clock::now() - *first).count());
  Samples times;
  while (true) {
    // What an earlier key drew has reached the screen before the next is timed.
    log.settle(40ms, 20s);
    if (ended) break;
    const auto pressed = x_probe::key("x", true);
    if (!pressed) return "no key for x";
    const auto shown = log.first_after(*pressed, 20s);
    x_probe::key("x", false);
    if (!shown) return "a key showed nothing in the editor within 20 s while the reply streamed";
    // Pressed while the reply streamed: it counts, however late it showed.
    times.push_back(std::chrono::duration<double, std::milli>(*shown - *pressed).count());
  }
  if (times.empty()) return "the reply ended before a key was typed";
  auto& t = out[names.shown];
  t.insert(t.end(), times.begin(), times.end());
  return {};
}

}  // namespace kelvra::key_latency
