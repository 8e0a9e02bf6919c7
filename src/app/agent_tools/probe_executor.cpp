#include "app/agent_tools/probe_executor.h"

#include "app/browser/browser_probes.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "agent/agent_file_read.h"
#include "ai/stream.h"
#include "ai_panel/memory_handoff.h"
#include "app/agent_tools/capture.h"
#include "app/agent_tools/probe_paths.h"
#include "app/agent_tools/verify_window.h"
#include "app/editor_state.h"
#include "app/security_scan/security_scan.h"
#include "app/terminal/agent_commands.h"
#include "app/terminal/terminal_window.h"
#include "base/log.h"
#include "base/text.h"
#include "core/workspace/search.h"
#include "symbol/index.h"
#include "symbol/probe_support.h"
#include "symbol/source.h"

namespace kelvra {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxListEntries = 300;
constexpr std::size_t kMaxSearchLines = 50;
constexpr std::size_t kSymbolSourceBudget = 6000;
constexpr std::size_t kMaxSymbolSources = 3;

ProbeStep step(std::string status, std::string block) { return ProbeStep{std::move(status), std::move(block), false}; }

// Lines of a text as the user counts them: a final line break starts none.
std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

Result<std::string> list_directory(const EditorState& s, std::string_view argument) {
  auto dir = resolve_workspace_path(s.workspace.root, argument.empty() ? "." : argument);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  const fs::file_status st = fs::status(*dir, ec);
  if (ec) return fail(ec.message(), ec.value());
  if (!fs::is_directory(st)) return fail("这不是目录，请改用读取文件工具");
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(ec.message(), ec.value());
  std::vector<ListEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    // A link to a folder is listed as a plain name: it is not followed.
    const bool is_dir = it->symlink_status(kind_ec).type() == fs::file_type::directory;
    if (kind_ec) continue;
    entries.push_back({is_dir, utf8_lossy(it->path().filename().string())});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListEntry& a, const ListEntry& b) { return list_entry_order(a, b) < 0; });
  if (entries.empty()) return std::string("（空目录）");
  std::string listing;
  for (std::size_t i = 0; i < entries.size() && i < kMaxListEntries; ++i) {
    if (i) listing += '\n';
    listing += entries[i].name;
    if (entries[i].is_directory) listing += '/';
  }
  if (entries.size() > kMaxListEntries) listing += fmt::format("\n…（共 {} 项，已省略其余）", entries.size());
  return listing;
}

std::string relative_text(const fs::path& root, const fs::path& file) {
  const fs::path rel = file.lexically_relative(root);
  const bool inside = !rel.empty() && *rel.begin() != "..";
  return utf8_lossy((inside ? rel : file).string());
}

Result<std::string> read_png_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("无法读取截图文件");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BrowserProbeHooks default_browser_hooks() {
  BrowserProbeHooks h;
  h.open = [](EditorState& s, std::string_view a) { return open_probe(s, a); };
  h.read_page = [](EditorState& s, std::string_view a, const std::string& c) { return read_page_probe(s, a, c); };
  h.browser_act = [](EditorState& s, std::string_view a, const std::string& c) { return browser_act_probe(s, a, c); };
  h.pending_count = [](const EditorState& s) { return pending_browser_probe_count(s); };
  h.set_round = [](EditorState& s, std::size_t i, RoundSlot slot) { return set_browser_probe_round(s, i, slot); };
  return h;
}

}  // namespace

BrowserProbeHooks& browser_probe_hooks() {
  static BrowserProbeHooks hooks = default_browser_hooks();
  return hooks;
}

void reset_browser_probe_hooks() { browser_probe_hooks() = default_browser_hooks(); }

ProbeStep read_probe(const EditorState& s, std::string_view argument) {
  auto text = read_file_probe(s.workspace.root, argument);
  if (!text)
    return step(fmt::format("✕ 读取 `{}` 失败：{}", argument, text.error().message),
                fmt::format("[文件读取失败] {}：{}", argument, text.error().message));
  return step(fmt::format("◎ 已读取 `{}`（{} 行）", argument, line_count(*text)),
              fmt::format("[文件内容] {}\n```\n{}\n```", argument, *text));
}

