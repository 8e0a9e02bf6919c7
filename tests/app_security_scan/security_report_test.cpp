#include "app/security_scan/security_scan.h"

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "support/test_support.h"

namespace kelvra {
namespace {

using test::FakeProvider;

constexpr std::string_view kPluginLine =
    "插件权限审计：当前构建未集成插件运行时（kelvra-plugin 未链接），无 L4_System 授权记录";

TEST(SecurityReport, ScopeChoosesSections) {
  test::TempDir ws;
  test::write_file(ws / "a.txt", "fine\n");
  EXPECT_EQ(run_security_scan(ws.path(), std::nullopt, "  SECRETS "),
            "## 网络安全检查报告（范围：secrets）\n\n### 工作区密钥扫描\n\n扫描 1 个文本文件，发现 0 处疑似凭据");
  EXPECT_EQ(run_security_scan(ws.path(), std::nullopt, "everything"), "## 网络安全检查报告（范围：everything）");
  EXPECT_EQ(run_security_scan(std::nullopt, std::nullopt, ""),
            std::string("## 网络安全检查报告（范围：all）\n\n### 工作区密钥扫描\n\n未打开工作区，跳过\n\n### 依赖审计\n\n"
                        "未打开工作区，跳过\n\n### AI 端点 TLS\n\nAI 端点 TLS：未配置 base_url（使用提供商默认 https 端点）\n\n"
                        "### 插件权限审计\n\n") +
                std::string(kPluginLine));
}

TEST(EndpointTls, ProbesTheEndpointAndJudgesTheCertificate) {
  FakeProvider server;
  server.route("/v1", test::reply_with(test::http_response(401, "application/json", "{}")));
  server.route("/moved", test::reply_with(test::http_response(301, "text/plain", "", "Location: https://provider.test/v1\r\n")));
  SecurityScanSettings trusted;
  trusted.http = test::fake_host_settings(server, "provider.test", server.port());
  EXPECT_EQ(endpoint_tls_line("  https://provider.test/v1 ", trusted),
            "AI 端点 TLS：✓ `https://provider.test/v1` 证书链校验通过（HTTP 401，端点可达）");
  EXPECT_EQ(endpoint_tls_line("https://provider.test/moved", trusted),
            "AI 端点 TLS：✓ `https://provider.test/moved` 证书链校验通过（HTTP 301，端点可达）")
      << "a redirect is not followed";
  const std::size_t seen = server.requests().size();
  EXPECT_EQ(seen, 2u);
  EXPECT_FALSE(server.requests()[0].header("Authorization")) << "no key is sent";

  SecurityScanSettings foreign;
  foreign.http = test::fake_host_settings(server, "provider.test", server.port(), false);
  const std::string bad = endpoint_tls_line("https://provider.test/v1", foreign);
  EXPECT_TRUE(bad.starts_with("AI 端点 TLS：✕ `https://provider.test/v1` 证书校验失败：")) << bad;

  SecurityScanSettings closed;
  closed.http = test::fake_host_settings(server, "provider.test", 1);
  const std::string unknown = endpoint_tls_line("https://provider.test/v1", closed);
  EXPECT_TRUE(unknown.starts_with("AI 端点 TLS：? `https://provider.test/v1` 未能完成探测（")) << unknown;
  EXPECT_TRUE(unknown.ends_with("）；证书链未验证，请检查网络/配置")) << unknown;

  EXPECT_EQ(endpoint_tls_line("HTTP://provider.test/v1", trusted),
            "AI 端点 TLS：⚠ 当前端点 `HTTP://provider.test/v1` 非 https，API Key 与对话内容将以明文传输，建议改用 https");
  EXPECT_EQ(server.requests().size(), seen) << "no request after a failed handshake, none over plain http";
}

}  // namespace
}  // namespace kelvra
