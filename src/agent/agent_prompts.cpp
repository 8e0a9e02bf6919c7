#include "agent/agent_prompts.h"

#include <fmt/format.h>

#include "agent/agent_markers.h"
#include "agent/ai_agent.h"
#include "core/unicode_text.h"

namespace kelvra {

namespace {

void append_goal(std::string& out, std::string_view goal) {
  if (!is_blank(goal)) out += fmt::format("【整体目标】{}\n", trim_white_space(goal));
}

void append_generated(std::string& out, const std::vector<GeneratedFile>& generated) {
  if (generated.empty()) return;
  out += "【本次已生成的其它文件】（请与其中的结构、类名、函数名、引用路径保持一致）\n";
  for (const auto& file : generated) {
    if (!is_blank(file.content)) out += fmt::format("- `{}`：\n```\n{}\n```\n", file.path, file.content);
    else out += fmt::format("- `{}`（内容略）\n", file.path);
  }
}

}  // namespace

PromptPair build_file_task_prompt(std::string_view goal, std::string_view path, std::string_view description,
                                  const std::optional<std::string>& current_content,
                                  const std::vector<GeneratedFile>& generated) {
  PromptPair p;
  p.system = fmt::format(
      "你是专注的文件生成器。只为下面指定的**这一个文件**输出**唯一一个**文件标记块，包含该文件的完整内容；"
      "不要输出任何解释文字，不要输出其它文件或命令。\n输出格式（严格遵守，标记各占一整行、行首顶格）：\n"
      "{} 相对路径\n{}\n完整文件内容\n{}\n说明：原代码片段段（{} 之前）留空，表示整文件写入/整文件替换；"
      "即使是修改已有文件，也请输出完整的新文件内容。请用中文回答场景下保持代码简洁、正确、可维护。",
      kMarkerFile, kMarkerSep, kMarkerEndFile, kMarkerSep);
  append_goal(p.user, goal);
  p.user += fmt::format("【本任务】生成文件 `{}`", path);
  if (!is_blank(description)) p.user += fmt::format("：{}", trim_white_space(description));
  p.user += '\n';
  append_generated(p.user, generated);
  if (current_content && !is_blank(*current_content)) {
    p.user += fmt::format("【该文件当前内容】\n```\n{}\n```\n请在此基础上修改，并输出完整的新文件内容。\n",
                          *current_content);
  } else {
    p.user += "该文件为新建，请生成完整内容。\n";
  }
  p.user += fmt::format("现在请只输出 `{}` 的文件标记块。", path);
  return p;
}

PromptPair build_continuation_prompt(std::string_view goal, std::string_view path, std::string_view partial,
                                     const std::vector<GeneratedFile>& generated) {
  PromptPair p;
  p.system = fmt::format(
      "你是专注的文件生成器。之前为文件 `{}` 生成的内容因长度限制被截断，现在需要从中断处继续补全。\n\n"
      "输出格式（严格遵守，标记各占一整行、行首顶格）：\n{} 相对路径\n{}\n续写的剩余内容（不要重复已有部分）\n{}\n\n"
      "续写规则：\n1. 原代码片段段（{} 之前）留空\n2. 只输出续写部分，**不要重复已生成的内容**\n"
      "3. 不要输出任何解释文字、注释或前言\n4. 从已生成内容的**最后一个完整结构**（如函数、标签、代码块）之后继续\n"
      "5. 如果已生成内容在某个结构中间截断，请先补全该结构再继续",
      path, kMarkerFile, kMarkerSep, kMarkerEndFile, kMarkerSep);
  append_goal(p.user, goal);
  p.user += fmt::format("【续写任务】文件 `{}` 的内容被截断，请从断点继续补全。\n", path);
  append_generated(p.user, generated);
  if (!is_blank(partial)) {
    const auto lines = text_lines(partial);
    const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    std::string tail;
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (i > from) tail += '\n';
      tail += lines[i].text(partial);
    }
    p.user += fmt::format(
        "【该文件已生成的部分内容】\n```\n{}\n```\n\n【已生成内容的末尾几行】\n```\n{}\n```\n\n"
        "请直接从上述内容的末尾继续续写，补全剩余部分，使文件完整。**不要重复已有内容**。\n",
        partial, tail);
  } else {
    p.user += "【注意】未能获取已生成的部分内容，请重新生成完整文件。\n";
  }
  p.user += fmt::format("现在请只输出 `{}` 的续写文件标记块。", path);
  return p;
}

}  // namespace kelvra
