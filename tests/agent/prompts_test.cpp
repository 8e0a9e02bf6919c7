#include <gtest/gtest.h>

#include <string>

#include "agent/agent_prompts.h"

using namespace kelvra;

TEST(FilePrompts, FileTaskPrompt) {
  const auto bare = build_file_task_prompt("", "src/app.js", " ", std::nullopt, {});
  EXPECT_EQ(bare.user, "【本任务】生成文件 `src/app.js`\n该文件为新建，请生成完整内容。\n现在请只输出 `src/app.js` 的文件标记块。");
  EXPECT_EQ(bare.system,
            "你是专注的文件生成器。只为下面指定的**这一个文件**输出**唯一一个**文件标记块，包含该文件的完整内容；"
            "不要输出任何解释文字，不要输出其它文件或命令。\n输出格式（严格遵守，标记各占一整行、行首顶格）：\n"
            "<<<<<<< KELVRA_FILE 相对路径\n======= KELVRA_SEP\n完整文件内容\n>>>>>>> KELVRA_END_FILE\n"
            "说明：原代码片段段（======= KELVRA_SEP 之前）留空，表示整文件写入/整文件替换；"
            "即使是修改已有文件，也请输出完整的新文件内容。请用中文回答场景下保持代码简洁、正确、可维护。");
  // An empty current text is a new file too.
  EXPECT_EQ(build_file_task_prompt("", "a", "", std::string("  \n"), {}).user, bare.user.substr(0, 0) +
            "【本任务】生成文件 `a`\n该文件为新建，请生成完整内容。\n现在请只输出 `a` 的文件标记块。");

  const auto full = build_file_task_prompt("  做一个待办应用 ", "app.js", " 主逻辑 ", std::string("let x = 1;"),
                                           {{"index.html", "<html></html>"}, {"style.css", " \n"}});
  EXPECT_EQ(full.user,
            "【整体目标】做一个待办应用\n"
            "【本任务】生成文件 `app.js`：主逻辑\n"
            "【本次已生成的其它文件】（请与其中的结构、类名、函数名、引用路径保持一致）\n"
            "- `index.html`：\n```\n<html></html>\n```\n"
            "- `style.css`（内容略）\n"
            "【该文件当前内容】\n```\nlet x = 1;\n```\n请在此基础上修改，并输出完整的新文件内容。\n"
            "现在请只输出 `app.js` 的文件标记块。");
}

TEST(FilePrompts, ContinuationPrompt) {
  const auto three = build_continuation_prompt("", "a.py", "l1\nl2\nl3\n", {});
  EXPECT_EQ(three.user,
            "【续写任务】文件 `a.py` 的内容被截断，请从断点继续补全。\n"
            "【该文件已生成的部分内容】\n```\nl1\nl2\nl3\n\n```\n\n【已生成内容的末尾几行】\n```\nl1\nl2\nl3\n```\n\n"
            "请直接从上述内容的末尾继续续写，补全剩余部分，使文件完整。**不要重复已有内容**。\n"
            "现在请只输出 `a.py` 的续写文件标记块。");
  EXPECT_TRUE(three.system.starts_with("你是专注的文件生成器。之前为文件 `a.py` 生成的内容因长度限制被截断"));
  EXPECT_NE(three.system.find("<<<<<<< KELVRA_FILE 相对路径\n======= KELVRA_SEP\n续写的剩余内容（不要重复已有部分）\n"
                              ">>>>>>> KELVRA_END_FILE\n\n续写规则：\n1. 原代码片段段（======= KELVRA_SEP 之前）留空\n"),
            std::string::npos);
  EXPECT_TRUE(three.system.ends_with("5. 如果已生成内容在某个结构中间截断，请先补全该结构再继续"));

  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "r" + std::to_string(i) + "\r\n";
  const auto tail = build_continuation_prompt("goal", "b.rs", forty, {{"x.rs", "fn x() {}"}});
  EXPECT_TRUE(tail.user.starts_with("【整体目标】goal\n【续写任务】文件 `b.rs` 的内容被截断，请从断点继续补全。\n"
                                    "【本次已生成的其它文件】（请与其中的结构、类名、函数名、引用路径保持一致）\n"
                                    "- `x.rs`：\n```\nfn x() {}\n```\n"));
  EXPECT_NE(tail.user.find("【已生成内容的末尾几行】\n```\nr36\nr37\nr38\nr39\nr40\n```"), std::string::npos);

  EXPECT_EQ(build_continuation_prompt("", "c", " \n ", {}).user,
            "【续写任务】文件 `c` 的内容被截断，请从断点继续补全。\n【注意】未能获取已生成的部分内容，请重新生成完整文件。\n"
            "现在请只输出 `c` 的续写文件标记块。");
}
