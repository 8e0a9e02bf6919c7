// The client against the fake server program: probe, launch, handshake,
// documents, changes, completion, removal and shutdown. The fake is installed
// under the name "rust-analyzer" in a folder put in front of PATH, so these
// are also the paths a Rust workspace takes.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lsp/client.h"
#include "lsp/sync.h"
#include "lsp/tasks.h"
#include "lsp_test_util.h"

namespace kelvra::lsp {
namespace {

using namespace std::chrono_literals;
using kelvra::test::ScopedEnv;
using test::eventually;
using test::FakeServerProgram;
using test::process_gone;

template <class T>
std::optional<T> next_of(EventReceiver& rx, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto e = rx.recv_for(left);
    if (!e) return std::nullopt;
    if (auto* t = std::get_if<T>(&*e)) return *t;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : path_("PATH", fake.dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")),
        log_("FAKE_LSP_LOG", fake.log.string()),
        modes_("FAKE_LSP_MODES", std::nullopt) {
    std::tie(client, events) = LspClient::create();
    client->timeouts.change_linger = 50ms;  // tests join change tasks
  }
  ~ClientTest() override {
    client.reset();
    rt.shutdown();
  }

  // Opens a document through the task the editor spawns, and waits until the
  // server has it.
  void open(const std::string& uri, const std::string& text) {
    spawn_open_document(rt, [text] { return text; }, "rust", uri, client).join();
  }

  // The server's copy of a document after the last change it received.
  std::optional<Json> last_doc(const std::string& uri) {
    std::optional<Json> out;
    for (auto& e : fake.entries())
      if (e.contains("doc") && e["doc"] == uri) out = e;
    return out;
  }

  // Our writes are done when a task ends; the server logs them a moment later.
  std::optional<Json> doc_at_version(const std::string& uri, int version) {
    std::optional<Json> out;
    eventually([&] {
      out = last_doc(uri);
      return out && (*out)["version"] == version;
    });
    return out;
  }

  bool received_count(const std::string& method, std::size_t n) {
    return eventually([&] { return fake.received(method).size() == n; });
  }

  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (auto& e : fake.entries())
      if (e.contains("error")) out.push_back(e["error"].get<std::string>());
    return out;
  }

  FakeServerProgram fake{"rust-analyzer"};
  ScopedEnv path_, log_, modes_;
  std::optional<ScopedEnv> probe_;
  Runtime rt;
  std::shared_ptr<LspClient> client;
  EventReceiver events;
};

TEST_F(ClientTest, OpenEditCompleteAndShutDown) {
  const std::string uri = "file:///tmp/proj/src/main.rs";
  open(uri, "fn main() {}\n");
  auto ready = next_of<event::ServerReady>(events);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->language_id, "rust");
  auto diags = next_of<event::Diagnostics>(events);
  ASSERT_TRUE(diags);
  EXPECT_EQ(diags->uri, uri);
  EXPECT_EQ(diags->diagnostics.at(0).message, "fake diagnostic");

