/*
 * Carries out what a finished assistant reply asks for. A running or newly started plan takes the
 * reply over; otherwise file blocks are applied, then precise edits, then commands are queued,
 * probes run and input scripts put to the user, and a summary is posted. Commands and probes share
 * one round, each with a numbered slot, so late results still fall into reply order. Queued
 * commands also start a watch on an open workspace, and agent_watch_tick refreshes the tree when
 * it reports a change.
 */
#include "app/editor/agent_exec.h"

#include "app/input_sim/input_sim_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "agent/agent_actions.h"
#include "agent/agent_blocks.h"
#include "agent/agent_markers.h"
#include "agent/batch_edit.h"
#include "agent/fingerprint.h"
#include "ai_panel/chat_send.h"
#include "ai_panel/hot_log.h"
#include "ai_panel/text_cut.h"
#include "app/agent_tools/probe_executor.h"
#include "app/editor/agent_host.h"
#include "app/editor/agent_plan.h"
#include "app/editor/ai_window_hooks.h"
#include "app/editor/files.h"
#include "app/editor/tree_view.h"
#include "app/editor_state.h"
#include "app/input_sim/run_input_action.h"
#include "app/keyboard_hook.h"
#include "app/power.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "app/window/keyboard/ctrl_shortcuts.h"
#include "base/clock.h"
#include "base/text.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoWorkspaceNotice =
    "提示：尚未打开工作区文件夹，无法直接创建/修改文件。请先通过“文件 → 打开文件夹”打开一个项目再试。";
constexpr std::string_view kInputDisabled = "（模拟输入能力已在设置中关闭，本脚本未执行）";

// Lines that need a workspace before anything of the reply runs.
bool needs_workspace(std::string_view reply) {
  // The file marker counts as a prefix, the run marker only as the whole line, and the other
  // markers only when marker_argument finds something. One match anywhere stops the whole reply
  // when no folder is open, so nothing of it runs halfway.
  for (const std::string_view raw : split_reply_lines(reply)) {
    const std::string_view line = marker_trim(raw);
    if (line.starts_with(kMarkerFile) || line == kMarkerRun) return true;
    for (const std::string_view m : {kMarkerRead, kMarkerList, kMarkerSearch, kMarkerSymbol})
      if (marker_argument(line, m)) return true;
  }
  return false;
}

// The reply's commands and probes, each with its place among all of them
// in the reply's order (a command before a probe on the same line).
struct ReplyResults {
  std::vector<std::string> commands;
  std::vector<RoundSlot> command_slots;
  std::vector<ProbeRequest> probes;
  std::vector<RoundSlot> probe_slots;
};

ReplyResults reply_results(std::string_view reply) {
  ReplyResults out;
  std::vector<LineCommand> commands = parse_run_command_lines(reply);
  std::vector<LineProbe> probes = collect_probe_request_lines(reply);
  std::size_t c = 0, q = 0;
  for (std::size_t part = 0; c < commands.size() || q < probes.size(); ++part) {
    if (q == probes.size() || (c < commands.size() && commands[c].line <= probes[q].line)) {
      out.commands.push_back(std::move(commands[c++].command));
      out.command_slots.push_back({0, part});
    } else {
      out.probes.push_back(std::move(probes[q++].probe));
      out.probe_slots.push_back({0, part});
    }
  }
  return out;
}

const MessageList* messages_of(const AiPanel& p, std::size_t conversation) {
  if (conversation >= p.tabs.size()) return nullptr;
  // The active conversation's messages are held by the panel itself, not read from its tab entry.
  return conversation == p.active ? p.messages.get() : p.tabs[conversation].messages.get();
}

// Summary lists, filled as the reply runs.
struct Summary {
  std::vector<std::string> done, fixed, changes, audit, failures;
  bool deletions = false;
  std::vector<fs::path> permanently_deleted;
};

std::string bullet_section(std::string_view title, const std::vector<std::string>& lines, std::string_view mark,
                           std::string_view none) {
  std::string out = std::string(title) + "\n";
  if (lines.empty()) return out + "- " + std::string(none) + "\n";
  for (const std::string& l : lines) out += "- " + std::string(mark) + l + "\n";
  return out;
}

