#include "key_latency/script_question.h"

#include <thread>

#include "platform/os/single_instance.h"

namespace kelvra::key_latency {

using namespace std::chrono_literals;

std::string script_question(const Program& program, const std::filesystem::path& file, std::size_t actions,
                            const IdleShapes& idle, const std::string& name, Takes& out) {
  Running run(program, file);
  if (!run.wait_ready(120s, idle)) return run.failure();
  // The running program's hand-over folder: the bench shares its user folders.
  const auto dir = platform::os::instance_runtime_dir();
  if (!dir) return "no hand-over folder: " + dir.error().message;
  std::string script;
  for (std::size_t i = 0; i < actions; ++i) script += "move " + std::to_string(i % 500) + ",300\n";
  // The sender is held until the question is answered: it waits on its own thread.
  const auto sent = Clock::now();
  std::thread sender([&] { platform::os::send_handover_request(*dir, platform::os::HandoverKind::Script, script, false); });
  std::string failure;
  const auto until = sent + 120s;
  std::vector<unsigned long> asked;
  while ((asked = x_probe::other_windows(run.pid(), run.window())).empty()) {
    if (Clock::now() > until) {
      failure = "no question within 120 s";
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (failure.empty()) {
    out[name].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    x_probe::focus(asked.front());
    tap("Escape");
  }
  sender.join();
  return failure;
}

}  // namespace kelvra::key_latency