ProbeStep list_probe(const EditorState& s, std::string_view argument) {
  const std::string_view shown = argument.empty() ? std::string_view(".") : argument;
  auto listing = list_directory(s, argument);
  if (!listing)
    return step(fmt::format("✕ 列出 `{}` 失败：{}", shown, listing.error().message),
                fmt::format("[目录列出失败] {}：{}", shown, listing.error().message));
  return step(fmt::format("◇ 已列出目录 `{}`", shown), fmt::format("[目录列表] {}\n{}", shown, *listing));
}

ProbeStep search_probe(const EditorState& s, std::string_view argument) {
  if (!s.workspace.root)
    return step(fmt::format("✕ 搜索 `{}` 失败：未打开工作区", argument),
                fmt::format("[搜索失败] {}：未打开工作区", argument));
  SearchOptions options = default_search_excludes();
  options.query = std::string(argument);
  options.is_regular_expression = false;
  options.case_sensitive = false;
  const std::vector<SearchMatch> hits = search_workspace(*s.workspace.root, options);
  std::string body;
  for (std::size_t i = 0; i < hits.size() && i < kMaxSearchLines; ++i) {
    if (i) body += '\n';
    body += fmt::format("{}:{}: {}", relative_text(*s.workspace.root, hits[i].path), hits[i].line,
                        trim_white_space(hits[i].text));
  }
  if (hits.size() > kMaxSearchLines) body += fmt::format("\n…（共 {} 个结果，已省略其余）", hits.size());
  if (hits.empty()) body = fmt::format("未找到包含 \"{}\" 的代码", argument);
  return step(fmt::format("◈ 已搜索 `{}`（{} 个结果）", argument, hits.size()),
              fmt::format("[搜索结果] {}\n{}", argument, body));
}

ProbeStep symbol_probe(const EditorState& s, std::string_view argument) {
  const auto failed = [&](std::string_view message) {
    return step(fmt::format("✕ 查找符号 `{}` 失败：{}", argument, message),
                fmt::format("[符号查找失败] {}：{}", argument, message));
  };
  if (!s.workspace.root) return failed("未打开工作区文件夹");
  if (trim_white_space(argument).empty()) return failed("符号名不能为空");
  const fs::path& root = *s.workspace.root;
  const SymbolIndexLease index = ensure_symbol_index(root);
  const std::vector<const SymbolRecord*> found = lookup_symbols(*index, argument);
  std::string body;
  if (found.empty()) {
    body = fmt::format("未找到符号 \"{}\" 的定义（索引共 {} 个符号，可能名称不完整，可改用 SEARCH 子串搜索）",
                       argument, index->symbols.size());
  } else {
    std::string lines;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i) lines += '\n';
      const SymbolRecord& r = *found[i];
      lines += fmt::format("[{}] {} @ {}:{}  |  {}", symbol_kind_name(r.kind), r.name, r.path, r.line, r.signature);
    }
    body = fmt::format("找到 {} 处定义（精确→前缀→子串排序）：\n{}", found.size(), lines);
    std::size_t used = 0;
    for (std::size_t i = 0; i < found.size() && i < kMaxSymbolSources; ++i) {
      if (used >= kSymbolSourceBudget) break;
      const SymbolRecord& r = *found[i];
      const auto source = cut_definition_body(root, r);
      if (!source) continue;
      const std::string cut = truncate_output(*source, kSymbolSourceBudget - used);
      body += fmt::format("\n--- {} 完整定义（{}:{}）---\n```\n{}\n```", r.name, r.path, r.line, cut);
      used += utf8_char_count(cut);
    }
  }
  return step(fmt::format("✦ 已查找符号 `{}`", argument), fmt::format("[符号定义] {}\n{}", argument, body));
}

ProbeStep shot_probe(EditorState& s, std::string_view argument, const std::string& conversation) {
  Result<fs::path> file = fail("");
  if (argument == "window") {
    // The capture makes the folder itself, private.
    file = capture_own_window(s.window, screenshots_dir() / "selfshot.png");
  } else {
    auto image = capture_screen();
    file = image ? save_screenshot_png(*image) : Result<fs::path>(std::unexpected(image.error()));
  }
  if (!file)
    return step(fmt::format("✕ 截图失败：{}", file.error().message), fmt::format("[截图失败] {}", file.error().message));
  const std::string path = utf8_lossy(file->string());
  std::string suffix;
  if (active_ai_settings(s.settings).multimodal) {
    if (auto bytes = read_png_bytes(*file)) {
      if (auto part = image_to_data_part(*bytes)) {
        std::string name = utf8_lossy(file->filename().string());
        if (name.empty()) name = "shot.png";
        s.ai.agent_images[conversation].push_back({std::move(name), std::move(part->mime), std::move(part->data)});
        suffix = "\n[截图附图] 已随本条结果附上图片，可直接分析画面内容";
      }
    }
  }
  return step(fmt::format("▣ 截图已保存 `{}`", path), fmt::format("[截图] 已落盘 {}{}", path, suffix));
}