std::string summary_text(const Summary& s) {
  std::string out = "## 任务总结\n\n";
  out += bullet_section("**执行的功能**", s.done, "✓ ", "（无）") + "\n";
  out += bullet_section("**修复的 Bug**", s.fixed, "✓ ", "（本轮无 Bug 修复记录）") + "\n";
  out += bullet_section("**代码修改**", s.changes, "", "（无）") + "\n";
  out += bullet_section("**审计信息**", s.audit, "", "（无安全相关记录）") + "\n";
  out += bullet_section("**失败项**", s.failures, "✕ ", "（全部成功）");
  out.pop_back();  // the last line ends the message
  return out;
}

std::string_view done_kind(const std::vector<FileBlock>& blocks, std::size_t i) {
  // Assumes path i came from block i; an index past the blocks falls back to the plain label for a
  // change. A write counts as a new file only when its snippet is blank.
  if (i < blocks.size()) {
    switch (file_block_kind(blocks[i])) {
      case FileBlockKind::Delete: return "删除文件";
      case FileBlockKind::Write:
        if (is_blank(blocks[i].snippet)) return "新建文件";
        break;
      case FileBlockKind::Replace: break;
    }
  }
  return "修改文件";
}

void refresh_tree(EditorState& s) {
  if (chat_window_hooks().workspace_root(s)) chat_window_hooks().refresh_file_tree(s);
}

void run_file_blocks(EditorState& s, std::string_view reply, Summary& sum) {
  const std::vector<FileBlock> blocks = parse_file_blocks(reply);
  if (blocks.empty()) return;
  const auto root = chat_window_hooks().workspace_root(s);
  // The batch gives one result: an error leaves a single failure line and no entries per file. The
  // tree is refreshed after a failure too, so it shows what is on disk.
  auto outcome = apply_window_batch_edit(s, blocks);
  if (!outcome) {
    sum.failures.push_back("文件写入失败: " + outcome.error().message);
  } else {
    for (std::size_t i = 0; i < outcome->paths.size(); ++i) {
      const std::string_view kind = done_kind(blocks, i);
      if (kind == "删除文件") sum.deletions = true;
      sum.done.push_back(fmt::format("`{}` — {}", workspace_display_path(root, outcome->paths[i]), kind));
    }
    sum.permanently_deleted = outcome->permanently_deleted;
  }
  refresh_tree(s);
}

void run_precise_edits(EditorState& s, std::string_view reply, Summary& sum) {
  const std::vector<PreciseEdit> edits = parse_precise_edits(reply);
  if (edits.empty()) return;
  const auto root = chat_window_hooks().workspace_root(s);
  auto written = apply_window_precise_edits(s, edits);
  if (!written) {
    sum.failures.push_back("精准编辑失败: " + written.error().message);
  } else {
    for (const fs::path& p : *written)
      sum.fixed.push_back(
          fmt::format("`{}` — 精准定位修复（函数/行号/关键词定位的增量修改）", workspace_display_path(root, p)));
  }
  refresh_tree(s);
}

std::string point_text(const InputPoint& p) {
  return fmt::format("{} ({}, {})", p.relative_to_window ? "窗口内" : "屏幕", p.x, p.y);
}

std::string_view button_text(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return "左键";
    case MouseButton::Right: return "右键";
    case MouseButton::Middle: return "中键";
  }
  return "左键";
}

