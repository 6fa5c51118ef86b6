// The staged reload of one package: the code now in its folder replaces the code its instances
// run, in four stages (validate the manifest, transpile the entry, start new instances beside the
// old ones, announce them to the package's windows), and a report says what each stage did.
//
// Nothing is touched before the new version has loaded, transpiled and started: only when every
// new instance is up are the old ones swapped out of the registry (in one critical section of its
// lock) and retired with a 2 s grace. A failed start retires the new instances at once and leaves
// the old ones running. Each start is bounded (30 s by default): a script whose top level never
// ends is stopped and the stage fails "timeout", so it cannot hold the package's lock for ever.
//
// Reloads of one package run one after another, in the order they queue, under the package's
// asynchronous lock in `DevState`; reloads of different packages run side by side. The state is
// one object for the whole process (`AppsEnv::dev_state`), created on first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::dev_loop {

// Where in a package's source an error points.
struct Location {
  std::string file;  // relative to the package folder as far as it could be made so
  std::uint32_t line = 0;
  std::optional<std::uint32_t> column;
  bool transpiled = false;  // the position counts in the transpiled script, not the source file

  orvex_json::Value to_value() const;
  friend bool operator==(const Location&, const Location&) = default;
};

// One stage of a reload.
struct Stage {
  std::string name;  // "validate", "transpile", "start" or "announce"
  bool ok = false;
  std::uint64_t ms = 0;
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<Location> location;

  orvex_json::Value to_value() const;
};

// The record of one reload.
struct ReloadReport {
  std::string app_id;
  bool ok = false;
  std::string reason;
  std::uint64_t at_ms = 0;
  std::uint64_t total_ms = 0;
  std::optional<std::string> version;
  std::optional<std::string> attempted_version;
  bool kept_previous = false;
  std::vector<Stage> stages;
  std::vector<std::string> windows;
  std::vector<std::string> instances;
  std::optional<orvex_json::Value> permissions;

  // {"appId", "ok", "reason", "atMs", "totalMs", "version", "attemptedVersion", "keptPrevious",
  // "stages", "windows", "instances", "permissions"}.
  orvex_json::Value to_value() const;
  // The first failed stage as one sentence: its code (else "reload_failed") and "reload of <id>
  // failed in <stage>[ at <file>:<line>[:<column>]]: <error>[; the previous version keeps
  // running]"; "internal" "reload reported failure with no failed stage" when none failed.
  orvex_wm_types::error::ApiError to_error() const;
};

// How long one start of the start stage may take before it is stopped.
inline constexpr std::chrono::seconds kStartLimit{30};
// How long an old instance is given to answer "stop" once it is swapped out.
inline constexpr std::chrono::seconds kRetireGrace{2};

// The developer loop's state for the whole process: a lock per package, the packages whose
// changed folder is being reloaded, and each package's last report. Each map has its own mutex,
// held for one lookup or change. Any thread.
class DevState {
 public:
  DevState();

  // The package's lock, made on first use and kept for the life of the process.
  std::shared_ptr<orvex_engine::AsyncMutex> lock_for(std::string_view package_id);
  // Keeps the report's JSON as the package's last.
  void remember(const ReloadReport& report);
  std::optional<orvex_json::Value> last(std::string_view package_id) const;
  // Adds the package to the watched reloads under way; false when it was there already.
  bool begin_watch(std::string_view package_id);
  void end_watch(std::string_view package_id);

  // The clock reloads are timed on and their start limit (for tests; the system clock and 30 s
  // by default).
  std::shared_ptr<const orvex_clock::Clock> clock() const;
  std::chrono::nanoseconds start_limit() const;
  void set_timing(std::shared_ptr<const orvex_clock::Clock> clock, std::chrono::nanoseconds start_limit);

 private:
  mutable std::mutex locks_mu_;
  std::map<std::string, std::shared_ptr<orvex_engine::AsyncMutex>, std::less<>> locks_;
  mutable std::mutex watches_mu_;
  std::set<std::string, std::less<>> watches_;
  mutable std::mutex last_mu_;
  std::map<std::string, orvex_json::Value, std::less<>> last_;
  mutable std::mutex timing_mu_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::chrono::nanoseconds start_limit_ = kStartLimit;
};

// The one state of the process (what `AppsEnv::dev_state` answers).
DevState& state();

// A reload target: an instance key and the workspace it names, if any.
using Target = std::pair<std::string, std::optional<std::string>>;

// Reloads from the package's apps-folder entry (its source folder when linked).
orvex_engine::Task<ReloadReport> reload(env::AppsEnv& env, std::string package_id, std::string reason);
// Reloads from `folder`.
orvex_engine::Task<ReloadReport> reload_at(env::AppsEnv& env, std::filesystem::path folder, std::string package_id,
                                           std::string reason);

// The `version` of the manifest the first running instance of the package runs with.
std::optional<std::string> running_version(env::AppsEnv& env, std::string_view package_id);
// {"asks": [{key, line}], "approved": [keys], "stripped": [{key, line}], "approve": text or null}.
orvex_json::Value permission_report(env::AppsEnv& env, const orvex_wm_types::manifest::AppManifest& manifest);
// Where the error message points in the source; `default_file` for positions that name no file.
std::optional<Location> locate(std::string_view message, std::string_view default_file);
// The package's usual instance, then (a package that is not global) one per distinct workspace
// of its windows.
std::vector<Target> targets(env::AppsEnv& env, const orvex_wm_types::manifest::AppManifest& manifest,
                            const std::vector<std::string>& window_ids);
// The stage `name` begun at `started`, its time recorded as "dev.reload.<name>".
Stage stage(const orvex_clock::Clock& clock, std::string_view name, orvex_clock::SteadyTime started,
            const std::expected<void, orvex_wm_types::error::ApiError>& result, std::string_view default_file);
// Milliseconds since the Unix epoch by the clock; 0 before it.
std::uint64_t now_ms(const orvex_clock::Clock& clock);

}  // namespace orvex_apps::dev_loop
