// An evaluation run walked in the real program: from a model card's evaluate
// button through a planned, worked and scored run to the exported archive
// and the request to show the run folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "e2e_harness.h"
#include "fake_provider.h"

namespace kelvra::e2e {
namespace {

using test::CapturedRequest;
using test::FakeProvider;
using test::Responder;

std::size_t requests_holding(const FakeProvider& server, std::string_view text) {
  std::size_t n = 0;
  for (const CapturedRequest& r : server.requests()) n += r.body.find(text) != std::string::npos;
  return n;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(EndToEnd, SandboxEvaluationFromAModelCardToTheExportedArchive) {
  Walk w("sandbox_eval");
  FakeProvider server;
  // The planner and the agents each stream a first piece, then wait for the
  // walk to look at the phase before they finish.
  std::atomic<bool> release_plan{false}, release_agents{false};
  const auto hold = [](std::atomic<bool>& flag, Responder& r) {
    for (int i = 0; i < 600 && !flag; ++i) r.pause(std::chrono::milliseconds(50));
  };
  server.route("/v1/chat/completions", [&](const CapturedRequest& req, Responder& out) {
    out.write(test::http_head(200, "text/event-stream", std::nullopt));
    if (req.body.find("任务规划器") != std::string::npos) {
      out.write(test::sse_data(test::delta_json("<<<<<<< KELVRA_PLAN\nTASK 学习笔记——写一份 Rust 异步笔记\n")));
      hold(release_plan, out);
      out.write(test::sse_data(test::delta_json("TASK 示例代码——写一个 async 例子\n>>>>>>> KELVRA_END_PLAN")));
    } else {
      const std::string path = req.body.find("第 1/2 个") != std::string::npos ? "task01/notes.md" : "task02/main.rs";
      out.write(test::sse_data(test::delta_json("先整理思路。\n<<<<<<< KELVRA_FILE " + path + "\n======= KELVRA_SEP\n")));
      hold(release_agents, out);
      out.write(test::sse_data(test::delta_json("# " + path + "\n>>>>>>> KELVRA_END_FILE\n完成。")));
    }
    out.write("data: [DONE]\n\n");
  });
  struct Release {
    std::atomic<bool>& a;
    std::atomic<bool>& b;
    ~Release() { a = b = true; }
  } release{release_plan, release_agents};
  w.point_at_provider(server.ca_file(), server.port());
  const fs::path folder = w.make_folder("eval", {{"notes.txt", "evaluation walk\n"}});
  // The desktop's handler for folders records what it is asked to open.
  const fs::path revealed = w.home() / "revealed.txt";
  const fs::path recorder = w.home() / "recorder.sh";
  write_text(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + revealed.string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  write_text(w.home() / "data" / "applications" / "kelvra-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                 " %u\nMimeType=inode/directory;\n");
  write_text(w.home() / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=kelvra-recorder.desktop\n");
  w.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (w.home() / "no-bus").string());
  ASSERT_TRUE(w.start_in_folder(folder));
  Walk::settle();
  w.screenshot("_started");
  w.focus_editor();
  w.click(1138, 14);
  Walk::settle();
  Walk::settle();
  // Settings → 模型 → the card's 评测 (the settings page covers the window).
  w.click(33, 216);
  Walk::settle();
  w.screenshot("_models");
  w.click(818, 234);
  Walk::settle();
  Walk::settle();
  w.screenshot("_opened");
  // The tab sits in the right column: topic box, then 开始评测.
  w.click(1140, 278);
  Walk::settle();
  w.type("Rust async notes");
  Walk::settle();
  w.screenshot("_topic");
  w.click(1180, 481);
  ASSERT_TRUE(w.wait_until("the planner's request", [&] { return requests_holding(server, "任务规划器") == 1; }));
  Walk::settle();
  Walk::settle();
  w.screenshot("_planning");
  release_plan = true;
  ASSERT_TRUE(w.wait_until("both agents' requests", [&] {
    return requests_holding(server, "第 1/2 个") == 1 && requests_holding(server, "第 2/2 个") == 1;
  }));
  Walk::settle();
  Walk::settle();
  w.screenshot("_running");
  release_agents = true;
  ASSERT_TRUE(w.wait_until("both tasks' files", [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.cache_dir() / "Kelvra" / "sandbox", ec))
      if (fs::exists(e.path() / "workspace" / "task02" / "main.rs") && fs::exists(e.path() / "workspace" / "task01" / "notes.md"))
        return true;
    return false;
  }));
  // The result card's export button (accent blue) marks the scoring phase.
  const std::uint32_t accent = rgb(0.25f, 0.55f, 0.95f);
  ASSERT_TRUE(w.wait_until("the result card", [&] {
    auto img = w.grab();
    return img && count_colour(*img, {1050, 378, 100, 8}, accent, 8) > 300;
  }));
  w.screenshot("_scoring");
  // Score 7 on the first task, scroll, 8 on the second.
  w.click(1171, 740);
  Walk::settle();
  w.wheel(1140, 500, 5);
  Walk::settle();
  Walk::settle();
  w.click(1207, 720);
  Walk::settle();
  w.screenshot("_scored");
  w.wheel(1140, 500, -5);
  Walk::settle();
  w.click(1105, 388);  // 打包导出结果: the save dialog takes a typed path
  e2e_x11::TopWindow dialog;
  ASSERT_TRUE(w.wait_dialog(dialog));
  Walk::settle();
  Walk::settle();
  if (auto img = e2e_x11::grab(dialog.id))
    e2e_x11::write_png(*img, fs::path(KELVRA_TEST_OUTPUT_DIR) / "e2e_sandbox_eval_export_dialog.png");
  e2e_x11::focus(dialog.id);
  Walk::settle();
  w.press({keys::Ctrl, 'a'});
  w.type((w.home() / "export.zip").string());
  w.press({keys::Enter});
  ASSERT_TRUE(w.wait_no_dialog());
  Walk::settle();
  w.screenshot("_exported");
  const fs::path archive = w.home() / "export.zip";
  ASSERT_TRUE(w.wait_until("the archive on disk", [&] { return fs::exists(archive); }));
  EXPECT_EQ(std::system(("unzip -tq '" + archive.string() + "' >/dev/null").c_str()), 0);
  // The run folder holds the report and the results with both scores.
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(w.cache_dir() / "Kelvra" / "sandbox")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  const fs::path run = runs[0];
  EXPECT_EQ(test::read_file(run / "workspace" / "task01" / "notes.md"), "# task01/notes.md");
  EXPECT_EQ(test::read_file(run / "workspace" / "task02" / "main.rs"), "# task02/main.rs");
  const std::string results = test::read_file(run / "results.json");
  EXPECT_NE(results.find("\"average_score\": 7.5"), std::string::npos) << results;
  EXPECT_TRUE(fs::exists(run / "评测报告.md"));

  // 打开沙盒目录: with no file manager on the session bus the run folder (which
  // holds the sandbox folder) goes to the desktop's handler for folders, here
  // a recorder of its arguments; nothing is opened.
  w.click(1105, 468);
  ASSERT_TRUE(w.wait_file(revealed, run.string() + "\n"));
  Walk::settle();
  w.screenshot("_revealed");
  ASSERT_TRUE(w.close_clean());
}

}  // namespace
}  // namespace kelvra::e2e