  // The handshake, as the server saw it.
  auto init = fake.received("initialize");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]["id"], 1);
  EXPECT_EQ(init[0]["params"]["rootUri"], "file:///");
  EXPECT_EQ(init[0]["params"]["processId"], ::getpid());
  EXPECT_EQ(fake.received("initialized").at(0)["params"], Json::object());
  auto opened = fake.received("textDocument/didOpen");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["params"]["textDocument"],
            Json({{"languageId", "rust"}, {"text", "fn main() {}\n"}, {"uri", uri}, {"version", 1}}));

  // Edits, including characters outside the Basic Multilingual Plane.
  std::string text = "fn main() {}\n";
  for (const std::string& piece : {"    let s = \"\U0001F600\u00e9\";\n", "    s.len();\n", "// \u4e2d\u6587\n"}) {
    text.insert(text.size() - 2, piece);
    spawn_change_document(rt, uri, [text] { return text; }, "rust", client).join();
  }
  text.erase(13, 4);
  spawn_change_document(rt, uri, [text] { return text; }, "rust", client).join();
  auto doc = doc_at_version(uri, 5);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], text);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(fake.received("textDocument/didChange").at(0)["params"]["contentChanges"][0].contains("range"));

  spawn_completion(rt, "rust", uri, client, Position{1, 9}).join();
  auto completion = next_of<event::Completion>(events);
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->uri, uri);
  ASSERT_EQ(completion->items.size(), 1u);
  EXPECT_EQ(completion->items[0].label, "item-1-9");
  EXPECT_EQ(fake.received("textDocument/completion").at(0)["params"],
            Json::parse(R"({"position":{"character":9,"line":1},"textDocument":{"uri":")" + uri + R"("}})"));

  const int pid = fake.pids().at(0);
  spawn_shutdown(rt, client).join();
  EXPECT_FALSE(client->has_server("rust"));
  EXPECT_TRUE(process_gone(pid));
  auto shutdown = fake.received("shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  EXPECT_FALSE(shutdown[0].contains("params"));
  EXPECT_EQ(fake.received("exit").size(), 1u);
  // The client stays usable: the next open starts a new server.
  open(uri, text);
  EXPECT_TRUE(client->has_server("rust"));
  EXPECT_EQ(fake.pids().size(), 2u);
}

// A document's text is held once however many records name it (a large
// file's is megabytes): after the open and after each change, the client's
// record and its server's record are the same text, not two copies.
TEST_F(ClientTest, TheClientAndItsServerShareOneCopyOfADocumentsText) {
  const std::string uri = "file:///tmp/proj/src/lib.rs";
  open(uri, "fn a() {}\n");
  const SharedServer server = client->server("rust");
  ASSERT_TRUE(server);
  const auto server_text = [&] {
    auto turn = server->lock.lock();
    return server->handle.documents.at(uri).text;
  };
  EXPECT_EQ(client->document(uri)->text, server_text());
  spawn_change_document(rt, uri, [] { return std::string("fn a() {}\nfn b() {}\n"); }, "rust", client).join();
  ASSERT_EQ(*client->document(uri)->text, "fn a() {}\nfn b() {}\n");
  EXPECT_EQ(client->document(uri)->text, server_text());
}

TEST_F(ClientTest, RapidEditsKeepTheServersCopyEqualToOurs) {
  const std::string uri = "file:///tmp/proj/lib.rs";
  open(uri, "");
  std::string text;
  const std::vector<std::string> pieces = {"a", "\u00e9", "\U0001F600", "\n", "\u4e2d", "b\r\n"};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 6 && !text.empty()) {
      // Delete one whole character somewhere in the middle.
      std::size_t at = text.size() / 2;
      while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      std::size_t len = 1;
      while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) ++len;
      text.erase(at, len);
    } else {
      text.insert(i % 3 == 0 ? 0 : text.size(), pieces[static_cast<std::size_t>(i) % pieces.size()]);
    }
    tasks.push_back(spawn_change_document(rt, uri, [text] { return text; }, "rust", client));
  }
  for (auto& t : tasks) t.join();
  // Changes superseded before their turn send nothing: the versions may skip,
  // but the last text arrives.
  EXPECT_TRUE(eventually([&] {
    auto doc = last_doc(uri);
    return doc && (*doc)["text"] == text;
  }));
  EXPECT_TRUE(errors().empty()) << errors().front();
  // Versions reached the server in increasing order.
  int last = 0;
  for (auto& change : fake.received("textDocument/didChange")) {
    int v = change["params"]["textDocument"]["version"];
    EXPECT_GT(v, last);
    last = v;
  }
  EXPECT_EQ(*client->document(uri)->text, text);
}

