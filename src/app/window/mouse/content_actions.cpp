/*
 * Carries out presses on chat save badges and the bottom panel, and opens new-tab pages. A badge
 * press goes from the hit region through the message's display blocks to save_code_block, which
 * resolves the path against the workspace root, asks before replacing differing content, writes
 * the file and opens it. Panel presses are tested against the tab row, then the close button, then
 * the body. Outcomes of saving go to s.status_text, and terminal work goes through the input
 * hooks. A press function's true means the press was taken, not that the action succeeded.
 */
#include "app/window/mouse/content_actions.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "ai_panel/panel_hits.h"
#include "ai_panel/panel_input.h"
#include "ai_panel/reply_layout.h"
#include "agent/agent_paths.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/tabs.h"
#include "app/editor_state.h"
#include "app/render/ai_panel_view.h"
#include "platform/os/shell_open.h"
#include "app/window/bottom_panel.h"
#include "app/window/input_hooks.h"
#include "app/window/mouse/drag_out.h"
#include "app/window/mouse/mouse_support.h"
#include "app/window/mouse/regions.h"
#include "app/window_timers.h"
#include "base/log.h"
#include "platform/os/atomic_file.h"
#include "platform/win/dialogs.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

namespace {

constexpr const char* kTarget = "content_area";

// The file's bytes when it exists and can be read.
std::optional<std::string> read_existing(const std::filesystem::path& p) {
  // The error_code overload reports a failed lookup as false instead of throwing. An empty file
  // gives an empty string, not nullopt, so it still counts as existing when save_code_block
  // compares contents.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

}  // namespace

YesNoQuestion& content_action_question() {
  static YesNoQuestion ask = [](win::Hwnd hwnd, const std::string& caption, const std::string& text) {
    return win::message_box(hwnd, text, caption, win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES;
  };
  return ask;
}

std::string_view code_block_extension(std::string_view text) {
  struct Group {
    std::array<std::string_view, 3> keys;
    std::string_view ext;
  };
  // Tested in order: "import java." must come before the "py" group's "import ".
  static constexpr Group kGroups[] = {
      {{"fn ", "use ", "impl "}, "rs"},
      {{"package ", "import java.", ""}, "java"},
      {{"def ", "import ", ""}, "py"},
      {{"function ", "const ", "let "}, "js"},
      {{"#include", "int main", ""}, "c"},
      {{"<?php", "", ""}, "php"},
      {{"<html", "<!DOCTYPE", ""}, "html"},
      {{"body {", "@media", ""}, "css"},
  };
  // A key counts wherever it stands in the text, and group order beats position in the text.
  // "import os" passes the rs and java groups and ends as "py". Empty keys only fill up the array;
  // they are skipped because find succeeds for an empty string in any text.
  for (const Group& g : kGroups)
    for (std::string_view k : g.keys)
      if (!k.empty() && text.find(k) != std::string_view::npos) return g.ext;
  return "txt";
}

bool save_code_block(EditorState& s, win::Hwnd hwnd, std::string_view name, std::string_view text) {
  auto fail = [&](const std::string& inner) {
    s.status_text = "保存失败: " + inner;
    return false;
  };
  const auto root = chat_window_hooks().workspace_root(s);
  if (!root) return fail("请先打开一个工作区文件夹");
  const auto target = resolve_agent_path(root, name);
  if (!target) return fail(target.error().message);
  std::error_code ec;
  if (target->has_parent_path()) {
    std::filesystem::create_directories(target->parent_path(), ec);
    if (ec) return fail("创建目录失败: " + ec.message());
  }
  // An identical file skips the question but is still written and opened below.
  if (auto existing = read_existing(*target); existing && *existing != text) {
    bool yes = false;
    const std::string question = path_text_lossy(*target) + " 已存在，是否覆盖？";
    // The message box runs its own message loop, so the state is lent while it is up. The answer
    // comes out through a captured variable because with_state_lent takes a function without a
    // result.
    with_state_lent(s, [&] { yes = content_action_question()(hwnd, "保存代码块", question); });
    if (!yes) {
      s.status_text = "已取消保存";
      return false;
    }
  }
  if (auto written = platform::os::write_file_atomically(*target, text); !written)
    return fail("写入文件失败: " + written.error().message);
  call_slot(input_hooks().open_file_by_kind, "open_file_by_kind", false, s, *target);
  s.status_text = "已保存: " + path_text_lossy(*target);
  return true;
}

bool click_ai_message_actions(EditorState& s, win::Hwnd hwnd, float x, float y) {
  const AiPanel& p = s.ai;
  // The badges the chat drawing made: presses follow what is on screen.
  const auto hit = hit_test_regions(p.code_save_hits, x, y);
  // False leaves the press to other handlers. Past this line it is taken, even when nothing gets
  // saved.
  if (!hit || !p.messages) return false;
  s.mouse.press_taker = "code save";
  const std::size_t m = hit_message(*hit), index = hit_second(*hit);
  if (m < p.messages->size()) {
    const bool live = p.busy && m + 1 == p.messages->size();
    const auto blocks = message_display_blocks((*p.messages)[m], live);
    // A badge left from a frame the message has since outgrown saves nothing.
    if (index < blocks.size() && blocks[index].code && !blocks[index].text.empty()) {
      const DisplayBlock& b = blocks[index];
      // Each block names its own file on its fence line.
      const auto named = b.fence ? fence_file_path(*b.fence) : std::nullopt;
      // Without a path on the fence line the content decides the name: a block with "def " and no
      // key of an earlier group becomes ai_generated.py.
      const std::string name = named ? *named : "ai_generated." + std::string(code_block_extension(b.text));
      save_code_block(s, hwnd, name, b.text);
    }
  }
  invalidate(s);
  return true;
}

bool click_bottom_panel(EditorState& s, win::Hwnd hwnd, float x, float y, LayoutRect panel, bool agent_terminal) {
  InputHooks& h = input_hooks();
  const bool started = call_slot(h.terminal_started, "terminal_started", false, std::as_const(s));
  KLOG_DEBUG(kTarget, "lbd_terminal_view: 点击终端视图",
             {{"x", x}, {"y", y}, {"agent_terminal", agent_terminal}, {"started", started},
              {"tab", static_cast<int>(s.bottom_panel_tab)}});
  const float Xp = panel.x, Yp = panel.y, Wp = panel.width;
  const float d = x - (Xp + 10);
  const bool on_close = x >= Xp + Wp - 28 && x <= Xp + Wp && y >= Yp && y <= Yp + 30;
  if (y >= Yp + 2 && y <= Yp + 28 && d >= 0) {
    // Tabs start 10 in from the panel's left edge and repeat every 64. With d = 70 the index is 1
    // and the offset 6, so tab 1 is hit; with d = 62 the offset is 62, which is the gap. The d >=
    // 0 test keeps a negative value out of the unsigned cast.
    const auto index = static_cast<std::uint64_t>(d / 64);
    const bool on_tab = d - 64.0f * static_cast<float>(index) < 60;  // tabs 60 wide, 4 apart
    if (on_tab && index <= 1) {
      const auto tab = static_cast<BottomPanelTab>(index);
      if (tab == s.bottom_panel_tab) return true;
      KLOG_DEBUG(kTarget, "lbd_bottom_panel: 切换底部面板 tab", {{"tab", static_cast<int>(index)}});
      s.bottom_panel_tab = tab;
      if (tab == BottomPanelTab::Problems && call_slot(h.terminal_has_focus, "terminal_has_focus", false, std::as_const(s)))
        run_slot(h.set_terminal_input_mode, "set_terminal_input_mode", s, false);
      invalidate(s);
      return true;
    }
    // The tab row runs under the close button: a press there is the button's.
    if (on_tab && !on_close) return false;
  }
  if (on_close) {
    // Terminal input goes off whichever branch follows: hiding the panel, closing the agent's
    // terminal tab, or showing a panel that was marked hidden.
    run_slot(h.set_terminal_input_mode, "set_terminal_input_mode", s, false);
    WindowLayout& l = s.layout;
    if (!agent_terminal && l.bottom_panel_shown) {
      KLOG_DEBUG(kTarget, "lbd_bottom_panel: 点击关闭按钮，关闭底部面板", {});
      hide_bottom_panel(s);
    } else {
      if (agent_terminal) {
        KLOG_DEBUG(kTarget, "lbd_terminal_view: 智能体模式关闭终端标签", {});
        call_slot(h.close_active_tab, "close_active_tab", false, s, hwnd);
      } else {
        l.bottom_panel_shown = true;
        const float body = regions_of(l).Hb;
        // Half the body, at least 100, but the cap is applied last and wins: a body of 500 gives
        // 250, 160 gives 100 and 80 gives 80.
        l.bottom_panel_height = std::min(std::max(body / 2, 100.0f), body);
      }
      // A running shell, a streaming reply or a listing still needs the tick.
      if (!later_hooks().pending_work(s)) win::kill_timer(hwnd, TIMER_ANIMATION);
    }
    repaint_all(s);
    return true;
  }
  // On the problems tab a body press is taken without effect. Presses in the gaps between tabs
  // also arrive here and count as body presses.
  if (s.bottom_panel_tab == BottomPanelTab::Problems) return true;
  run_slot(h.set_terminal_input_mode, "set_terminal_input_mode", s, true);
  if (!started) {
    KLOG_DEBUG(kTarget, "lbd_bottom_panel: 终端未运行，自动启动", {});
    run_slot(h.ensure_terminal_shell, "ensure_terminal_shell", s);
  }
  win::set_timer(hwnd, TIMER_ANIMATION, 16);
  invalidate(s);
  return true;
}

void open_new_tab_page(EditorState& s) {
  // The active document tab's content lives in s.document, so it is swapped into its record before
  // active_tab changes; afterwards the index would name another record. The bounds test covers an
  // empty tab list.
  if (s.active_tab < s.tabs.size() && s.tabs[s.active_tab].kind == TabKind::Document)
    std::swap(s.document, s.tabs[s.active_tab].document);
  s.markdown_preview = false;
  s.tabs.push_back(TabRecord{TabKind::NewTab, new_document_state()});
  s.active_tab = s.tabs.size() - 1;
  // The page put there by opening a folder gives way to the one asked for.
  remove_auto_new_tab(s);
  mark_layout_regions_dirty(s.layout, s.dirty_rects);
  s.status_text = "已新建标签页";
  invalidate(s);
}

void reveal_in_file_manager_status(EditorState& s, const std::filesystem::path& path) {
  s.status_text = platform::os::reveal_in_file_manager(path);
}

}  // namespace kelvra
