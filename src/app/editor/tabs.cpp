#include "app/editor/tabs.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>
#include <vector>

#include "app/editor/ai_window_hooks.h"
#include "app/editor/files.h"
#include "app/editor/viewport.h"
#include "app/editor_state.h"
#include "app/browser/browser_tabs.h"
#include "app/settings_pages/models_page.h"
#include "app/editor/files.h"
#include "app/editor/new_project.h"
#include "app/editor/saving.h"
#include "app/editor/tabs.h"
#include "app/editor/workspace_open.h"
#include "app/terminal/terminal_window.h"
#include "app/window/sub_states.h"
#include "app/window_timers.h"
#include "app/editor/tree_view.h"
#include "base/text.h"
#include "platform/win/window.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCloseCaption = "关闭标签页";
constexpr const char* kCancelled = "已取消关闭";
constexpr const char* kSaveFailed = "保存失败，已取消关闭";

bool is_document(const TabRecord& r) { return r.kind == TabKind::Document; }

bool active_in_range(const EditorState& s) { return s.active_tab < s.tabs.size(); }

bool active_is(const EditorState& s, TabKind kind) { return active_in_range(s) && s.tabs[s.active_tab].kind == kind; }

bool workspace_open(const EditorState& s) { return chat_window_hooks().workspace_root(s).has_value(); }

void copy_preview_flag(EditorState& s) { s.markdown_preview = s.document.markdown_preview; }

void mark_layout(EditorState& s) { mark_layout_regions_dirty(s.layout, s.dirty_rects); }

// Exchanges the active area with the active document record: the live state
// goes back into its record. A scroll animation belongs to the document that
// was live: it stops, so it never moves another one.
void check_in(EditorState& s) {
  s.smooth_scroll_active = false;
  if (active_in_range(s) && is_document(s.tabs[s.active_tab])) std::swap(s.document, s.tabs[s.active_tab].document);
}

// The newly active document record's state becomes the live one.
void check_out(EditorState& s) { check_in(s); }

TabRecord record_of_kind(TabKind kind) {
  TabRecord r;
  r.kind = kind;
  return r;
}

void show_right_panel(EditorState& s, float min_width) {
  s.layout.right_panel_shown = true;
  if (s.layout.right_panel_width < 1) s.layout.right_panel_width = min_width;
}

std::string name_of(const DocumentState& d) { return document_display_name(d); }

// The document a record or the live area holds for tab `i`.
DocumentState& document_at(EditorState& s, std::uint64_t i) {
  return i == s.active_tab ? s.document : s.tabs[i].document;
}

void finish_close(EditorState& s, std::string status) {
  s.smooth_scroll_active = false;  // the live document may have changed
  prune_browser_instances(s);
  leave_terminal_input(s);
  s.status_text = std::move(status);
  mark_layout(s);
}

// The settings page covers the window below the title bar: the chat input it
// hides keeps no keys.
void leave_chat_input_under(EditorState& s, TabKind kind) {
  if (kind == TabKind::Settings) s.ai.input_focused = false;
}

// The switched-to document scrolls to where its offset is valid (a file that
// shrank, a negative offset) over the smooth-scroll timer's steps.
void start_switch_scroll(EditorState& s) {
  const DocumentState& d = s.document;
  const float h = std::max(1.0f, s.editor_font.line_height);
  const auto viewport = active_editor_viewport_rect(s);
  const float view = viewport ? viewport->height : editor_view_height(s);
  const float lines = static_cast<float>(std::max<std::uint64_t>(d.buffer.line_count, 1));
  const float limit = std::max(0.0f, 3 * h + h * lines - std::max(view, 1.0f));
  s.timers.editor_scroll = {std::min(limit, std::max(0.0f, d.scroll_y)), d.scroll_y};
  s.smooth_scroll_active = true;
  platform::win::set_timer(s.window, TIMER_SMOOTH_SCROLL, 16);
}

// Checks in, appends a record of `kind`, makes it active, gives the active
// area a fresh document: the singleton pages.
void append_page(EditorState& s, TabKind kind, const char* status) {
  leave_chat_input_under(s, kind);
  check_in(s);
  copy_preview_flag(s);
  s.tabs.push_back(record_of_kind(kind));
  s.active_tab = s.tabs.size() - 1;
  s.document = new_document_state();
  s.status_text = status;
  request_repaint(s, {RepaintKind::Layout, 0, 0});
  remove_auto_new_tab(s);
}