std::string describe(const InputAction& action) {
  struct Describe {
    std::string operator()(const InputAction::Type& a) const {
      const std::size_t n = utf8_char_count(a.text);
      // The text is cut to 40 characters for display, but the count shown is that of the full
      // text, so the user can tell how much there is.
      std::string shown = first_chars(a.text, 40);
      if (n > 40) shown += "…";
      return fmt::format("输入文本 \"{}\"（{} 字符）", shown, n);
    }
    std::string operator()(const InputAction::Key& a) const {
      std::string mods;
      for (const std::string& m : a.modifiers) mods += (mods.empty() ? "" : "+") + m;
      return fmt::format("按键 {}{}{}", mods, mods.empty() ? "" : "+", a.key);
    }
    std::string operator()(const InputAction::Move& a) const { return "移动鼠标到" + point_text(a.point); }
    std::string operator()(const InputAction::Click& a) const {
      return fmt::format("{}单击{}", button_text(a.button), point_text(a.point));
    }
    std::string operator()(const InputAction::DoubleClick& a) const {
      return fmt::format("{}双击{}", button_text(a.button), point_text(a.point));
    }
    std::string operator()(const InputAction::Down& a) const {
      return fmt::format("{}按下{}", button_text(a.button), a.point ? point_text(*a.point) : "");
    }
    std::string operator()(const InputAction::Up& a) const { return fmt::format("{}释放", button_text(a.button)); }
    std::string operator()(const InputAction::Drag& a) const {
      return fmt::format("{}拖拽{} → {}", button_text(a.button), point_text(a.from), point_text(a.to));
    }
    std::string operator()(const InputAction::Scroll& a) const {
      const std::int32_t n = a.notches < 0 ? -a.notches : a.notches;
      const std::string_view dir = a.notches > 0 ? "向上" : "向下";
      if (a.point) return fmt::format("在{}滚动 {} 格（{}）", point_text(*a.point), n, dir);
      return fmt::format("滚动滚轮 {} 格（{}）", n, dir);
    }
    std::string operator()(const InputAction::Sleep& a) const { return fmt::format("等待 {}ms", a.ms); }
  };
  return std::visit(Describe{}, action.value);
}

void run_input_scripts(EditorState& s, std::size_t conversation, std::string_view reply) {
  const std::vector<std::string> scripts = parse_input_scripts(reply);
  if (scripts.empty()) return;
  AiPanel& p = s.ai;
  if (!s.settings.agent.input_enabled) {
    push_message_to(p, conversation, std::string(kInputDisabled));
    return;
  }
  for (const std::string& script : scripts) {
    // Each script stands alone: a parse error or a refusal is reported in the conversation and the
    // next script is still tried.
    auto actions = parse_input_script(script);
    if (!actions) {
      push_message_to(p, conversation, fmt::format("（模拟输入脚本解析失败：{}）", actions.error().message));
      continue;
    }
    const std::string list = describe_input_actions(*actions);
    // The same list is posted before the dialog, since confirm_yes_no returns only with the
    // answer. The dialog also gives the full number of actions, because the list itself may be
    // cut.
    post_pending_confirmation(s, "[模拟输入确认] AI 请求模拟以下用户输入，请在弹出的确认对话框中决定：\n\n" + list);
    const bool yes = confirm_yes_no(
        s.window, "模拟输入确认",
        fmt::format("AI 请求模拟执行以下用户输入（共 {} 个动作），确认后将在系统层面注入：\n\n{}", actions->size(), list));
    if (yes)
      queue_input_actions(s, std::move(*actions));
    else
      push_message_to(p, conversation, "（用户取消了本次模拟输入）");
  }
}

}  // namespace

std::string workspace_display_path(const std::optional<fs::path>& root, const fs::path& path) {
  if (root) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(*root, ec);
    // The canonical root is tried first, for paths whose links are already resolved, then the root
    // as given. With /w linking to /data/w, both /data/w/src/a.cpp and /w/src/a.cpp give
    // src/a.cpp. The root itself and paths outside both are shown in full.
    for (const fs::path& r : {ec ? *root : base, *root}) {
      if (path_has_prefix(path, r) && !path_eq(path, r)) return path.lexically_relative(r).string();
    }
  }
  return path.string();
}