// A burst of typing while a document's change is still being sent: the
// later edits wait as one newest text, not as a thread each; another
// document's changes are not held up; every edit reaches the server in order.
TEST_F(ClientTest, ABurstOfChangesRunsOneTaskPerDocumentAndDeliversEveryEdit) {
  const std::string a = "file:///tmp/proj/a.rs", b = "file:///tmp/proj/b.rs";
  open(a, "");
  open(b, "");
  const std::size_t base_workers = rt.worker_count();

  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool gate_open = false;
  std::atomic<int> texts_made{0};
  // The first change of `a` is held while its text is made.
  auto first = spawn_change_document(rt, a, [&] {
    std::unique_lock l(gate_mutex);
    gate_cv.wait(l, [&] { return gate_open; });
    return std::string("x");
  }, "rust", client);
  ASSERT_TRUE(eventually([&] { return !client->change_queued(a); }));  // taken by the task, now held

  std::string text_a = "x", text_b;
  std::size_t most_workers = 0;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 1000; ++i) {
    const char* piece = i % 5 == 4 ? "\n" : i % 5 == 3 ? "\U0001F600" : "\u00e9";
    text_a.insert(i % 2 == 0 ? 0 : text_a.size(), piece);
    tasks.push_back(spawn_change_document(rt, a, [&texts_made, t = text_a] {
      ++texts_made;
      return t;
    }, "rust", client));
    most_workers = std::max(most_workers, rt.worker_count());
  }
  // `b` is not held up by `a`.
  for (int i = 0; i < 20; ++i) {
    text_b += static_cast<char>('a' + i);
    spawn_change_document(rt, b, [t = text_b] { return t; }, "rust", client).join();
  }
  auto doc_b = doc_at_version(b, 21);
  ASSERT_TRUE(doc_b);
  EXPECT_EQ((*doc_b)["text"], text_b);
  EXPECT_LE(most_workers, base_workers + 2);
  EXPECT_EQ(texts_made, 0);  // all waiting as one text, none made yet

  {
    std::lock_guard l(gate_mutex);
    gate_open = true;
  }
  gate_cv.notify_all();
  first.join();
  for (auto& t : tasks) t.join();  // every handle is the one task that sent the last text
  EXPECT_EQ(texts_made, 1);
  auto doc = doc_at_version(a, 3);  // "x", then the newest text: two changes after the open
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], text_a);
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_FALSE(client->change_queued(a));
}

// Within the linger a change is sent by the task already there, in order;
// once that task is cancelled, the next change starts another.
TEST_F(ClientTest, ChangesWithinTheLingerGoToTheTaskAlreadyThere) {
  client->timeouts.change_linger = 600s;
  const std::string uri = "file:///tmp/proj/l.rs";
  open(uri, "a");
  const auto first = spawn_change_document(rt, uri, [] { return std::string("ab"); }, "rust", client);
  ASSERT_TRUE(doc_at_version(uri, 2));
  std::string text = "ab";
  TaskHandle later;
  for (int version = 3; version <= 5; ++version) {
    text += static_cast<char>('a' + version);
    later = spawn_change_document(rt, uri, [text] { return text; }, "rust", client);
    auto doc = doc_at_version(uri, version);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["text"], text);
  }
  EXPECT_FALSE(first.is_finished());
  first.abort();
  EXPECT_TRUE(eventually([&] { return later.is_finished(); }, 5s));  // one and the same task

  spawn_change_document(rt, uri, [] { return std::string("z"); }, "rust", client);
  auto doc = doc_at_version(uri, 6);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], "z");
}

// A change task that never ran (its runtime shut down) does not leave the
// document without one: the next change starts a task and carries the text.
TEST_F(ClientTest, AChangeDroppedUnrunDoesNotBlockLaterChanges) {
  const std::string uri = "file:///tmp/proj/d.rs";
  open(uri, "a");
  Runtime gone("gone-worker");
  gone.shutdown();
  spawn_change_document(gone, uri, [] { return std::string("ab"); }, "rust", client).join();
  spawn_change_document(rt, uri, [] { return std::string("abc"); }, "rust", client).join();
  auto doc = doc_at_version(uri, 2);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["text"], "abc");
}

