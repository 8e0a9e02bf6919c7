// Automation messages and copied-data requests on a fake window: the checks
// on the automation folder's files, the click at the window's scale, the AI
// message and model configuration slots, the own screenshot, and the three
// kinds of copied data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ai_panel/chat_send.h"
#include "app/editor/files.h"
#include "app/editor_state.h"
#include "app/window/automation.h"
#include "app/window/copy_data.h"
#include "app/window_timers.h"
#include "launch_fixture.h"
#include "provider_redirect.h"
#include "platform/gfx/image.h"
#include "platform/os/user_dirs.h"
#include "platform/win/fake_window.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;

// Uses lstat so that a link is judged itself, not its target. If the call fails the zeroed struct
// gives 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Gives each test a private automation folder in a sandboxed cache, an editor state and a fake
// window whose procedure records mouse button messages. Tests write a command file with `put`, run
// the handler with `send`, then look at the status text, the result files and `clicks`.
class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::os::ensure_private_dir(folder()));
    win::FakeWindowConfig c;
    // The procedure writes into the fixture through `this`, so the window must be gone before the
    // fixture's members are; TearDown sees to that.
    c.proc = [this](win::Hwnd, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (m == win::WM_LBUTTONDOWN || m == win::WM_LBUTTONUP) clicks.push_back({m, l});
      return 0;
    };
    hwnd = win::create_fake_window(c);
    recorder.state.window = hwnd;
  }
  void TearDown() override {
    win::destroy_window(hwnd);
    // The service slots and dialog hooks are global, and tests fill them with lambdas that refer
    // to their own local variables. Left in place, they would be called by a later test after
    // those variables are gone.
    reset_automation_services();
    reset_copy_data_services();
    reset_dialog_hooks();
  }
  fs::path folder() const { return dirs.cache() / "Kelvra"; }
  // The mode is set explicitly after writing, so the result does not depend on the process's
  // umask. The default, 0600, is one the reader accepts.
  void put(const std::string& name, std::string_view bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    test::write_file(folder() / name, bytes);
    fs::permissions(folder() / name, perms);
  }
  EditorState& state() { return recorder.state; }
  // Calls the handler directly, then pumps the queue so that messages posted to the window have
  // reached its procedure before the test looks.
  void send(win::UINT msg) {
    handle_automation_message(state(), hwnd, msg, 0, 0);
    win::pump_messages();
  }

  test::UserDirsSandbox dirs;
  test::LaunchRecorder recorder;
  win::Hwnd hwnd{};
  // The message and its packed client coordinates, in order of arrival.
  std::vector<std::pair<win::UINT, win::LPARAM>> clicks;
};

// The cases put something different in place of the file "f" and expect it to be read or refused.
// Both size limits are inclusive: 65536 bytes are read and 65537 are not.
TEST_F(AutomationTest, InputFilesMustBePrivateRegularAndSmall) {
  using P = fs::perms;
  const auto rw = P::owner_read | P::owner_write;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::size_t limit;
    bool reads;
  } cases[] = {
      {"0600", [&] { put("f", "ok", rw); }, kAutomationFileLimit, true},
      {"0400", [&] { put("f", "ok", P::owner_read); }, kAutomationFileLimit, true},
      {"0644", [&] { put("f", "ok", rw | P::group_read | P::others_read); }, kAutomationFileLimit, false},
      {"0700", [&] { put("f", "ok", P::owner_all); }, kAutomationFileLimit, false},
      {"missing", [] {}, kAutomationFileLimit, false},
      {"a link to a good file",
       [&] {
         // The target alone would be accepted, so the refusal comes from the link.
         put("real", "ok");
         fs::create_symlink(folder() / "real", folder() / "f");
       },
       kAutomationFileLimit, false},
      {"a folder", [&] { fs::create_directory(folder() / "f"); }, kAutomationFileLimit, false},
      {"a pipe", [&] { ::mkfifo((folder() / "f").c_str(), 0600); }, kAutomationFileLimit, false},
      {"64 KiB", [&] { put("f", std::string(64 * 1024, 'a')); }, kAutomationFileLimit, true},
      {"64 KiB + 1", [&] { put("f", std::string(64 * 1024 + 1, 'a')); }, kAutomationFileLimit, false},
      {"1 MiB message", [&] { put("f", std::string(1024 * 1024, 'a')); }, kAutomationMessageLimit, true},
      {"folder others may read",
       [&] {
         // The file is fine by itself; the folder's mode, 0750, is what makes it refused.
         put("f", "ok");
         fs::permissions(folder(), P::owner_all | P::group_read | P::group_exec);
       },
       kAutomationFileLimit, false},
  };
  for (const auto& c : cases) {
    // Cases leave links, folders, a pipe or a changed folder mode behind, so each starts from a
    // newly made folder.
    fs::remove_all(folder());
    ASSERT_TRUE(platform::os::ensure_private_dir(folder()));
    c.setup();
    EXPECT_EQ(read_automation_file("f", c.limit).has_value(), c.reads) << c.name;
  }
  if (::geteuid() == 0) {
    // Only root can give a file away; a file of another user is refused.
    fs::remove_all(folder());
    ASSERT_TRUE(platform::os::ensure_private_dir(folder()));
    put("f", "ok");
    // The file keeps its name, content and mode 0600; only the owner differs.
    ASSERT_EQ(::chown((folder() / "f").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_automation_file("f"));
  }
}