std::optional<std::uint64_t> first_tab_of(const EditorState& s, TabKind kind) {
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i)
    if (s.tabs[i].kind == kind) return i;
  return std::nullopt;
}

float top_bars(const WindowLayout& l) {
  return shown_size(l.title_bar_height, l.title_bar_shown) + shown_size(l.menu_bar_height, l.menu_bar_shown);
}

// Per tab of a group close: may it go?
enum class Verdict : std::uint8_t { Drop, Keep };

// Asks about tab `i`'s document as a single close would: the active one is
// saved (an untitled one cannot be: it gets the discard question), the
// others are discarded. Unmodified documents and other pages go without a
// question.
Verdict ask_about(EditorState& s, std::uint64_t i) {
  if (!is_document(s.tabs[i])) return Verdict::Drop;
  DocumentState& d = document_at(s, i);
  if (!d.modified) return Verdict::Drop;
  const std::string name = name_of(d);
  if (i == s.active_tab && d.path && !d.text_not_loaded) {
    if (!confirm_yes_no(s.window, kCloseCaption, fmt::format("{} 有未保存的修改，是否保存并关闭？", name)))
      return Verdict::Keep;
    if (save_document(s)) return Verdict::Drop;
    s.status_text = kSaveFailed;
    return Verdict::Keep;
  }
  return confirm_yes_no(s.window, kCloseCaption, fmt::format("{} 有未保存的修改，是否丢弃修改并关闭？", name))
             ? Verdict::Drop
             : Verdict::Keep;
}

// Drops the tabs not kept. The reopen slot takes the document of tab
// `reopen` when it is dropped, except that a modified untitled document
// (which nothing else can bring back) takes precedence. The active tab stays
// active when kept; otherwise `focus` becomes active when kept, else the
// first kept tab.
void drop_tabs(EditorState& s, const std::vector<bool>& keep, std::optional<std::uint64_t> reopen,
               std::uint64_t focus, bool focus_wins = false) {
  check_in(s);
  std::optional<std::uint64_t> slot_from = reopen;
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i)
    if (!keep[i] && is_document(s.tabs[i]) && s.tabs[i].document.modified && !s.tabs[i].document.path)
      slot_from = i;
  std::vector<TabRecord> kept;
  std::optional<std::uint64_t> new_active, new_focus;
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i) {
    if (keep[i]) {
      if (i == s.active_tab) new_active = kept.size();
      if (i == focus) new_focus = kept.size();
      kept.push_back(std::move(s.tabs[i]));
    } else if (slot_from && *slot_from == i && is_document(s.tabs[i])) {
      s.reopen_slot = std::move(s.tabs[i].document);
    }
  }
  s.tabs = std::move(kept);
  // The active area held the active document's placeholder.
  s.document = new_document_state();
  if (s.tabs.empty()) {
    s.active_tab = 0;
    if (workspace_open(s)) add_auto_new_tab(s);
  } else {
    s.active_tab = focus_wins && new_focus ? *new_focus : new_active.value_or(new_focus.value_or(0));
    check_out(s);
  }
  copy_preview_flag(s);
}

// A group close that kept tabs says why; a failed save says so itself.
std::string group_status(const EditorState& s, bool any_kept, std::string done) {
  if (!any_kept) return done;
  return s.status_text == kSaveFailed ? std::string(kSaveFailed) : std::string(kCancelled);
}

}  // namespace

std::string tab_title(const EditorState& s, std::uint64_t index) {
  if (index >= s.tabs.size()) return {};
  switch (s.tabs[index].kind) {
    // A file name may hold a line break or other control characters: the
    // title shows them as escapes and stays on one line.
    case TabKind::Document: return without_controls(name_of(index == s.active_tab ? s.document : s.tabs[index].document));
    case TabKind::Settings: return "设置";
    case TabKind::Welcome: return "欢迎";
    case TabKind::SandboxEval: return "沙盒评测";
    case TabKind::Terminal: return "终端";
    case TabKind::Browser: return "浏览器";
    case TabKind::NewTab: return "新标签页";
  }
  return {};
}

void push_tab(EditorState& s, TabRecord record) {
  check_in(s);
  copy_preview_flag(s);
  s.tabs.push_back(std::move(record));
  s.active_tab = s.tabs.size() - 1;
  if (is_document(s.tabs[s.active_tab])) check_out(s);
  copy_preview_flag(s);
  remove_auto_new_tab(s);
  show_right_panel(s, 320);
  request_repaint(s, {RepaintKind::Layout, 0, 0});
}

