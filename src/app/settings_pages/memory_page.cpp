/*
 * Groups the loaded playbook entries into a global row and one row per workspace, and answers
 * presses on the memory page. refresh_memory_store_list copies the store's entries into
 * memory_entries, and build_memory_scope_rows counts from that copy, so a change in the store
 * shows only after another refresh. A press is matched against memory_regions, and the action
 * found there drives the switches, the navigation or a deletion. Clearing and deleting take two
 * presses on the same target; pending_clear and pending_delete hold the first one in between.
 */
#include "app/settings_pages/memory_page.h"

#include <algorithm>
#include <map>

#include "ai_panel/conversation_history.h"
#include "ai_panel/memory_handoff.h"
#include "app/editor_state.h"
#include "ai_panel/text_cut.h"
#include "base/text.h"
#include "memory/kelvra_db_store.h"
#include "settings/settings_store.h"

namespace kelvra {

namespace {
// The pointer is borrowed from the service; it is null without a service or without a store, so
// callers check it before use.
MemoryStore* store_of(EditorState& s) {
  const auto& service = s.ai.warm_data;
  return service && service->store ? service->store.get() : nullptr;
}


// build_memory_scope_rows and entry_in_scope both decide through this test, so a row's count
// agrees with the entries its scope accepts.
bool counts_global(const PlaybookBullet& e) { return e.scope == EntryScope::Global || e.workspace_hash.empty(); }
}  // namespace

std::optional<OpenWorkspace> open_workspace_of(const EditorState& s) {
  if (!s.workspace.root) return std::nullopt;
  return OpenWorkspace{workspace_key(*s.workspace.root), workspace_name(*s.workspace.root)};
}

// Since an entry without a hash is taken as global, a scope whose key is the empty string matches
// nothing.
bool entry_in_scope(const PlaybookBullet& e, const MemoryScope& scope) {
  if (!scope.key) return counts_global(e);
  return !counts_global(e) && e.workspace_hash == *scope.key;
}

std::string memory_scope_display_name(const MemoryScope& scope) {
  if (!scope.key) return "全局记忆";
  if (!scope.name.empty()) return scope.name;
  return "项目记忆 · " + (scope.key->empty() ? std::string("未命名工作区") : first_chars(*scope.key, 8));
}

std::string playbook_section_label(std::string_view section) {
  if (section == "tool_use") return "工具使用";
  if (section == "pitfalls") return "踩坑";
  if (section == "workflow") return "协作流程";
  if (section == "coding_style") return "编码风格";
  if (section == "project_facts") return "项目事实";
  if (section.empty()) return "经验";
  return std::string(section);
}

MemoryScopeRows build_memory_scope_rows(const EditorState& s) {
  MemoryScopeRows rows;
  std::map<std::string, MemoryScopeRow> by_key;
  for (const PlaybookBullet& e : s.settings_pages.memory_entries) {
    MemoryScopeRow* row = nullptr;
    if (counts_global(e)) {
      row = &rows.global;
    } else {
      // The first entry of a workspace creates its row; later ones raise the count and fill a name
      // that is still empty. Entries updated at 5 and 9 give count 2 and latest 9.
      row = &by_key[e.workspace_hash];
      row->scope.key = e.workspace_hash;
      if (row->scope.name.empty()) row->scope.name = e.workspace_name;
    }
    ++row->count;
    row->latest = std::max(row->latest, e.updated_at);
  }
  const auto open = open_workspace_of(s);
  for (auto& [key, row] : by_key) {
    row.open_workspace = open && open->key == key;
    // When no entry brought a workspace name, it comes from the open workspace, else from the
    // first recent project whose path yields the same key, else from the key's first 8 characters.
    if (row.scope.name.empty()) {
      if (row.open_workspace) {
        row.scope.name = open->name;
      } else {
        for (const RecentProject& r : s.workspace.recent.entries)
          if (workspace_key(std::filesystem::path(r.path)) == key) {
            row.scope.name = r.name;
            break;
          }
      }
      if (row.scope.name.empty()) row.scope.name = key.empty() ? "未命名工作区" : first_chars(key, 8);
    }
    rows.workspaces.push_back(std::move(row));
  }
  // Runs after the names are filled, because the name breaks ties between rows with the same
  // latest time.
  std::ranges::sort(rows.workspaces, [](const MemoryScopeRow& a, const MemoryScopeRow& b) {
    if (a.open_workspace != b.open_workspace) return a.open_workspace;
    if (a.latest != b.latest) return a.latest > b.latest;
    return memory_scope_display_name(a.scope) < memory_scope_display_name(b.scope);
  });
  return rows;
}

void refresh_memory_store_list(EditorState& s) {
  SettingsPages& p = s.settings_pages;
  // Both resets precede the early returns, so a missing store or a failed listing leaves no stale
  // entries behind.
  p.memory_entries.clear();
  p.memory_reload = false;
  MemoryStore* store = store_of(s);
  if (!store) return;
  auto list = store->list_entries(std::nullopt);
  if (!list) {
    s.status_text = "读取记忆失败：" + list.error().message;
    return;
  }
  p.memory_entries = std::move(*list);
}

Result<std::uint64_t> clear_memory_scope(const MemoryScope& scope, MemoryStore& store) {
  return store.delete_entries(scope.key ? EntryScopeFilter::exact(EntryScope::Project, *scope.key)
                                        : EntryScopeFilter::exact(EntryScope::Global, ""));
}

std::optional<MemoryPageAction> hit_test_memory_page(float x, float y, const SettingsPages& p) {
  // Searched backwards: where regions overlap, the one recorded last wins.
  for (auto it = p.memory_regions.rbegin(); it != p.memory_regions.rend(); ++it)
    if (in_rect(it->rect, x, y)) return it->action;
  return std::nullopt;
}

namespace {
void toggle_switch(EditorState& s, bool global) {
  MemorySettings& m = s.settings.memory;
  bool& flag = global ? m.global_enabled : m.project_enabled;
  flag = !flag;
  // A failed save flips the flag back, so the settings in memory keep the value they had before
  // the press, and the running memory service is not told.
  if (auto r = save_settings(s.settings); !r) {
    flag = !flag;
    s.status_text = "保存设置失败：" + r.error().message;
    return;
  }
  if (s.ai.warm_data && s.ai.warm_data->shared) set_memory_switches(*s.ai.warm_data, m.global_enabled, m.project_enabled);
  if (global) s.status_text = flag ? "已开启全局记忆" : "已关闭全局记忆：不再读取或沉淀全局经验";
  else s.status_text = flag ? "已开启项目记忆" : "已关闭项目记忆：不再读取或沉淀项目经验";
}

void drop_confirmations(SettingsPages& p) {
  p.pending_clear.reset();
  p.pending_delete.reset();
}
}  // namespace

bool press_memory_page(EditorState& s, float x, float y) {
  SettingsPages& p = s.settings_pages;
  auto a = hit_test_memory_page(x, y, p);
  if (!a) {
    // Read before the confirmations are dropped: a press beside every region needs a repaint only
    // if a question was showing.
    const bool pending = p.pending_clear || p.pending_delete;
    drop_confirmations(p);
    return pending;
  }
  s.mouse.press_taker = "settings memory";
  using Kind = MemoryPageAction::Kind;
  switch (a->kind) {
    case Kind::ToggleGlobal: toggle_switch(s, true); break;
    case Kind::ToggleProject: toggle_switch(s, false); break;
    case Kind::Open:
      p.opened_scope = a->scope;
      p.form_scroll = 0;
      drop_confirmations(p);
      break;
    case Kind::Back:
      p.opened_scope.reset();
      p.form_scroll = 0;
      drop_confirmations(p);
      break;
    case Kind::Clear:
    case Kind::ClearScope: {
      // The whole action is compared, kind and scope included, so a press for another scope
      // replaces the pending question instead of confirming it. Only an identical second press
      // goes on to the deletion.
      if (p.pending_clear != a) {
        p.pending_clear = a;
        p.pending_delete.reset();
        break;
      }
      p.pending_clear.reset();
      const MemoryScope scope = a->scope.value_or(MemoryScope{});
      std::uint64_t count = 0;
      std::optional<std::string> error;
      if (MemoryStore* store = store_of(s)) {
        if (auto r = clear_memory_scope(scope, *store)) count = *r;
        else error = r.error().message;
      }
      refresh_memory_store_list(s);
      if (error) s.status_text = "清空失败：" + *error;
      else s.status_text = "已清空「" + memory_scope_display_name(scope) + "」的 " + std::to_string(count) + " 条记忆";
      break;
    }
    case Kind::Delete: {
      if (p.pending_delete != a->entry_id) {
        p.pending_delete = a->entry_id;
        p.pending_clear.reset();
        break;
      }
      // Dropped before the attempt, so after a failure the next try needs two presses again.
      p.pending_delete.reset();
      MemoryStore* store = store_of(s);
      if (!store) {
        s.status_text = "记忆库未启用";
        break;
      }
      if (auto r = store->delete_entry(a->entry_id); !r) {
        s.status_text = "删除失败：" + r.error().message;
        break;
      }
      refresh_memory_store_list(s);
      s.status_text = "已删除 1 条记忆";
      break;
    }
  }
  return true;
}

}  // namespace kelvra
