// Replies from the local fake provider reach the conversations through the
// window's tick.
#include <atomic>
#include <filesystem>

#include "ai_panel/conversation_history.h"
#include "ai_panel/reply_poll.h"
#include "app/commands.h"
#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/power.h"
#include "app/render/agent_sidebar.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/app_messages.h"
#include "app/window/automation.h"
#include "platform/os/user_dirs.h"
#include "settings/settings_store.h"
#include "chat_fixture.h"

namespace kelvra::test {
namespace {

using std::chrono::milliseconds;

TEST_F(ChatWindowTest, ReplyStreamsInThroughTheTickAndIsExecutedOnce) {
  std::string body = sse_data(delta_json("", "先想")) + sse_data(delta_json("", "一想")) + sse_data(delta_json("你好，")) +
                     sse_data(delta_json("世界😀")) + sse_data(delta_json(std::string(kRunBlock))) + "data: [DONE]\n\n";
  std::vector<std::size_t> cuts;
  for (std::size_t i = 7; i < body.size(); i += 13) cuts.push_back(i);
  server.route(kChatTarget, stream_with(body, cuts));
  send("打个招呼，请用中文回答我的这个问题吧谢谢你");
  EXPECT_TRUE(later_hooks().reply_busy(*s));
  EXPECT_TRUE(later_hooks().pending_work(*s));
  clear_dirty_rects(s->dirty_rects);
  tick();
  // The chat column above the (hidden) bottom panel, once per tick.
  EXPECT_EQ(s->dirty_rects.rects, (std::vector<DirtyRect>{{232, 28, 768, 756, 4}}));
  EXPECT_EQ(s->ai.tabs[s->ai.active].title, "打个招呼，请用中文回答我的这个问题吧");  // 18 of 21 characters

  ASSERT_TRUE(tick_until([&] { return !s->ai.busy; }));
  ASSERT_GE(s->ai.messages->size(), 2u);
  const ChatMessage& reply = (*s->ai.messages)[s->ai.messages->size() - 2];
  EXPECT_EQ(reply.content, "你好，世界😀" + std::string(kRunBlock));
  EXPECT_EQ(reply.reasoning, "先想一想");
  EXPECT_TRUE(reply.reasoning_collapsed);
  EXPECT_EQ(last().content, kNoFolderNotice);  // the reply ran
  EXPECT_FALSE(later_hooks().pending_work(*s));
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(runs(s->ai.active), 1u);
}

// A reply whose first piece has arrived, with the bottom panel hidden; the
// rest follows once `release` is set.
class HeldReplyTest : public ChatWindowTest {
 protected:
  std::atomic<bool> release{false};
  ~HeldReplyTest() override { server.stop(); }  // the route reads `release`

