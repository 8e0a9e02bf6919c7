// Work that outlives the message that started it, in a main window driven
// by its own timers on a manual clock: language-server events and the idle
// state, the memory store becoming ready and shrinking, and records posted
// to a window that closed before their turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <thread>

#include "app/commands.h"
#include "app/editor/files.h"
#include "app/editor/lsp.h"
#include "app/editor/workspace_open.h"
#include "app/git/clone.h"
#include "app/settings_pages/memory_page.h"
#include "app/updater/update_check.h"
#include "app/window/app_messages.h"
#include "app/editor/trust.h"
#include "app/window_timers.h"
#include "db/memory_db.h"
#include "lsp/client.h"
#include "memory/kelvra_db_store.h"
#include "memory/memory_worker.h"
#include "memory/wrapped_store.h"
#include "app/editor/ai_panel_window.h"
#include "shell_fixture.h"

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class PendingWorkTest : public ShellTest {
 protected:
  PendingWorkTest() : h(open()), s(state_of(h)) {}

  void ctrl(std::uint32_t vk) {
    win::fake_set_key_state(win::VK_CONTROL, true);
    win::send_message(h, win::WM_KEYDOWN, vk, 0);
    win::fake_set_key_state(win::VK_CONTROL, false);
  }

  // Runs the window's timers (real pauses for the memory worker) until
  // `done` holds, at most 20 s.
  bool timers_until(const std::function<bool()>& done, milliseconds step = milliseconds(16)) {
    const auto until = std::chrono::steady_clock::now() + seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      advance(step, step);
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  bool memory_ready() const { return s.ai.warm_data && s.ai.warm_data->ready; }

  win::Hwnd h;
  EditorState& s;
};

lsp::Diagnostic error_at(std::uint32_t line) {
  lsp::Diagnostic d;
  d.range = {{line, 0}, {line, 3}};
  d.severity = 1;
  d.message = "e";
  return d;
}

TEST_F(PendingWorkTest, AWorkspaceServersEventsWakeTheSleepingTick) {
  ASSERT_TRUE(timers_until([&] { return memory_ready(); }));  // the store's opening needs the tick too
  // The channel a workspace client's server fills; the test plays the server.
  auto [client, events] = lsp::LspClient::create(std::string("file:///w/"));
  s.lsp_editor.workspace_client = client;
  watch_workspace_events(s, std::move(events));
  s.lsp_editor.workspace_servers_running = true;
  s.layout.bottom_panel_shown = true;
  ctrl('J');
  ASSERT_FALSE(s.layout.bottom_panel_shown);
  advance(milliseconds(64), milliseconds(16));
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));  // a quiet server is no work
  client->event_sender().send(lsp::event::Diagnostics{"file:///w/m.rs", {error_at(2)}});
  win::pump_messages();
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
  advance(milliseconds(16), milliseconds(16));
  EXPECT_TRUE(s.lsp_editor.problems_by_path.contains("/w/m.rs"));
  advance(milliseconds(32), milliseconds(16));
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));

  // The idle state stops the server: nothing is pending after the thaw.
  win::show_window(h, win::SW_MINIMIZE);
  EXPECT_FALSE(s.lsp_editor.workspace_servers_running);
  win::show_window(h, win::SW_RESTORE);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
}

TEST_F(PendingWorkTest, AFileOpenedAfterInputWokeAnIdleWindowRestartsTheLanguageServices) {
  TempDir dir;
  const fs::path file = dir.path() / "a.txt";
  write_file(file, "one\n");
  win::send_message(h, win::WM_KILLFOCUS, 0, 0);
  advance(minutes(11), seconds(30));
  ASSERT_TRUE(s.power.frozen);
  win::send_message(h, win::WM_MOUSEMOVE, 0, 0);  // the window wakes, its servers stay stopped
  ASSERT_FALSE(s.power.frozen);
  ASSERT_TRUE(s.language.services_frozen);
  ASSERT_TRUE(open_file_by_kind(s, file));
  EXPECT_FALSE(s.language.services_frozen);
}

