/*
 * Looks for a newer program version and can download its package on a background thread.
 * spawn_update_check asks plan_update_check whether to run, then start_update_check claims the one
 * process-wide slot and starts a thread for run_update_check. That reads the manifest, falls back
 * to the release query, compares versions and, when allowed and a digest is known, streams the
 * package to disk. The result leaves through hand_out, which frees the slot before calling the
 * deliver callbacks. The InFlight record is shared between threads, and its mutex guards each
 * access.
 */
#include "app/updater/update_check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "ai/web_request.h"
#include "app/commands.h"
#include "app/updater/sha256.h"
#include "app/updater/version.h"
#include "app/window/app_messages.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/panic.h"
#include "platform/os/new_file.h"
#include "platform/os/user_dirs.h"
#include "platform/win/window.h"
#include "settings/settings.h"


namespace kelvra {

namespace fs = std::filesystem;
namespace win = platform::win;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUserAgent = "User-Agent: kelvra-updater";
constexpr std::size_t kReadPiece = 8192;

using Failed = UpdateCheckResult::Failed;
// Errors travel as finished message text, which run_update_check puts into Failed unchanged or
// joined with a second one.
template <class T>
using Step = std::expected<T, std::string>;

// What the manifest or the release query offers.
struct Offer {
  std::string version;
  std::string package_url;            // empty for the release query
  std::optional<std::string> sha256;  // lower case
};

WebRequest get_request(const UpdaterConfig& config, std::string url, std::chrono::milliseconds deadline) {
  WebRequest w;
  w.url = std::move(url);
  w.headers = {kUserAgent};
  // Each caller picks its own limit: 10 s for the manifest, 15 s for the release query, 600 s for
  // the package.
  w.deadline = deadline;
  w.max_redirects = 5;
  w.test = config.test;
  return w;
}

std::string status_error(const std::string& url, std::uint16_t status) {
  return fmt::format("{}: status code {}", url, status);
}

bool success(std::uint16_t status) { return status >= 200 && status < 300; }

// The body of a successful answer, or the request's error text.
Step<std::string> fetch_text(const WebRequest& request) {
  auto r = web_request(request);
  if (!r) return std::unexpected(r.error().text);
  // An answer outside 200 to 299 becomes an error too. It names final_url, the address that
  // answered after any redirects.
  if (!success(r->status)) return std::unexpected(status_error(r->final_url, r->status));
  return std::move(r->body);
}

// The JSON body of a successful answer; the error names the failed step.
Step<json::Value> fetch_json(const WebRequest& request, std::string_view request_failed, std::string_view parse_failed) {
  auto body = fetch_text(request);
  if (!body) return std::unexpected(std::string(request_failed) + body.error());
  auto root = json::parse(*body);
  if (!root) return std::unexpected(std::string(parse_failed) + "Failed to read JSON: " + root.error().message);
  return std::move(*root);
}

const std::string* string_member(const json::Value& root, std::string_view key) {
  const json::Value* v = root.find(key);
  // The pointer leads into root, so it is valid only while that value lives and stays unchanged. A
  // missing key and a value of another type both give null.
  return v && v->type == json::Type::String ? &v->string_value : nullptr;
}

std::string lower_ascii(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Step<Offer> read_manifest(const UpdaterConfig& config) {
  auto root = fetch_json(get_request(config, config.manifest_url, 10s), "请求清单失败: ", "解析清单失败: ");
  if (!root) return std::unexpected(root.error());
  // The type is tested before any lookup, so a manifest that is an array or a bare string ends as
  // a missing version.
  const std::string* version = root->type == json::Type::Object ? string_member(*root, "version") : nullptr;
  if (!version) return std::unexpected(std::string("清单缺少 version 字段"));
  Offer offer{*version, {}, {}};
  // A downloadUrl of the wrong type is an error, not a reason to try setup_url.
  const std::string* url = root->find("downloadUrl") ? string_member(*root, "downloadUrl")
                                                     : string_member(*root, "setup_url");
  if (!url) return std::unexpected(std::string("清单缺少 downloadUrl 字段"));
  offer.package_url = *url;
  // A missing digest is no error: the version can still be announced, but run_update_check will
  // not download. Lower case matches hex_digest, so the later check can be a plain string
  // comparison.
  if (const std::string* digest = string_member(*root, "sha256")) offer.sha256 = lower_ascii(*digest);
  return offer;
}

// The release answer names the version only: it publishes no digest, so
// nothing found this way is downloaded.
Step<Offer> read_release(const UpdaterConfig& config) {
  auto request = get_request(config, config.release_url, 15s);
  request.headers.push_back("Accept: application/vnd.github+json");
  auto root = fetch_json(request, "查询最新版本失败: ", "解析版本信息失败: ");
  if (!root) return std::unexpected(root.error());
  const std::string* tag = root->type == json::Type::Object ? string_member(*root, "tag_name") : nullptr;
  if (!tag) return std::unexpected(std::string("Release 响应缺少 tag_name"));
  return Offer{*tag, {}, {}};
}

// A server-given text as one file-name component.
std::string name_component(std::string_view text) {
  std::string out;
  // Replacing separators keeps the name inside its folder: "1.2/../x" becomes "1.2_.._x". Bytes
  // from 0x80 up pass unchanged, so UTF-8 text survives.
  for (unsigned char c : text)
    out.push_back(c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) !=
                                                std::string_view::npos
                      ? '_'
                      : static_cast<char>(c));
  return out;
}

// The extension of the address's last path segment (".deb", ".AppImage"),
// letters and digits only; "" when it has none.
std::string url_extension(std::string_view url) {
  // The query and fragment go first, since they may contain slashes and dots of their own:
  // "host/a/pkg.tar.gz?v=1.2" is cut to "host/a/pkg.tar.gz" and yields ".gz".
  url = url.substr(0, url.find_first_of("?#"));
  // Without this, an address that has only a host would take the slashes of "://" for a path, and
  // the end of the host name for an extension.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const auto slash = url.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view segment = url.substr(slash + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == segment.size()) return {};
  const std::string_view ext = segment.substr(dot + 1);
  if (!std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
    return {};
  return "." + std::string(ext);
}

std::string random_suffix() {
  std::random_device rd;
  // Two 32-bit values, each padded to eight digits, give a suffix of 16 hexadecimal digits.
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

// Removes the partial file unless told it is finished.
struct PartialFile {
  fs::path path;
  bool keep = false;
  ~PartialFile() {
    // An empty path means that no file was created yet, so there is nothing to remove.
    if (keep || path.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Streams the package into the downloads folder, hashing as it goes, and
// renames it once its digest matches.
Step<fs::path> download_package(const UpdaterConfig& config, const Offer& offer) {
  // offer.sha256 must hold a value, because it is dereferenced after the transfer.
  // run_update_check calls this only when it does.
  auto opened = web_request_open(get_request(config, offer.package_url, 600s));
  if (!opened) return std::unexpected("下载安装包失败: " + opened.error().text);
  HttpResponse& body = *opened->response;
  if (!success(body.status()))
    return std::unexpected("下载安装包失败: " + status_error(opened->final_url, body.status()));

  if (auto made = platform::os::ensure_private_dir(config.downloads_dir); !made)
    return std::unexpected("创建临时文件失败: " + made.error().message);
  // Declared before file, so it is destroyed after it: on an early return the file object goes
  // first and the path is removed next.
  PartialFile partial;
  // The temporary file sits in the same folder as the target, which lets the final rename happen
  // within one directory. The process id and random part keep parallel downloads apart.
  const fs::path temp = config.downloads_dir / fmt::format(".kelvra-download-{}-{}.part", ::getpid(), random_suffix());
  auto file = platform::os::NewFile::create(temp);
  if (!file) return std::unexpected("创建临时文件失败: " + file.error().message);
  // Set only once creation succeeded, so a failed create never leads to removing a file that this
  // call did not make.
  partial.path = temp;

  Sha256 hasher;
  std::uint64_t total = 0;
  char piece[kReadPiece];
  while (true) {
    auto n = body.read(piece, sizeof piece);
    if (!n) return std::unexpected("下载安装包失败: " + n.error());
    // A read of zero bytes marks the end of the body.
    if (*n == 0) break;
    total += *n;
    // Tested before the piece is written, so the file never grows past the limit. A total of
    // exactly the limit is still accepted.
    if (total > config.max_package_bytes) return std::unexpected(std::string("安装包超过 300 MiB 上限"));
    const std::string_view bytes(piece, *n);
    hasher.update(bytes);
    if (auto w = file->write_all(bytes); !w) return std::unexpected("写入安装包失败: " + w.error().message);
  }
  // Closed and checked before the digest comparison and the rename, since a write error may show
  // up only at this point.
  if (auto c = file->close(); !c) return std::unexpected("写入安装包失败: " + c.error().message);

  const std::string actual = hasher.hex_digest();
  if (actual != *offer.sha256)
    return std::unexpected(fmt::format("安装包校验和不匹配（期望 {}，实际 {}）", *offer.sha256, actual));

  const fs::path target =
      config.downloads_dir / ("kelvra-setup-" + name_component(offer.version) + url_extension(offer.package_url));
  std::error_code ec;
  // On POSIX this replaces a file of the same name, so fetching the same version again overwrites
  // the earlier package. If it fails, partial still removes the temporary file.
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected("写入安装包失败: " + ec.message());
  partial.keep = true;
  return target;
}

// The process's one check. A manual press while it runs joins it: the
// presser hears its result as a manual one.
struct InFlight {
  std::mutex mutex;
  bool running = false;
  std::uint64_t owner = 0;
  // Kept apart from joined so that the owner's callback, which receives the result anyway, is not
  // called twice.
  bool owner_asked = false;  // the owner pressed while its own check ran
  std::vector<DeliverUpdateResult> joined;
};

InFlight& in_flight() {
  static InFlight* f = new InFlight;  // a detached check may outlive the statics
  return *f;
}

struct Finished {
  bool manual = false;
  std::vector<DeliverUpdateResult> joined;
};

Finished finish_in_flight() {
  InFlight& f = in_flight();
  std::lock_guard l(f.mutex);
  // The list is taken and the flag cleared under one lock. A manual press therefore either lands
  // in this list or finds the slot free and starts its own check; none falls in between.
  Finished done{f.owner_asked, std::move(f.joined)};
  f.running = false;
  f.owner_asked = false;
  f.joined.clear();
  return done;
}

}  // namespace

UpdaterConfig default_updater_config() {
  UpdaterConfig c;
  std::string server = KELVRA_UPDATE_SERVER, release_api = KELVRA_RELEASE_API;
#ifdef KELVRA_TEST_UPDATE_SERVER_VARIABLE
  // Test builds: the walks put both behind a local fake (reached through the
  // network hook's redirected names).
  if (const char* base = std::getenv(KELVRA_TEST_UPDATE_SERVER_VARIABLE); base && *base) server = release_api = base;
#endif
  c.manifest_url = server + "/downloads/latest.json";
  c.release_url = release_api + "/repos/" + KELVRA_RELEASE_REPOSITORY + "/releases/latest";
  c.downloads_dir = platform::os::product_temp_dir() / "downloads";
  return c;
}

UpdateCheckResult run_update_check(const UpdateCheckJob& job) {
  UpdateCheckResult result;
  result.manual = job.manual;
  auto offer = read_manifest(job.config);
  if (!offer) {
    // Any manifest failure leads to the fallback, a missing field as much as a network error. The
    // first error is kept so that a second failure can report both.
    std::fprintf(stderr, "[updater] 镜像服务器不可用，回退 GitHub: %s\n", offer.error().c_str());
    auto release = read_release(job.config);
    if (!release) {
      result.outcome = Failed{"镜像: " + offer.error() + "；GitHub: " + release.error()};
      return result;
    }
    offer = std::move(release);
  }
  // Compared before the download decision, so a version that is not newer costs no transfer.
  if (!is_newer_version(offer->version, kProgramVersion)) {
    result.outcome = UpdateCheckResult::UpToDate{};
    return result;
  }
  // No digest, no download: an unverified package is never offered.
  if (!job.download || !offer->sha256) {
    result.outcome = UpdateCheckResult::Available{offer->version, std::nullopt};
    return result;
  }
  // A failed download makes the whole outcome Failed, even though a newer version was found.
  auto path = download_package(job.config, *offer);
  if (!path) {
    result.outcome = Failed{path.error()};
    return result;
  }
  result.outcome = UpdateCheckResult::Available{offer->version, std::move(*path)};
  return result;
}

UpdateCheckPlan plan_update_check(const UpdateSettings& settings, bool manual, std::uint64_t now_seconds) {
  UpdateCheckPlan plan;
  plan.download = settings.policy != UpdatePolicy::notify_only;
  // A manual check returns before the policy and the quiet period are looked at, so neither can
  // stop it. The policy still decides whether it downloads.
  if (manual) return plan;
  if (settings.policy == UpdatePolicy::disabled) plan.run = false;
  // A last_check_ts of 0 is treated as no earlier check, and zero suppress_days turns the quiet
  // period off.
  if (settings.suppress_days > 0 && settings.last_check_ts != 0) {
    // A stored time ahead of the clock counts as just now.
    const std::uint64_t since = now_seconds > settings.last_check_ts ? now_seconds - settings.last_check_ts : 0;
    // With suppress_days at 7 the period is 604800 seconds: a check 600000 seconds ago blocks this
    // one, while one exactly 604800 seconds ago does not. The widening makes the product 64-bit.
    if (since < std::uint64_t{settings.suppress_days} * 86400) plan.run = false;
  }
  return plan;
}

bool update_check_in_flight() {
  InFlight& f = in_flight();
  std::lock_guard l(f.mutex);
  // A snapshot only: the answer can be outdated once the lock is released, so start_update_check
  // tests the flag again under its own lock.
  return f.running;
}

CheckStart start_update_check(UpdateCheckJob job, DeliverUpdateResult deliver) {
  {
    InFlight& f = in_flight();
    // The lock covers both the test and the claim, so two callers cannot both start. It ends with
    // this block because hand_out locks the same mutex, on this very thread when the start fails.
    std::lock_guard l(f.mutex);
    if (f.running) {
      // An automatic request that meets a running check is dropped, and its deliver is not called.
      if (job.manual) {
        if (job.owner != 0 && job.owner == f.owner)
          f.owner_asked = true;
        else
          f.joined.push_back(deliver);
      }
      return CheckStart::AlreadyRunning;
    }
    f.running = true;
    f.owner = job.owner;
  }
  // Free for the next check before anyone hears of this one; who pressed
  // meanwhile hears it as a manual check.
  auto hand_out = [deliver](std::unique_ptr<UpdateCheckResult> result) {
    Finished done = finish_in_flight();
    if (done.manual) result->manual = true;
    for (const DeliverUpdateResult& joined : done.joined) {
      // Each callback takes ownership of its result, so every joined presser gets a separate copy
      // before the original goes to deliver.
      auto copy = std::make_unique<UpdateCheckResult>(*result);
      copy->manual = true;
      joined(std::move(copy));
    }
    deliver(std::move(result));
  };
  // Read before job is moved into the thread's closure; the catch block needs it.
  const bool manual = job.manual;
  try {
    spawn_thread("update_check", [job = std::move(job), hand_out]() mutable {
      // A panic inside the check must not block every later one.
      bool handed = false;
      struct Release {
        bool& handed;
        ~Release() {
          if (!handed) finish_in_flight();
        }
      } release{handed};
      auto result = std::make_unique<UpdateCheckResult>(run_update_check(job));
      // Set before hand_out, which frees the slot itself. Freeing it again on exit could clear the
      // flag of a check started in the meantime.
      handed = true;
      hand_out(std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    // When the thread cannot start, the failure goes through the same hand_out, which frees the
    // slot. The callbacks then run on the caller's thread before Started is returned.
    auto result = std::make_unique<UpdateCheckResult>();
    result->manual = manual;
    result->outcome = Failed{std::string("检查更新失败：后台任务未能启动: ") + e.what()};
    hand_out(std::move(result));
  }
  return CheckStart::Started;
}

bool spawn_update_check(win::Hwnd window, bool manual, const UpdateSettings& settings) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count());
  const UpdateCheckPlan plan = plan_update_check(settings, manual, now);
  if (!plan.run) return false;
  UpdateCheckJob job;
  job.manual = manual;
  job.download = plan.download;
  job.owner = win::hwnd_value(window);
  return start_update_check(std::move(job), [window](std::unique_ptr<UpdateCheckResult> result) {
           // Ownership travels as a raw pointer in the message, and whoever handles
           // WM_APP_UPDATE_RESULT must delete it. If posting fails nobody will receive it, so it
           // is deleted here.
           UpdateCheckResult* raw = result.release();
           if (!win::post_message(window, WM_APP_UPDATE_RESULT, 0, reinterpret_cast<win::LPARAM>(raw))) delete raw;
         }) == CheckStart::Started;
}

}  // namespace kelvra