ProbeStep seccheck_probe(EditorState& s, std::string_view scope) {
  const std::optional<std::string> base_url = active_ai_settings(s.settings).base_url;
  const SteadyTime started = steady_now();
  const std::string report = run_security_scan(s.workspace.root, base_url, scope);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady_now() - started).count();
  s.status_text = fmt::format("安全检查完成（{}）", scope);
  return step(fmt::format("◈ 安全检查完成（{}，{}ms）", scope, ms), fmt::format("[安全检查]\n{}", report));
}

ProbeStep recall_probe(const EditorState& s, std::string_view argument) {
  if (!s.ai.warm_data) return step("◈ 记忆库未启用", "[长期记忆] 记忆库未启用，无法检索");
  auto entries = recall_playbook(*s.ai.warm_data, argument);
  if (!entries) {
    constexpr std::string_view kBusy = "记忆库尚未就绪或正忙，请稍后再试";
    return step(fmt::format("✕ 检索记忆失败：{}", kBusy), fmt::format("[记忆检索失败] {}", kBusy));
  }
  const std::string text = format_playbook_section(*entries);
  if (trim_white_space(text).empty())
    return step(fmt::format("◈ 检索记忆 `{}`（无相关条目）", argument),
                fmt::format("[长期记忆] 查询「{}」暂无相关沉淀经验", argument));
  return step(fmt::format("◈ 检索记忆 `{}`", argument), fmt::format("[长期记忆]\n{}", text));
}

ProbeOutcome execute_probe_markers(EditorState& s, const std::vector<ProbeRequest>& probes,
                                   const std::string& conversation, const std::vector<RoundSlot>& slots) {
  BrowserProbeHooks& browser = browser_probe_hooks();
  ProbeOutcome outcome;
  std::vector<std::string> blocks;
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const ProbeRequest& probe = probes[k];
    const RoundSlot slot = k < slots.size() ? slots[k] : RoundSlot{};
    // A record this probe registers comes after these.
    const std::size_t browser_before = browser.pending_count(s);
    const std::size_t verify_before = s.verifications.pending.size();
    const std::string_view arg = probe.argument;
    ProbeStep done;
    switch (probe.kind) {
      case ProbeKind::Read: done = read_probe(s, arg); break;
      case ProbeKind::List: done = list_probe(s, arg); break;
      case ProbeKind::Search: done = search_probe(s, arg); break;
      case ProbeKind::Symbol: done = symbol_probe(s, arg); break;
      case ProbeKind::Open: done = browser.open(s, arg); break;
      case ProbeKind::ReadPage: done = browser.read_page(s, arg, conversation); break;
      case ProbeKind::Shot: done = shot_probe(s, arg, conversation); break;
      case ProbeKind::SecCheck: done = seccheck_probe(s, arg); break;
      case ProbeKind::Verify: done = start_verification(s, arg, conversation); break;
      case ProbeKind::Recall: done = recall_probe(s, arg); break;
      case ProbeKind::BrowserAct: done = browser.browser_act(s, arg, conversation); break;
    }
    outcome.status_lines.push_back(std::move(done.status));
    outcome.deferred = outcome.deferred || done.deferred;
    if (done.deferred) {
      // The answer that comes later takes this probe's place in the round.
      if (browser.pending_count(s) > browser_before) browser.set_round(s, browser_before, slot);
      else if (s.verifications.pending.size() > verify_before) s.verifications.pending[verify_before].round = slot;
      continue;
    }
    if (slot.round != 0) fill_round_part(s.agent_rounds, slot, done.block.value_or(std::string()));
    if (done.block) blocks.push_back(std::move(*done.block));
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) outcome.result_text += "\n\n";
    outcome.result_text += blocks[i];
  }
  return outcome;
}

}  // namespace kelvra