  void start_held_reply(std::string first, std::string rest) {
    server.route(kChatTarget, [this, first, rest](const CapturedRequest&, Responder& out) {
      out.write(http_head(200, "text/event-stream", std::nullopt) + sse_data(delta_json(first)));
      for (int i = 0; i < 2000 && !release; ++i) out.pause(milliseconds(5));
      out.write(sse_data(delta_json(rest)) + "data: [DONE]\n\n");
    });
    s->layout.bottom_panel_shown = false;
    send("q");
    ASSERT_TRUE(tick_until([&] { return last().content == first; }));
  }
};

TEST_F(HeldReplyTest, HiddenBottomPanelAndAnIdleWindowStillDeliverTheReply) {
  start_held_reply("第一段，", "第二段" + std::string(kRunBlock));

  // Idle mid-stream: the tick stops, the slow activity timer pumps instead.
  enter_frozen(*s);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
  EXPECT_EQ(timers.period(h, TIMER_ACTIVITY), 250u);
  release = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s->ai.busy && std::chrono::steady_clock::now() < until) {
    advance(milliseconds(250), milliseconds(250));
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_FALSE(s->ai.busy);
  ASSERT_EQ(runs(s->ai.active), 1u);
  EXPECT_EQ((*s->ai.messages)[s->ai.messages->size() - 2].content, "第一段，第二段" + std::string(kRunBlock));
}

TEST_F(HeldReplyTest, ThawWithTheBottomPanelHiddenBringsTheTickBackWhileAReplyStreams) {
  start_held_reply("A", "B");
  enter_frozen(*s);
  exit_frozen(*s);
  EXPECT_EQ(timers.period(h, TIMER_ANIMATION), 16u);
  release = true;
  ASSERT_TRUE(tick_until([&] { return !s->ai.busy; }));
  EXPECT_EQ(last().content, "AB");

  // Nothing streams: a thaw leaves the tick to its own arming sites.
  enter_frozen(*s);
  exit_frozen(*s);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
}

// Every start of work that only the window's timers move on, made after a
// thaw (the tick not running) or while the window idles: its own timers, and
// nothing else, bring the result in.
TEST_F(ChatWindowTest, ARequestStartedAfterAThawOrWhileIdleIsPumpedByTheWindowsOwnTimers) {
  // Each reply writes wake.txt into the folder when it runs.
  server.route(kChatTarget,
               stream_with(sse_data(delta_json("醒来后\n<<<<<<< KELVRA_FILE wake.txt\n======= KELVRA_SEP\n醒了\n"
                                               ">>>>>>> KELVRA_END_FILE\n")) +
                               "data: [DONE]\n\n",
                           {}));
  // A workspace with three stored conversations: the newest comes back by
  // itself, the other two are listed in the sidebar to be pressed.
  TempDir folder;
  ASSERT_TRUE(timers_until([&] { return s->ai.warm_data->ready; }));
  MemoryStore& store = *s->ai.warm_data->store;
  const std::string key = workspace_key(folder.path());
  for (const auto& [id, at] : {std::pair{"conv-1-1", 100}, std::pair{"conv-2-2", 200}, std::pair{"conv-3-3", 300}}) {
    ASSERT_TRUE(store.put_conversation({id, std::string("标题") + id, key, "Agent", static_cast<std::uint64_t>(at),
                                        static_cast<std::uint64_t>(at), 1}));
    ASSERT_TRUE(store.put_message({std::string(id) + ":0", id, 0, "user", std::string("问题") + id}));
  }
  const TrustQuestion saved_trust = trust_question();
  trust_question() = [](win::Hwnd, const std::string&) { return true; };
  auto trusted = confirm_workspace_trust(h, folder.path());
  ASSERT_TRUE(trusted);
  open_folder(*s, std::move(*trusted));
  install_window_input_hooks();  // as the program does
  const auto press_stored = [&](std::string_view id) {
    win::invalidate_rect(h);
    win::pump_messages();  // the frame lists the stored conversations
    const auto& rows = s->agent_sidebar.stored;
    const auto row = std::ranges::find(rows, id, &SidebarStoredHit::conversation_id);
    ASSERT_NE(row, rows.end()) << id;
    const auto at = win::make_lparam(static_cast<std::int32_t>(row->rect.x + 4), static_cast<std::int32_t>(row->rect.y + 4));
    win::send_message(h, win::WM_LBUTTONDOWN, win::MK_LBUTTON, at);
    win::send_message(h, win::WM_LBUTTONUP, 0, at);
  };
  const auto opened = [&](std::string_view id) { return s->ai.tabs[s->ai.active].id == id; };
  const std::filesystem::path woke = folder.path() / "wake.txt";
  const auto sent = [&](std::string q) {
    std::filesystem::remove(woke);
    send(std::move(q));
  };
  const auto ran = [&] { return !s->ai.busy && std::filesystem::exists(woke); };

  enum class Idle { ThawedByRestore, Minimized, IdleUntilThePress };
  struct Start {
    const char* name;
    Idle idle;
    std::function<void()> start;
    std::function<bool()> done;
  };
  const std::vector<Start> starts = {
      {"a chat request after a restore", Idle::ThawedByRestore, [&] { sent("第一问"); }, ran},
      // Sent while minimized (an automation message, say): the slow pump brings it in.
      {"a chat request while minimized", Idle::Minimized, [&] { sent("第二问"); }, ran},
      {"a stored conversation pressed after a restore", Idle::ThawedByRestore, [&] { press_stored("conv-2-2"); },
       [&] { return opened("conv-2-2"); }},
      // The press wakes the window before it starts the read.
      {"a stored conversation pressed in an idle window", Idle::IdleUntilThePress, [&] { press_stored("conv-1-1"); },
       [&] { return opened("conv-1-1"); }},
  };
  for (const Start& c : starts) {
    SCOPED_TRACE(c.name);
    switch (c.idle) {
      case Idle::ThawedByRestore:
        win::show_window(h, win::SW_MINIMIZE);
        win::show_window(h, win::SW_RESTORE);
        break;
      case Idle::Minimized: win::show_window(h, win::SW_MINIMIZE); break;
      case Idle::IdleUntilThePress:
        win::send_message(h, win::WM_KILLFOCUS, 0, 0);
        advance(std::chrono::minutes(11), std::chrono::seconds(30));
        ASSERT_TRUE(s->power.frozen);
        break;
    }
    ASSERT_EQ(s->power.frozen, c.idle != Idle::ThawedByRestore);
    EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));  // nothing was pending at the thaw
    EXPECT_FALSE(timers.armed(h, TIMER_ACTIVITY));
    c.start();
    if (s->power.frozen) {
      EXPECT_EQ(timers.period(h, TIMER_ACTIVITY), 250u);
      EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
    } else {
      EXPECT_EQ(timers.period(h, TIMER_ANIMATION), 16u);
    }
    ASSERT_TRUE(timers_until(c.done));
    EXPECT_EQ(s->power.frozen, c.idle == Idle::Minimized);
    if (c.idle == Idle::Minimized) win::show_window(h, win::SW_RESTORE);
  }
  reset_input_hooks();
  trust_question() = saved_trust;
}