TEST_F(AutomationTest, ClickAtTheWindowScaleWithTheAnswerInTheResultFile) {
  // The command gives unscaled coordinates: x 100 becomes 150 and y 50 becomes 75 in the window
  // messages, while the answer repeats the numbers as given.
  state().layout.scale = 1.5f;
  // The leading bytes are a UTF-8 byte order mark, which must not spoil the parse. The unknown key
  // "note" is ignored.
  put("click_cmd.json", "\xEF\xBB\xBF{\"x\":100,\"y\":50,\"note\":\"ignored\"}");
  send(WM_APP_SCRIPTED_CLICK);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], (std::pair{win::WM_LBUTTONDOWN, win::make_lparam(150, 75)}));
  EXPECT_EQ(clicks[1], (std::pair{win::WM_LBUTTONUP, win::make_lparam(150, 75)}));
  EXPECT_EQ(test::read_file(folder() / "click_result.txt"), "程序化点击：(100, 50)");
  EXPECT_EQ(mode_of(folder() / "click_result.txt"), 0600u);
  EXPECT_EQ(state().status_text, "程序化点击：(100, 50)");

  // Window messages pack each coordinate into 16 signed bits, so 40000 is held at 32767 and -40000
  // at -32768 instead of wrapping. Halves round away from zero: 100.5 gives 101 and -0.5 gives -1.
  // A missing or non-numeric coordinate is refused, and so is a command with an "action" key, even
  // with good coordinates.
  struct Case {
    std::string json;
    std::string answer;
    std::optional<win::LPARAM> click;
  } cases[] = {
      {R"({"x":40000,"y":-40000})", "程序化点击：(40000, -40000)", win::make_lparam(32767, -32768)},
      {R"({"x":100.5,"y":-0.5})", "程序化点击：(100.5, -0.5)", win::make_lparam(101, -1)},
      {R"({"x":1,"y":2,"action":"menu"})", "程序化点击：无法解析坐标或命中区名", std::nullopt},
      {R"({"x":1})", "程序化点击：无法解析坐标或命中区名", std::nullopt},
      {R"({"x":"1","y":2})", "程序化点击：无法解析坐标或命中区名", std::nullopt},
  };
  // At scale 1 the expected values show the rounding and clamping alone.
  state().layout.scale = 1.0f;
  for (const auto& c : cases) {
    clicks.clear();
    put("click_cmd.json", c.json);
    send(WM_APP_SCRIPTED_CLICK);
    EXPECT_EQ(test::read_file(folder() / "click_result.txt"), c.answer) << c.json;
    if (c.click) {
      ASSERT_EQ(clicks.size(), 2u) << c.json;
      // Only the press is compared here; the count above shows that a second message followed it.
      EXPECT_EQ(clicks[0].second, *c.click) << c.json;
    } else {
      EXPECT_TRUE(clicks.empty()) << c.json;
    }
  }

  // The key has no quotes, so this is not JSON. The parser's own text follows the prefix, hence
  // the check on the start only.
  put("click_cmd.json", "{x:1}");
  send(WM_APP_SCRIPTED_CLICK);
  EXPECT_TRUE(state().status_text.starts_with("程序化点击：JSON 解析失败 ")) << state().status_text;
  // A command others could have written counts as missing.
  put("click_cmd.json", R"({"x":1,"y":1})", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  clicks.clear();
  send(WM_APP_SCRIPTED_CLICK);
  // The result file is rewritten for a refused command too, so it does not keep the answer to an
  // earlier one.
  EXPECT_EQ(test::read_file(folder() / "click_result.txt"), "程序化点击：未找到 click_cmd.json");
  EXPECT_TRUE(clicks.empty());
}

