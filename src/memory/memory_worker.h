#pragma once
// The memory worker: the one background thread of the long-term memory. It
// opens the store (vector index included, which can take a minute on a large
// store), prunes harmful playbook entries once, then archives conversations
// and reflects on them, answering on a reply channel. The window's thread
// only ever posts jobs and drains answers; it never waits on the store.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ai/client.h"
#include "base/channel.h"
#include "memory/kelvra_db_store.h"

namespace kelvra {

// What the memory keeps of one message of a conversation.
struct ArchivedMessage {
  std::string role;  // "user", "assistant", "system", "tool", "pending_confirmation"
  std::string content;
  std::vector<std::optional<std::string>> ask_answers;
  bool operator==(const ArchivedMessage&) const = default;
};

// A plain copy of a conversation handed to the worker.
struct ArchivedConversation {
  std::string id;
  std::string title;
  std::string mode;  // "Ask" or "Agent"
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<ArchivedMessage> messages;
  bool operator==(const ArchivedConversation&) const = default;
};

namespace warm_job {
struct Archive {
  ArchivedConversation conversation;
  std::string conv_id;
  std::string workspace_hash;
  std::string workspace_name;
};
struct ArchiveBatch {
  std::vector<ArchivedConversation> conversations;
  std::string workspace_hash;
  std::string workspace_name;
  bool reflect = false;
};
struct DeleteHotLog {
  std::string conv_id;
};
// Compacts the store file when enough of it is dead (the idle window asks).
struct Compact {};
struct Stop {};
}  // namespace warm_job
using WarmJob =
    std::variant<warm_job::Archive, warm_job::ArchiveBatch, warm_job::DeleteHotLog, warm_job::Compact, warm_job::Stop>;

namespace warm_reply {
// The store is open; reads may begin.
struct Ready {
  std::shared_ptr<MemoryStore> store;
};
// The store could not be opened; the memory is gone for this session.
struct OpenFailed {
  std::string message;
};
struct Archived {
  std::string conv_id;
};
struct Failed {
  std::string conv_id;
  std::string message;
};
// The worker left its loop (the last message it sends).
struct Stopped {};
}  // namespace warm_reply
using WarmReply = std::variant<warm_reply::Ready, warm_reply::OpenFailed, warm_reply::Archived, warm_reply::Failed,
                               warm_reply::Stopped>;

inline constexpr std::string_view kDeletedSkipText = "会话已删除，跳过归档";

// The state the panel and the worker share, each part under its own lock.
struct MemoryShared {
  std::filesystem::path data_folder;

  mutable std::shared_mutex scope_lock;
  std::string workspace_hash;
  std::string workspace_name;

  mutable std::shared_mutex switches_lock;
  bool global_enabled = true;
  bool project_enabled = true;

  // The chat client of the active profile; the reflector copies it out and
  // never holds the lock across a model call.
  mutable std::mutex client_lock;
  std::optional<AiClient> client;

  mutable std::mutex deleted_lock;
  std::set<std::string> deleted_ids;

  // Set by a shutdown that gave up waiting: the worker leaves at the next
  // conversation boundary.
  std::atomic<bool> abort{false};
  // False once the worker thread has died or ended.
  std::atomic<bool> alive{true};
};

using StoreOpener = std::function<Result<std::shared_ptr<MemoryStore>>(const std::filesystem::path&)>;

// Options a test can change; the program uses the defaults.
struct MemoryWorkerOptions {
  StoreOpener open_store;  // empty: open_kelvra_db_store
  // The reflection after an archive; empty: reflect_conversation.
  std::function<void(MemoryStore&, MemoryShared&, const ArchivedConversation&, const std::string& workspace_hash,
                     const std::string& workspace_name)>
      reflect;
  // Waits for the embedding model loader before the first embedding, so a
  // stored vector is a model vector whenever a model loads. Empty: no wait.
  std::function<void()> wait_for_embedding_model;
};

// The panel's handle. Exists at once; the store becomes usable when the
// Ready answer has been taken (take_memory_replies).
struct MemoryService {
  std::shared_ptr<MemoryShared> shared;
  std::optional<Sender<WarmJob>> jobs;
  std::optional<Receiver<WarmReply>> replies;
  std::thread worker;
  std::shared_ptr<MemoryStore> store;  // set on Ready
  bool ready = false;
  bool gone = false;  // open failed, worker died, or shut down
  bool drop_reported = false;

  MemoryService() = default;
  MemoryService(const MemoryService&) = delete;
  MemoryService& operator=(const MemoryService&) = delete;
  ~MemoryService();
};

// Starts the worker, which opens the store in `data_folder` before its first job.
std::unique_ptr<MemoryService> open_memory_store(const std::filesystem::path& data_folder,
                                                 MemoryWorkerOptions options = {});

// Sends a job; false (one log line for the first) when the service is gone.
bool post_memory_job(MemoryService& service, WarmJob job);

// Every waiting answer, without blocking. Ready sets `store`; OpenFailed
// writes "[AiPanel] 温数据存储初始化失败: {}" and marks the service gone; a
// worker found dead marks it gone. Ready, OpenFailed and Stopped are consumed
// here; the archive answers are returned in arrival order.
std::vector<WarmReply> take_memory_replies(MemoryService& service);

// Sends Stop and waits at most `bound` for the worker to end. Returns the
// archive answers that arrived meanwhile; when the bound passes, the worker
// is told to stop at the next conversation boundary and left to finish on
// its own. A second call returns at once with nothing.
std::vector<WarmReply> shutdown_memory_worker(MemoryService& service,
                                              std::chrono::milliseconds bound = std::chrono::seconds(10));

// Stores one conversation: the header, then every message with its
// embedding, then a flush. When the store holds more messages for the id
// than the copy, the stale ones are removed first.
Result<void> archive_conversation(MemoryStore& store, const std::string& conv_id, const ArchivedConversation& copy,
                                  const std::string& workspace_hash);

// One line to the standard error stream, where the memory reports.
void write_memory_line(const std::string& text);

// The worker's thread body.
void run_memory_worker(std::shared_ptr<MemoryShared> shared, Receiver<WarmJob> jobs, Sender<WarmReply> replies,
                       MemoryWorkerOptions options);

}  // namespace kelvra
