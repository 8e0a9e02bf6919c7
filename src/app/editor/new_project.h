#pragma once
// The new-project dialog: a name under a location; confirming creates the
// empty folder and opens it as the workspace after the trust question.
#include <string>
#include <string_view>

namespace kelvra {

struct EditorState;

void open_new_project_dialog(EditorState& s);
void create_new_project(EditorState& s);

// "请输入项目名称" / "项目名称包含非法字符", or empty when the name may be used.
std::string check_project_name(std::string_view name);

}  // namespace kelvra