// Both slots are replaced by recorders, so this test covers reading and checking the files without
// sending or saving anything.
TEST_F(AutomationTest, MessageAndModelConfigGoThroughTheirSlots) {
  std::vector<std::string> sent;
  std::vector<ModelConfigInput> configs;
  // Read by the recorder below at the time of the call, so the test can switch from accepting to
  // refusing halfway.
  bool save_ok = true;
  automation_services().submit_ai_message = [&](EditorState&, std::string_view m) -> Result<void> {
    sent.emplace_back(m);
    return {};
  };
  automation_services().save_model_config = [&](EditorState&, const ModelConfigInput& in) -> Result<void> {
    configs.push_back(in);
    if (!save_ok) return fail("API Key 不能为空");
    return {};
  };

  send(WM_APP_SCRIPTED_MESSAGE);
  EXPECT_EQ(state().status_text, "程序化发消息：未找到 msg.txt");
  // A marker text, to tell "left alone" from "set to the same words again".
  state().status_text = "unchanged";
  put("msg.txt", "\xEF\xBB\xBF \n\t ");
  send(WM_APP_SCRIPTED_MESSAGE);
  EXPECT_EQ(state().status_text, "unchanged") << "only white space does nothing";
  // The byte order mark and the white space at both ends are removed; the text between them is
  // passed on as it is.
  put("msg.txt", "\xEF\xBB\xBF  你好，模型 \n");
  send(WM_APP_SCRIPTED_MESSAGE);
  EXPECT_EQ(sent, std::vector<std::string>{"你好，模型"});
  EXPECT_EQ(state().status_text, "AI 请求已发送（程序化）");
  // A successful send also starts the activity timer.
  EXPECT_EQ(win::fake_timers().period(hwnd, TIMER_ACTIVITY), 80u);

  send(WM_APP_SCRIPTED_MODEL_CONFIG);
  EXPECT_EQ(state().status_text, "配置模型：未找到或无法解析 model_config.json");
  put("model_config.json", "not json");
  send(WM_APP_SCRIPTED_MODEL_CONFIG);
  EXPECT_EQ(state().status_text, "配置模型：未找到或无法解析 model_config.json");
  // The provider and model have the wrong type. Each is treated as absent, not as an error: the
  // provider becomes empty and the model takes its default.
  put("model_config.json", R"({"api_key":"sk-1","provider":7,"model":5,"display_name":"D"})");
  send(WM_APP_SCRIPTED_MODEL_CONFIG);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].api_key, "sk-1");
  EXPECT_EQ(configs[0].provider, "");
  EXPECT_EQ(configs[0].model, "deepseek-chat");
  EXPECT_EQ(configs[0].display_name, "D");
  EXPECT_EQ(state().status_text, "正在验证并保存模型配置…");
  save_ok = false;
  // The same file is read a second time, so handling it does not remove it.
  send(WM_APP_SCRIPTED_MODEL_CONFIG);
  EXPECT_EQ(state().status_text, "API Key 不能为空") << "a refused save is not shown as progress";
}

