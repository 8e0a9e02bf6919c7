/*
 * Runs a chat request on its own thread and words its failures as multi-part Chinese reports.
 * spawn_chat_worker opens a request in the shared reply slot, then hands a job with that request's
 * number to the launcher; the worker passes the job to pump_reply together with two callbacks that
 * build the reports. Failures that arrive as an AiError are sorted by kind and status, those that
 * arrive as plain text by the words found in it. The slot is shared between threads, so it is
 * touched here only under its lock.
 */
#include "ai/chat_worker.h"

#include <system_error>

#include "ai/curl_api.h"
#include "ai/redact.h"
#include "ai/stream_pump.h"
#include "base/text.h"
#include "base/log.h"
#include "base/panic.h"

namespace kelvra {

namespace {

constexpr std::string_view kDetailsHeading = "🔍 错误详情:\n";
constexpr std::string_view kDiagnosisHeading = "📊 诊断分析:\n";
constexpr std::string_view kAdviceHeading = "💡 建议:\n";

// The configured key is masked first, while the text is still exactly as received; the general
// redaction then runs over the result. Reports must take their detail text through here, because
// it can echo what was sent. The blank line at the end separates it from the next heading.
std::string detail_line(std::string_view detail, std::string_view api_key) {
  return "• 错误信息: " + redact_secrets(mask_secret(detail, api_key)) + "\n\n";
}

// Holds views, not text: whatever they point to must live until report() has copied it. String
// literals always do; a title built at run time needs a named string that outlives the call.
struct Lines {
  std::string_view title;
  std::vector<std::string_view> diagnosis;
  std::vector<std::string_view> advice;
};

// Adds no separators. Each part brings its own line break, and the last diagnosis part brings two,
// which leaves a blank line before the advice heading.
std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// title, details, diagnosis, advice: the shape every report shares.
std::string report(const Lines& l, std::string_view details) {
  return std::string(l.title) + std::string(kDetailsHeading) + std::string(details) +
         std::string(kDiagnosisHeading) + join(l.diagnosis) + std::string(kAdviceHeading) + join(l.advice);
}

std::string_view status_title(std::uint16_t status) {
  switch (status) {
    case 400: return "请求体格式错误";
    case 401: return "API Key 无效或已过期";
    case 402: return "账户余额不足";
    case 403: return "API Key 权限不足";
    case 404: return "请求的资源不存在";
    case 422: return "参数错误";
    case 429: return "请求速率超限";
    case 500: return "API 服务器内部故障";
    case 503: return "API 服务器负载过高";
    default: return "API 请求失败";
  }
}

// The title stays empty here, because it contains the status number and so cannot be a literal;
// the caller must set it before calling report().
Lines status_lines(std::uint16_t status) {
  switch (status) {
    case 400:
      return {{}, {"• 请求参数格式不正确\n", "• 可能原因: 模型名称错误、参数类型不匹配\n\n"},
              {"1. 检查模型名称是否正确\n", "2. 验证 temperature/max_tokens 等参数范围\n", "3. 查看 API 文档确认参数格式\n"}};
    case 401:
      return {{}, {"• API Key 验证失败\n", "• 可能原因: Key 无效、过期、被撤销\n\n"},
              {"1. 重新生成 API Key\n", "2. 检查 Key 是否完整复制（无多余空格）\n", "3. 确认 Key 未过期\n"}};
    case 402:
      return {{}, {"• 账户余额不足\n\n"},
              {"1. 到 API 提供商官网充值\n", "2. 检查账户余额\n", "3. 考虑使用其他模型或提供商\n"}};
    case 403:
      return {{}, {"• API Key 权限不足\n", "• 可能原因: Key 无访问该模型的权限\n\n"},
              {"1. 检查 API Key 权限设置\n", "2. 确认账户已开通该模型访问权限\n", "3. 联系 API 提供商升级权限\n"}};
    case 404:
      return {{}, {"• 请求的资源不存在\n", "• 可能原因: 模型名称错误、API 端点错误\n\n"},
              {"1. 检查模型名称拼写\n", "2. 验证 API 基础 URL 配置\n", "3. 查看 API 文档确认端点地址\n"}};
    case 422:
      return {{}, {"• 请求参数验证失败\n", "• 可能原因: 参数值超出允许范围\n\n"},
              {"1. 检查 temperature 范围（通常 0.0-2.0）\n", "2. 检查 max_tokens 是否合理\n", "3. 查看 API 文档确认参数约束\n"}};
    case 429:
      return {{}, {"• 请求速率超过限制（TPM/RPM）\n\n"},
              {"1. 稍后重试（通常几秒到几分钟后恢复）\n", "2. 减少请求频率\n", "3. 考虑升级 API 套餐\n"}};
    case 500:
    case 503:
      return {{}, {"• API 服务器内部错误或负载过高\n\n"},
              {"1. 稍后重试（通常是临时问题）\n", "2. 检查 API 服务状态页面\n", "3. 如持续失败，联系 API 提供商\n"}};
    default:
      return {{}, {"• API 请求失败\n\n"}, {"1. 检查请求参数\n", "2. 查看 API 文档\n", "3. 联系 API 提供商支持\n"}};
  }
}

// An unlisted status such as 418 gets no trailer, so the report makes no claim about whether a
// retry could help.
std::string_view status_trailer(std::uint16_t status) {
  switch (status) {
    case 400: case 401: case 402: case 403: case 404: case 422:
      return "\n⚠️ 此错误为永久性错误，请检查配置后重试\n";
    case 429: case 500: case 503:
      return "\n♻️ 此错误为暂时性错误，系统稍后可能自动重试\n";
    default:
      return {};
  }
}

// The comparison is case-sensitive; stream_error_report passes lowered text with lower-case
// needles. An empty needle would match every text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string start_failure_report(const AiError& e, std::string_view api_key) {
  switch (e.kind) {
    case AiErrorKind::Http:
      // No request can go out at all: the report says which library is missing.
      if (!curl::loaded())
        return report({"[网络库错误] 无法加载网络库\n\n",
                       {"• 发送请求所需的网络库无法加载，任何请求都无法发出\n\n"},
                       {"1. 安装或修复错误信息中所列的库\n", "2. 重新启动程序\n"}},
                      detail_line(e.text, api_key));
      return report({"[HTTP 错误] 网络请求失败\n\n",
                     {"• HTTP 请求无法完成\n", "• 可能原因: 网络问题、URL 错误、请求格式错误\n\n"},
                     {"1. 检查网络连接\n", "2. 验证 API 基础 URL 配置\n", "3. 检查请求参数格式\n"}},
                    detail_line(e.text, api_key));
    case AiErrorKind::Parse:
      return report({"[解析错误] 响应数据格式错误\n\n",
                     {"• 无法解析 API 返回的数据\n", "• 可能原因: API 返回格式变更、响应数据损坏\n\n"},
                     {"1. 检查 API 版本是否兼容\n", "2. 查看 API 文档确认响应格式\n", "3. 联系 API 提供商报告问题\n"}},
                    detail_line(e.text, api_key));
    case AiErrorKind::Config:
      return report({"[配置错误] AI 配置无效\n\n", {"• AI 配置参数无效或缺失\n\n"},
                     {"1. 检查设置 → AI 配置\n", "2. 确认所有必填字段已填写\n", "3. 验证 API Key 和模型名称正确\n"}},
                    detail_line(e.text, api_key));
    case AiErrorKind::Api: {
      std::string status = std::to_string(e.status);
      Lines lines = status_lines(e.status);
      std::string title = "[API 错误 " + status + "] " + std::string(status_title(e.status)) + "\n\n";
      // Only a view of the local string is stored, so title must stay in scope until report()
      // returns. For 401 it reads "[API 错误 401] API Key 无效或已过期" and a blank line.
      lines.title = title;
      std::string details = "• HTTP 状态码: " + status + "\n" + detail_line(e.text, api_key);
      return report(lines, details) + std::string(status_trailer(e.status));
    }
  }
  // Reached only when kind holds a value outside the enum; the report is then empty.
  return {};
}

// Only text is available here, so the cause is found by searching for words, and the first
// matching group wins. The order of the tests is therefore part of the result.
std::string stream_error_report(std::string_view text, std::string_view api_key) {
  // The lowered copy serves the search alone; the details show the message in its original case.
  std::string lower = ascii_to_lower(text);
  std::string details = detail_line(text, api_key);
  // Network words are tried before status numbers: "Connection closed, 503" gives the network
  // report, not the server one.
  if (contains_any(lower, {"network", "connection", "dns", "ssl", "timeout", "timed out"})) {
    constexpr std::string_view title = "[网络错误] 无法连接到 API 服务器\n\n";
    // Within the network group the more specific cause goes first. "DNS timeout" is reported as a
    // DNS failure, although the timeout test below would match it too.
    if (contains_any(lower, {"dns"}))
      return report({title, {"• DNS 解析失败：无法解析 API 服务器域名\n", "• 可能原因: DNS 服务器故障、域名错误、网络连接中断\n\n"},
                     {"1. 检查网络连接是否正常\n", "2. 尝试使用其他 DNS 服务器（如 8.8.8.8）\n", "3. 检查 API 基础 URL 配置是否正确\n"}},
                    details);
    if (contains_any(lower, {"ssl", "certificate"}))
      return report({title, {"• SSL/TLS 证书验证失败\n", "• 可能原因: 证书过期、系统时间不准确、中间人攻击\n\n"},
                     {"1. 检查系统时间是否准确\n", "2. 更新系统证书库\n", "3. 如使用企业代理，可能需要安装企业根证书\n"}},
                    details);
    if (contains_any(lower, {"timeout", "timed out"}))
      return report({title, {"• 连接超时：服务器未在预期时间内响应\n", "• 可能原因: 网络延迟高、服务器负载高、防火墙拦截\n\n"},
                     {"1. 检查网络延迟（ping API 服务器）\n", "2. 检查防火墙/代理设置\n", "3. 稍后重试或联系 API 提供商\n"}},
                    details);
    return report({title, {"• 网络连接失败\n", "• 可能原因: 网络中断、防火墙拦截、代理配置错误\n\n"},
                   {"1. 检查网络连接（尝试访问其他网站）\n", "2. 检查防火墙/杀毒软件设置\n", "3. 如使用代理，确认代理配置正确\n"}},
                  details);
  }
  if (contains_any(lower, {"401", "unauthorized"}))
    return report({"[认证错误] API Key 验证失败\n\n", {"• API Key 无效、过期或权限不足\n\n"},
                   {"1. 检查 API Key 是否正确（设置 → AI → API Key）\n", "2. 确认 API Key 未过期\n", "3. 检查 API Key 是否有访问该模型的权限\n"}},
                  details);
  if (contains_any(lower, {"429", "rate limit"}))
    return report({"[速率限制] 请求过于频繁\n\n", {"• 已达到 API 请求速率限制（TPM/RPM）\n\n"},
                   {"1. 稍后重试（通常几秒到几分钟后恢复）\n", "2. 减少请求频率\n", "3. 考虑升级 API 套餐以提高限额\n"}},
                  details);
  if (contains_any(lower, {"500", "502", "503", "504"}))
    return report({"[服务器错误] API 服务器内部错误\n\n", {"• API 服务器遇到内部错误或正在维护\n\n"},
                   {"1. 稍后重试（通常是临时问题）\n", "2. 检查 API 服务状态页面\n", "3. 如持续失败，联系 API 提供商支持\n"}},
                  details);
  return report({"[API 错误] 请求失败\n\n", {"• API 服务器返回错误响应\n\n"},
                 {"1. 检查请求参数是否正确\n", "2. 查看 API 文档确认请求格式\n", "3. 联系 API 提供商获取支持\n"}},
                details);
}

// Nobody can join the thread afterwards, so body must own, or share ownership of, everything it
// uses. A std::system_error becomes false, which lets the caller report the failure; other
// exceptions pass through.
bool launch_detached(std::string name, std::function<void()> body) {
  try {
    spawn_thread(std::move(name), std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Returns whether the launcher took the job. On false the slot has already been given an error and
// marked done, provided it still belongs to this request, so a reader of the slot is not left
// waiting.
bool spawn_chat_worker(AiSettings settings, std::vector<RequestMessage> messages, ReplySlotHandle slot,
                       CancelFlag cancel, ClientTestSettings test, const ThreadLauncher& launch) {
  std::uint64_t request;
  {
    // The inner block releases the lock before the launch, because the failure path below locks
    // the slot again. The time and the first-data flag are set under the same lock that opens the
    // request, so others see the three changes together.
    auto s = slot->lock();
    s->sent_at = clock().steady_now();
    s->first_data = false;
    request = s.begin_request();
  }
  // std::function needs a copyable callable, so the lambda holds a shared pointer and its copies
  // share one job. The slot handle is copied, not moved, because the failure path still needs it.
  // The job is moved out when the lambda runs, so a launcher must run it at most once.
  auto job = std::make_shared<ChatJob>(ChatJob{std::move(settings), std::move(messages), std::move(cancel), slot,
                                               request, std::move(test)});
  if (launch("kelvra-ai-chat", [job]() mutable { run_chat_worker(std::move(*job)); })) return true;

  KLOG_ERROR("kelvra_ai::chat_worker", "无法启动 AI 请求线程");
  auto s = slot->lock();
  // The lock was free during the launch, so a newer request may have taken over the slot.
  // Comparing the numbers keeps this failure from ending that one: if this request was 7 and the
  // slot now says 8, nothing is written. A poisoned slot is left alone as well.
  if (!s.poisoned() && s.request() == request) {
    s->error = "[系统错误] 无法启动 AI 请求线程，请稍后重试";
    s->done = true;
  }
  return false;
}

void run_chat_worker(ChatJob job) {
  // A separate copy of the key, which both callbacks capture by reference; it and the job are
  // locals that outlive the pump_reply call, so style must not be kept beyond this function.
  std::string key = job.settings.api_key;
  ai_detail::PumpStyle style{
      true, [&](const AiError& e) { return start_failure_report(e, key); },
      [&](std::string_view text) { return stream_error_report(text, key); }};
  ai_detail::pump_reply(job.settings, job.messages, *job.slot, *job.cancel, job.request, job.test, style);
}

}  // namespace kelvra