std::string shell_cd_line(std::string_view folder) {
  std::string quoted;
  for (const char c : folder) {
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'. The -- keeps a folder name
    // starting with a dash from being read as an option.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "cd -- '" + quoted + "'";
}

QueuedCommands queue_terminal_commands(EditorState& s, const std::vector<std::string>& commands,
                                       std::size_t conversation, bool report, const std::vector<RoundSlot>& slots) {
  const auto slot = [&](std::size_t k) { return k < slots.size() ? slots[k] : RoundSlot{}; };
  QueuedCommands out;
  if (commands.empty()) return out;
  TerminalSession& t = s.terminal;
  // Read before the calls below can start a shell: only one that was already running needs the cd
  // line.
  const bool was_running = t.running;
  if (!s.layout.bottom_panel_shown) {
    const bool focused = t.focused;
    toggle_bottom_panel(s);
    // Shown for the commands; the keys stay where the user had them.
    if (!focused) {
      t.focused = false;
      set_terminal_input_mode(s, false);
      set_hook_terminal_focus(s.window, false);
    }
  }
  const auto root = chat_window_hooks().workspace_root(s);
  // Set before the shell is ensured, so a new one can start in the root; for a running one it
  // supplies the cd line.
  if (root) t.cwd = utf8_lossy(root->string());
  ensure_terminal_shell(s);
  if (!t.running) {
    for (std::size_t k = 0; k < commands.size(); ++k) {
      // The slot still has to be filled, here with an empty result; a round waits for its last
      // part and would otherwise never continue.
      out.failures.push_back("命令未执行：" + commands[k]);
      fill_round_part(s.agent_rounds, slot(k), {});  // listed under the failures; nothing for the model
    }
    return out;
  }
  // A shell started earlier may stand anywhere; a new one starts in the root.
  if (was_running && root) t.pending_commands.push_back(shell_cd_line(t.cwd));
  // Results find their conversation by id: closing another tab moves its place.
  const std::string id = conversation < s.ai.tabs.size() ? s.ai.tabs[conversation].id : std::string();
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const std::string& c = commands[k];
    // A reported command carries its conversation id, the time and its slot, so that its output
    // can be matched to its round; an unreported one is just queued. Either way the executed line
    // is recorded at queueing, not when the command ends.
    if (report)
      queue_agent_command(t, c, id, steady_now(), slot(k));
    else
      t.pending_commands.push_back(c);
    out.executed.push_back(fmt::format("▶ 已执行 `{}`", c));
  }
  if (root) {
    std::vector<fs::path> expanded;
    for (const std::string& d : collect_expanded_dirs(s)) expanded.emplace_back(d);
    // Taken right after queueing as the baseline, since the commands change files at some later
    // time. agent_watch_tick must build its fingerprint from the same inputs, the root and the
    // expanded folders, or the two could differ without any change to the files.
    start_fingerprint_watch(s.agent_watch, workspace_fingerprint(root, expanded), steady_now());
  }
  wake_tick(s);
  return out;
}

bool agent_watch_tick(EditorState& s) {
  const bool moved = fingerprint_watch_tick(s.agent_watch, steady_now(), [&] {
    std::vector<fs::path> expanded;
    for (const std::string& d : collect_expanded_dirs(s)) expanded.emplace_back(d);
    return workspace_fingerprint(chat_window_hooks().workspace_root(s), expanded);
  });
  if (!moved) return false;
  chat_window_hooks().refresh_file_tree(s);
  set_full_repaint(s.dirty_rects);
  return true;
}

std::string describe_input_actions(const std::vector<InputAction>& actions) {
  // A script may hold tens of thousands of actions; a question listing them
  // all took the toolkit minutes to lay out while the window stood still.
  const std::size_t shown = std::min(actions.size(), kInputActionsListed);
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("{}. {}\n", i + 1, describe(actions[i]));
  if (shown < actions.size()) out += fmt::format("……其后还有 {} 个动作未列出\n", actions.size() - shown);
  return out;
}

std::optional<std::string> request_reply_text(const EditorState& s, std::size_t conversation) {
  const AiPanel& p = s.ai;
  const MessageList* msgs = messages_of(p, conversation);
  if (msgs == nullptr) return std::nullopt;
  const std::optional<std::size_t>& index = conversation == p.active ? p.reply_index : p.tabs[conversation].reply_index;
  // The index may be unset or out of range, so bounds and role are checked, and a user message is
  // never run as a reply. The text is returned as a copy, so messages pushed while it runs can't
  // invalidate it.
  if (!index || *index >= msgs->size() || (*msgs)[*index].role != MessageRole::Assistant) return std::nullopt;
  return (*msgs)[*index].content;
}