// The message goes out through the chat panel's send path as typed text
// would, and what the user was typing stays in the box.
TEST_F(AutomationTest, AMessageIsSentFromTheChatPanelKeepingTheDraft) {
  test::FakeProvider server;
  // Declared after the server it refers to, so it is destroyed first.
  test::ProviderRedirect redirect(server);
  // The reply is one piece of text followed by the end marker of the stream.
  server.route("/v1/chat/completions", test::stream_with(test::sse_data(test::delta_json("好")) + "data: [DONE]\n\n"));
  test::use_local_model(state().settings);
  // The requests that reached the provider, waited for (at most 20 s).
  const auto requests = [&](std::size_t n) {
    // If the deadline passes, the requests seen so far are returned and the caller's count check
    // fails, so a lost request cannot hang the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.requests().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<nlohmann::json> out;
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing
    // out of the helper.
    for (const test::CapturedRequest& r : server.requests()) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
  };
  // A half-typed message with the cursor inside it; the automated send must change neither.
  state().ai.input = "写了一半";
  state().ai.input_cursor = 3;
  put("msg.txt", "请总结这个项目");
  send(WM_APP_SCRIPTED_MESSAGE);
  EXPECT_EQ(state().status_text, "AI 请求已发送（程序化）");
  const auto sent = requests(1);
  ASSERT_EQ(sent.size(), 1u);
  // The provider got the text of the file, not the draft in the input box.
  EXPECT_EQ(sent[0]["messages"].back()["content"], "请总结这个项目");
  EXPECT_EQ(state().ai.messages->back().content, "请总结这个项目");
  // The wait above pumps no window messages, and the panel is still busy when the second message
  // arrives.
  EXPECT_TRUE(state().ai.busy);
  EXPECT_EQ(state().ai.input, "写了一半");
  EXPECT_EQ(state().ai.input_cursor, 3u);
  EXPECT_FALSE(state().ai.input_focused);
  EXPECT_EQ(win::fake_timers().period(hwnd, TIMER_ACTIVITY), 80u);

  // While the reply runs, a second message is refused with the panel's reason.
  put("msg.txt", "再来一条");
  send(WM_APP_SCRIPTED_MESSAGE);
  EXPECT_EQ(state().status_text, kBusyText);
  // The refused text was not added to the conversation either.
  EXPECT_EQ(state().ai.messages->back().content, "请总结这个项目");
  EXPECT_EQ(state().ai.input, "写了一半");
}

TEST_F(AutomationTest, OwnScreenshotIsWrittenPrivately) {
  // The handler has no drawn frame to save yet and must report that instead of writing a picture.
  send(WM_APP_SELF_SCREENSHOT);
  EXPECT_TRUE(state().status_text.starts_with("本窗口截图失败：")) << "nothing drawn yet";

  win::WindowTargetFactory factory;
  auto target = factory.create_window_render_target(win::hwnd_value(hwnd), {64, 32}, 96);
  ASSERT_TRUE(target);
  (*target)->begin_draw();
  (*target)->clear({0, 0, 1, 1});
  // The frame has to be finished before the next request, which saves what was drawn last.
  ASSERT_EQ((*target)->end_draw(), 0);
  send(WM_APP_SELF_SCREENSHOT);
  const fs::path shot = self_screenshot_path();
  EXPECT_EQ(state().status_text, "本窗口截图已保存：" + shot.string());
  EXPECT_EQ(mode_of(shot), 0600u);
  EXPECT_EQ(mode_of(shot.parent_path()), 0700u);
  auto image = platform::gfx::read_png(shot);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64u);
  // The clear colour, opaque blue, read back from the file with alpha in the top byte and blue in
  // the lowest.
  EXPECT_EQ(image->pixel(10, 10), 0xFF0000FFu);
}