TEST_F(ClientTest, ConcurrentOpensStartOneServerAndReopenClosesFirst) {
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(spawn_open_document(rt, [i] { return "// " + std::to_string(i); }, "rust", "file:///tmp/" + std::to_string(i) + ".rs", client));
  for (auto& t : tasks) t.join();
  EXPECT_EQ(fake.pids().size(), 1u);
  EXPECT_TRUE(received_count("textDocument/didOpen", 4));

  open("file:///tmp/0.rs", "// again");
  ASSERT_TRUE(received_count("textDocument/didOpen", 5));
  auto closes = fake.received("textDocument/didClose");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["params"], Json::parse(R"({"textDocument":{"uri":"file:///tmp/0.rs"}})"));
  EXPECT_TRUE(eventually([&] {
    auto doc = last_doc("file:///tmp/0.rs");
    return doc && (*doc)["version"] == 1 && (*doc)["text"] == "// again";
  }));
  EXPECT_EQ(client->document("file:///tmp/0.rs")->version, 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(ClientTest, ChangesThatSendNothing) {
  // Never opened: nothing is sent, nothing recorded.
  ASSERT_TRUE(sync_did_change(client, "file:///tmp/unknown.rs", "x"));
  EXPECT_FALSE(client->document("file:///tmp/unknown.rs"));

  open("file:///tmp/a.rs", "abc");
  ASSERT_TRUE(sync_did_change(client, "file:///tmp/a.rs", "abc"));  // equal text: version still rises
  ASSERT_TRUE(sync_did_change(client, "file:///tmp/a.rs", "abcd"));
  EXPECT_TRUE(doc_at_version("file:///tmp/a.rs", 3));

  // A document recorded while no server ran was never announced: once a
  // server is up, its changes are still not sent.
  ASSERT_TRUE(client->open_document("file:///tmp/b.rs", "python", "x"));
  auto python_config = *server_config_for_language("rust");
  ASSERT_TRUE(start_server(rt, client, "python", python_config));
  ASSERT_TRUE(sync_did_change(client, "file:///tmp/b.rs", "xy"));
  EXPECT_FALSE(last_doc("file:///tmp/b.rs"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(ClientTest, ProbeOutcomes) {
  LspServerConfig config;  // no command: the default program
  EXPECT_TRUE(probe_server(config));
  config.command = std::string("\xff\xfe");  // not UTF-8: the default program too
  EXPECT_TRUE(probe_server(config));

  probe_.emplace("FAKE_LSP_PROBE", "fail");
  auto failed = probe_server(config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "LSP server probe failed (rust-analyzer): fake probe failure");

  probe_.emplace("FAKE_LSP_PROBE", "hang");
  auto hung = probe_server(config, {}, 1500ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message, "LSP server probe timed out");
  std::optional<int> probe_pid;
  for (auto& e : fake.entries())
    if (e.contains("probe_pid")) probe_pid = e["probe_pid"].get<int>();
  ASSERT_TRUE(probe_pid);
  EXPECT_TRUE(process_gone(*probe_pid));  // killed and reaped, not abandoned

  config.command = "no-such-language-server";
  auto missing = probe_server(config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  config.command = "relative/rust-analyzer";
  EXPECT_FALSE(probe_server(config));

  // A document whose server cannot be probed records nothing and starts nothing.
  probe_.emplace("FAKE_LSP_PROBE", "fail");
  open("file:///tmp/x.rs", "x");
  EXPECT_FALSE(client->has_server("rust"));
  EXPECT_FALSE(client->document("file:///tmp/x.rs"));
}

TEST_F(ClientTest, FailedHandshakesLeaveNothingBehind) {
  struct Case {
    std::string mode;
    std::string error;
  };
  client->timeouts.initialize = 1s;
  const std::vector<Case> cases = {
      {"init-error", "LSP error -32602: bad params"},
      {"init-bad", "JSON deserialize error: missing field `capabilities`"},
      {"exit-on-start", "LSP server closed stdout"},
      {"no-init-reply", "LSP request timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::size_t before = fake.pids().size();
    auto r = start_server(rt, client, "rust", fake.config({c.mode}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(client->has_server("rust"));
    ASSERT_EQ(fake.pids().size(), before + 1);
    EXPECT_TRUE(eventually([&] { return process_gone(fake.pids().back()); }));
  }
  EXPECT_FALSE(next_of<event::ServerReady>(events, 100ms));
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config({"init-null"})));
  EXPECT_TRUE(client->has_server("rust"));
  EXPECT_TRUE(received_count("initialized", 1));
}

TEST_F(ClientTest, ServerRequestsAreAnsweredAndStderrIsDrained) {
  auto config = fake.config({"ask-client", "noisy-stderr"});
  config.env["FAKE_LSP_ENV_CHECK"] = "from-config";
  ASSERT_TRUE(start_server(rt, client, "rust", config));
  EXPECT_EQ(fake.entries().at(0)["env"], "from-config");
  EXPECT_EQ(fake.entries().at(0)["args"], Json::array({"--mode=ask-client", "--mode=noisy-stderr"}));
  ASSERT_TRUE(eventually([&] {
    int replies = 0;
    for (auto& e : fake.entries()) replies += e.contains("reply");
    return replies == 2;
  }));
  for (auto& e : fake.entries()) {
    if (!e.contains("reply")) continue;
    if (e["reply"]["id"] == 1000) EXPECT_EQ(e["reply"]["error"]["code"], -32601);
    else EXPECT_EQ(e["reply"], Json::parse(R"({"id":1001,"jsonrpc":"2.0","result":null})"));
  }
}

TEST_F(ClientTest, ReplacedAndExitedServers) {
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config()));
  const std::uint64_t old_id = client->server("rust")->handle.server_id;
  const int old_pid = fake.pids().at(0);
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config()));
  const std::uint64_t new_id = client->server("rust")->handle.server_id;
  EXPECT_TRUE(eventually([&] { return process_gone(old_pid); }));  // the replaced server ends

  client->store_diagnostics("file:///tmp/a.rs", {Diagnostic{}});
  client->remove_server("rust", old_id);  // a late exit of the old server
  EXPECT_TRUE(client->has_server("rust"));
  EXPECT_EQ(client->diagnostics_snapshot().size(), 1u);

  // The new server dies: its exit names it, and removing it works.
  ::kill(fake.pids().at(1), SIGKILL);
  auto exited = next_of<event::ServerExited>(events);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->language_id, "rust");
  EXPECT_EQ(exited->server_id, new_id);
  spawn_remove_server(rt, exited->language_id, exited->server_id, client).join();
  EXPECT_FALSE(client->has_server("rust"));
  EXPECT_TRUE(client->diagnostics_snapshot().empty());
  EXPECT_TRUE(process_gone(fake.pids().at(1)));
}

TEST_F(ClientTest, CompletionAnswers) {
  const std::string uri = "file:///tmp/c.rs";
  struct Case {
    std::string mode;
    int items;  // -1: no event
    std::string stderr_line;
  };
  client->timeouts.completion = 1s;
  const std::vector<Case> cases = {
      {"completion-null", -1, ""},
      {"completion-empty", 0, ""},
      {"completion-incomplete", 2, ""},
      {"completion-bad", -1,
       "LSP request_completion(rust) failed: JSON deserialize error: data did not match any variant of untagged enum "
       "CompletionResponse\n"},
      {"completion-never", -1, "LSP request_completion(rust) failed: LSP request timed out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(start_server(rt, client, "rust", fake.config({c.mode})));
    ASSERT_TRUE(client->open_document(uri, "rust", "fn f() {}"));
    while (events.try_recv()) {
    }
    ::testing::internal::CaptureStderr();
    spawn_completion(rt, "rust", uri, client, Position{0, 3}).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line);
    auto got = next_of<event::Completion>(events, 300ms);
    if (c.items < 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(static_cast<int>(got->items.size()), c.items);
    }
  }
  // No server for the language, or a document never opened: nothing at all.
  ::testing::internal::CaptureStderr();
  spawn_completion(rt, "python", uri, client, Position{}).join();
  spawn_completion(rt, "rust", "file:///tmp/other.rs", client, Position{}).join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ClientTest, ChangesWaitForARequestInFlight) {
  // The request stays in flight until the test ends it, however slow the machine.
  client->timeouts.completion = 120s;
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config({"completion-never"})));
  const std::string uri = "file:///tmp/w.rs";
  ASSERT_TRUE(client->open_document(uri, "rust", "a"));
  ::testing::internal::CaptureStderr();
  auto completion = spawn_completion(rt, "rust", uri, client, Position{0, 1});
  ASSERT_TRUE(eventually([&] { return fake.received("textDocument/completion").size() == 1; }));
  auto change = spawn_change_document(rt, uri, [] { return std::string("ab"); }, "rust", client);
  // The change has taken its version and its place in the server's line.
  ASSERT_TRUE(eventually([&] {
    const auto d = client->document(uri);
    return d && d->version == 2;
  }));
  EXPECT_TRUE(fake.received("textDocument/didChange").empty());  // held back by the request
  completion.abort();
  completion.join();
  change.join();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(received_count("textDocument/didChange", 1));
}

TEST_F(ClientTest, GracefulStopOutcomes) {
  client->timeouts.stop = StopTimeouts{500ms, 500ms};
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config({"ignore-shutdown"})));
  ASSERT_TRUE(start_server(rt, client, "python", fake.config({"linger"})));
  ASSERT_TRUE(start_server(rt, client, "c", fake.config()));
  client->store_diagnostics("file:///x", {Diagnostic{}});
  const auto pids = fake.pids();
  client->shutdown_all_servers();
  EXPECT_TRUE(client->server_languages().empty());
  EXPECT_TRUE(client->diagnostics_snapshot().empty());
  for (int pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  // The server that never answered "shutdown" was never told to exit.
  EXPECT_EQ(fake.received("shutdown").size(), 3u);
  EXPECT_EQ(fake.received("exit").size(), 2u);
}

