#include "app/pending_ops.h"

#include "app/window/later_hooks.h"

namespace kelvra {

Result<void> reveal_in_file_manager(const std::filesystem::path&) {
  later_slot_skipped("reveal_in_file_manager");
  return fail("文件管理器尚未接入");
}

std::optional<std::string> fence_file_path(std::string_view) {
  later_slot_skipped("fence_file_path");
  return std::nullopt;
}

}  // namespace kelvra
