#include "app/security_scan/dependency_audit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "ai/ai_error.h"
#include "ai/web_request.h"
#include "base/json.h"
#include "base/text.h"
#include "app/security_scan/credential_scan.h"
#include "platform/os/process.h"

namespace kelvra {

namespace fs = std::filesystem;
namespace os = platform::os;

std::vector<LockedPackage> parse_cargo_lock(std::string_view text) {
  std::vector<LockedPackage> out;
  std::optional<LockedPackage> current;
  bool has_name = false, has_version = false;
  const auto finish = [&] {
    if (current && has_name && has_version) out.push_back(std::move(*current));
    current.reset();
  };
  const auto unquoted = [](std::string_view v) {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = trim_white_space(text.substr(start, nl - start));
    if (line == "[[package]]") {
      finish();
      current.emplace();
      has_name = has_version = false;
    } else if (current && line.starts_with('[')) {
      finish();
    } else if (current && line.starts_with("name = ")) {
      current->name = unquoted(line.substr(7));
      has_name = true;
    } else if (current && line.starts_with("version = ")) {
      current->version = unquoted(line.substr(10));
      has_version = true;
    }
    start = nl + 1;
  }
  finish();
  return out;
}

std::string osv_query_body(const std::vector<LockedPackage>& packages) {
  std::string body = "{\"queries\":[";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i) body += ',';
    body += "{\"package\":{\"ecosystem\":\"crates.io\",\"name\":";
    json::write_string(body, packages[i].name);
    body += "},\"version\":";
    json::write_string(body, packages[i].version);
    body += '}';
  }
  return body + "]}";
}

namespace {

// A lock file bigger than this is no lock file a person keeps.
constexpr std::size_t kMaxLockFileBytes = 64u << 20;

struct Captured {
  os::ExitStatus status;
  std::string out, err;
  bool timed_out = false;
};

// Runs argv with both streams captured up to `cap` bytes each (the rest is
// drained and dropped); at the limit the whole process group is killed.
Result<Captured> run_captured(std::vector<std::string> argv, std::optional<fs::path> cwd,
                              std::chrono::milliseconds limit, std::size_t cap) {
  os::SpawnOptions opts;
  opts.argv = std::move(argv);
  opts.cwd = std::move(cwd);
  opts.in = os::StdioMode::Null;
  opts.new_process_group = true;
  auto child = os::spawn_process(opts);
  if (!child) return std::unexpected(child.error());
  Captured got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {child->stdout_fd(), child->stderr_fd()};
  std::string* sinks[2] = {&got.out, &got.err};
  char buf[16384];
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      got.timed_out = true;
      break;
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    const int n = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i], buf, sizeof buf);
      if (r <= 0) {
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        fds[i] = -1;
        continue;
      }
      std::string& sink = *sinks[i];
      if (sink.size() < cap) sink.append(buf, std::min<std::size_t>(static_cast<std::size_t>(r), cap - sink.size()));
    }
  }
  if (!got.timed_out) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (auto st = child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      got.status = *st;
      return got;
    }
    got.timed_out = true;
  }
  child->kill();
  got.status = child->wait();
  return got;
}

std::string exit_code_text(const os::ExitStatus& st) {
  if (st.signal != 0) return fmt::format("signal: {}", st.signal);
  const auto code = static_cast<std::uint32_t>(st.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", st.code);
}

std::string limit_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} 秒", d.count() / 1000);
  return fmt::format("{} 毫秒", d.count());
}

