#pragma once
// A window state whose launch services record what applying a request asked
// for: trust questions, opened folders, and files opened into tabs (the file's
// text becomes the active document; the file already active stays as it is).
#include <filesystem>
#include <string>
#include <vector>

#include "app/editor_state.h"
#include "app/launch_apply.h"
#include "support/test_support.h"

namespace kelvra::test {

struct LaunchRecorder {
  EditorState state;
  std::vector<std::filesystem::path> prompts, folders, files;
  bool trust = true;
  bool open_ok = true;

  LaunchRecorder() {
    LaunchServices& s = launch_services();
    s.confirm_workspace_trust = [this](platform::win::Hwnd, const std::filesystem::path& p) {
      prompts.push_back(p);
      return trust;
    };
    s.open_folder = [this](EditorState& st, const std::filesystem::path& p) {
      folders.push_back(p);
      st.workspace.root = p;
    };
    s.open_file_by_kind = [this](EditorState& st, const std::filesystem::path& p) {
      files.push_back(p);
      if (!open_ok) return false;
      if (st.document.path == p) return true;  // already open: its tab becomes active
      st.document = new_document_state();
      st.document.buffer = piece_table_from_text(read_file(p));
      st.document.path = p;
      st.document.carets = new_cursor_set();
      st.tabs.push_back(TabRecord{TabKind::Document, new_document_state()});
      st.active_tab = st.tabs.size() - 1;
      return true;
    };
  }
  ~LaunchRecorder() { reset_launch_services(); }
};

}  // namespace kelvra::test
