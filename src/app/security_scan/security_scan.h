#pragma once
// The security report of the workspace and the AI connection, Markdown in
// Chinese: credential scan, dependency audit, the AI endpoint's TLS and the
// plugin permissions, chosen by a scope word. Runs on the caller's thread,
// bounded by the scan's caps and the probes' time limits.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/security_scan/dependency_audit.h"

namespace kelvra {

struct SecurityScanSettings {
  AuditSettings audit;
  std::chrono::milliseconds tls_deadline{4000};
  ClientTestSettings http;  // the TLS probe's
};

// "all", "secrets", "deps", "tls" or "plugins" after trimming and ASCII
// lower-casing; empty means "all". Anything else gives the title alone.
std::string normalize_scan_scope(std::string_view scope);

// The one line of the AI endpoint's TLS check.
std::string endpoint_tls_line(const std::optional<std::string>& base_url, const SecurityScanSettings& settings = {});

// Never fails: every problem is text of the report.
std::string run_security_scan(const std::optional<std::filesystem::path>& workspace_root,
                              const std::optional<std::string>& base_url, std::string_view scope,
                              const SecurityScanSettings& settings = {});

}  // namespace kelvra