void activate_tab(EditorState& s, std::uint64_t index) {
  if (index >= s.tabs.size() || index == s.active_tab) return;
  check_in(s);
  copy_preview_flag(s);
  s.active_tab = index;
  const TabKind kind = s.tabs[index].kind;
  const bool document = kind == TabKind::Document;
  if (document) {
    check_out(s);
    copy_preview_flag(s);
  }
  if (kind != TabKind::Terminal) leave_terminal_input(s);
  leave_chat_input_under(s, kind);
  // The empty-editor page's box never carries its text or focus to another tab.
  clear_new_tab_box(s.browser.new_tab);
  if (document && s.document.path) reveal_path_in_tree(s, *s.document.path);
  if (document) start_switch_scroll(s);
  reset_image_view(s);
  s.status_text = fmt::format("切换到: {}", tab_title(s, index));
  request_repaint(s, {RepaintKind::Layout, 0, 0});
  remove_auto_new_tab(s);
  mark_layout(s);
}

void new_empty_tab(EditorState& s) {
  check_in(s);
  copy_preview_flag(s);
  s.tabs.push_back(record_of_kind(TabKind::Document));
  s.active_tab = s.tabs.size() - 1;
  s.tabs.back().document = new_document_state();
  check_out(s);
  copy_preview_flag(s);
  remove_auto_new_tab(s);
  mark_layout(s);
}

bool move_tab(EditorState& s, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t count = s.tabs.size();
  if (from >= count || to > count) return false;
  const std::uint64_t p = from < to ? to - 1 : to;
  const bool moves = p != from;
  if (moves) {
    TabRecord moved = std::move(s.tabs[from]);
    s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(from));
    const std::uint64_t at = std::min(p, count - 1);
    s.tabs.insert(s.tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    std::uint64_t& a = s.active_tab;
    // The active index follows the active record: the records between the
    // old and the new place shift by one towards the gap.
    if (a == from)
      a = at;
    else if (from < a && at >= a)
      a -= 1;
    else if (from > a && at <= a)
      a += 1;
  }
  mark_layout(s);
  return moves;
}

void remove_auto_new_tab(EditorState& s) {
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i) {
    if (s.tabs[i].kind != TabKind::NewTab || !s.tabs[i].auto_new_tab) continue;
    if (i == s.active_tab) return;
    s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < s.active_tab) s.active_tab -= 1;
    request_repaint(s, {RepaintKind::Layout, 0, 0});
    return;
  }
}

bool active_tab_shows_text(const EditorState& s) {
  return active_is(s, TabKind::Document) || active_is(s, TabKind::Welcome);
}

void add_auto_new_tab(EditorState& s) {
  if (!s.tabs.empty()) return;
  TabRecord page = record_of_kind(TabKind::NewTab);
  page.auto_new_tab = true;
  s.tabs.push_back(std::move(page));
  s.active_tab = 0;
}

std::optional<std::uint64_t> find_document_tab(const EditorState& s, const fs::path& path) {
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i) {
    if (!is_document(s.tabs[i])) continue;
    const DocumentState& d = i == s.active_tab ? s.document : s.tabs[i].document;
    if (d.path && same_file(*d.path, path)) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- closing

bool close_active_tab_with_prompt(EditorState& s) {
  if (!active_in_range(s) || !is_document(s.tabs[s.active_tab]) || !s.document.modified) {
    close_active_tab(s);
    return true;
  }
  if (ask_about(s, s.active_tab) == Verdict::Keep) {
    if (s.status_text != kSaveFailed) s.status_text = kCancelled;
    return false;
  }
  close_active_tab(s);
  return true;
}

void close_tab_at(EditorState& s, std::uint64_t index) {
  if (index >= s.tabs.size()) return;
  if (index == s.active_tab) {
    close_active_tab_with_prompt(s);
    return;
  }
  if (ask_about(s, index) == Verdict::Keep) {
    s.status_text = kCancelled;
    return;
  }
  TabRecord removed = std::move(s.tabs[index]);
  s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (is_document(removed)) s.reopen_slot = std::move(removed.document);
  if (index < s.active_tab) s.active_tab -= 1;
  finish_close(s, fmt::format("已关闭，剩余 {} 个标签页", s.tabs.size()));
}

void close_active_tab(EditorState& s) {
  if (s.tabs.size() >= 2) {
    if (!active_in_range(s)) return;  // no tab is active: nothing to close
    if (is_document(s.tabs[s.active_tab])) s.reopen_slot = std::exchange(s.document, new_document_state());
    s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(s.active_tab));
    if (s.active_tab >= s.tabs.size()) s.active_tab = s.tabs.size() - 1;
    // The record that moved into the active place holds the real document.
    if (is_document(s.tabs[s.active_tab])) check_out(s);
    copy_preview_flag(s);
    finish_close(s, fmt::format("已关闭，剩余 {} 个标签页", s.tabs.size()));
    return;
  }
  if (s.tabs.size() == 1 && s.active_tab == 0 && is_document(s.tabs[0]))
    s.reopen_slot = std::exchange(s.document, new_document_state());
  s.tabs.clear();
  s.active_tab = 0;
  if (workspace_open(s)) add_auto_new_tab(s);
  copy_preview_flag(s);
  finish_close(s, "已关闭");
}

