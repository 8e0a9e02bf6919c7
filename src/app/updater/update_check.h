#pragma once
// The update check: asks the update server's manifest (and, when that fails,
// the code-hosting service's latest release) for the newest version, and
// when it is newer and the manifest publishes a SHA-256, streams the package
// into the downloads folder, checking the digest as it arrives. It never
// installs or starts anything. The result goes to the window as one posted
// record (WM_APP_UPDATE_RESULT).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ai/http_agent.h"
#include "platform/win/messages.h"

namespace kelvra {

struct UpdateSettings;

// The largest package we keep (300 MiB).
inline constexpr std::uint64_t kMaxPackageBytes = 314572800;

struct UpdateCheckResult {
  struct UpToDate {};
  struct Available {
    std::string version;  // as the server gave it
    // The downloaded and verified package; none when nothing was downloaded
    // (no digest published, the release fallback, or a notify-only policy).
    std::optional<std::filesystem::path> installer_path;
  };
  struct Failed {
    std::string message;
  };
  std::variant<UpToDate, Available, Failed> outcome;
  bool manual = false;
};

// Where a check asks and where its package goes.
struct UpdaterConfig {
  std::string manifest_url;  // the update server's "/downloads/latest.json"
  std::string release_url;   // the latest-release query of the project's repository
  std::filesystem::path downloads_dir;
  std::uint64_t max_package_bytes = kMaxPackageBytes;  // lowered by tests
  ClientTestSettings test;
};
// The build's servers; packages go to $XDG_CACHE_HOME/Kelvra/downloads.
UpdaterConfig default_updater_config();

struct UpdateCheckJob {
  bool manual = false;
  bool download = true;  // false: report a newer version without fetching it
  // Who asked (a window); 0 for nobody in particular.
  std::uint64_t owner = 0;
  UpdaterConfig config = default_updater_config();
};

// The whole check, on the calling thread.
UpdateCheckResult run_update_check(const UpdateCheckJob& job);

// What the saved update settings make of a check: the start-up check is
// skipped when updates are off or one ran less than `suppress_days` ago; a
// notify-only policy never downloads. A manual check always runs.
struct UpdateCheckPlan {
  bool run = true;
  bool download = true;
};
UpdateCheckPlan plan_update_check(const UpdateSettings& settings, bool manual, std::uint64_t now_seconds);

enum class CheckStart : std::uint8_t { Started, AlreadyRunning };
using DeliverUpdateResult = std::function<void(std::unique_ptr<UpdateCheckResult>)>;
// Runs the job on a thread of its own and hands the result to `deliver`
// there. One check at a time per process: while one runs, nothing starts,
// but a manual job joins it: its owner's running check, or else its own
// `deliver`, gets the result marked manual. A thread that cannot start
// delivers a failure at once, on this thread.
CheckStart start_update_check(UpdateCheckJob job, DeliverUpdateResult deliver);
bool update_check_in_flight();

// Starts a check for the window (the result is posted to it; a window that
// is gone makes the worker free the record). Reads the policy from
// `settings`; false when the policy skipped it or a check already runs.
bool spawn_update_check(platform::win::Hwnd window, bool manual, const UpdateSettings& settings);

}  // namespace kelvra