TEST_F(PendingWorkTest, AThawAfterTheWorkspaceClosedStartsNoServerForIt) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  {
    // The user trusts the folder when asked.
    const TrustQuestion saved = trust_question();
    trust_question() = [](win::Hwnd, const std::string&) { return true; };
    ASSERT_TRUE(confirm_workspace_trust(h, root));
    trust_question() = saved;
  }
  write_file(root / "a.txt", "one\n");
  s.workspace.root = root;
  lsp_start_for_workspace(s, root);
  const std::shared_ptr<lsp::LspClient> before = s.lsp_editor.workspace_client;
  ASSERT_TRUE(before);
  dispatch_menu_command(s, CommandId::CloseWorkspace, h);
  ASSERT_FALSE(s.workspace.root);

  win::show_window(h, win::SW_MINIMIZE);
  win::show_window(h, win::SW_RESTORE);
  ASSERT_TRUE(open_file_by_kind(s, root / "a.txt"));  // the thaw
  EXPECT_FALSE(s.language.services_frozen);
  EXPECT_EQ(s.lsp_editor.workspace_client, before);  // no new client for the closed folder
}

TEST_F(PendingWorkTest, TheMemoryPageListedBeforeTheStoreWasReadyLoadsAgainOnceItIs) {
  ASSERT_FALSE(memory_ready());  // the window takes the worker's Ready answer on its timers
  refresh_memory_store_list(s);  // the page drawn meanwhile
  EXPECT_FALSE(s.settings_pages.memory_reload);
  ASSERT_TRUE(timers_until([&] { return memory_ready(); }));
  EXPECT_TRUE(s.settings_pages.memory_reload);
  PlaybookBullet entry;
  entry.id = "b1";
  entry.section = "s";
  entry.content = "记住这条";
  ASSERT_TRUE(s.ai.warm_data->store->put_entry(entry));
  refresh_memory_store_list(s);
  ASSERT_EQ(s.settings_pages.memory_entries.size(), 1u);
  EXPECT_EQ(s.settings_pages.memory_entries[0].content, "记住这条");
}

// The idle state leaves the memory store's compaction to the memory worker,
// and only for a store with enough dead bytes: a compaction holds the store
// for seconds, which the windows' thread must never wait through.
class IdleCompactionTest : public ShellTest {
 protected:
  IdleCompactionTest() {
    window_memory_options().open_store = [this](const fs::path& dir) -> Result<std::shared_ptr<MemoryStore>> {
      auto inner = open_kelvra_db_store(dir);
      if (!inner) return std::unexpected(inner.error());
      store = std::make_shared<WrappedStore>(*inner);
      return store;
    };
  }
  ~IdleCompactionTest() override { window_memory_options() = {}; }

  // A window whose store is open, taken on its own timers.
  win::Hwnd open_ready() {
    const win::Hwnd h = open();
    EditorState& s = state_of(h);
    EXPECT_TRUE(until([&] {
      advance(milliseconds(16), milliseconds(16));
      return s.ai.warm_data->ready;
    }));
    return h;
  }
  // Polls `done` for up to 20 s of real time.
  static bool until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + seconds(20); std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }

  std::shared_ptr<WrappedStore> store;  // set on the worker before its Ready answer
};

TEST_F(IdleCompactionTest, AFreezeWithACompactStoreCompactsNothing) {
  const win::Hwnd h = open_ready();
  ASSERT_TRUE(store);
  Conversation c{.id = "c1", .title = std::string(4000, 'a'), .mode = "Ask"};
  for (int i = 0; i < 5; ++i) {
    c.updated_at = static_cast<std::uint64_t>(i);
    ASSERT_TRUE(store->put_conversation(c));  // each one supersedes the last: a few dead bytes
  }
  ASSERT_FALSE(store->compaction_due());
  const int looked = store->due_calls;
  win::show_window(h, win::SW_MINIMIZE);
  ASSERT_TRUE(state_of(h).power.frozen);
  ASSERT_TRUE(until([&] { return store->due_calls > looked; })) << "the worker never looked";
  EXPECT_EQ(store->compact_calls, 0);
}

