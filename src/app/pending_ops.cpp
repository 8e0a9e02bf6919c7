#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

std::optional<BrowserAddressEdit> browser_address_edit(const EditorState&) {
  later_slot_skipped("browser_address_edit");
  return std::nullopt;
}

std::optional<NewTabInput> new_tab_input(const EditorState&) {
  later_slot_skipped("new_tab_input");
  return std::nullopt;
}

void open_file_by_kind(EditorState&, const std::filesystem::path&) { later_slot_skipped("open_file_by_kind"); }

void activate_tab(EditorState&, std::uint64_t) { later_slot_skipped("activate_tab"); }

bool open_with_default_handler(const std::filesystem::path&) {
  later_slot_skipped("open_with_default_handler");
  return false;
}

}  // namespace kelvra
