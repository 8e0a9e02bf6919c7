#pragma once
// The prompts of one plan file task: a request that must answer with
// exactly one FILE block, and the continuation of a file the output limit
// cut off. Both show the files the plan already generated so names and
// paths stay consistent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra {

struct GeneratedFile {
  std::string path;
  std::string content;
};

struct PromptPair {
  std::string system;
  std::string user;
};

// `current_content`: the file's present text; none or blank for a new file.
PromptPair build_file_task_prompt(std::string_view goal, std::string_view path, std::string_view description,
                                  const std::optional<std::string>& current_content,
                                  const std::vector<GeneratedFile>& generated);

// `partial`: the part of the file generated so far (may be empty).
PromptPair build_continuation_prompt(std::string_view goal, std::string_view path, std::string_view partial,
                                     const std::vector<GeneratedFile>& generated);

}  // namespace kelvra