void execute_agent_reply(EditorState& s, std::size_t conversation) {
  AiPanel& p = s.ai;
  const std::optional<std::string> reply = request_reply_text(s, conversation);
  const bool active = conversation == p.active;
  // A running plan is told the outcome even when there is no reply text, so this comes before the
  // empty check below.
  if (active && p.plan) {
    plan_reply_finished(s, reply);
    return;
  }
  if (!reply) return;
  // When start_plan returns true it has taken the reply over, and nothing of it may run here as
  // well.
  if (active && p.mode == ConversationMode::Agent && start_plan(s, *reply)) return;

  const auto root = chat_window_hooks().workspace_root(s);
  if (!root && needs_workspace(*reply)) {
    push_message_to(p, conversation, std::string(kNoWorkspaceNotice));
    set_full_repaint(s.dirty_rects);
    return;
  }

  Summary sum;
  // File blocks come first, so a precise edit can target a file just written, and commands and
  // probes of the same reply see both.
  run_file_blocks(s, *reply, sum);
  run_precise_edits(s, *reply, sum);

  // Every command's and probe's result has its place in one round, in the
  // reply's order; the round continues once, when the last is in.
  ReplyResults results = reply_results(*reply);
  const std::string id = p.tabs[conversation].id;
  // Round 0 stands for no round. The count must equal the number of slots handed out, as the round
  // ends with its last part.
  const std::uint64_t round =
      results.commands.empty() && results.probes.empty()
          ? 0
          : open_agent_round(s.agent_rounds, id, results.commands.size() + results.probes.size());
  for (RoundSlot& slot : results.command_slots) slot.round = round;
  for (RoundSlot& slot : results.probe_slots) slot.round = round;
  QueuedCommands queued = queue_terminal_commands(s, results.commands, conversation, true, results.command_slots);
  for (std::string& f : queued.failures) sum.failures.push_back(std::move(f));
  if (!results.probes.empty()) {
    const ProbeOutcome probes = execute_probe_markers(s, results.probes, id, results.probe_slots);
    for (const std::string& n : probes.status_lines) sum.audit.push_back(n);
  }

  run_input_scripts(s, conversation, *reply);

  if (!sum.done.empty() || !sum.fixed.empty()) {
    // The executed commands are added only further down, so the file count stays the first line of
    // the section.
    sum.changes.insert(sum.changes.begin(), fmt::format("共变更 {} 个文件", sum.done.size() + sum.fixed.size()));
    sum.audit.push_back("所有写操作均限制在当前工作区内（沙箱路径校验）");
    sum.audit.push_back("修改前的历史快照已保存，展开文件卡片可查看红绿差异");
  }
  if (sum.deletions) {
    for (const fs::path& gone : sum.permanently_deleted)
      sum.audit.push_back(permanent_delete_note(fs::path(workspace_display_path(root, gone))));
    std::size_t deleted = 0;
    for (const std::string& d : sum.done)
      if (d.ends_with("删除文件")) ++deleted;
    // Deletions beyond the permanent ones are those reported as recoverable: with three deleted
    // and one gone for good the note appears, with one and one it doesn't. The count relies on
    // done_kind's label ending the line.
    if (deleted > sum.permanently_deleted.size()) sum.audit.push_back("删除的文件已移入回收站，支持 Ctrl+Z 恢复");
  }
  for (std::string& e : queued.executed) sum.changes.push_back(std::move(e));
  // The audit list isn't tested, so a reply with nothing but probes posts no summary.
  if (!sum.done.empty() || !sum.fixed.empty() || !sum.changes.empty() || !sum.failures.empty()) {
    push_message_to(p, conversation, summary_text(sum));
    set_full_repaint(s.dirty_rects);
  }

  // A round all of whose results are in continues now; the others when
  // their last result comes in on the tick. The images this round's probes
  // took go with its continuation; the user's attachments stay in the input.
  if (round == 0)
    take_agent_images(p, id);
  else
    deliver_agent_rounds(s);
}

}  // namespace kelvra
