#pragma once
// A window state around one document, with the process clock, the clipboard
// and the language-server side replaced by fakes the test controls.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/editor/clipboard.h"
#include "app/editor/lsp_sink.h"
#include "app/editor_state.h"
#include "base/clock.h"
#include "core/buffer/piece_table.h"

namespace kelvra::test {

class FakeClipboard final : public ClipboardBackend {
 public:
  bool set_text(const std::string& utf8) override {
    if (refuse) return false;
    text = utf8;
    return true;
  }
  std::optional<std::string> get_text() override { return text; }

  std::optional<std::string> text;
  bool refuse = false;
};

struct Notice {
  std::string language, uri, text;
};

class FakeLspSink final : public LspChangeSink {
 public:
  bool frozen() const override { return is_frozen; }
  void thaw(EditorState& state) override {
    is_frozen = false;
    ++thaws;
  }
  std::optional<std::string> file_uri(const std::filesystem::path& path) const override {
    if (path.empty()) return std::nullopt;
    return "file://" + path.string();
  }
  void did_change(std::string_view language, std::string uri, PieceTableSnapshot text) override {
    notices.push_back({std::string(language), std::move(uri), piece_table_snapshot_text(text)});
  }

  bool is_frozen = false;
  int thaws = 0;
  std::vector<Notice> notices;
};

// Installs a manual clock and a fake clipboard for the test's lifetime.
class EditorTest {
 public:
  EditorTest() {
    set_clock_for_tests(&clock);
    set_clipboard_backend_for_tests(&clipboard);
  }
  ~EditorTest() {
    set_clipboard_backend_for_tests(nullptr);
    set_clock_for_tests(nullptr);
  }

  // A document holding `text` with the caret at `caret`.
  void open(std::string text, TextPosition caret = {}) {
    state.document = new_document_state();
    state.document.buffer = piece_table_from_text(std::move(text));
    state.document.caret = caret;
    state.document.carets = new_cursor_set();
    state.document.carets.carets[0] = caret;
  }
  std::string text() const {
    return piece_table_bytes_range(state.document.buffer, 0, piece_table_text_length(state.document.buffer));
  }
  TextPosition caret() const { return state.document.caret; }
  void select(TextPosition anchor, TextPosition head) { state.document.selection = Selection{true, anchor, true, head}; }
  // Far enough apart that no two edits merge.
  void pause() { clock.advance(std::chrono::seconds(1)); }

  ManualClock clock;
  FakeClipboard clipboard;
  EditorState state;
};

}  // namespace kelvra::test
