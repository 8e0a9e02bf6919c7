#pragma once
// Keeping the paths a model names inside the workspace. A path is resolved
// with every link followed, also when its last parts do not exist yet (a
// file about to be written), and refused when its real place lies outside
// the workspace root: absolute paths, ".." that climbs out, and links that
// point out, dangling ones included.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kelvra {

enum class AgentPathUse : unsigned char {
  // The real place a write lands on (links followed to their final target).
  Write,
  // The entry itself: its folder resolved, its own name kept, so a link is
  // deleted as a link. Whatever it points to must be inside too, and the
  // workspace root itself is refused.
  Delete,
};

// Errors: "未打开工作区文件夹", "工作区路径无效: {}", "路径必须相对于工作区根目录",
// "禁止访问工作区之外的路径", "不能删除工作区根目录", "路径不存在或无法访问: {}"
// (a chain of links too long to follow).
Result<std::filesystem::path> resolve_agent_path(const std::optional<std::filesystem::path>& workspace_root,
                                                 std::string_view path_text,
                                                 AgentPathUse use = AgentPathUse::Write);

}  // namespace kelvra
