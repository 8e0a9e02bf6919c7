#pragma once
// A window state with a headless window that applies the workspace's posted
// messages, a manual clock, private per-user folders and a scripted answer
// to the trust question.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/trust.h"
#include "app/editor/workspace_open.h"
#include "app/editor_state.h"
#include "app/window/workspace_messages.h"
#include "base/clock.h"
#include "core/buffer/piece_table.h"
#include "platform/win/fake_window.h"
#include "support/test_support.h"

namespace kelvra::test {

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() : clock_(std::chrono::system_clock::now(), std::chrono::steady_clock::now()) {
    set_clock_for_tests(&clock_);
    trust_question() = [this](platform::win::Hwnd, const std::string& text) {
      questions.push_back(text);
      return answer_yes;
    };
    platform::win::FakeWindowConfig config;
    config.proc = [this](platform::win::Hwnd h, platform::win::UINT msg, platform::win::WPARAM w,
                         platform::win::LPARAM l) -> platform::win::LRESULT {
      if (auto r = workspace_message(&state, h, msg, w, l)) return *r;
      return 0;
    };
    window = platform::win::create_fake_window(config);
    state.window = window;
  }
  ~WorkspaceTest() override {
    platform::win::destroy_window(window);
    platform::win::pump_messages();
    set_clock_for_tests(nullptr);
  }

  // Delivers posted messages until `done` holds (the listing pool works on
  // its own threads).
  template <class Pred>
  bool pump_until(Pred done) {
    for (int i = 0; i < 2000; ++i) {
      platform::win::pump_messages();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Opens `folder` (trusted) and waits for its final listing batch.
  void open(const std::filesystem::path& folder) {
    auto trusted = confirm_workspace_trust(window, folder);
    ASSERT_TRUE(trusted);
    open_folder(state, std::move(*trusted));
    ASSERT_TRUE(pump_until([&] { return !state.workspace.root_listing; }));
  }

  std::string document_text(const DocumentState& d) const {
    return piece_table_bytes_range(d.buffer, 0, piece_table_text_length(d.buffer));
  }

  UserDirsSandbox dirs;
  TempDir tmp;
  ManualClock clock_;
  EditorState state;
  platform::win::Hwnd window{};
  bool answer_yes = true;
  std::vector<std::string> questions;
};

}  // namespace kelvra::test
