#pragma once
// The dependency section of the security report: the packages of the
// workspace's Cargo.lock, checked by the local audit program when it is
// installed, else by one batch query to the vulnerability database.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_agent.h"

namespace kelvra {

struct LockedPackage {
  std::string name;
  std::string version;
  bool operator==(const LockedPackage&) const = default;
};

// The complete [[package]] entries of a Cargo.lock text, in file order.
std::vector<LockedPackage> parse_cargo_lock(std::string_view text);

// The database's batch query body: compact, keys in byte order.
std::string osv_query_body(const std::vector<LockedPackage>& packages);

struct AuditSettings {
  // The audit program, found by its own name on PATH (never through the
  // package manager, so no workspace alias can stand in for it).
  std::string program = KELVRA_AUDIT_PROGRAM;
  std::optional<std::string> path_value;  // PATH to search; none: the environment's
  std::string database_url = "https://" KELVRA_OSV_HOST "/v1/querybatch";
  std::chrono::milliseconds version_limit{10000};
  std::chrono::milliseconds audit_limit{60000};
  std::chrono::milliseconds database_deadline{8000};
  std::size_t output_cap = 1 << 20;
  ClientTestSettings http;
};

// Never fails: every problem is a line of the text.
std::string run_dependency_audit(const std::filesystem::path& root, const AuditSettings& settings = {});

}  // namespace kelvra