// The audit program's summary lines, or none when the database must answer.
std::optional<std::string> local_audit(const fs::path& root, const AuditSettings& s, std::string& text) {
  const auto program = os::find_program(s.program, s.path_value);
  if (!program) return std::nullopt;
  auto version = run_captured({program->string(), "audit", "--version"}, std::nullopt, s.version_limit, s.output_cap);
  if (!version || version->timed_out || !version->status.success()) return std::nullopt;

  auto run = run_captured({program->string(), "audit"}, root, s.audit_limit, s.output_cap);
  if (!run) {
    text += fmt::format("cargo audit 调用失败：{}（转 OSV 查询）\n", run.error().message);
    return std::nullopt;
  }
  if (run->timed_out) {
    text += fmt::format("cargo audit 调用失败：运行超过 {}，已超时终止（转 OSV 查询）\n", limit_text(s.audit_limit));
    return std::nullopt;
  }
  const std::string all = utf8_lossy(run->out) + utf8_lossy(run->err);
  std::string out = "cargo audit 已运行：\n";
  std::size_t kept = 0;
  std::size_t start = 0;
  while (start < all.size() && kept < 10) {
    std::size_t nl = all.find('\n', start);
    if (nl == std::string::npos) nl = all.size();
    const std::string_view line = std::string_view(all).substr(start, nl - start);
    if (line.find("vulnerabilit") != std::string_view::npos || line.find("warning") != std::string_view::npos ||
        line.find("error") != std::string_view::npos) {
      out += fmt::format("  {}\n", trim_white_space(line));
      ++kept;
    }
    start = nl + 1;
  }
  if (kept == 0) out += fmt::format("  （退出码 {}，未见漏洞摘要）\n", exit_code_text(run->status));
  return out;
}

std::string database_audit(const std::vector<LockedPackage>& packages, const AuditSettings& s) {
  if (packages.empty()) return "OSV：无依赖需要查询";
  const auto failed = [](const std::string& e) {
    return fmt::format("本机无 cargo audit 且 OSV 查询失败（{}）；可在联网环境安装 cargo-audit 后重试\n", e);
  };
  WebRequest req;
  req.post = true;
  req.url = s.database_url;
  req.headers = {"Content-Type: application/json"};
  req.body = osv_query_body(packages);
  req.deadline = s.database_deadline;
  req.test = s.http;
  auto resp = web_request(req);
  if (!resp) return failed("OSV 请求失败：" + display_ai_error(resp.error()));
  if (resp->status >= 400) return failed(fmt::format("OSV 请求失败：HTTP 状态 {}", resp->status));
  if (resp->status < 200 || resp->status >= 300)
    return failed(fmt::format("OSV 请求失败：HTTP 状态 {}（不跟随重定向）", resp->status));
  auto doc = json::parse(resp->body);
  if (!doc) return failed("OSV 响应解析失败：" + doc.error().message);

  std::string out = "OSV 查询结果：\n";
  std::size_t count = 0;
  const json::Value* results = doc->type == json::Type::Object ? doc->find("results") : nullptr;
  if (results && results->type == json::Type::Array) {
    for (std::size_t i = 0; i < results->items.size(); ++i) {
      const json::Value& r = results->items[i];
      const json::Value* vulns = r.type == json::Type::Object ? r.find("vulns") : nullptr;
      if (!vulns || vulns->type != json::Type::Array) continue;
      for (const json::Value& v : vulns->items) {
        const auto str = [&](std::string_view key, std::string_view none) {
          const json::Value* f = v.type == json::Type::Object ? v.find(key) : nullptr;
          return f && f->type == json::Type::String ? f->string_value : std::string(none);
        };
        out += fmt::format("  ⚠ {} ：{} {}\n", i < packages.size() ? packages[i].name : "?", str("id", "?"),
                           str("summary", ""));
        ++count;
      }
    }
  }
  out += count ? fmt::format("  共 {} 条漏洞命中\n", count) : "  未发现已知漏洞\n";
  return out;
}

}  // namespace

std::string run_dependency_audit(const fs::path& root, const AuditSettings& settings) {
  // A link is not followed: it could lead out of the workspace.
  const auto lock = read_plain_file(AT_FDCWD, (root / "Cargo.lock").c_str(), kMaxLockFileBytes);
  if (!lock) return "依赖审计：未找到 Cargo.lock（仅支持 Cargo 工作区）";
  const std::vector<LockedPackage> packages = parse_cargo_lock(utf8_lossy(*lock));
  std::string text = fmt::format("依赖审计：Cargo.lock 共 {} 个包\n", packages.size());
  if (auto local = local_audit(root, settings, text)) return text + *local;
  return text + database_audit(packages, settings);
}

}  // namespace kelvra
