#include "lsp/tasks.h"

#include <cstdio>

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

void open_document_task(Runtime& runtime, TextSource text, std::string language_id, std::string uri,
                        std::shared_ptr<LspClient> client, std::stop_token stop) {
  if (!client->has_server(language_id)) {
    auto config = server_config_for_language(language_id);
    if (!config) return;
    auto lock = client->start_lock(language_id);
    auto turn = lock->lock(stop);
    if (!turn.held()) return;
    // Another open of this language may have started the server meanwhile.
    if (!client->has_server(language_id)) {
      if (auto probe = probe_server(*config, stop, client->timeouts.probe); !probe) {
        if (error_kind(probe.error()) != ErrorKind::Cancelled)
          KLOG_WARN(kLogTarget, "LSP 探活失败，跳过启动 " + language_id + ": " + probe.error().message);
        return;
      }
      if (auto started = start_server(runtime, client, language_id, std::move(*config), stop); !started) {
        if (error_kind(started.error()) != ErrorKind::Cancelled)
          KLOG_WARN(kLogTarget, "LSP start_server(" + language_id + ") failed: " + started.error().message);
        return;
      }
    }
  }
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

void change_document_task(std::string uri, std::string text, std::string language_id,
                          std::shared_ptr<LspClient> client, std::stop_token stop, FifoMutex::Ticket* order) {
  if (auto r = sync_did_change(client, uri, std::move(text), stop, order); !r)
    print_failure("LSP notify_change(" + language_id + ")", r.error());
}

TaskHandle spawn_change_document(Runtime& runtime, std::string uri, TextSource text, std::string language_id,
                                 std::shared_ptr<LspClient> client) {
  // One object, so that the place in line (which points into the client)
  // always goes before the client does, whether or not the task ever runs.
  struct Job {
    std::shared_ptr<LspClient> client;
    FifoMutex::Ticket order;
    std::uint64_t serial = 0;
    std::string uri, language_id;
    TextSource text;
  };
  auto job = std::make_shared<Job>();
  job->order = client->change_order().take_ticket();
  job->serial = client->note_change(uri);
  job->client = std::move(client);
  job->uri = std::move(uri);
  job->text = std::move(text);
  job->language_id = std::move(language_id);
  return runtime.spawn([job](std::stop_token stop) {
    if (!job->order.wait(stop)) return;
    if (!job->client->is_latest_change(job->uri, job->serial)) return;  // a newer change carries the text
    std::string text = job->text();
    job->text = nullptr;
    change_document_task(std::move(job->uri), std::move(text), std::move(job->language_id), job->client, stop,
                         &job->order);
  });
}

void completion_task(std::string language_id, std::string uri, std::shared_ptr<LspClient> client, Position position,
                     std::stop_token stop) {
  if (!client->has_server(language_id)) return;
  auto answer = client->completion(uri, position, stop);
  if (!answer) {
    print_failure("LSP request_completion(" + language_id + ")", answer.error());
    return;
  }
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
  return runtime.spawn([language_id = std::move(language_id), server_id, client = std::move(client)](std::stop_token) {
    remove_server_task(language_id, server_id, client);
  });
}

}  // namespace kelvra::lsp
