#include "app/session_keep.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/crash_guard.h"
#include "app/editor/recovery.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/later_hooks.h"
#include "app/window/lifecycle.h"
#include "base/log.h"
#include "platform/win/session_end.h"

namespace kelvra {

namespace {

constexpr const char* kTarget = "kelvra_win32::session";

// What a window's documents were when last noted, to take new pieces only
// after an edit, a save or a tab change.
struct Mark {
  const DocumentState* document;
  std::uint64_t edits;
  std::uint64_t saved_edits;
  bool operator==(const Mark&) const = default;
};

struct Noted {
  const EditorState* window;
  std::vector<Mark> marks;
  std::vector<KeptText> texts;
  bool kept = false;  // the window thread kept them itself
};

std::mutex g_mutex;
std::vector<Noted> g_noted;

Noted* find_noted(const EditorState* s) {
  for (Noted& n : g_noted)
    if (n.window == s) return &n;
  return nullptr;
}

void mark_kept(const EditorState& s) {
  std::lock_guard l(g_mutex);
  if (Noted* n = find_noted(&s)) {
    n->kept = true;
    n->texts.clear();
  } else {
    g_noted.push_back({&s, {}, {}, true});
  }
}

[[noreturn]] void end_without_display() {
  KLOG_WARN(kTarget, "与显示服务器的连接已断开：保存文档后退出");
  for (const platform::win::Hwnd h : main_window_list()) {
    StateCell* cell = window_state_cell(h);
    if (!cell || !cell->state) continue;
    // Taken even when a handler below holds it: that handler's call into the
    // display never returns, and no handler talks to the display halfway
    // through an edit.
    keep_documents_at_session_end(*cell->state);
  }
  clear_session_sentinel();
  log::flush();
  std::_Exit(0);
}

}  // namespace

void keep_documents_at_session_end(EditorState& s) {
  later_hooks().autosave_check(s);
  keep_unsaved_documents(s);
  mark_kept(s);
}

void install_display_lost_end() { platform::win::set_display_lost_handler(&end_without_display); }

void note_unsaved_texts(EditorState& s) {
  std::vector<Mark> marks;
  auto mark_of = [](const DocumentState& d) { return Mark{&d, d.edit_count, d.saved_edit_count}; };
  marks.push_back(mark_of(s.document));
  for (const TabRecord& t : s.tabs)
    if (t.kind == TabKind::Document) marks.push_back(mark_of(t.document));
  std::lock_guard l(g_mutex);
  Noted* n = find_noted(&s);
  if (n && (n->kept || n->marks == marks)) return;
  if (!n) n = &g_noted.emplace_back(Noted{&s, {}, {}, false});
  n->marks = std::move(marks);
  n->texts = unsaved_texts(s);
}

void forget_unsaved_texts(const EditorState& s) {
  std::lock_guard l(g_mutex);
  std::erase_if(g_noted, [&](const Noted& n) { return n.window == &s; });
}

bool keep_noted_texts() {
  std::vector<KeptText> texts;
  {
    std::lock_guard l(g_mutex);
    for (const Noted& n : g_noted)
      if (!n.kept) texts.insert(texts.end(), n.texts.begin(), n.texts.end());
  }
  KLOG_WARN(kTarget, "窗口未能在时限内保存文档：未保存的文档写入恢复文件", {{"documents", texts.size()}});
  return keep_texts(texts) == texts.size();
}

void install_session_give_up_keep() {
  platform::win::set_session_give_up_handler([] {
    if (!keep_noted_texts()) return false;
    clear_session_sentinel();
    return true;
  });
}

}  // namespace kelvra