TEST_F(IdleCompactionTest, AFreezeWithADueStoreCompactsOnTheWorkerWhileTheWindowTicks) {
  {
    // Deletes whose own bytes count as dead only from the next open: the
    // store compacts nothing while it is written, and is due once reopened.
    auto written = open_kelvra_db_store(memory_data_dir());
    ASSERT_TRUE(written) << written.error().message;
    for (int i = 0; i < 7; ++i) {
      const std::string id = std::to_string(i) + std::string(60000, 'k');
      ASSERT_TRUE((*written)->put_conversation({id, "t", "", "Ask", 1, 1, 0}));
      ASSERT_TRUE((*written)->remove_conversation(id));
    }
    ASSERT_FALSE((*written)->compaction_due());
  }
  const fs::path file = memory_data_dir() / db::kStoreFileName;
  const auto before = fs::file_size(file);
  std::atomic<bool> compacting{false}, release{false};
  std::thread::id compacted_on;
  const win::Hwnd h = open_ready();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->compaction_due());
  store->on_compact = [&] {
    compacted_on = std::this_thread::get_id();
    compacting = true;
    until([&] { return release.load(); });
  };
  win::show_window(h, win::SW_MINIMIZE);
  ASSERT_TRUE(state_of(h).power.frozen);
  ASSERT_TRUE(until([&] { return compacting.load(); }));
  EXPECT_NE(compacted_on, std::this_thread::get_id()) << "compacted on the window's thread";
  // The freeze returned with the compaction under way; the window thaws and
  // its timers (caret, hand-off of conversations) run all the same.
  win::show_window(h, win::SW_RESTORE);
  EXPECT_FALSE(state_of(h).power.frozen);
  advance(seconds(6), milliseconds(16));
  EXPECT_FALSE(release.load());
  release = true;
  ASSERT_TRUE(until([&] { return !store->compaction_due(); }));
  EXPECT_EQ(store->compact_calls, 1);
  EXPECT_LT(fs::file_size(file), before / 2);
}

// The sanitizer's leak check at the end of the test program sees a record
// that was dropped without being freed.
TEST_F(PendingWorkTest, RecordsPostedToAWindowThatClosesBeforeTheirTurnAreFreed) {
  // Records as the workers post them: a folder listing, a server event, an
  // update result and a clone result (in wParam).
  auto batch = std::make_unique<DirListingBatch>();
  batch->entries.resize(3);
  ASSERT_TRUE(win::post_message(h, WM_APP_FOLDER_LISTING, 0, reinterpret_cast<win::LPARAM>(batch.release())));
  auto event = std::make_unique<lsp::LspEvent>(lsp::event::LogMessage{"rust", std::string(100, 'x')});
  ASSERT_TRUE(win::post_message(h, WM_APP_EDITOR_EVENT, 0, reinterpret_cast<win::LPARAM>(event.release())));
  auto update = std::make_unique<UpdateCheckResult>();
  update->outcome = UpdateCheckResult::Failed{std::string(100, 'y')};
  ASSERT_TRUE(win::post_message(h, WM_APP_UPDATE_RESULT, 0, reinterpret_cast<win::LPARAM>(update.release())));
  auto clone = std::make_unique<CloneResult>();
  clone->error = std::string(100, 'z');
  ASSERT_TRUE(win::post_message(h, WM_APP_GIT_CLONE_DONE, reinterpret_cast<win::WPARAM>(clone.release()), 0));
  win::destroy_window(h);
  win::pump_messages();  // their turn comes with the window gone
}

}  // namespace
}  // namespace kelvra::test
