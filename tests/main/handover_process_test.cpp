// Two processes: this one is the running editor (instance lock, a fake main
// window, the listener); the program under test is started beside it and
// either hands its request over or starts an editor of its own (the stand-in
// sender exits 42 when it would run).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/handover_fixture.h"
#include "platform/os/process.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;
namespace win = platform::win;
using namespace std::chrono_literals;

constexpr int kRan = 42;

class ProcessHandoverTest : public ::testing::Test, public test::HandoverWindow {
 protected:
  void SetUp() override {
    test::write_file(files / "a.txt", "one\ntwo\n");
    test::write_file(files / "b.txt", "b\n");
  }
  std::future<Result<os::ProcessOutput>> start(std::vector<std::string> argv) {
    os::SpawnOptions o;
    o.argv = std::move(argv);
    o.cwd = files.path();
    return std::async(std::launch::async, [o] { return os::run_process(o, 60s); });
  }
  os::ProcessOutput run(std::vector<std::string> argv) {
    auto f = start(std::move(argv));
    auto r = pump_until_ready(f);
    EXPECT_TRUE(r);
    return r.value_or(os::ProcessOutput{});
  }

  test::TempDir files;
};

TEST_F(ProcessHandoverTest, TheProgramHandsRelativePathsOverAndExitsZero) {
  const os::ProcessOutput out = run({KELVRA_PROGRAM, "a.txt", "-v", "b.txt"});
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt", files / "b.txt"})) << "made absolute by the sender";
  EXPECT_EQ(out.out, "") << "no editor of its own";

  const std::string request =
      R"({"paths":["a.txt"],"new_window":false,"goto":{"line":2,"column":2},"wait":false})";
  EXPECT_EQ(run({KELVRA_HANDOVER_SENDER, "--kelvra-launch-args", request}).status.code, 0);
  EXPECT_EQ(recorder.state.document.caret, (TextPosition{1, 1}));
}

TEST_F(ProcessHandoverTest, NewWindowBypassesTheLock) {
  const os::ProcessOutput out =
      run({KELVRA_HANDOVER_SENDER, "--kelvra-launch-args", R"({"paths":["a.txt"],"new_window":true,"wait":false})"});
  EXPECT_EQ(out.status.code, kRan);
  EXPECT_EQ(out.out, "RUN {\"paths\":[\"" + (files / "a.txt").string() + "\"],\"new_window\":true,\"goto\":null,\"wait\":false}\n");
  EXPECT_EQ(deliveries, 0);
}

TEST_F(ProcessHandoverTest, WaitReturnsAfterTheWindowCloses) {
  auto f = start({KELVRA_HANDOVER_SENDER, "--kelvra-launch-args", R"({"paths":["a.txt"],"new_window":false,"wait":true})"});
  while (recorder.files.empty()) win::pump_messages();
  pump_for(400ms);
  EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout) << "still waiting for the window";
  win::destroy_window(hwnd);
  const auto out = pump_until_ready(f);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.code, 0) << out->err;
}

TEST_F(ProcessHandoverTest, ARefusedRequestExitsOneNamingTheReason) {
  refuse = true;
  const os::ProcessOutput out = run({KELVRA_HANDOVER_SENDER, "a.txt"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.err, "kelvra: 正在运行的编辑器未接受启动请求: 启动请求无法读取\n");
  EXPECT_EQ(out.out, "");
}

// A file name that is not UTF-8 reaches the running editor byte for byte.
TEST_F(ProcessHandoverTest, AFileNameThatIsNotUtf8IsHandedOver) {
  const std::string name = "caf\xE9 \xFF.txt";
  test::write_file(files / name, "latin-1\n");
  const os::ProcessOutput out = run({KELVRA_PROGRAM, name});
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / name}));
  EXPECT_EQ(piece_table_text(recorder.state.document.buffer), "latin-1\n");
}

// Idle connections to the running editor do not hold a start up; they are
// still waiting for their answer when the start has long been served.
TEST_F(ProcessHandoverTest, IdleConnectionsDoNotHoldAStart) {
  const auto socket = os::instance_socket_path(runtime).value();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) {
    idle.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  const os::ProcessOutput out = run({KELVRA_PROGRAM, "a.txt"});
  EXPECT_EQ(out.status.code, 0) << out.err;
  EXPECT_EQ(recorder.files, (std::vector<fs::path>{files / "a.txt"}));
  int answered = 0;
  for (int fd : idle) {
    char b;
    if (::recv(fd, &b, 1, MSG_DONTWAIT) >= 0) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, 0) << "the start was served only after idle connections were dropped";
}

// An editor that holds the lock but takes no request (stopped, hung): the
// start gives up with a message instead of waiting for ever.
TEST_F(ProcessHandoverTest, AStartGivesUpOnAnEditorThatDoesNotAnswer) {
  stop_handover_listener();
  const auto socket = os::instance_socket_path(runtime).value();
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size() + 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  const os::ProcessOutput out = run({KELVRA_PROGRAM, "a.txt"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.err, "kelvra: 正在运行的编辑器没有响应（5 秒内未收下启动请求），已放弃\n");
  EXPECT_EQ(out.out, "") << "no editor of its own beside the running one";
  EXPECT_TRUE(recorder.files.empty());
  ::close(server);
  ::unlink(socket.c_str());
}

TEST_F(ProcessHandoverTest, WithoutAListenerOrALockHolderTheProgramRunsItself) {
  // The lock is held but nothing listens (the editor has no window yet).
  stop_handover_listener();
  os::ProcessOutput out = run({KELVRA_HANDOVER_SENDER, "a.txt"});
  EXPECT_EQ(out.status.code, kRan);
  EXPECT_EQ(out.err, "") << "a refused connection is no cause for a warning";

  // Nobody holds the lock: the program takes it and runs.
  os::release_instance_lock();
  out = run({KELVRA_HANDOVER_SENDER, "a.txt"});
  EXPECT_EQ(out.status.code, kRan);

  // No usable runtime folder: a warning, then the program runs without the hand-over.
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  fs::create_directories(dirs.cache());
  test::write_file(dirs.cache() / "Kelvra", "in the way");
  out = run({KELVRA_HANDOVER_SENDER, "a.txt"});
  EXPECT_EQ(out.status.code, kRan);
  EXPECT_NE(out.err.find("运行时目录不可用"), std::string::npos) << out.err;
}

}  // namespace
}  // namespace kelvra
