// End to end with the installed language servers (clangd, pylsp): no
// network, files in a private folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>

#include "base/text.h"
#include "lsp/client.h"
#include "lsp/tasks.h"
#include "lsp_test_util.h"

namespace kelvra::lsp {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::process_gone;

// A file URI of an absolute path (the characters the tests use need no
// escaping beyond the space).
std::string file_uri(const std::filesystem::path& p) {
  std::string out = "file://";
  for (char c : p.string()) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

bool installed(const char* program) { return platform::os::find_program(program).has_value(); }

class RealServers : public ::testing::Test {
 protected:
  RealServers() { std::tie(client, events) = LspClient::create(); }
  ~RealServers() override {
    client.reset();
    rt.shutdown();
  }

  // Waits for diagnostics of `uri` that satisfy `accept`.
  std::optional<event::Diagnostics> diagnostics_for(const std::string& uri,
                                                    const std::function<bool(const event::Diagnostics&)>& accept,
                                                    std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = events.recv_for(1s);
      if (!e) continue;
      if (auto* d = std::get_if<event::Diagnostics>(&*e); d && d->uri == uri && accept(*d)) return *d;
    }
    return std::nullopt;
  }

  kelvra::test::TempDir dir;
  Runtime rt;
  std::shared_ptr<LspClient> client;
  EventReceiver events;
};

TEST_F(RealServers, ClangdDiagnosticsFollowRapidEdits) {
  if (!installed("clangd")) GTEST_SKIP() << "clangd is not installed";
  const auto path = dir / "main file.c";
  std::string text = "int main(void) {\n  const char *s = \"\";\n  return 0;\n}\n";
  kelvra::test::write_file(path, text);
  const std::string uri = file_uri(path);
  ASSERT_NE(uri.find("%20"), std::string::npos);

  spawn_open_document(rt, [text] { return text; }, "c", uri, client).join();
  ASSERT_TRUE(client->has_server("c"));
  const auto clean = diagnostics_for(uri, [](const event::Diagnostics& d) { return d.diagnostics.empty(); });
  ASSERT_TRUE(clean) << "no diagnostics for the clean file";

  // 200 edits inside the string literal, one task each, without waiting.
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"a", "\u00e9", "\U0001F600", "\u4e2d", " "};
  const std::size_t literal_start = text.find('"') + 1;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 200; ++i) {
    const std::size_t literal_end = text.find('"', literal_start);
    if (i % 4 == 3 && literal_end > literal_start) {
      std::size_t at = literal_start + rng() % (literal_end - literal_start);
      at = utf8_char_start(text, at);
      text.erase(at, utf8_char_len(text, at));
    } else {
      std::size_t at = literal_start + (literal_end > literal_start ? rng() % (literal_end - literal_start + 1) : 0);
      at = utf8_char_start(text, at);
      text.insert(at, pieces[rng() % pieces.size()]);
    }
    tasks.push_back(spawn_change_document(rt, uri, [text] { return text; }, "c", client));
  }
  // The last edit puts an error right after the literal, on the same line.
  const std::size_t semicolon = text.find("\";", literal_start) + 2;
  text.insert(semicolon, " int k = undefined_name;");
  tasks.push_back(spawn_change_document(rt, uri, [text] { return text; }, "c", client));
  for (auto& t : tasks) t.join();

  // Where the server must report it, in UTF-16 units of our text.
  const std::size_t line_start = text.rfind('\n', semicolon) + 1;
  const std::size_t name_at = text.find("undefined_name", semicolon);
  const auto expected_character = static_cast<std::uint32_t>(utf8_to_utf16_index(text.substr(line_start), name_at - line_start));
  auto found = diagnostics_for(uri, [&](const event::Diagnostics& d) {
    for (const auto& diag : d.diagnostics)
      if (diag.message.find("undefined_name") != std::string::npos && diag.range.start.line == 1 &&
          diag.range.start.character == expected_character)
        return d.diagnostics.size() == 1;
    return false;
  });
  ASSERT_TRUE(found) << "the server's copy differs from ours: expected one error at 1:" << expected_character;

  // It runs with the options that keep its memory down (and accepted them:
  // it answered above).
  const pid_t pid = client->server("c")->handle.child->pid();
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> argv;
  for (std::string arg; std::getline(cmdline, arg, '\0');) argv.push_back(arg);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"--pch-storage=disk", "--malloc-trim"}));

  // Shutting down leaves no process of the server behind.
  spawn_shutdown(rt, client).join();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(::kill(-pid, 0), -1);  // nothing left in its process group either
}

TEST_F(RealServers, PylspCompletesAfterPri) {
  if (!installed("pylsp")) GTEST_SKIP() << "pylsp is not installed";
  const auto path = dir / "script.py";
  const std::string text = "import os\npri";
  kelvra::test::write_file(path, text);
  const std::string uri = file_uri(path);
  spawn_open_document(rt, [text] { return text; }, "python", uri, client).join();
  ASSERT_TRUE(client->has_server("python"));
  spawn_completion(rt, "python", uri, client, Position{1, 3}).join();
  std::optional<event::Completion> completion;
  ASSERT_TRUE(eventually([&] {
    auto e = events.try_recv();
    if (e)
      if (auto* c = std::get_if<event::Completion>(&*e)) completion = *c;
    return completion.has_value();
  }, 60s));
  EXPECT_EQ(completion->uri, uri);
  bool has_print = false;
  for (const auto& item : completion->items) has_print |= item.label.starts_with("print");
  EXPECT_TRUE(has_print) << completion->items.size() << " items";

  const pid_t pid = client->server("python")->handle.child->pid();
  spawn_shutdown(rt, client).join();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(RealServers, TypescriptServerStartsAndStopsWithItsChildren) {
  if (!installed("typescript-language-server")) GTEST_SKIP() << "typescript-language-server is not installed";
  // The server runs on TypeScript's tsserver, which TypeScript 7 no longer ships.
  if (!installed("tsserver")) GTEST_SKIP() << "no tsserver (TypeScript 5) is installed";
  const auto path = dir / "main.ts";
  const std::string text = "const n: number = 1;\n";
  kelvra::test::write_file(path, text);
  spawn_open_document(rt, [text] { return text; }, "typescript", file_uri(path), client).join();
  ASSERT_TRUE(client->has_server("typescript"));
  const pid_t pid = client->server("typescript")->handle.child->pid();
  spawn_shutdown(rt, client).join();
  EXPECT_TRUE(process_gone(pid));
  // tsserver, started by the server, ends with it (and is reaped by init).
  EXPECT_TRUE(eventually([&] { return ::kill(-pid, 0) == -1; }, 10s));
}

}  // namespace
}  // namespace kelvra::lsp
