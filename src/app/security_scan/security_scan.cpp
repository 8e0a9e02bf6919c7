/*
 * Builds the report from sections in a fixed order, each run when the normalised scope is "all" or
 * names it, and joins them with blank lines. The secrets and dependency sections need an open
 * workspace and otherwise say that they were skipped. The TLS section makes one real request under
 * a deadline and sorts the result into verified, certificate failure or undetermined.
 */
#include "app/security_scan/security_scan.h"

#include <fmt/format.h>
#include <vector>

#include "ai/web_request.h"
#include "app/security_scan/credential_scan.h"
#include "base/text.h"

namespace kelvra {

std::string normalize_scan_scope(std::string_view scope) {
  const std::string s = ascii_to_lower(trim_white_space(scope));
  return s.empty() ? "all" : s;
}

std::string endpoint_tls_line(const std::optional<std::string>& base_url, const SecurityScanSettings& settings) {
  // A missing base_url and one of white space alone both end up empty here and count as not
  // configured.
  const std::string url(base_url ? trim_white_space(*base_url) : std::string_view{});
  if (url.empty()) return "AI 端点 TLS：未配置 base_url（使用提供商默认 https 端点）";
  if (!ascii_to_lower(url).starts_with("https://"))
    return fmt::format("AI 端点 TLS：⚠ 当前端点 `{}` 非 https，API Key 与对话内容将以明文传输，建议改用 https", url);
  WebRequest req;
  // The guard's parser wants the scheme in lower case; the host is not case sensitive either.
  req.url = "https://" + url.substr(8);
  req.deadline = settings.tls_deadline;
  req.test = settings.http;
  const auto resp = web_request(req);
  // Any HTTP status proves the handshake, so a 401 or 404 still counts as verified; only the
  // wording differs outside 200 to 299.
  if (resp) {
    // A redirect is not followed: the handshake already succeeded, so the endpoint is reachable.
    if (resp->status >= 200 && resp->status < 300) return fmt::format("AI 端点 TLS：✓ `{}` 证书链校验通过（可连通）", url);
    return fmt::format("AI 端点 TLS：✓ `{}` 证书链校验通过（HTTP {}，端点可达）", url, resp->status);
  }
  const std::string error = display_ai_error(resp.error());
  const std::string lower = ascii_to_lower(error);
  // The kind of failure is read from the error's text: one with none of these words gets the "?"
  // line, which leaves the certificate chain undecided.
  if (lower.find("certificate") != std::string::npos || lower.find("tls") != std::string::npos ||
      lower.find("ssl") != std::string::npos)
    return fmt::format("AI 端点 TLS：✕ `{}` 证书校验失败：{}", url, error);
  return fmt::format("AI 端点 TLS：? `{}` 未能完成探测（{}）；证书链未验证，请检查网络/配置", url, error);
}

std::string run_security_scan(const std::optional<std::filesystem::path>& workspace_root,
                              const std::optional<std::string>& base_url, std::string_view scope,
                              const SecurityScanSettings& settings) {
  const std::string s = normalize_scan_scope(scope);
  const bool all = s == "all";
  std::vector<std::string> parts{fmt::format("## 网络安全检查报告（范围：{}）", s)};
  if (all || s == "secrets") {
    parts.push_back("### 工作区密钥扫描");
    parts.push_back(workspace_root ? credential_scan_text(scan_workspace_credentials(*workspace_root))
                                   : "未打开工作区，跳过");
  }
  if (all || s == "deps") {
    parts.push_back("### 依赖审计");
    parts.push_back(workspace_root ? run_dependency_audit(*workspace_root, settings.audit) : "未打开工作区，跳过");
  }
  if (all || s == "tls") {
    parts.push_back("### AI 端点 TLS");
    parts.push_back(endpoint_tls_line(base_url, settings));
  }
  if (all || s == "plugins") {
    parts.push_back("### 插件权限审计");
    parts.push_back("插件权限审计：当前构建未集成插件运行时（kelvra-plugin 未链接），无 L4_System 授权记录");
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "\n\n") + p;
  return out;
}

}  // namespace kelvra
