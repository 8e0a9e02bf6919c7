/*
 * Runs the editor's language server work in the background: the spawn_ functions hand the Runtime
 * bodies that own their arguments, and those bodies pass the task's stop token on to the client.
 * Opening a document first brings a server up through ensure_server_task, and only then makes the
 * text. Changes take another path: they wait in the client's queue, and a per-document Job takes
 * them out and sends them through sync_did_change until the queue has stayed idle long enough.
 * Failures end here as log lines or standard error output, while completion answers leave through
 * the client's event sender.
 */
#include "lsp/tasks.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "lsp/sync.h"

namespace kelvra::lsp {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::editor::lsp";

// Background failures go to standard error, one line each; a task cancelled
// by its runtime shutting down has nothing to report.
void print_failure(const std::string& what, const Error& error) {
  if (error_kind(error) == ErrorKind::Cancelled) return;
  std::fprintf(stderr, "%s failed: %s\n", what.c_str(), error.message.c_str());
  std::fflush(stderr);
}

}  // namespace

// Looks for a server twice, first cheaply without the start lock and again while holding it, and
// only then probes and starts one. The turn is held until the function returns, so a second open
// of the same language waits through the whole probe and start. False covers a language without a
// configuration, a stop while waiting for the lock, and a failed or cancelled probe or start.
bool ensure_server_task(Runtime& runtime, const std::string& language_id, const std::shared_ptr<LspClient>& client,
                        std::stop_token stop) {
  if (client->has_server(language_id)) return true;
  auto config = server_config_for_language(language_id);
  if (!config) return false;
  auto lock = client->start_lock(language_id);
  auto turn = lock->lock(stop);
  if (!turn.held()) return false;
  // Another open of this language may have started the server meanwhile.
  if (client->has_server(language_id)) return true;
  if (auto probe = probe_server(*config, stop, client->timeouts.probe); !probe) {
    if (error_kind(probe.error()) != ErrorKind::Cancelled)
      KLOG_WARN(kLogTarget, "LSP 探活失败，跳过启动 " + language_id + ": " + probe.error().message);
    return false;
  }
  // The configuration is moved away only here, after the probe's last use of it, so the command
  // that was probed is the one that gets started.
  if (auto started = start_server(runtime, client, language_id, std::move(*config), stop); !started) {
    if (error_kind(started.error()) != ErrorKind::Cancelled)
      KLOG_WARN(kLogTarget, "LSP start_server(" + language_id + ") failed: " + started.error().message);
    return false;
  }
  return true;
}

TaskHandle spawn_start_server(Runtime& runtime, std::string language_id, std::shared_ptr<LspClient> client) {
  // The runtime is captured by reference, so it must outlive the task; the language and the client
  // are owned by the body.
  return runtime.spawn([&runtime, language_id = std::move(language_id), client = std::move(client)](std::stop_token stop) {
    ensure_server_task(runtime, language_id, client, stop);
  });
}

void open_document_task(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                        std::shared_ptr<LspClient> client, std::stop_token stop) {
  // No message is needed on failure, because ensure_server_task has already logged what is worth
  // reporting.
  if (!ensure_server_task(runtime, language_id, client, stop)) return;
  // The text is made here, on the worker and after the server is up, so a document whose server
  // cannot start never has its text assembled.
  if (auto opened = client->open_document(uri, language_id, text(), stop); !opened)
    print_failure("LSP open_document", opened.error());
}

TaskHandle spawn_open_document(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                               std::shared_ptr<LspClient> client) {
  return runtime.spawn([&runtime, text = std::move(text), language_id = std::move(language_id),
                        uri = std::move(uri), client = std::move(client)](std::stop_token stop) mutable {
    open_document_task(runtime, std::move(text), std::move(language_id), std::move(uri), std::move(client), stop);
  });
}

void change_document_task(std::string uri, TextSource text, std::string language_id,
                          std::shared_ptr<LspClient> client, std::stop_token stop) {
  // A change that no server can receive comes back as success, so only real send failures are
  // printed.
  if (auto r = sync_did_change(client, uri, std::move(text), stop); !r)
    print_failure("LSP notify_change(" + language_id + ")", r.error());
}

