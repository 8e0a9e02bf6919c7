/*
 * Runs the long-term memory on a background thread and gives the panel a handle to it.
 * open_memory_store builds the shared state and the two channels; post_memory_job feeds jobs in,
 * run_memory_worker hands them one at a time to Worker::serve, and take_memory_replies drains the
 * answers. The worker opens the store, prunes, then sends Ready, so the service's store is null
 * until that reply has been drained. The service's own fields are changed by its caller's side
 * alone, while MemoryShared carries what both threads see. shutdown_memory_worker, also run by the
 * destructor, joins the thread or detaches it past a time bound.
 */
#include "memory/memory_worker.h"

#include <cstdio>
#include <future>
#include <system_error>

#include "memory/embedding.h"
#include "memory/reflector.h"
#include "base/log.h"
#include "base/panic.h"

namespace kelvra {

// The newline is joined on first so that text and line end leave in a single fwrite, which keeps
// lines of different threads from splitting.
void write_memory_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

// Holds deleted_lock for the lookup alone, so the lock is free during the slow archive that
// follows.
bool is_deleted(MemoryShared& shared, const std::string& id) {
  std::lock_guard lock(shared.deleted_lock);
  return shared.deleted_ids.contains(id);
}

// Only ids that can name a file inside the hot folder, never a path.
bool plain_id(std::string_view id) {
  // Both dot names would pass the character test below, since '.' is allowed there, so they are
  // refused by name.
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// Lives on the worker's thread. store stays null until run_memory_worker fills it, which must
// happen before the first serve.
struct Worker {
  std::shared_ptr<MemoryShared> shared;
  Sender<WarmReply> replies;
  MemoryWorkerOptions options;
  std::shared_ptr<MemoryStore> store;
  bool embeddings_ready = false;

  // Each normal return has sent exactly one reply for the conversation, Failed or Archived.
  // Archived goes out after the reflection, so a slow model call delays it although the messages
  // are already stored.
  void one_conversation(const std::string& conv_id, const ArchivedConversation& copy, const std::string& hash,
                        const std::string& name, bool reflect) {
    if (is_deleted(*shared, conv_id)) {
      replies.send(warm_reply::Failed{conv_id, std::string(kDeletedSkipText)});
      return;
    }
    // The wait sits here and not at start-up, so Ready is not held back by model loading. The flag
    // makes it happen once per worker.
    if (!embeddings_ready) {
      if (options.wait_for_embedding_model) options.wait_for_embedding_model();
      embeddings_ready = true;
    }
    auto stored = archive_conversation(*store, conv_id, copy, hash);
    if (!stored) {
      replies.send(warm_reply::Failed{conv_id, stored.error().message});
      return;
    }
    if (reflect) {
      if (options.reflect)
        options.reflect(*store, *shared, copy, hash, name);
      else
        reflect_conversation(*store, *shared, copy, hash, name);
    }
    replies.send(warm_reply::Archived{conv_id});
  }

  void delete_hot_log(const std::string& conv_id) {
    if (!plain_id(conv_id)) return;
    std::error_code ec;
    auto path = shared->data_folder / "hot" / (conv_id + ".log");
    // symlink_status does not follow links, so a link or folder of that name is left alone. The ec
    // overloads turn a missing file into a quiet no-op instead of an exception that would end the
    // worker.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  }

  void compact_if_due() {
    if (!store->compaction_due()) return;
    if (auto done = store->compact(); !done)
      KLOG_WARN("kelvra_ai_panel::ai_warm_data", "shrink_memory 失败: " + done.error().message);
  }

  // False when the loop should end.
  bool serve(WarmJob& job) {
    if (auto* a = std::get_if<warm_job::Archive>(&job)) {
      one_conversation(a->conv_id, a->conversation, a->workspace_hash, a->workspace_name, true);
    } else if (auto* b = std::get_if<warm_job::ArchiveBatch>(&job)) {
      for (const auto& copy : b->conversations) {
        // A shutdown that gave up waiting stops here, between conversations.
        if (shared->abort.load()) return false;
        one_conversation(copy.id, copy, b->workspace_hash, b->workspace_name, b->reflect);
      }
    } else if (auto* d = std::get_if<warm_job::DeleteHotLog>(&job)) {
      delete_hot_log(d->conv_id);
    } else if (std::holds_alternative<warm_job::Compact>(job)) {
      compact_if_due();
    } else {
      // Stop lands here and ends the loop.
      return false;
    }
    // Checked after the job as well, so a late abort leaves the jobs still queued unstarted.
    return !shared->abort.load();
  }
};

}  // namespace

Result<void> archive_conversation(MemoryStore& store, const std::string& conv_id, const ArchivedConversation& copy,
                                  const std::string& workspace_hash) {
  // A conversation that shrank (cut by compression, or cleared) must not keep
  // its old tail in the store: it would come back on the next load.
  auto existing = store.load_messages(conv_id);
  if (!existing) return std::unexpected(existing.error());
  // With 10 stored messages and a copy of 6, the conversation is removed and written anew. With 6
  // stored and 10 in the copy nothing is removed, because ids are built from the index and
  // positions 0 to 5 get the same ids again.
  if (existing->size() > copy.messages.size()) {
    if (auto r = store.remove_conversation(conv_id); !r) return r;
  }
  Conversation header;
  header.id = conv_id;
  header.title = copy.title;
  header.workspace_hash = workspace_hash;
  header.mode = copy.mode;
  header.created_at = copy.created_at;
  header.updated_at = copy.updated_at;
  header.message_count = static_cast<std::uint32_t>(copy.messages.size());
  if (auto r = store.put_conversation(header); !r) return r;
  for (std::size_t i = 0; i < copy.messages.size(); ++i) {
    const ArchivedMessage& m = copy.messages[i];
    StoredMessage stored;
    stored.msg_index = static_cast<std::uint32_t>(i);
    stored.id = stored_message_id(conv_id, stored.msg_index);
    stored.conv_id = conv_id;
    stored.role = m.role;
    stored.content = m.content;
    stored.embedding = embed_text(m.content);
    stored.schema_ver = kStoredMessageSchema;
    // ArchivedMessage has no time of its own, so all messages of one archive carry the
    // conversation's updated_at.
    stored.created_at = copy.updated_at;
    stored.ask_answers = m.ask_answers;
    if (auto r = store.put_message(stored); !r) return r;
  }
  return store.flush();
}

void run_memory_worker(std::shared_ptr<MemoryShared> shared, Receiver<WarmJob> jobs, Sender<WarmReply> replies,
                       MemoryWorkerOptions options) {
  Worker w{shared, replies, std::move(options), nullptr};
  try {
    StoreOpener opener = w.options.open_store ? w.options.open_store : StoreOpener(open_kelvra_db_store);
    auto opened = opener(shared->data_folder);
    if (!opened) {
      // alive is cleared before the replies go out, so whoever reads them already finds posting
      // refused.
      shared->alive = false;
      replies.send(warm_reply::OpenFailed{opened.error().message});
      replies.send(warm_reply::Stopped{});
      return;
    }
    w.store = std::move(*opened);
    // Done before Ready, so the panel never reads an entry this pass removes. A failed prune is
    // ignored and start-up goes on.
    auto pruned = w.store->prune_entries(PruneParams{3, 5, false});
    if (pruned && !pruned->empty())
      write_memory_line("[WarmData] 启动剪枝：清理 " + std::to_string(pruned->size()) + " 条高 harmful 条目");
    replies.send(warm_reply::Ready{w.store});

    while (auto job = jobs.recv()) {
      if (!w.serve(*job)) break;
    }
    (void)w.store->flush();
  } catch (...) {
    // A dead worker must not take the window with it; the hot logs keep
    // every conversation for the next start.
    write_memory_line("[WarmData] 记忆线程异常退出");
  }
  shared->alive = false;
  replies.send(warm_reply::Stopped{});
}

std::unique_ptr<MemoryService> open_memory_store(const std::filesystem::path& data_folder,
                                                 MemoryWorkerOptions options) {
  auto service = std::make_unique<MemoryService>();
  // The worker shares ownership of this and gets no pointer into the service itself, so a detached
  // worker can outlive the service.
  service->shared = std::make_shared<MemoryShared>();
  service->shared->data_folder = data_folder;
  auto [job_tx, job_rx] = make_channel<WarmJob>();
  auto [reply_tx, reply_rx] = make_channel<WarmReply>();
  service->jobs = std::move(job_tx);
  service->replies = std::move(reply_rx);
  // Counted like every worker: one detached past its stop bound still holds the exit.
  // The channel ends are handed over through a shared box: a thread body is copyable.
  auto ends = std::make_shared<std::pair<Receiver<WarmJob>, Sender<WarmReply>>>(std::move(job_rx), std::move(reply_tx));
  service->worker = spawn_thread("kelvra-memory", [shared = service->shared, ends, options = std::move(options)] {
    run_memory_worker(shared, std::move(ends->first), std::move(ends->second), options);
  });
  return service;
}

bool post_memory_job(MemoryService& service, WarmJob job) {
  // The order matters: jobs is tested before it is dereferenced, and the job is moved only when
  // the earlier checks pass.
  bool sent = !service.gone && service.jobs && service.shared->alive.load() && service.jobs->send(std::move(job));
  if (!sent && !service.drop_reported) {
    service.drop_reported = true;
    write_memory_line("[AiPanel] 记忆服务已停止，归档任务被丢弃");
  }
  return sent;
}

namespace {

// Applies a control answer; true when it was one.
bool apply_control(MemoryService& service, const WarmReply& reply) {
  if (auto* r = std::get_if<warm_reply::Ready>(&reply)) {
    service.store = r->store;
    service.ready = true;
    return true;
  }
  if (auto* f = std::get_if<warm_reply::OpenFailed>(&reply)) {
    write_memory_line("[AiPanel] 温数据存储初始化失败: " + f->message);
    service.gone = true;
    return true;
  }
  if (std::holds_alternative<warm_reply::Stopped>(reply)) {
    service.gone = true;
    return true;
  }
  return false;
}

void join_quietly(std::thread& t) {
  if (t.joinable()) t.join();
}

}  // namespace

std::vector<WarmReply> take_memory_replies(MemoryService& service) {
  std::vector<WarmReply> out;
  if (!service.replies) return out;
  while (auto reply = service.replies->try_recv()) {
    if (!apply_control(service, *reply)) out.push_back(std::move(*reply));
  }
  if (service.gone && service.jobs) {
    // The worker ended on its own (open failure or death): it holds nothing
    // the join could wait for.
    join_quietly(service.worker);
    // With jobs empty this branch cannot run again, and a later shutdown finds nothing to do and
    // returns at once.
    service.jobs.reset();
  }
  return out;
}

std::vector<WarmReply> shutdown_memory_worker(MemoryService& service, std::chrono::milliseconds bound) {
  std::vector<WarmReply> out;
  if (!service.jobs && !service.worker.joinable()) return out;
  if (service.jobs) service.jobs->send(warm_job::Stop{});
  auto deadline = std::chrono::steady_clock::now() + bound;
  bool stopped = !service.worker.joinable();
  while (!stopped && service.replies) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Each wait gets only what is left of the bound: with 10 s and a reply after 4 s, the next
    // wait is at most 6 s.
    auto reply = service.replies->recv_for(deadline - now);
    if (!reply) {
      // A closed channel counts as the worker's end. Otherwise the wait ran out, and the deadline
      // check at the loop's top decides.
      if (service.replies->closed()) stopped = true;
      continue;
    }
    if (std::holds_alternative<warm_reply::Stopped>(*reply)) {
      stopped = true;
    } else if (!apply_control(service, *reply)) {
      out.push_back(std::move(*reply));
    }
  }
  if (stopped) {
    join_quietly(service.worker);
  } else {
    // Past the bound: the worker stops at the next conversation and ends on
    // its own; it holds its own handles to everything it touches.
    service.shared->abort = true;
    if (service.worker.joinable()) service.worker.detach();
  }
  service.jobs.reset();
  service.replies.reset();
  service.gone = true;
  return out;
}

MemoryService::~MemoryService() {
  // Uses the default bound, so destroying a service that was not shut down can block for up to 10
  // s.
  if (jobs || worker.joinable()) shutdown_memory_worker(*this);
}

}  // namespace kelvra
