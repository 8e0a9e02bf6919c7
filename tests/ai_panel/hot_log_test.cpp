/*
 * Checks the log that keeps each conversation readable after a crash: its exact line format, what
 * a save appends and how the lines become a conversation again. A save compares the tabs with the
 * snapshot in the store and appends events for the differences, so saving twice without a change
 * writes nothing the second time. Reading replays the lines in order, and a later line for a
 * message index replaces the earlier one. When messages were cut or an earlier write failed, the
 * log is written anew instead of extended. The tests change live messages, save, and compare what
 * reads back with what the panel or tab holds.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ai_panel/chat_send.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/reply_poll.h"
#include "panel_fixture.h"
#include "provider_redirect.h"
#include "support/test_support.h"

using namespace kelvra;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t p = 0, q; (q = text.find('\n', p)) != std::string::npos; p = q + 1) out.push_back(text.substr(p, q - p));
  return out;
}

// Makes a tab with fixed times and an empty message list. Unlike a panel's first tab it has no
// welcome message, so message counts start from zero.
ConversationTab tab(std::string id) {
  ConversationTab t;
  t.id = std::move(id);
  t.title = "新对话";
  t.created_at = t.updated_at = 100;
  return t;
}

}  // namespace

TEST(HotLogLine, Goldens) {
  ChatMessage m = make_message(MessageRole::Assistant, "a\"b\n");
  // The expected lines are spelled out in full because a log written by one run is read by a later
  // one. The newline in the content is escaped, which keeps each event on a single line.
  EXPECT_EQ(encode_hot_log_event(hot_event::NewMessage{"conv-1", 2, m, 77}),
            R"({"NewMessage":{"conv_id":"conv-1","msg_index":2,"message":{"role":"assistant","content":"a\"b\n",)"
            R"("reasoning":null,"reasoning_collapsed":true,"reasoning_ms":null,"ask_answers":[]},"timestamp":77}})");
  m.role = MessageRole::PendingConfirmation;
  m.reasoning = "r";
  m.reasoning_ms = 1200;
  m.reasoning_started_ms = 5;  // never written
  m.reasoning_collapsed = false;
  m.ask_answers = {std::string("yes"), std::nullopt};
  // image_names is written only when there are names; the first expected line above has no such
  // field. Unset reasoning fields are written as null instead.
  m.image_names = {"x.png"};
  EXPECT_EQ(encode_chat_message(m),
            R"({"role":"pendingconfirmation","content":"a\"b\n","reasoning":"r","reasoning_collapsed":false,)"
            R"("reasoning_ms":1200,"ask_answers":["yes",null],"image_names":["x.png"]})");
  EXPECT_EQ(encode_hot_log_event(hot_event::MetaChanged{"c", std::string("t"), ConversationMode::Ask, 9}),
            R"({"MetaChanged":{"conv_id":"c","title":"t","mode":"ask","updated_at":9}})");
  // A null title or mode means that this field did not change, so a reader must keep the value it
  // has.
  EXPECT_EQ(encode_hot_log_event(hot_event::MetaChanged{"c", std::nullopt, std::nullopt, 9}),
            R"({"MetaChanged":{"conv_id":"c","title":null,"mode":null,"updated_at":9}})");
  EXPECT_EQ(encode_hot_log_event(hot_event::ConversationCreated{"c", "新对话", 5, ConversationMode::Agent}),
            R"({"ConversationCreated":{"conv_id":"c","title":"新对话","created_at":5,"mode":"agent"}})");
  EXPECT_EQ(encode_hot_log_event(hot_event::ConversationClosed{"c", 6}),
            R"({"ConversationClosed":{"conv_id":"c","closed_at":6}})");
  // Ill-formed text is replaced, never thrown on.
  std::string line = encode_hot_log_event(hot_event::NewMessage{"c", 0, make_message(MessageRole::Tool, "\xFF"), 1});
  // The single FF byte is not valid UTF-8 and comes out as EF BF BD, the replacement character, so
  // the line stays valid JSON.
  EXPECT_NE(line.find("\"content\":\"\xEF\xBF\xBD\""), std::string::npos);
}

TEST(HotLog, SavesTrackChangesAndReadBack) {
  test::TempDir dir;
  auto store = open_hot_data_store(dir / "hot");
  ASSERT_TRUE(store);
  HotDataStore& s = **store;
  struct stat st{};
  ASSERT_EQ(::stat((dir / "hot").c_str(), &st), 0);
  // The folder is open to its owner only, and so are the log files checked below, since they hold
  // conversation text.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<ConversationTab> tabs{tab("conv-a"), tab("conv-b")};
  tabs[0].messages->push_back(make_message(MessageRole::System, "welcome"));
  // The messages of an unloaded tab are not in memory. Logging it would record an empty
  // conversation, so the save passes over it and creates no file.
  tabs[1].unloaded = true;
  auto events = append_hot_log(s, tabs);
  EXPECT_EQ(events.size(), 2u);  // created, and the welcome message; the unloaded one makes nothing
  EXPECT_EQ(s.changed_ids, (std::set<std::string>{"conv-a"}));
  EXPECT_FALSE(std::filesystem::exists(hot_log_path(s, "conv-b")));
  ASSERT_EQ(::stat(hot_log_path(s, "conv-a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A streamed reply: written when first seen, written again once changed.
  tabs[0].messages->push_back(make_message(MessageRole::User, "q"));
  tabs[0].messages->push_back(make_message(MessageRole::Assistant, "par"));
  EXPECT_EQ(append_hot_log(s, tabs).size(), 2u);
  // The snapshot now matches the tabs, so there is nothing to append.
  EXPECT_EQ(append_hot_log(s, tabs).size(), 0u);
  // A message has no separate event for an edit: the whole message is written again under its old
  // index. The title change follows as a second event.
  tabs[0].messages->back().content = "partial and finished";
  tabs[0].title = "问题";
  events = append_hot_log(s, tabs);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<hot_event::MetaChanged>(events[1]));

  auto back = read_hot_log(hot_log_path(s, "conv-a"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->skipped_lines, 0u);
  EXPECT_EQ(back->tab.id, "conv-a");
  EXPECT_EQ(back->tab.title, "问题");
  // Index 2 has two lines in the log, the partial reply and the finished one, but counts as one
  // message.
  ASSERT_EQ(back->tab.messages->size(), 3u);
  EXPECT_EQ((*back->tab.messages)[2].content, "partial and finished");

  // Fewer messages: the snapshot follows and the log starts again, so the
  // cut message does not come back and a later one takes no stale index.
  s.changed_ids.clear();
  // Removes the user's question at index 1, so the reply moves from index 2 to 1. Old lines for
  // index 2 would now be wrong, which is why the log cannot just be extended.
  tabs[0].messages->erase(tabs[0].messages->begin() + 1);
  append_hot_log(s, tabs);
  EXPECT_EQ(s.changed_ids.count("conv-a"), 1u);
  EXPECT_EQ(s.snapshot[0].messages.size(), 2u);
  tabs[0].messages->push_back(make_message(MessageRole::User, "next"));
  // One event is enough here, because the restarted log already holds the two messages that
  // remained.
  EXPECT_EQ(append_hot_log(s, tabs).size(), 1u);
  back = read_hot_log(hot_log_path(s, "conv-a"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->skipped_lines, 0u);
  EXPECT_EQ(back->tab.title, "问题");
  EXPECT_EQ(*back->tab.messages, *tabs[0].messages);
}

TEST(HotLog, DamagedLinesAreSkipped) {
  const std::string good = encode_hot_log_event(hot_event::ConversationCreated{"conv-x", "t", 5, ConversationMode::Ask});
  const std::string msg0 =
      encode_hot_log_event(hot_event::NewMessage{"conv-x", 0, make_message(MessageRole::User, "hi"), 6});
  const std::string msg0b =
      encode_hot_log_event(hot_event::NewMessage{"conv-x", 0, make_message(MessageRole::User, "hi!"), 7});
  // Index 5 has no place when only message 0 exists. The line is skipped rather than filling the
  // hole with empty messages.
  const std::string gap =
      encode_hot_log_event(hot_event::NewMessage{"conv-x", 5, make_message(MessageRole::User, "far"), 7});
  // The last line stops after 20 bytes and runs on into zero bytes with no newline, like a write
  // that was cut off. It must not spoil the lines before it.
  std::string text = good + "\n" + "garbage{\n" + msg0 + "\n" + msg0b + "\n" + gap + "\n" + R"({"Other":{}})" + "\n" +
                     msg0.substr(0, 20) + std::string(64, '\0');
  // The second argument is an id to fall back on; the events name conv-x, and that id wins.
  auto r = read_hot_log_text(text, "fallback");
  EXPECT_EQ(r.skipped_lines, 4u);  // garbage, gap, unknown event, torn last line
  EXPECT_EQ(r.tab.id, "conv-x");
  EXPECT_EQ(r.tab.mode, ConversationMode::Ask);
  ASSERT_EQ(r.tab.messages->size(), 1u);
  EXPECT_EQ(r.tab.messages->front().content, "hi!");  // the later line for an index wins
}

TEST(HotLog, SecretsMaskedAndOddIdsGetNoFile) {
  test::TempDir dir;
  auto store = open_hot_data_store(dir.path());
  ASSERT_TRUE(store);
  (*store)->secrets = {"sk-live-ABCDEF123456"};
  // The second id would lead out of the folder if it were joined to the path. Such a tab gets no
  // file at all, neither inside the folder nor beside it.
  std::vector<ConversationTab> tabs{tab("conv-k"), tab("../escape")};
  tabs[0].messages->push_back(make_message(MessageRole::User, "my key is sk-live-ABCDEF123456 ok"));
  tabs[1].messages->push_back(make_message(MessageRole::User, "x"));
  append_hot_log(**store, tabs);
  std::string text = test::read_file(hot_log_path(**store, "conv-k"));
  EXPECT_EQ(text.find("sk-live-ABCDEF123456"), std::string::npos);
  EXPECT_NE(text.find("my key is [REDACTED] ok"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.log"));
  // Counts the entries before the panel below creates its own folder in the same place; conv-k's
  // log must be the only one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // Every profile's key is registered once.
  AiPanel panel = new_ai_panel(dir / "p", {});
  // Two profiles share one key and the middle one is left as it was made. The list must end up
  // with the shared key once and nothing else.
  std::vector<AiModelProfile> profiles(3);
  profiles[0].settings.api_key = "sk-one-1234";
  profiles[2].settings.api_key = "sk-one-1234";
  register_hot_log_secrets(panel, profiles);
  EXPECT_EQ(panel.hot_data->secrets, std::vector<std::string>{"sk-one-1234"});
  EXPECT_FALSE(is_plain_conversation_id(""));
  EXPECT_FALSE(is_plain_conversation_id(".."));
  EXPECT_TRUE(is_plain_conversation_id("conv-1700000000000-3"));
}

TEST(HotLog, UnwritableFolderKeepsThePanelWorking) {
  test::TempDir dir;
  // A plain file stands where a parent folder is needed, so making the folder fails whatever
  // rights the test runs with.
  test::write_file(dir / "file", "x");
  // A folder that cannot be made: no hot log, and the panel still sends.
  AiPanel panel = new_ai_panel(dir / "file" / "hot", {});
  EXPECT_FALSE(panel.hot_data);
  test::FakeProvider server;
  test::ProviderRedirect redirect{server};
  EXPECT_TRUE(send_chat_message(panel, test::local_model_profile(), "hi", ConversationMode::Agent, std::nullopt));
  // The request reaches the fake (which has no reply for it), and the worker is
  // done before the fake goes away.
  PollResult ended = PollResult::Nothing;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       ended == PollResult::Nothing && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    ended = poll_active_reply(panel);
  EXPECT_NE(ended, PollResult::Nothing) << "the request never ended";
  EXPECT_EQ(server.requests().size(), 1u);

  // A log that cannot be written: saves go on in memory, and once it can be
  // written again the conversation is written whole in place of what was there.
  AiPanel ro = new_ai_panel(dir / "ro", {});
  ASSERT_TRUE(ro.hot_data);
  // A fixed id makes the log's path known in advance.
  ro.tabs[0].id = "conv-ro";
  const auto log = dir / "ro" / "conv-ro.log";
  save_hot_log(ro);
  // A link in the log's place is never written through, even by root.
  test::write_file(dir / "ro" / "real", R"({"NewMessage":{"conv_id":"conv-ro","msg_ind)");
  std::filesystem::remove(log);
  std::filesystem::create_symlink(dir / "ro" / "real", log);
  ro.messages->push_back(make_message(MessageRole::User, "x"));
  save_hot_log(ro);
  // The half line ends in 'd' without a newline. If it is still the last byte, the save added
  // nothing through the link.
  EXPECT_EQ(test::read_file(dir / "ro" / "real").back(), 'd');
  // A folder in its place cannot be replaced at all.
  std::filesystem::remove(log);
  std::filesystem::create_directory(log);
  ro.messages->push_back(make_message(MessageRole::Assistant, "y"));
  save_hot_log(ro);
  // The failed id is remembered so that a later save rewrites the whole conversation. The snapshot
  // is still kept, so saves go on comparing against it.
  EXPECT_EQ(ro.hot_data->failed_ids.size(), 1u);
  EXPECT_EQ(ro.hot_data->snapshot.size(), 1u);
  std::filesystem::remove(log);
  test::write_file(log, R"({"NewMessage":{"conv_id":"conv-ro","msg_ind)");  // a torn write
  ro.tabs[0].title = "标题";
  save_hot_log(ro);
  auto back = read_hot_log(log);
  ASSERT_TRUE(back);
  // No skipped line shows that the torn text was replaced. Had the save appended to it, the half
  // line would remain and count as damaged.
  EXPECT_EQ(back->skipped_lines, 0u);
  EXPECT_EQ(back->tab.title, "标题");
  EXPECT_EQ(*back->tab.messages, *ro.messages);
  // The two entries are the log and the link's former target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ro"), {}), 2) << "no temporary file left";
}

// A process killed while a reply streams leaves a log that reads back.
TEST(HotLog, SurvivesAKilledProcess) {
  test::TempDir dir;
  // The child writes one byte after its 21st save, so the parent kills it only when a known amount
  // is in the log.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child never leaves the loop below and ends only by the signal, so it cannot reach the
  // parent's checks.
  if (child == 0) {
    ::close(ready[0]);
    AiPanel panel = new_ai_panel(dir.path(), {});
    panel.tabs[0].id = "conv-crash";
    panel.messages->push_back(make_message(MessageRole::User, "写一个脚本"));
    panel.messages->push_back(make_message(MessageRole::Assistant, ""));
    for (int i = 0;; ++i) {
      panel.messages->back().content += "chunk" + std::to_string(i) + " ";
      // A new message starts at i = 0, 3, 7, 10, 14 and 17, so the first reply stays "chunk0 " and
      // later chunks go to the message added last. With the three at the start, that makes nine
      // messages by i = 20.
      if (i % 7 == 0) panel.messages->push_back(make_message(MessageRole::Tool, "[文件内容]\n" + std::to_string(i)));
      if (i % 7 == 3) panel.messages->push_back(make_message(MessageRole::Assistant, ""));
      save_hot_log(panel);
      if (i == 20) {
        char c = 1;
        (void)!::write(ready[1], &c, 1);
      }
    }
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its own write end, so if the child dies early the read returns 0 and the
  // test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto back = read_hot_log(dir / "conv-crash.log");
  ASSERT_TRUE(back);
  // The kill may land in the middle of a write, and that can damage no more than the last line.
  EXPECT_LE(back->skipped_lines, 1u);
  EXPECT_EQ(back->tab.id, "conv-crash");
  ASSERT_GE(back->tab.messages->size(), 8u);
  EXPECT_EQ((*back->tab.messages)[0].role, MessageRole::System);
  EXPECT_EQ((*back->tab.messages)[1].content, "写一个脚本");
  EXPECT_EQ((*back->tab.messages)[2].content, "chunk0 ");
  EXPECT_EQ((*back->tab.messages)[3].role, MessageRole::Tool);
}

namespace {

// A suite name of its own is needed: GoogleTest does not let TEST and TEST_F share one, and HotLog
// above uses plain TEST.
class HotLogSend : public test::PanelFixture {};

}  // namespace

// A send that shortens a long conversation, then its reply: at each step
// the log reads back as the live conversation.
TEST_F(HotLogSend, AShortenedConversationReadsBackAsItIsNow) {
  test::TempDir dir;
  auto store = open_hot_data_store(dir.path());
  ASSERT_TRUE(store);
  panel.hot_data = *store;
  // With the welcome message this makes 42 messages, so the send has to drop old ones to stay at
  // 42 after adding the question.
  for (int i = 0; i < 41; ++i)
    panel.messages->push_back(make_message(i % 2 ? MessageRole::Assistant : MessageRole::User, "旧消息 " + std::to_string(i)));
  save_hot_log(panel);
  const auto log = hot_log_path(**store, panel.tabs[0].id);
  // Compares all message texts in order. A cut that reached only the panel would show up as an
  // extra or shifted entry in the log.
  const auto expect_log_is_live = [&](const char* when) {
    auto back = read_hot_log(log);
    ASSERT_TRUE(back) << when;
    EXPECT_EQ(back->skipped_lines, 0u) << when;
    std::vector<std::string> logged, live;
    for (const auto& m : *back->tab.messages) logged.push_back(m.content);
    for (const auto& m : *panel.messages) live.push_back(m.content);
    EXPECT_EQ(logged, live) << when;
  };
  ASSERT_TRUE(send_chat_message(panel, profile(), "新的问题", ConversationMode::Agent, std::nullopt));
  ASSERT_EQ(panel.messages->size(), 42u) << "the send cut the oldest message";
  expect_log_is_live("after the send");
  // Plays the part of the reply worker by putting the finished text in the shared state. The poll
  // then moves it into the conversation and saves; the test makes no save call after the send or
  // the reply.
  worker_writes(*panel.reply, [](ReplyState& s) {
    s.content = "回答";
    s.done = true;
  });
  EXPECT_EQ(poll_active_reply(panel), PollResult::Finished);
  expect_log_is_live("after the reply");
  EXPECT_EQ(panel.messages->back().content, "回答");
}