void close_all_tabs(EditorState& s) {
  s.status_text.clear();
  std::vector<bool> keep(s.tabs.size(), false);
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i) keep[i] = ask_about(s, i) == Verdict::Keep;
  const std::optional<std::uint64_t> reopen = active_in_range(s) ? std::optional(s.active_tab) : std::nullopt;
  drop_tabs(s, keep, reopen, 0);
  finish_close(s, group_status(s, std::ranges::find(keep, true) != keep.end(), "已关闭所有标签页"));
}

void close_other_tabs(EditorState& s, std::uint64_t index) {
  if (s.tabs.size() <= 1 || index >= s.tabs.size()) return;
  s.status_text.clear();
  std::vector<bool> keep(s.tabs.size(), false);
  keep[index] = true;
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i)
    if (i != index) keep[i] = ask_about(s, i) == Verdict::Keep;
  const std::uint64_t rightmost = index == s.tabs.size() - 1 ? s.tabs.size() - 2 : s.tabs.size() - 1;
  // The tab the menu was opened on comes to the front; tabs kept by a No
  // stay beside it.
  drop_tabs(s, keep, rightmost, index, true);
  finish_close(s, group_status(s, std::ranges::count(keep, true) > 1, "已关闭其他标签页"));
}

void close_tabs_to_right(EditorState& s, std::uint64_t index) {
  if (index + 1 >= s.tabs.size()) return;
  s.status_text.clear();
  std::vector<bool> keep(s.tabs.size(), false);
  for (std::uint64_t i = 0; i <= index; ++i) keep[i] = true;
  for (std::uint64_t i = index + 1; i < s.tabs.size(); ++i) keep[i] = ask_about(s, i) == Verdict::Keep;
  const bool active_closed = s.active_tab > index && active_in_range(s);
  const std::uint64_t reopen = active_closed ? s.active_tab : s.tabs.size() - 1;
  drop_tabs(s, keep, reopen, index);
  const bool any_kept = std::count(keep.begin() + static_cast<std::ptrdiff_t>(index) + 1, keep.end(), true) > 0;
  finish_close(s, group_status(s, any_kept, fmt::format("已关闭右侧标签页，剩余 {} 个标签页", s.tabs.size())));
}

bool confirm_drop_all_documents(EditorState& s, const char* caption) {
  s.status_text.clear();
  std::vector<DocumentState*> documents;
  for (std::uint64_t i = 0; i < s.tabs.size(); ++i)
    if (is_document(s.tabs[i])) documents.push_back(&document_at(s, i));
  // Without tabs the window may still hold a modified untitled document.
  if (s.tabs.empty()) documents.push_back(&s.document);
  for (DocumentState* d : documents) {
    if (!d->modified) continue;
    const std::string name = name_of(*d);
    // A document with its own file may be saved, wherever its tab is.
    if (d->path && !d->text_not_loaded &&
        confirm_yes_no(s.window, caption, fmt::format("{} 有未保存的修改，是否保存并关闭？", name))) {
      if (save_open_document(s, *d)) continue;
      s.status_text = kSaveFailed;
      return false;
    }
    if (!confirm_yes_no(s.window, caption, fmt::format("{} 有未保存的修改，是否丢弃修改并关闭？", name))) {
      s.status_text = kCancelled;
      return false;
    }
  }
  return true;
}

