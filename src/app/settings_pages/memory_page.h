#pragma once
// The memory page: the two switches, the scopes that hold playbook entries,
// opening a scope, and clearing or deleting after a second press.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_pages/page_state.h"

namespace kelvra {

struct EditorState;
class MemoryStore;

struct MemoryScopeRow {
  MemoryScope scope;
  std::uint64_t count = 0;
  std::uint64_t latest = 0;  // newest updated_at, 0 = none
  bool open_workspace = false;
};

struct MemoryScopeRows {
  MemoryScopeRow global;
  std::vector<MemoryScopeRow> workspaces;  // open workspace first, then newer, then name
};

// The key and name of the workspace open in the window; none without one.
struct OpenWorkspace {
  std::string key;
  std::string name;
};
std::optional<OpenWorkspace> open_workspace_of(const EditorState& state);

// Whether an entry belongs to the scope: a project entry without a key is global.
bool entry_in_scope(const PlaybookBullet& entry, const MemoryScope& scope);
MemoryScopeRows build_memory_scope_rows(const EditorState& state);
std::string memory_scope_display_name(const MemoryScope& scope);
std::string playbook_section_label(std::string_view section);

// Reads every entry again (empty without a store or on failure) and clears
// the reload flag; a failed listing is reported in the status line.
void refresh_memory_store_list(EditorState& state);
// Deletes exactly the scope's entries; the number, or the error.
Result<std::uint64_t> clear_memory_scope(const MemoryScope& scope, MemoryStore& store);

std::optional<MemoryPageAction> hit_test_memory_page(float x, float y, const SettingsPages& pages);
// A press on the page; true when it wants a repaint.
bool press_memory_page(EditorState& state, float x, float y);

}  // namespace kelvra
