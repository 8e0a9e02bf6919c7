#pragma once
// The export of an evaluation run: the Markdown report and results.json in
// the run folder, and a stored (uncompressed) zip of everything below it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sandbox_eval/sandbox_eval.h"

namespace kelvra {

// The success text, or the error text (the caller prefixes "导出失败: ").
std::expected<std::string, std::string> export_sandbox_eval(const SandboxEval& eval,
                                                            const std::filesystem::path& archive);
std::string write_sandbox_eval_report(const SandboxEval& eval);
std::string sandbox_eval_results_json(const SandboxEval& eval);

// Files below `folder`, named relative to `root` with "/" separators; links
// are skipped, never followed.
std::expected<void, std::string> list_files_recursive(const std::filesystem::path& root,
                                                      const std::filesystem::path& folder,
                                                      std::vector<std::string>& out);

struct ZipLimits {
  std::size_t max_files = 65535;
  std::uint64_t max_bytes = 0xFFFFFFFFull;  // the whole archive
};
// The number of files archived; `skip` (an archive chosen inside the run
// folder) is never packed into itself.
std::expected<std::size_t, std::string> zip_sandbox_dir(const std::filesystem::path& run_dir,
                                                        const std::filesystem::path& archive,
                                                        const ZipLimits& limits = {});

// MS-DOS time and date of a UTC instant.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(WallTime t);

}  // namespace kelvra