void reopen_closed_tab(EditorState& s) {
  if (!s.reopen_slot) {
    s.status_text = "没有可恢复的标签";
    return;
  }
  DocumentState doc = std::move(*s.reopen_slot);
  s.reopen_slot.reset();
  check_in(s);
  TabRecord record = record_of_kind(TabKind::Document);
  record.document = std::move(doc);
  s.tabs.push_back(std::move(record));
  s.active_tab = s.tabs.size() - 1;
  check_out(s);
  copy_preview_flag(s);
  remove_auto_new_tab(s);
  s.status_text = "已恢复最后关闭的标签";
  mark_layout(s);
}

// ---------------------------------------------------------------- special tabs

void open_settings_tab(EditorState& s) {
  if (!s.layout.right_panel_shown) {
    s.layout.right_panel_shown = true;
    s.layout.right_panel_width = 300;
  }
  refill_settings_form(s);
  if (const auto existing = first_tab_of(s, TabKind::Settings)) {
    activate_tab(s, *existing);
    return;
  }
  append_page(s, TabKind::Settings, "已打开设置标签页");
}

void open_terminal_tab(EditorState& s) {
  if (const auto existing = first_tab_of(s, TabKind::Terminal))
    activate_tab(s, *existing);
  else
    append_page(s, TabKind::Terminal, "已打开终端");
  ensure_terminal_shell(s);
  s.terminal.focused = true;
}

void open_sandbox_eval_tab(EditorState& s) {
  if (const auto existing = first_tab_of(s, TabKind::SandboxEval))
    activate_tab(s, *existing);
  else
    append_page(s, TabKind::SandboxEval, "已打开智能体沙盒评测");
}

void close_settings_tab(EditorState& s) {
  if (const auto i = first_tab_of(s, TabKind::Settings)) {
    if (*i == s.active_tab) {
      close_active_tab(s);
    } else {
      s.tabs.erase(s.tabs.begin() + static_cast<std::ptrdiff_t>(*i));
      if (*i < s.active_tab) s.active_tab -= 1;
      s.status_text = "已关闭设置标签页";
    }
  }
  set_full_repaint(s.dirty_rects);
}

void toggle_markdown_preview(EditorState& s) {
  if (s.document.language != LanguageId::Markdown) return;
  s.document.markdown_preview = !s.document.markdown_preview;
  s.markdown_preview = s.document.markdown_preview;
  s.status_text = s.markdown_preview ? "Markdown 预览模式" : "Markdown 编辑模式";
}

void leave_terminal_input(EditorState& s) {
  if (active_is(s, TabKind::Terminal) || !s.terminal.focused) return;
  s.terminal.focused = false;
  set_terminal_input_mode(s.window, false);
}

// ---------------------------------------------------------------- geometry

LayoutRect tab_strip_rect(const EditorState& s) {
  const WindowLayout& l = s.layout;
  LayoutRect r;
  r.y = top_bars(l);
  if (l.right_panel_shown) {
    r.x = l.width - l.right_panel_width;
    r.width = l.right_panel_width;
  } else {
    r.x = shown_size(l.activity_bar_width, l.activity_bar_shown) + shown_size(l.sidebar_width, l.sidebar_shown);
    r.width = std::max(0.0f, l.width - r.x);
  }
  r.height = s.tabs.empty() || active_is(s, TabKind::Welcome) ? 0 : kTabStripHeight;
  return r;
}

LayoutRect tab_page_rect(const EditorState& s, const WindowLayout& l) {
  if (active_is(s, TabKind::Settings)) {
    const float y = 48 + shown_size(l.title_bar_height, l.title_bar_shown);
    return {0, y, l.width, std::max(0.0f, l.height - y - shown_size(l.status_bar_height, l.status_bar_shown))};
  }
  return right_panel_rect(s, l);
}

LayoutRect right_panel_rect(const EditorState& s, const WindowLayout& l) {
  const float top = top_bars(l);
  const float panel = shown_size(l.right_panel_width, l.right_panel_shown);
  const float strip = s.tabs.empty() ? 0 : kTabStripHeight;
  const float below = std::max(0.0f, l.height - top - shown_size(l.status_bar_height, l.status_bar_shown));
  return {l.width - panel, top + strip, panel, below - strip};
}

void reset_image_view(EditorState& s) {
  ImagePreviewState& view = s.workbench.image;
  view.zoom = 1.0f;
  view.pan_x = 0;
  view.pan_y = 0;
  view.bitmap.reset();  // made again from the next image's pixels
}

}  // namespace kelvra