// A model configuration handed in by the automation folder while the window
// idles: its connection test is polled by the window's own slow pump, and
// the profile is saved.
TEST_F(ChatWindowTest, AScriptedModelConfigurationWhileMinimizedIsTestedAndSavedByTheSlowPump) {
  server.route(kChatTarget, [](const CapturedRequest&, Responder& out) {
    out.write(http_response(200, "application/json", R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})"));
  });
  s->settings_pages.http = provider_redirect();
  const std::filesystem::path folder = automation_dir();
  ASSERT_TRUE(platform::os::ensure_private_dir(folder));
  write_file(folder / "model_config.json",
             R"({"api_key":"sk-script","provider":"custom","base_url":"https://provider.test/v1","model":"m-script",)"
             R"("display_name":"脚本模型"})");
  std::filesystem::permissions(folder / "model_config.json",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The memory store the window opened is in: nothing is pending before the script.
  ASSERT_TRUE(timers_until([&] { return s->ai.warm_data && s->ai.warm_data->ready; }));
  win::show_window(h, win::SW_MINIMIZE);
  ASSERT_TRUE(s->power.frozen);
  EXPECT_FALSE(timers.armed(h, TIMER_ACTIVITY));
  win::send_message(h, WM_APP_SCRIPTED_MODEL_CONFIG, 0, 0);
  ASSERT_TRUE(s->settings_pages.test_running) << s->status_text;
  ASSERT_TRUE(timers_until([&] { return !s->settings_pages.test_running && !s->settings_pages.editing_model; }))
      << s->settings_pages.form.status_text;
  const AppSettings stored = load_settings();
  ASSERT_EQ(stored.ai_models.size(), 1u);
  EXPECT_EQ(stored.ai_models[0].display_name, "脚本模型");
  EXPECT_EQ(stored.active_model_id, stored.ai_models[0].id);
}

TEST_F(ChatWindowTest, APageReadPendingWhenTheWindowIdlesIsAnsweredByTheSlowPump) {
  server.route(kChatTarget,
               stream_with(sse_data(delta_json("知道了" + std::string(kRunBlock))) + "data: [DONE]\n\n", {}));
  chat_with_fake_provider(*s);
  // The agent asked for a page that never loads.
  s->browser.pending_probes.push_back({"https://example.test/", {}, clock.steady_now(), 77, s->ai.tabs[s->ai.active].id, 0});
  win::show_window(h, win::SW_MINIMIZE);
  EXPECT_EQ(timers.period(h, TIMER_ACTIVITY), 250u);
  // After 20 s of the window's clock the read gives up and the model hears so.
  ASSERT_TRUE(timers_until([&] { return s->browser.pending_probes.empty() && !s->ai.busy && runs(s->ai.active) == 1; }));
  EXPECT_TRUE(s->power.frozen);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find("网页加载超时"), std::string::npos);
  EXPECT_EQ((*s->ai.messages)[s->ai.messages->size() - 2].content, "知道了" + std::string(kRunBlock));
}