TaskHandle spawn_change_document(Runtime& runtime, std::string uri, TextSource text, std::string language_id,
                                 std::shared_ptr<LspClient> client) {
  // The document's task, as one object: however it ends (queue empty,
  // cancelled, dropped unrun by a shut runtime), the queue learns that it has
  // no task any more.
  struct Job {
    std::shared_ptr<LspClient> client;
    std::string uri, language_id;
    bool owns_queue = false;  // set once it is the document's task
    // Runs when the last reference to the job goes, whether the body returned, was stopped, or was
    // never run. Without it the queue would go on believing it had a task, and later changes would
    // wait for one that no longer exists.
    ~Job() {
      if (owns_queue) client->abandon_changes(uri);
    }
  };
  // Made only when a task starts (most keystrokes just replace the waiting
  // text), and held here until queue_change has returned, so a body dropped
  // unrun inside `start` never ends the job under the queue's lock.
  std::shared_ptr<Job> job;
  // The callback starts a task only if the queue asks for one; otherwise the new text just waits
  // for the running task and `job` stays null. Its by-reference captures are usable only while
  // queue_change is running.
  return client->queue_change(uri, std::move(text), [&] {
    job = std::make_shared<Job>();
    job->client = client;
    job->uri = uri;
    job->language_id = std::move(language_id);
    job->owns_queue = true;
    return runtime.spawn([job](std::stop_token stop) {
      // Read once, so the linger stays the same for the whole life of this task.
      const auto linger = job->client->timeouts.change_linger;
      auto idle_since = std::chrono::steady_clock::now();
      std::mutex sleep_mutex;
      std::condition_variable_any sleep_cv;
      while (!stop.stop_requested()) {
        if (std::optional<TextSource> next = job->client->take_change(job->uri)) {
          change_document_task(job->uri, std::move(*next), job->language_id, job->client, stop);
          // The idle time restarts after the send has finished, so a slow send does not use up the
          // linger.
          idle_since = std::chrono::steady_clock::now();
          continue;
        }
        if (std::chrono::steady_clock::now() - idle_since >= linger) {
          // The queue has the last word on ending. If it refuses, the loop goes straight back to
          // take_change without sleeping; if it agrees, ownership is dropped first, so that ~Job
          // does not abandon a queue that a newer task may already own.
          if (job->client->end_changes(job->uri)) {
            job->owns_queue = false;
            return;
          }
          continue;
        }
        // Looked for rather than signalled, so a keystroke never wakes a thread.
        std::unique_lock l(sleep_mutex);
        // The predicate is always false, so the wait ends only when the poll interval passes or a
        // stop is requested; the stop token lets shutdown cut the sleep short.
        sleep_cv.wait_for(l, stop, kChangePoll, [] { return false; });
      }
    });
  });
}

void completion_task(std::string language_id, std::string uri, std::shared_ptr<LspClient> client, Position position,
                     std::stop_token stop) {
  if (!client->has_server(language_id)) return;
  // The uri is still needed for the request here and is moved into the event only at the end.
  auto answer = client->completion(uri, position, stop);
  if (!answer) {
    print_failure("LSP request_completion(" + language_id + ")", answer.error());
    return;
  }
  // An answer without a result is not a failure, and no event is sent for it.
  if (!*answer) return;
  client->event_sender().send(event::Completion{std::move(uri), std::move(**answer)});
}

TaskHandle spawn_completion(Runtime& runtime, std::string language_id, std::string uri,
                            std::shared_ptr<LspClient> client, Position position) {
  return runtime.spawn([language_id = std::move(language_id), uri = std::move(uri), client = std::move(client),
                        position](std::stop_token stop) mutable {
    completion_task(std::move(language_id), std::move(uri), std::move(client), position, stop);
  });
}

void shutdown_task(std::shared_ptr<LspClient> client, std::stop_token stop) { client->shutdown_all_servers(stop); }

TaskHandle spawn_shutdown(Runtime& runtime, std::shared_ptr<LspClient> client) {
  return runtime.spawn([client = std::move(client)](std::stop_token stop) { shutdown_task(client, stop); });
}

void remove_server_task(std::string language_id, std::uint64_t server_id, std::shared_ptr<LspClient> client) {
  client->remove_server(language_id, server_id);
}

TaskHandle spawn_remove_server(Runtime& runtime, std::string language_id, std::uint64_t server_id,
                               std::shared_ptr<LspClient> client) {
  // The stop token is ignored, so once the body runs the removal is carried out even during
  // shutdown. The id travels with the language so that the exited server can be told from a
  // successor.
  return runtime.spawn([language_id = std::move(language_id), server_id, client = std::move(client)](std::stop_token) {
    remove_server_task(language_id, server_id, client);
  });
}

}  // namespace kelvra::lsp
