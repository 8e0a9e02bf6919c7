/*
 * Lets terminal tests run a session without a process or real waiting. A start request goes into
 * FakeLauncher, which holds it until the test answers; the answer gives the session a FakeShell
 * and the receiving end of an output channel, while the launcher keeps the sending end. Printed
 * bytes wait in that channel until a tick takes them. FakeShell and the test share one
 * FakeShellState, so the recorded calls stay readable after the session has dropped its shell.
 * ChatRecord collects what the agent hooks are given, and TerminalTest ties these parts together.
 */
#pragma once
// A terminal session driven by a fake shell and a manual clock: the test
// decides when the start result arrives, what the shell prints and when it
// ends, and sees every write the session makes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_pump.h"
#include "app/terminal/terminal_session.h"
#include "base/clock.h"
#include "support/test_support.h"

namespace kelvra::test {

struct FakeShellState {
  PtyKind kind = PtyKind::PseudoTerminal;
  std::vector<std::string> writes;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> resizes;
  int interrupts = 0;
  int stops = 0;
  // Empty while the shell counts as running; the test sets it to let the shell end.
  std::optional<int> exit_code;
};

class FakeShell final : public ShellProcess {
 public:
  explicit FakeShell(std::shared_ptr<FakeShellState> s) : s_(std::move(s)) {}
  PtyKind kind() const override { return s_->kind; }
  // Each call adds its own entry, so a test can tell one write from two.
  Result<void> write_input(std::string_view bytes) override {
    s_->writes.emplace_back(bytes);
    return {};
  }
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override {
    s_->resizes.emplace_back(cols, rows);
    return {};
  }
  void interrupt() override { ++s_->interrupts; }
  // Answers at once whatever the timeout, so no test waits in real time.
  std::optional<int> wait_exit(std::chrono::milliseconds) override { return s_->exit_code; }
  int stop() override {
    ++s_->stops;
    return s_->exit_code.value_or(137);
  }

 private:
  std::shared_ptr<FakeShellState> s_;
};

class FakeLauncher final : public ShellLauncher {
 public:
  // Only stores the request and the reply, so the session stays in its starting state until
  // `start` or `fail` is called.
  void launch(StartRequest request, Sender<StartMessage> reply) override {
    requests.push_back(std::move(request));
    this->reply = std::move(reply);
  }
  // Answers the pending start with a running fake shell.
  std::shared_ptr<FakeShellState> start(PtyKind kind = PtyKind::PseudoTerminal) {
    auto state = std::make_shared<FakeShellState>();
    state->kind = kind;
    auto [sender, receiver] = make_output_channel();
    output = std::move(sender);
    reply.send(StartedShell{PtySession(std::make_unique<FakeShell>(state), {}), std::move(receiver)});
    // One answer per request: the sender is dropped after use, and another launch has to supply a
    // new one.
    reply = {};
    return state;
  }
  void fail(std::string text) {
    reply.send(std::unexpected(std::move(text)));
    reply = {};
  }

  std::vector<StartRequest> requests;
  Sender<StartMessage> reply;
  OutputSender output;  // what the fake shell prints
};

struct ChatRecord {
  std::vector<std::pair<std::string, std::string>> messages;  // conversation id, text
  std::vector<std::string> model_turns;
  std::vector<std::string> assistant_notes;
  std::optional<std::string> active;
  std::optional<std::string> refuse;  // continue_agent's error text

  AgentCommandHooks hooks() {
    AgentCommandHooks h;
    h.active_conversation = [this] { return active; };
    h.push_message_to = [this](const std::string& c, std::string text) {
      messages.emplace_back(c, std::move(text));
      return true;
    };
    h.continue_agent = [this](std::string message) -> Result<void> {
      // Recorded before the refusal is checked, so a refused turn also appears in `model_turns`.
      model_turns.push_back(std::move(message));
      if (refuse) return fail(*refuse);
      return {};
    };
    h.append_assistant_message = [this](std::string text) { assistant_notes.push_back(std::move(text)); };
    return h;
  }
};

class TerminalTest {
 public:
  TerminalTickResult tick() { return terminal_tick(term, clock, chat_hooks); }
  void advance(std::chrono::milliseconds ms) { clock.advance(ms); }
  // Starts a shell and lets its start window pass.
  std::shared_ptr<FakeShellState> running_shell(PtyKind kind = PtyKind::PseudoTerminal) {
    // The first tick takes the start result and the second, 900 ms later, ends the start window.
    // That second tick sends a lone CR for a fresh prompt, which is cleared so that tests begin
    // with no writes.
    ensure_terminal_shell(term, launcher, std::filesystem::path("/work/space"));
    auto shell = launcher.start(kind);
    tick();
    advance(std::chrono::milliseconds(900));
    tick();
    shell->writes.clear();
    return shell;
  }
  void print(std::string bytes) { launcher.output.send(std::move(bytes)); }

  ManualClock clock;
  FakeLauncher launcher;
  ChatRecord chat;
  AgentCommandHooks chat_hooks = chat.hooks();
  TerminalSession term = new_terminal_session();
};

// Our own children, from /proc (the shell is the only one these tests leave running).
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself contain spaces or a ')', so parsing
    // starts after the last one: "42 (a) b) S 7" gives state S and parent 7. An ended child that
    // was not waited for is still listed and counts too.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace kelvra::test