TEST_F(HeldReplyTest, HidingTheTerminalFromItsMenuWhileAReplyStreamsLetsTheReplyComplete) {
  start_held_reply("前半，", "后半");
  s->layout.bottom_panel_shown = true;  // shown, its shell long gone
  s->layout.bottom_panel_height = 200;
  dispatch_menu_command(*s, CommandId::ToggleTerminal, h);
  EXPECT_FALSE(s->layout.bottom_panel_shown);
  EXPECT_EQ(s->status_text, "终端已关闭");
  EXPECT_TRUE(timers.armed(h, TIMER_ANIMATION));
  release = true;
  ASSERT_TRUE(timers_until([&] { return !s->ai.busy; }));
  EXPECT_EQ(last().content, "前半，后半");
  // Nothing pending any more: hiding it then stops the tick.
  s->layout.bottom_panel_shown = true;
  dispatch_menu_command(*s, CommandId::ToggleTerminal, h);
  EXPECT_FALSE(timers.armed(h, TIMER_ANIMATION));
}

TEST_F(ChatWindowTest, StopThenResendNeverMixesReplies) {
  const std::string old_a = "OLD-A " + std::string(kRunBlock);
  server.route(kChatTarget, stalls_unless("second", sse_data(delta_json(old_a)), milliseconds(800),
                                              sse_data(delta_json("OLD-B")) + "data: [DONE]\n\n",
                                              sse_data(delta_json("NEW" + std::string(kRunBlock))) + "data: [DONE]\n\n"));
  send("first");
  ASSERT_TRUE(tick_until([&] { return last().content == old_a; }));
  stop_reply(s->ai);
  tick();
  EXPECT_EQ(runs(s->ai.active), 0u);  // a stopped reply is not run
  send("second");
  ASSERT_TRUE(tick_until([&] { return !s->ai.busy; }));
  EXPECT_EQ((*s->ai.messages)[s->ai.messages->size() - 2].content, "NEW" + std::string(kRunBlock));
  std::this_thread::sleep_for(milliseconds(1200));  // the first worker wakes and writes nothing
  for (int i = 0; i < 5; ++i) tick();
  for (const ChatMessage& m : *s->ai.messages) EXPECT_EQ(m.content.find("OLD-B"), std::string::npos);
  EXPECT_EQ(runs(s->ai.active), 1u);
}

TEST_F(ChatWindowTest, SeveralConversationsStreamAtOnceTheInactiveInTheBackground) {
  server.route(kChatTarget, [&](const CapturedRequest& req, Responder& out) {
    const bool first = req.body.find("问题一") != std::string::npos;
    out.write(http_head(200, "text/event-stream", std::nullopt));
    for (int i = 0; i < 4; ++i) {
      out.write(sse_data(delta_json(first ? "一" : "二")));
      out.pause(milliseconds(30));
    }
    out.write(sse_data(delta_json(std::string(kRunBlock))) + "data: [DONE]\n\n");
  });
  send("问题一");
  tick();
  open_second_conversation();
  send("问题二");
  EXPECT_TRUE(s->ai.tabs[0].busy);
  ASSERT_TRUE(tick_until([&] { return !s->ai.busy && !s->ai.tabs[0].busy; }));
  const auto reply_of = [](const MessageList& m) { return m[m.size() - 2].content; };
  EXPECT_EQ(reply_of(*s->ai.tabs[0].messages), "一一一一" + std::string(kRunBlock));
  EXPECT_EQ(reply_of(*s->ai.messages), "二二二二" + std::string(kRunBlock));
  EXPECT_EQ(s->ai.tabs[0].title, "问题一");  // named while it was active
  EXPECT_EQ(s->ai.tabs[1].title, "问题二");
  EXPECT_EQ(runs(0), 1u);
  EXPECT_EQ(runs(1), 1u);
}

}  // namespace
}  // namespace kelvra::test