// The records run in order on one window and state, and the totals afterwards show which had an
// effect. An answer of 1 means accepted and 0 refused.
TEST_F(AutomationTest, CopiedDataOfEachKind) {
  using win::CopyDataRecord;
  // Scripts are put to the user before they run; this answers yes so that they reach the queue.
  dialog_hooks().yes_no = [](win::Hwnd, const std::string&, const std::string&) { return true; };
  std::vector<std::size_t> queued;
  // Records only how many actions arrive and runs none of them, so the clicks counted later come
  // from the automation records alone.
  copy_data_services().queue_input_actions = [&](EditorState&, win::Hwnd, std::vector<InputAction> a) {
    queued.push_back(a.size());
    return true;
  };
  test::TempDir files;
  test::write_file(files / "a.txt", "x");
  // The command file which the two accepted automation records make the handler read.
  put("click_cmd.json", R"({"x":3,"y":4})");
  const std::string launch = R"({"paths":[")" + (files / "a.txt").string() + R"("],"new_window":false,"wait":false})";
  struct Case {
    const char* name;
    CopyDataRecord record;
    win::LRESULT answer;
  } cases[] = {
      {"launch request", {COPYDATA_LAUNCH_REQUEST, launch}, 1},
      {"unreadable launch request", {COPYDATA_LAUNCH_REQUEST, "{"}, 0},
      {"script", {COPYDATA_INPUT_SCRIPT, "click 10,20\ntype hi\n"}, 1},
      {"empty script", {COPYDATA_INPUT_SCRIPT, ""}, 0},
      {"script cut at a NUL", {COPYDATA_INPUT_SCRIPT, std::string("sleep 5\0bogus", 13)}, 1},
      {"script not UTF-8", {COPYDATA_INPUT_SCRIPT, "type \xff"}, 0},
      {"automation, hexadecimal", {COPYDATA_AUTOMATION, "0x8010"}, 1},
      {"automation, decimal", {COPYDATA_AUTOMATION, " 32784\n"}, 1},
      {"automation, out of range", {COPYDATA_AUTOMATION, "0x8013"}, 0},
      {"automation, not a number", {COPYDATA_AUTOMATION, "click"}, 0},
      {"unknown kind", {7, launch}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_copy_data(state(), hwnd, c.record), c.answer) << c.name;
  // Only the readable launch request opened the file; the same text under the unknown kind did
  // nothing.
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt"}));
  // The first script has two actions. The one with a NUL yields just its "sleep 5", as the text
  // behind the NUL is not parsed.
  EXPECT_EQ(queued, (std::vector<std::size_t>{2, 1}));
  // The records were handed over directly, so the clicks still have to be delivered. 0x8010 and
  // 32784 are the same number, so the command ran twice, with a press and a release each time.
  win::pump_messages();
  EXPECT_EQ(clicks.size(), 4u) << "two automation clicks";

  // A malformed script is refused with the parser's error in the status bar.
  EXPECT_EQ(handle_copy_data(state(), hwnd, {COPYDATA_INPUT_SCRIPT, "click\n"}), 0);
  EXPECT_TRUE(state().status_text.starts_with(kInputScriptErrorPrefix)) << state().status_text;
  // The malformed script never reached the queue.
  EXPECT_EQ(queued.size(), 2u);
}

// A script arrives from another program: however many actions or however
// long a word it holds, what the window lays out stays a screenful.
TEST_F(AutomationTest, AHugeScriptAsksAShortQuestion) {
  std::string question;
  dialog_hooks().yes_no = [&](win::Hwnd, const std::string&, const std::string& text) {
    question = text;
    // Answering no ends the request with its own result code.
    return false;
  };
  std::string script;
  for (int i = 0; i < 20000; ++i) script += "click 10,20\n";
  EXPECT_EQ(handle_copy_data(state(), hwnd, {COPYDATA_INPUT_SCRIPT, script}), COPYDATA_USER_REFUSED);
  EXPECT_NE(question.find("共 20000 个动作"), std::string::npos);
  EXPECT_NE(question.find("20. 左键单击"), std::string::npos);
  // The list stops after 20 entries, and the remaining 20000 - 20 = 19980 are given only as a
  // number.
  EXPECT_EQ(question.find("21. "), std::string::npos);
  EXPECT_NE(question.find("其后还有 19980 个动作"), std::string::npos);
  EXPECT_LT(question.size(), 4096u);

  const std::string word(256 * 1024, 'z');
  EXPECT_EQ(handle_copy_data(state(), hwnd, {COPYDATA_INPUT_SCRIPT, "click 1,2\n" + word + " 1\n"}), 0);
  EXPECT_TRUE(state().status_text.starts_with(std::string(kInputScriptErrorPrefix) + "第 2 行：未知指令 `zzz"))
      << state().status_text.substr(0, 200);
  EXPECT_LT(state().status_text.size(), 400u);
}

}  // namespace
}  // namespace kelvra