TEST_F(ClientTest, ReleasingTheClientEndsItsServersAndClosesTheChannel) {
  ASSERT_TRUE(start_server(rt, client, "rust", fake.config()));
  const int pid = fake.pids().at(0);
  client.reset();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(eventually([&] { return events.closed() || (events.try_recv(), events.closed()); }));
}

TEST(ServerTable, ProgramsByLanguage) {
  EXPECT_EQ(server_config_for_language("cpp")->command, "clangd");
  EXPECT_EQ(server_config_for_language("c")->command, "clangd");
  for (const char* c : {"c", "cpp"})
    EXPECT_EQ(server_config_for_language(c)->args, (std::vector<std::string>{"--pch-storage=disk", "--malloc-trim"}));
  EXPECT_EQ(server_config_for_language("python")->command, "pylsp");
  EXPECT_EQ(server_config_for_language("typescript")->args, std::vector<std::string>{"--stdio"});
  EXPECT_EQ(server_config_for_language("javascript")->command, "typescript-language-server");
  for (const char* none : {"C", "Rust", "go", ""}) EXPECT_FALSE(server_config_for_language(none)) << none;
  EXPECT_EQ(lsp_language_id(0), "c");
  EXPECT_EQ(lsp_language_id(4), "typescript");
  EXPECT_FALSE(lsp_language_id(7));  // JSON has no server
}

}  // namespace
}  // namespace kelvra::lsp
